// Wordspell mode: a word spelled letter by letter, one record per letter.
#include <utility>

#include "tools/common/common.h"
#include "writers/writer_util.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// The letter heard: a single letter as it is, a spoken letter name ("bee")
// as its letter, "***" for nothing heard or a name of no letter.
std::string heard_letter(const std::string& label) {
  if (label.size() == 1 || label == "***") return label;
  const std::string named = letter_of_name(label);
  return named.empty() ? std::string("***") : named;
}

// One rule for every letter: heard as itself it is "normal", heard as
// anything else "replace", not heard "delete" (an extra letter "insert").
std::string letter_type(const WordInfo& letter, const std::string& heard) {
  if (letter.err_type == kErrDelete || letter.err_type == kErrInsert) return type_name(letter.err_type);
  std::string reference = letter.ref_text;
  ascii_lower(reference);
  return heard == reference ? std::string("normal") : std::string("replace");
}

void letter_entry(json& out, const WordInfo& letter, const Ctx& ctx) {
  const std::string heard = letter.err_type == kErrDelete ? std::string("***") : heard_letter(letter.label);
  out["hypothesis"] = heard;
  put_times(out, letter, ctx);
  out["confidence"] = ctx.present(letter.score);
  out["refText"] = letter.ref_text;
  out["type"] = letter_type(letter, heard);
}

}  // namespace

}  // namespace writer

std::string letter_of_name(const std::string& name) {
  // Checked in this order: the first list holding the name gives the letter
  // ("aisle" is under both i and l and always gives i).
  static const auto& kNames = *new std::vector<std::pair<const char*, std::vector<const char*>>>{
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
    if (e["hypothesis"] != "***") heard += e["hypothesis"].get<std::string>() + " ";
    if (letter.err_type != kErrInsert) {
      reference += letter.ref_label;
      ++counted;
    }
    // Every letter is listed: one left out as deleted, one heard as no
    // letter with "***".
    entries.push_back(std::move(e));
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
