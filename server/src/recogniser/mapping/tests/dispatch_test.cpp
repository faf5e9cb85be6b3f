// Entry and dispatch of the mapping: which path a pass takes, the starting
// list of each pass, offsets across segments, and a second final call that
// changes nothing.
#include <gtest/gtest.h>

#include "recogniser/mapping/tests/pass_fixture.h"
#include "tools/common/status.h"

namespace d2azer {
namespace {

using namespace testing_mapping;
using mapping::phones_of;

[[maybe_unused]] constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

// One row of the dispatch table and the words it leaves: their labels and
// the phone count of the first word.
struct Route {
  const char* name;
  bool two_output;
  bool final;
  const char* mode;
  const char* lang;
  bool word_text;  // the word branch recognised "the cat" (English) / "你 好"
  Strings labels;
  size_t first_phones;
};

void set_up(Pass& p, const Route& r) {
  const bool en = std::string(r.lang) == "en-US";
  if (en) {
    ASSERT_EQ(p.state.reference_en("the cat", r.mode), 0);
  } else {
    pev::WordInfo a = DriverState::zh_word("你", "ni", "n i3"), b = DriverState::zh_word("你", "ni", "n i3");
    a.answer_end = b.answer_end = true;
    p.state.reference({a, b}, {{"n i3"}, {"n i3"}}, r.mode);
  }
  const Strings phones = en ? Strings{"dh", "ax", "k", "ae", "t"} : Strings{"n", "i3"};
  const std::string text = !r.word_text ? "" : en ? "the cat" : "你";
  if (r.final) {
    p.state.hear_utterance(heard(phones));
    p.state.say("", text);
  } else {
    p.state.hear_segment(heard(phones));
    p.state.say(text, "");
  }
}

// The table of two-output x pass x mode x language. The word path serves
// the open modes (one record per recognised word, the starting list empty);
// the empty-text result is one word with every heard phone; the phone path
// maps the reference words of every read-aloud mode, with the word branch on
// or off; the Mandarin elective mapping aligns each answer alone (both
// answers normal); a partial elective pass returns the starting list.
TEST(Dispatch, PathByWordBranchPassModeAndLanguage) {
  const Route routes[] = {
      {"phone path, read-aloud mode, word branch on, final", true, true, "sentence", "en-US", true, {"the", "cat"}, 2},
      {"word path, advanced mode with text, final", true, true, "qa", "en-US", true, {"the", "cat"}, 2},
      {"empty text, advanced mode, final", true, true, "qa", "en-US", false, {""}, 5},
      {"phone path, read-aloud mode, word branch on, partial",
       true,
       false,
       "sentence",
       "en-US",
       false,
       {"the", "cat"},
       2},
      {"elective mapping, word branch on, final", true, true, "elective", "zh-cmn-Hans-CN", true, {"你", "你"}, 2},
      {"empty text, advanced mode, partial", true, false, "qa", "en-US", false, {""}, 5},
      {"nothing added in freedom without text", true, true, "freedom", "en-US", false, {}, 0},
      {"elective mapping, final", false, true, "elective", "zh-cmn-Hans-CN", false, {"你", "你"}, 2},
      {"elective, partial: the starting list", false, false, "elective", "zh-cmn-Hans-CN", false, {"你", "你"}, 0},
      {"phone path, Mandarin final", false, true, "sentence", "zh-cmn-Hans-CN", false, {"你", "***"}, 2},
      {"phone path, English partial", false, false, "sentence", "en-US", false, {"the", "cat"}, 2},
      {"phone path, English final", false, true, "chapter", "en-US", true, {"the", "cat"}, 2},
  };
  for (const Route& r : routes) {
    Pass p(spec(r.lang, r.two_output));
    set_up(p, r);
    if (HasFatalFailure()) return;
    EXPECT_EQ(p.run(r.final), 0) << r.name;
    EXPECT_EQ(labels_of(p.words), r.labels) << r.name;
    if (!p.words.empty()) EXPECT_EQ(phones_of(p.words[0]).size(), r.first_phones) << r.name;
  }
}

TEST(Dispatch, RecognisedWordsAndTheirPhonesMustPair) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("cat", "word"), 0);
  p.words = {pev::WordInfo()};
  p.d().asr_words_ = {"cat"};
  p.state.hear_segment(heard({"k"}));
  EXPECT_EQ(p.run(false), pev::kErrWordPhoneCount);
  EXPECT_EQ(p.words.size(), 1u);
  EXPECT_EQ(p.d().asr_phones_, (Strings{"k"}));
}

