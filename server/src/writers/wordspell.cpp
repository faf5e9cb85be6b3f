// Wordspell mode: a word spelled letter by letter, one record per letter.
#include <utility>

#include "tools/common/common.h"
#include "writers/writer_util.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

void letter_entry(json& out, const WordInfo& letter, const Ctx& ctx) {
  out["hypothesis"] = letter.label;
  put_times(out, letter, ctx);
  const double confidence = ctx.present(letter.score);
  out["confidence"] = confidence;
  std::string h = (confidence > 70.0 && !letter.raw_label.empty()) ? letter.raw_label : letter.label;
  if (h.size() != 1 && h != "***") {
    const std::string named = letter_of_name(h);
    h = named.empty() ? std::string("***") : named;
  }
  out["hypothesis"] = h;
  out["refText"] = letter.ref_text;
  out["type"] = confidence > 70.0 ? std::string("normal") : type_name(letter.err_type);
}

}  // namespace

}  // namespace writer

std::string letter_of_name(const std::string& name) {
  // Checked in this order: the first list holding the name gives the letter
  // ("aisle" is under both i and l and always gives i).
  static const std::pair<const char*, std::vector<const char*>> kNames[] = {
      {"b", {"be", "bee"}},
      {"c", {"see", "say", "sea", "siege", "seize"}},
      {"d", {"did", "dee", "deep", "deal", "dean"}},
      {"e", {"eat", "it", "east"}},
      {"f", {"i've", "eff", "have"}},
      {"g", {"gee", "gene"}},
      {"h", {"eight", "it's", "aitch", "hate", "ache", "edge"}},
      {"i", {"eye", "by", "nine", "aye", "aisle"}},
      {"j", {"jack", "jay", "jane", "jail"}},
      {"k", {"kay", "cake", "quake"}},
      {"l", {"ell", "el", "elk", "aisle", "hell"}},
      {"m", {"i'm", "em", "them", "hem", "emma"}},
      {"n", {"en", "pen", "den", "ben", "an", "and"}},
      {"o", {"oh", "owe", "boat", "go", "so"}},
      {"p", {"pea", "pee", "peace"}},
      {"q", {"cue", "queue", "cute", "ko"}},
      {"r", {"are", "far", "car", "ar", "uh", "ah"}},
      {"s", {"as", "ess", "yes", "guess"}},
      {"t", {"tea", "tee", "teach"}},
      {"u", {"you", "ewe", "few"}},
      {"v", {"vee", "veal", "vein", "we"}},
      {"w", {"double", "ww"}},
      {"x", {"alco", "ex", "axe", "text"}},
      {"y", {"white", "why", "wye", "vine"}},
      {"z", {"zee", "zed", "they"}},
  };
  for (const auto& row : kNames) {
    for (const char* spoken : row.second) {
      if (name == spoken) return row.first;
    }
  }
  return std::string();
}

void to_word_spell_json(nlohmann::json& out, const WordInfo& letter, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::letter_entry(out, letter, ctx);
}

void to_word_spell_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  out["wavTime"] = sentence.wave_time;
  put_times(out, sentence, ctx);
  std::string heard, reference;
  float sum = 0.0f;
  size_t counted = 0;
  json entries = json::array();
  for (const WordInfo& letter : sentence.words) {
    json e = json::object();
    letter_entry(e, letter, ctx);
    const bool named = e["hypothesis"] != "***";
    if (named) heard += e["hypothesis"].get<std::string>() + " ";
    if (letter.err_type != kErrInsert) {
      reference += letter.ref_label;
      ++counted;
    }
    // A deleted letter counts in the reference and the mean, not the list.
    if (letter.err_type != kErrDelete && named) entries.push_back(std::move(e));
    sum += letter.score;
  }
  // Inserted letters add to the sum but not to the count.
  if (counted > 0) sum /= static_cast<float>(counted);
  out["confidence"] = static_cast<double>(change_score_by_precision(sum, precision));
  common::trim(heard);
  common::trim(reference);
  out["hypothesis"] = heard.empty() ? std::string("***") : heard;
  out["refText"] = reference;
  out["wordInfo"] = std::move(entries);
}

}  // namespace pev
