// Hit scoring of the answer modes: each answer, keyword or choice becomes a
// lattice of its hot-word phone strings, the recognised tokens are aligned
// against it, and its hit ratio is the share of its aligned reference
// positions that were heard as they are.
#include "core/lang.h"
#include "evaluation/process.h"
#include "recogniser/align/aligner.h"

namespace pev {

namespace {

using vorozeruduv::common::split;

struct Lattice {
  std::vector<uint64_t> word_starts;
  std::vector<std::vector<uint64_t>> predecessors;
  std::string text;
};

// Words with a phone string: per unit string its first token may follow any
// end of the word before; later tokens follow the one before them.
Lattice build_lattice(const HotwordUnits& units) {
  Lattice l;
  uint64_t r = 0;
  std::vector<uint64_t> open = {1};
  for (const auto& word : units) {
    if (word.size() == 1 && word.front().empty()) continue;
    l.word_starts.push_back(r);
    std::vector<uint64_t> ends;
    for (const std::string& unit : word) {
      l.text += unit + " ";
      l.predecessors.push_back(open);
      std::vector<std::string> tokens;
      split(unit, tokens, " ", true);
      const uint64_t c = tokens.size();
      ends.push_back(r + c + 1);
      for (uint64_t i = 1; i < c; ++i) l.predecessors.push_back({r + i + 1});
      r += c;
    }
    open = std::move(ends);
  }
  l.word_starts.push_back(r);
  l.predecessors.push_back(open);
  vorozeruduv::common::trim(l.text);
  return l;
}

}  // namespace

float Process::from_d2azer_align(const d2azer::Aligner& aligner, const HotwordUnits& units,
                                 const std::vector<std::string>& tokens) const {
  const Lattice l = build_lattice(units);
  if (res_.log) res_.log->debug("[postprocess] input phones = {}", l.text);
  if (l.text.empty()) return 0.0f;
  std::vector<std::string> reference;
  split(l.text, reference, " ", true);
  std::vector<std::string> aligned_ref, aligned_hyp;
  std::vector<ErrType> types;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  if (aligner.do_alignment(l.word_starts, l.predecessors, reference, tokens, aligned_ref, aligned_hyp, types, spans) !=
      0) {
    if (res_.err_log) res_.err_log->error("[postprocess] Align with input phones error.");
    return -1.0f;
  }
  uint64_t hits = 0, counted = 0;
  for (auto span : spans) {
    uint64_t first = span.first, last = span.second;
    if (first > last || last >= types.size()) continue;
    while (first < last && types[first] == kErrInsert) ++first;
    while (last > first && types[last] == kErrInsert) --last;
    for (uint64_t i = first; i <= last; ++i) {
      if (types[i] == kErrInsert) continue;
      ++counted;
      hits += types[i] == kErrNormal;
    }
  }
  if (res_.log) {
    res_.log->debug("[postprocess] answer_keyword_texts : {}, norm : {}, count : {}",
                    vorozeruduv::common::merge_vvec(units, ","), hits, counted);
  }
  // A span made only of insertions counts no position: nothing was matched.
  return counted == 0 ? 0.0f : static_cast<float>(hits) / static_cast<float>(counted);
}

void Process::get_hit_score(const RecognitionView& asr, const std::string& asr_phones) {
  std::vector<std::string> tokens;
  split(asr_phones, tokens, " ", true);
  if (asr_phones.empty() || tokens.empty() || asr.aligner == nullptr) return;
  if (asr.words != nullptr) {
    std::string joined;
    for (const std::string& w : *asr.words) joined += w + " ";
    std::vector<std::string> recognised;
    vorozeruduv::common::trim(joined);
    split(joined, recognised, " ", true);
    if (recognised.size() > tokens.size()) tokens = std::move(recognised);
  }
  if (!english()) return;
  const std::string& mode = config_.mode;
  auto score = [&](const std::vector<WordInfo>& words, float& ratio) {
    HotwordUnits units;
    process_word_hotwords(units, words);
    if (!units.empty()) ratio = from_d2azer_align(*asr.aligner, units, tokens);
  };
  if ((mode == "qa" || mode == "elective" || mode == "extchoice") && res_.dict != nullptr) {
    for (AnswerInfo& a : answers_) score(a.words, a.phone_hit_ratio);
    for (AnswerInfo& k : keywords_) score(k.words, k.phone_hit_ratio);
  } else if (mode == "choice") {
    for (PointInfo& p : points_.point_list) score(p.words, p.phone_hit_ratio);
  }
}

}  // namespace pev
