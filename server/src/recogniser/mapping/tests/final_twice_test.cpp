// The final pass runs twice (once after the last packet, once when the
// result is asked for): the second call, with no new audio, gives the same
// words and leaves the kept state as the first left it. One case per mode
// family and language.
#include <gtest/gtest.h>

#include <functional>

#include "recogniser/mapping/tests/pass_fixture.h"

namespace d2azer {
namespace {

using namespace testing_mapping;

// The driver state a final pass keeps for later passes and readers.
std::string kept_state(Process& d) {
  // Blocks are parted by "#", so text that moves from one field to its neighbour still changes the
  // snapshot. A string also lets a failed comparison print both states.
  std::ostringstream out;
  out << fingerprint(d.recite_result_) << "#" << fingerprint(d.last_words_) << "#" << d.post_text_ << "#"
      << d.word_info_offset_ << "," << d.hotwords_offset_ << "," << d.pending_word_info_offset_ << ","
      << d.pending_hotwords_offset_ << "#";
  // An entry prints its frames, then its number and ";": frames 0 and 1 with number 1 become "0 1
  // 1;".
  for (const auto& frames : d.recite_seen_frames_) {
    for (uint64_t f : frames.first) out << f << " ";
    out << frames.second << ";";
  }
  for (int t : d.recite_list_types_) out << t;
  out << "#";
  for (int t : d.recite_unit_types_) out << t;
  for (const auto& p : d.asr_phones_) out << p << " ";
  return out.str();
}

// setup only fills a new Pass. The test makes both runs itself, so nothing is heard between them.
struct Family {
  const char* name;
  const char* lang;
  bool two_output;
  std::function<void(Pass&)> setup;
};

// end marks the last word of an answer, the unit the elective mapping aligns alone.
pev::WordInfo zh(const std::string& label, const std::string& pinyin, const std::string& phones, bool end = false) {
  pev::WordInfo w = DriverState::zh_word(label, pinyin, phones);
  w.answer_end = end;
  return w;
}

// Nine phones are heard for a text of eight: the s after "the" belongs to no reference word, so
// both runs have an extra phone to place. An empty words_said leaves the final pass without
// recognised text.
void english(Pass& p, const std::string& mode, const std::string& words_said) {
  ASSERT_EQ(p.state.reference_en("the big game", mode), 0);
  p.state.hear_utterance(heard(split_phones("dh ax s b ih g g ey m")));
  p.state.say("", words_said);
}

// The comma's empty reading adds no reference phone, and ao2 is heard where ao3 is expected. Only
// the last word ends an answer, so the three words form one.
void mandarin(Pass& p, const std::string& mode) {
  p.state.reference({zh("你", "ni", "n i3"), zh("，", "", ""), zh("好", "hao", "h ao3", true)},
                    {{"n i3"}, {""}, {"h ao3"}}, mode);
  p.state.hear_utterance(heard({"n", "i3", "h", "ao2"}));
}

TEST(FinalTwice, SameWordsAndKeptState) {
  const Family families[] = {
      {"English phone path", "en-US", false, [](Pass& p) { english(p, "sentence", ""); }},
      {"English phone path, recite", "en-US", false, [](Pass& p) { english(p, "recite", ""); }},
      {"English word path, open mode", "en-US", true, [](Pass& p) { english(p, "qa", "the big game"); }},
      {"English phone path, word branch on", "en-US", true, [](Pass& p) { english(p, "sentence", "the big game"); }},
      {"English word path, freedom", "en-US", true,
       [](Pass& p) {
         // post_text_ has capitals and punctuation the recognised words lack. kept_state prints
         // it, so a change by the second run shows.
         english(p, "freedom", "the big game");
         p.d().post_text_ = "The big, game.";
       }},
      {"English word path, check mode", "en-US", true, [](Pass& p) { english(p, "sentencecheck", "a big game"); }},
      {"English word path, recite", "en-US", true,
       [](Pass& p) {
         // The seen frames start with one entry, so the runs are also compared from a store that
         // is not empty.
         english(p, "recite", "the big game");
         p.d().recite_seen_frames_ = {{{0, 1}, 1}};
       }},
      {"Mandarin phone path", "zh-cmn-Hans-CN", false, [](Pass& p) { mandarin(p, "sentence"); }},
      {"Mandarin recite", "zh-cmn-Hans-CN", false, [](Pass& p) { mandarin(p, "recite"); }},
      {"Mandarin elective", "zh-cmn-Hans-CN", false, [](Pass& p) { mandarin(p, "elective"); }},
      {"Japanese word", "ja-JP", false,
       [](Pass& p) {
         pev::WordInfo a, b;
         a.label = "あ";
         b.label = "か";
         p.state.reference({a, b}, {{"あ"}, {"か"}}, "word");
         p.state.hear_utterance(heard({"あ", "か", "あ"}));
       }},
  };
  for (const Family& f : families) {
    Pass p(spec(f.lang, f.two_output));
    f.setup(p);
    // A failed ASSERT in a setup helper leaves only that helper; without this check the test would
    // go on with a half-filled Pass.
    if (HasFatalFailure()) return;
    ASSERT_EQ(p.run(true), 0) << f.name;
    // Both snapshots must be taken before the second run, which works on the same Pass.
    const std::string words = fingerprint(p.words);
    const std::string state = kept_state(p.d());
    ASSERT_EQ(p.run(true), 0) << f.name;
    EXPECT_EQ(fingerprint(p.words), words) << f.name;
    EXPECT_EQ(kept_state(p.d()), state) << f.name;
  }
}

}  // namespace
}  // namespace d2azer