// Partial pass of a check mode: the previous result keeps its inserted
// word, every other word shows the next reference word again. (The word
// path then ends at once: no text, nothing left to map.)
TEST(Entry, CheckModeRelabelsAroundAnInsertedWord) {
  Pass p(spec("en-US", true));
  ASSERT_EQ(p.state.reference_en("the cat", "sentencecheck"), 0);
  pev::WordInfo a, extra, b;
  a.label = "***";
  a.err_type = D;
  extra.label = "big";
  extra.ref_label = "***";
  extra.err_type = I;
  b.label = "hat";
  p.d().ref_words_copy_ = {a, extra, b};
  p.d().word_info_offset_ = 3;
  ASSERT_EQ(p.run(false), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"the", "big", "cat"}));
  EXPECT_EQ(p.words[1].ref_label, "***");
  EXPECT_EQ(p.words[2].ref_label, "cat");
}

// A final English recite pass maps the whole take afresh: a kept result,
// of any length, is not read. Without the word branch the heard phones
// recite the text by their sound: the heard word is recited, the unheard one
// deleted (never reported as recited). (The final pass used to start from
// the kept result of partial passes when it had as many words.)
TEST(Entry, EnglishReciteStoreOfAnotherLength) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("the cat", "recite"), 0);
  pev::WordInfo stale;
  stale.label = "dog";
  p.d().recite_result_ = {stale};
  p.state.hear_utterance(heard({"dh", "ax"}));
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"the", "cat"}));
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, D}));
  EXPECT_EQ(p.words[1].raw_label, "cat");
  EXPECT_EQ(phone_labels(p.words[0]), (Strings{"dh", "ax"}));
  EXPECT_EQ(phone_labels(p.words[1]), (Strings{"***", "***", "***"}));
  EXPECT_EQ(p.d().recite_result_.size(), 2u);

  p.d().recite_result_ = p.words;
  p.d().recite_result_[0].label = "kept";
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(p.words[0].label, "the");
}

TEST(Entry, FinalPassStartsAtTheFirstWord) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("the cat", "sentence"), 0);
  p.d().word_info_offset_ = 1;
  p.d().hotwords_offset_ = 1;
  p.state.hear_utterance(heard({"dh", "ax", "k", "ae", "t"}));
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(p.d().word_info_offset_, 0);
  EXPECT_EQ(p.d().hotwords_offset_, 0);
  EXPECT_EQ(phone_labels(p.words[0]), (Strings{"dh", "ax"}));
}

// Two segments of partial passes: the first maps "the", leaves the pending
// offset after it; the segment end moves it on (as the driver does) and the
// second segment maps only "cat".
TEST(Segments, PartialPassesCarryThePendingOffsets) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("the cat", "sentence"), 0);
  p.state.hear_segment(heard({"dh", "ax"}));
  ASSERT_EQ(p.run(false, false), 0);
  EXPECT_EQ(p.d().pending_word_info_offset_, 1);
  EXPECT_EQ(phone_labels(p.words[0]), (Strings{"dh", "ax"}));

  // Segment end.
  p.d().word_info_offset_ = p.d().pending_word_info_offset_;
  p.d().settle_segment_words();
  p.state.hear_segment(heard({"k", "ae", "t"}, 500));
  ASSERT_EQ(p.run(false, false), 0);
  EXPECT_EQ(phone_labels(p.words[0]), (Strings{"dh", "ax"}));
  EXPECT_EQ(phone_labels(p.words[1]), (Strings{"k", "ae", "t"}));
  EXPECT_EQ(phones_of(p.words[1])[0].start_time, 500);
  EXPECT_EQ(p.d().pending_word_info_offset_, 2);
}

}  // namespace
}  // namespace d2azer
