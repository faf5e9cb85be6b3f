// Answer modes: "choice", "qa" and "extchoice", "topic" and "retell", and the
// list of answer words without a dictionary pronunciation.
#include <algorithm>

#include "writers/writer_util.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

void answer_head(json& out, const SentInfo& sentence, const Ctx& ctx, const char* wpm_mode) {
  out["overall"] = ctx.present(sentence.score);
  out["accuracy"] = ctx.present(sentence.accuracy);
  out["fluency"] = ctx.present(sentence.fluency);
  out["integrity"] = ctx.present(sentence.integrity);
  put_times(out, sentence, ctx);
  out["waveTime"] = sentence.wave_time;
  out["wpm"] = get_wpm(sentence, ctx.lang, wpm_mode);
}

// One entry per key point; a run of synonym variants folds into the entry
// before it with the best of their scores. A variant with no entry before it
// starts an entry of its own.
json hit_points(const Points& points, const Ctx& ctx) {
  json entries = json::array();
  const std::vector<PointInfo>& list = points.point_list;
  size_t i = 0;
  while (i < list.size()) {
    if (!list[i].is_variant || entries.empty()) {
      entries.push_back({{"text", list[i].text}, {"score", ctx.present(list[i].score)}});
      ++i;
      continue;
    }
    json previous = std::move(entries.back());
    entries.erase(entries.end() - 1);
    float best = static_cast<float>(number_member(previous, "score"));
    for (; i < list.size() && list[i].is_variant; ++i) best = std::max(best, ctx.scaled(list[i].score));
    // The entry keeps the text of the point itself, not an escaped form.
    entries.push_back({{"text", member(previous, "text")}, {"score", ctx.round(best)}});
  }
  return entries;
}

void add_flagged(const std::vector<WordInfo>& words, std::vector<std::string>& out) {
  for (const WordInfo& w : words) {
    if (w.fake_pron == 0 || w.fake_pron == 3) continue;
    if (std::find(out.begin(), out.end(), w.label) == out.end()) out.push_back(w.label);
  }
}

}  // namespace

}  // namespace writer

void to_choice_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                    const unsigned long& time_offset, const float& ratio, const Points& points, const std::string& lang,
                    const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  writer::answer_head(out, sentence, ctx, "choice");
  out["hitAnswer"] = points.index;
}

void to_qa_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                const unsigned long& time_offset, const float& ratio, const std::string& lang,
                const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  writer::answer_head(out, sentence, ctx, "qa");
}

void to_advanced_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const Points& points,
                      const std::string& lang, const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  writer::answer_head(out, sentence, ctx, "topic");
  out["hitPoint"] = writer::hit_points(points, ctx);
}

void get_oov_words(const std::vector<AnswerInfo>& answers, const std::vector<AnswerInfo>& keywords,
                   const Points& points, std::vector<std::string>& out) {
  for (const AnswerInfo& a : answers) writer::add_flagged(a.words, out);
  for (const AnswerInfo& k : keywords) writer::add_flagged(k.words, out);
  for (const PointInfo& p : points.point_list) writer::add_flagged(p.words, out);
}

}  // namespace pev
