// Evaluation drivers over real language objects for the driver's tests: an
// English one over the English preprocessor with a small dictionary of the
// words the tests read, and drivers of other tags over a preprocessor that
// records its calls and lists readings for the Mandarin hot-word rules.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "core/option.h"
#include "core/record.h"
#include "evaluation/process.h"
#include "postprocess/scoring/post_packet.h"
#include "testkit/en_fixture.h"
#include "testkit/records.h"

namespace pev {
namespace eval_test {

// The words the English driver knows (ARPAbet), enough for answers,
// synonyms, apostrophes and stopwords.
inline const char* const kWordList =
    "A  AH0\nBIG  B IH1 G\nLARGE  L AA1 R JH\nHOUSE  HH AW1 S\nBIGGER  B IH1 G ER0\nIT  IH1 T\n"
    "IT'S  IH1 T S\nTHE  DH AH0\nCAT  K AE1 T\nSAT  S AE1 T\nHELLO  HH AH0 L OW1\nHELLO(2)  HH EH0 L OW1\n"
    "WORLD  W ER1 L D\nYES  Y EH1 S\nNO  N OW1\nRED  R EH1 D\nBLUE  B L UW1\nREAD  R IY1 D\nBOOK  B UH1 K\n"
    "GOOD  G UH1 D\nMORNING  M AO1 R N IH0 NG\nI  AY1\nLIKE  L AY1 K\nAPPLES  AE1 P AH0 L Z\n";

// One English language: dictionary, options, preprocessor and tables.
struct EnglishLanguage {
  explicit EnglishLanguage(const std::string& dir) : resources(dir, build(dir)) {
    resources.option.log_level = 2;
    packet = std::make_unique<PostPacket>(&resources.option, &resources.dict, Logger(), Logger());
  }
  static std::string build(const std::string& dir) {
    const std::string words = dir + "eval_words.txt";
    std::ofstream(words) << kWordList;
    const std::string dict = dir + "eval_dict.txt";
    pev::dict_tool::BuildOptions options;
    pev::dict_tool::BuildReport report;
    pev::dict_tool::build_dictionary(words, dict, options, report);
    return dict;
  }
  EvalResources eval() {
    EvalResources r;
    r.option = &resources.option;
    r.pre = resources.pre.get();
    r.advanced_replace = &advanced_replace;
    r.fix_zh_phone = &fix_zh_phone;
    r.post_packet = packet.get();
    r.dict = &resources.dict;
    return r;
  }
  pre::testing_en::EnResources resources;
  std::unordered_map<std::string, std::string> advanced_replace;
  std::unordered_map<std::string, std::vector<std::string>> fix_zh_phone;
  std::unique_ptr<PostPacket> packet;  // scoring tables: none configured here but stopwords
  std::unordered_map<std::string, float>& stopwords() { return packet->stopwords; }
};

inline EnglishLanguage& english() {
  static EnglishLanguage language(::testing::TempDir());
  return language;
}

// A preprocessor of tags without a front end of their own here: one word per
// blank-separated token, and the readings it was told to list.
class ListingPre : public pre::PreProcess {
 public:
  int parse(const std::string& text, std::vector<WordInfo>& words, const std::string&, const void*,
            const pre::Pronunciations&, const std::vector<std::string>&, const std::string&, const int) override {
    std::vector<std::string> tokens;
    vorozeruduv::common::split(text, tokens, " ", true);
    for (const std::string& t : tokens) {
      WordInfo w;
      w.label = w.raw_text = w.ref_label = w.ref_text = t;
      w.ref_phoneme = "/" + t + "/";
      words.push_back(w);
    }
    return words.empty() ? kErrNotReady : kOk;
  }
  int check(std::vector<WordInfo>&, const std::string&, const void*) override { return kOk; }
  int get_multi_reading_method(std::vector<std::string>& out, const std::string& text, const bool) override {
    asked.push_back(text);
    auto it = readings.find(text);
    if (it != readings.end()) out = it->second;
    return kOk;
  }
  std::unordered_map<std::string, std::vector<std::string>> readings;
  std::vector<std::string> asked;
};

// A language of another tag ("zh-cmn-Hans-CN", "ja-JP", ...).
struct OtherLanguage {
  explicit OtherLanguage(const std::string& tag) {
    option.lang = tag;
    option.log_level = 2;
  }
  EvalResources eval() {
    EvalResources r;
    r.option = &option;
    r.pre = &pre;
    r.fix_zh_phone = &fix_zh_phone;
    return r;
  }
  Option option;
  ListingPre pre;
  std::unordered_map<std::string, std::vector<std::string>> fix_zh_phone;
};

inline TakeConfig take(const std::string& mode) {
  TakeConfig c;
  c.mode = mode;
  c.uuid = "take-1";
  return c;
}

// A phone heard as `heard` for reference `ref` over ms start..end.
inline PhoneInfo heard_phone(const std::string& ref, const std::string& heard, int start, int end, int err,
                             float gwpp = -10.0f) {
  PhoneInfo p = testkit::phone(ref, start, end, 0.0f, err);
  p.label = heard;
  p.gwpp_ = gwpp;
  return p;
}

// A word written `text` whose holder syllable holds the phones.
inline WordInfo word_of(const std::string& text, int err, std::vector<PhoneInfo> phones) {
  WordInfo w = testkit::holder_word(text, std::move(phones), 0.0f);
  w.raw_text = text;
  w.err_type = err;
  return w;
}

inline std::vector<std::string> labels(const std::vector<WordInfo>& words) {
  std::vector<std::string> out;
  for (const WordInfo& w : words) out.push_back(w.label);
  return out;
}

}  // namespace eval_test
}  // namespace pev
