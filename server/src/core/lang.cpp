/*
 * Sorts evaluation modes into basic, advanced, answer and realtime groups, and maps language tags
 * to one canonical spelling. The mode checks combine fixed lists with exceptions for English and
 * Mandarin, and those exceptions go through tag normalisation, so an alias such as "zh" behaves
 * like the full tag. There is no changing state: the lists are built on first use and stay
 * constant.
 */
#include "core/lang.h"

#include <algorithm>
#include <utility>

namespace pev {

const char* const kZhTag = "zh-cmn-Hans-CN";

namespace {

bool in_list(const std::vector<std::string>& list, const std::string& mode) {
  return std::find(list.begin(), list.end(), mode) != list.end();
}

// An unknown tag normalises to an empty string, which never equals the Mandarin tag.
bool is_zh(const std::string& tag) { return util::Lang::normalize(tag) == kZhTag; }

// Advanced-list modes that count as basic in the tag's language.
bool basic_in_language(const std::string& mode, const std::string& tag) {
  // The modes named here are all on the advanced list. This one answer both adds them to the basic
  // group and takes them out of the advanced group, so for a given tag no mode is in both.
  if (util::Lang::is_en(tag)) return mode == "recite";
  if (is_zh(tag)) return mode == "poem" || mode == "recite" || mode == "elective";
  return false;
}

}  // namespace

const std::vector<std::string>& basic_types() {
  // The list is allocated and never freed, so references to it stay valid while static objects are
  // destroyed at exit.
  static const std::vector<std::string>& kList = *new std::vector<std::string>{
      "phoneme", "word", "sentence", "chapter", "wordcheck", "sentencecheck", "wordspell"};
  return kList;
}

const std::vector<std::string>& advanced_types() {
  static const std::vector<std::string>& kList = *new std::vector<std::string>{
      "qa", "topic", "retell", "choice", "extchoice", "elective", "poem", "recite", "freedom"};
  return kList;
}

bool check_type(const std::string& mode) { return in_list(basic_types(), mode) || in_list(advanced_types(), mode); }

bool is_basic_type(const std::string& mode, const std::string* tag) {
  if (in_list(basic_types(), mode)) return true;
  // Without a language the exceptions cannot apply: "recite" is then advanced, while with "en" it
  // is basic.
  if (tag == nullptr) return false;
  return basic_in_language(mode, *tag);
}

bool is_advanced_type(const std::string& mode, const std::string* tag) {
  if (!in_list(advanced_types(), mode)) return false;
  if (tag == nullptr) return true;
  return !basic_in_language(mode, *tag);
}

bool is_answer_type(const std::string& mode) {
  static const std::vector<std::string>& answer =
      *new std::vector<std::string>{"choice", "qa", "extchoice", "topic", "retell", "elective"};
  return in_list(answer, mode);
}

bool is_evaluable_type(const std::string& mode, const std::string* tag) {
  // The groups may overlap: Mandarin "elective" passes as a basic mode and as an answer mode.
  return is_basic_type(mode, tag) || mode == "freedom" || is_answer_type(mode);
}

bool is_realtime_type(const std::string& mode, const std::string* tag) {
  if (mode == "sentence" || mode == "chapter" || mode == "freedom") return true;
  if (tag == nullptr) return false;
  if (util::Lang::is_en(*tag)) return mode == "recite" || mode == "wordspell";
  if (is_zh(*tag)) return mode == "poem" || mode == "recite" || mode == "sentencecheck";
  return false;
}

namespace util {

std::string Lang::normalize(const std::string& tag) {
  static const char* const kFull[] = {"en-US", "en-BR", "en-IN", "ja-JP", "ko-KR", "zh-cmn-Hans-CN", "hi-IN"};
  for (const char* full : kFull) {
    if (tag == full) return tag;
  }
  static const std::pair<const char*, const char*> kAliases[] = {
      {"en", "en-US"},
      {"us", "en-US"},
      {"ja", "ja-JP"},
      {"jp", "ja-JP"},
      {"ko", "ko-KR"},
      {"kr", "ko-KR"},
      {"zh", "zh-cmn-Hans-CN"},
      {"zh-CN", "zh-cmn-Hans-CN"},
      {"zh-Hans", "zh-cmn-Hans-CN"},
      {"hindi", "hi-IN"},
      {"hi", "hi-IN"},
      {"bo", "bo-bod-CN"},
      {"ug", "ug-CN"},
      {"my", "my-MM"},
  };
  for (const auto& alias : kAliases) {
    if (tag == alias.first) return alias.second;
  }
  // Callers see an unknown tag as empty, so it counts as neither English nor Mandarin.
  return std::string();
}

bool Lang::is_en(const std::string& tag) {
  const std::string n = normalize(tag);
  return n == "en-US" || n == "en-BR" || n == "en-IN";
}

}  // namespace util
}  // namespace pev
