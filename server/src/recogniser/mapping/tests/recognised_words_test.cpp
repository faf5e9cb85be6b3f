// The take's recognised words, kept by the final mapping pass for the
// result's no-speech tip and the answer hit scoring: exactly the words mapped
// as said, each with its heard phones, for every path and both languages;
// empty when nothing was heard.
#include <gtest/gtest.h>

#include <functional>

#include "recogniser/mapping/tests/pass_fixture.h"

namespace d2azer {
namespace {

using namespace testing_mapping;

// The words of the mapped list that were said (neither deleted nor out of
// vocabulary, a label other than "***", at least one phone heard), and the
// phones heard in each.
void said(const std::vector<pev::WordInfo>& words, Strings& labels, std::vector<Strings>& phones) {
  for (const pev::WordInfo& w : words) {
    if (w.err_type == pev::kErrDelete || w.err_type == pev::kErrOov || w.label.empty() || w.label == "***") continue;
    Strings heard_phones;
    for (const pev::SyllableInfo& s : w.syllables) {
      for (const pev::PhoneInfo& ph : s.phones) {
        if (ph.err_type != pev::kErrDelete && !ph.label.empty() && ph.label != "***") heard_phones.push_back(ph.label);
      }
    }
    if (heard_phones.empty()) continue;
    labels.push_back(w.label);
    phones.push_back(heard_phones);
  }
}

pev::WordInfo zh(const std::string& label, const std::string& pinyin, const std::string& phones) {
  return DriverState::zh_word(label, pinyin, phones);
}

void english(Pass& p, const std::string& mode, const std::string& heard_text, const std::string& words_said) {
  ASSERT_EQ(p.state.reference_en("the big game", mode), 0);
  p.state.hear_utterance(heard(split_phones(heard_text)));
  p.state.say("", words_said);
}

void mandarin(Pass& p, const std::string& mode, const std::string& heard_text) {
  p.state.reference({zh("你", "ni", "n i3"), zh("好", "hao", "h ao3")}, {{"n i3"}, {"h ao3"}}, mode);
  p.state.hear_utterance(heard(split_phones(heard_text)));
}

TEST(RecognisedWords, FinalPassKeepsTheWordsMappedAsSaid) {
  struct Case {
    const char* name;
    const char* lang;
    bool two_output;
    std::function<void(Pass&)> setup;
    Strings expected;  // the recognised words
  } cases[] = {
      {"English phone path, every word heard", "en-US", false,
       [](Pass& p) { english(p, "sentence", "dh ax b ih g g ey m", ""); }, Strings{"the", "big", "game"}},
      {"English phone path, last word not heard", "en-US", false,
       [](Pass& p) { english(p, "sentence", "dh ax b ih g", ""); }, Strings{"the", "big"}},
      {"English phone path, nothing heard", "en-US", false, [](Pass& p) { english(p, "sentence", "", ""); }, Strings{}},
      {"English word path", "en-US", true,
       [](Pass& p) { english(p, "sentence", "dh ax b ih g g ey m", "the big game"); }, Strings{"the", "big", "game"}},
      {"English word path, check mode", "en-US", true,
       [](Pass& p) { english(p, "sentencecheck", "dh ax b ih g g ey m", "the big game"); },
       Strings{"the", "big", "game"}},
      {"Mandarin phone path, both heard", "zh-cmn-Hans-CN", false,
       [](Pass& p) { mandarin(p, "sentence", "n i3 h ao3"); }, Strings{"你", "好"}},
      {"Mandarin phone path, nothing heard", "zh-cmn-Hans-CN", false, [](Pass& p) { mandarin(p, "sentence", ""); },
       Strings{}},
      {"Mandarin recite", "zh-cmn-Hans-CN", false, [](Pass& p) { mandarin(p, "recite", "n i3 h ao3"); },
       Strings{"你", "好"}},
  };
  for (const Case& c : cases) {
    Pass p(spec(c.lang, c.two_output));
    c.setup(p);
    if (HasFatalFailure()) return;
    // Partial passes leave the take's list alone.
    ASSERT_EQ(p.run(false), 0) << c.name;
    EXPECT_TRUE(p.d().asr_words_.empty()) << c.name;
    ASSERT_EQ(p.run(true), 0) << c.name;
    Strings labels;
    std::vector<Strings> phones;
    said(p.words, labels, phones);
    EXPECT_EQ(p.d().asr_words_, labels) << c.name << " " << fingerprint(p.words);
    EXPECT_EQ(p.d().asr_word_phones_, phones) << c.name;
    EXPECT_EQ(p.d().asr_words_, c.expected) << c.name << " " << fingerprint(p.words);
    // The session maps the final pass again when it builds the result: the
    // list passes the entry's check and comes out the same.
    ASSERT_EQ(p.run(true), 0) << c.name;
    EXPECT_EQ(p.d().asr_words_, labels) << c.name;
  }
}

// A final pass that fails leaves no recognised words behind.
TEST(RecognisedWords, FailedFinalPassLeavesNone) {
  Pass p(spec("en-US"));
  english(p, "sentence", "dh ax b ih g g ey m", "");
  p.d().asr_words_ = {"the"};  // no phone list for it: the entry's check fails
  EXPECT_EQ(p.run(true), pev::kErrWordPhoneCount);
  EXPECT_TRUE(p.d().asr_words_.empty());
  EXPECT_TRUE(p.d().asr_word_phones_.empty());
}

}  // namespace
}  // namespace d2azer
