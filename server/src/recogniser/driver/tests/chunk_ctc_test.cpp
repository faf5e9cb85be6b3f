// Per-chunk CTC passes: phone times from the best prefix's frames, the
// language-model keys, the word text and its commits, the clean-up.
#include <gtest/gtest.h>

#include "recogniser/driver/tests/scripted.h"

namespace d2azer {
namespace {

using scripted::Emission;
using scripted::Rig;

// A segment whose encoder output holds `frames` frames, searched in one call.
void encoder_frames(Process& p, size_t frames) { p.encoder_out_ = Tensor(std::vector<size_t>{1, frames, 4}); }

using Times = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(PhonePass, TimesFromTheFramesOfTheBestPrefix) {
  // Subsampling 4: frame f ends at 40 f ms; the first phone starts one frame
  // earlier (at 0 from frames 0 and 1), every later one where the unit
  // before it ended. Marker units set that end but are no phones.
  const struct {
    const char* name;
    std::vector<Emission> script;
    std::vector<std::string> phones;
    Times times;
    std::vector<uint64_t> frames;
  } cases[] = {
      {"frames 3 then 7", {{"hh", 3}, {"ah", 7}}, {"hh", "ah"}, {{380, 420}, {420, 580}}, {3, 7}},
      {"first phone at frame 0", {{"hh", 0}, {"ah", 2}}, {"hh", "ah"}, {{300, 300}, {300, 380}}, {0, 2}},
      {"first phone at frame 1", {{"hh", 1}}, {"hh"}, {{300, 340}}, {1}},
      {"leading marker at frame 5",
       {{"<", 5}, {"hh", 8}, {">", 9}, {"ah", 12}},
       {"hh", "ah"},
       {{500, 620}, {660, 780}},
       {8, 12}},
      {"a unit outside the list is skipped", {{"no-such-unit", 2}, {"ah", 4}}, {"ah"}, {{380, 460}}, {4}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.reset("sentence");
    Process& p = *rig.driver;
    p.offset_ms_ = 300;
    rig.search->phone_script = {c.script};
    encoder_frames(p, 16);
    EXPECT_EQ(p.phone_ctc_process(), 0) << c.name;
    EXPECT_EQ(p.chunk_phones_, c.phones) << c.name;
    EXPECT_EQ(p.chunk_phone_times_, c.times) << c.name;
    EXPECT_EQ(p.timestamp_, c.frames) << c.name;
  }
}

TEST(PhonePass, TextIsJoinedCleanedAndTrimmed) {
  Rig rig;
  rig.reset("sentence");
  rig.search->phone_script = {{{"hh", 1}, {"<unk>", 2}, {"ah", 3}}};
  encoder_frames(*rig.driver, 8);
  EXPECT_EQ(rig.driver->phone_ctc_process(), 0);
  // "<unk>" is a phone of the list, removed from the text only.
  EXPECT_EQ(rig.driver->phone_result_, "hh  ah");
  EXPECT_EQ(rig.driver->chunk_phones_.size(), 3u);
}

TEST(PhonePass, EmptyOrInconsistentResultsAndFailures) {
  Rig rig;
  rig.reset("sentence");
  Process& p = *rig.driver;
  rig.search->phone_script = {{{"hh", 1}}};
  encoder_frames(p, 8);
  ASSERT_EQ(p.phone_ctc_process(), 0);
  ASSERT_EQ(p.chunk_phones_.size(), 1u);

  // A best prefix without one frame per unit keeps the previous lists.
  struct Fixed : SearchModel {
    std::vector<Prefix> nbest;
    std::vector<std::vector<int>> times;
    int code = 0;
    int process(const Tensor*, CtcState& s, const CtcCall&) override {
      if (code != 0) return code;
      s.nbest = nbest;
      s.nbest_times = times;
      return 0;
    }
    float get_grammer_rscore(const Tensor*, size_t, const std::string&, const std::string&, const std::string&,
                             const std::string&, bool) override {
      return 0.0f;
    }
  };
  auto fixed = std::make_unique<Fixed>();
  Fixed* f = fixed.get();
  p.ctc_ = std::move(fixed);
  f->nbest = {{4.0f, 5.0f}};
  f->times = {{1}};
  EXPECT_EQ(p.phone_ctc_process(), 0);
  EXPECT_EQ(p.chunk_phones_, std::vector<std::string>{"hh"});

  // A failing search returns its code and changes nothing.
  f->code = -20011;
  EXPECT_EQ(p.phone_ctc_process(), -20011);
  EXPECT_EQ(p.chunk_phones_, std::vector<std::string>{"hh"});

  // An empty N-best list, or an empty best prefix, empties the lists.
  f->code = 0;
  for (const std::vector<Prefix>& nbest : {std::vector<Prefix>{}, std::vector<Prefix>{Prefix{}}}) {
    f->nbest = nbest;
    f->times = nbest.empty() ? std::vector<std::vector<int>>{} : std::vector<std::vector<int>>{{}};
    p.phone_result_ = "old";
    EXPECT_EQ(p.phone_ctc_process(), 0);
    EXPECT_TRUE(p.chunk_phones_.empty() && p.timestamp_.empty() && p.chunk_phone_times_.empty());
    EXPECT_EQ(p.phone_result_, "");
  }
}

TEST(CtcPasses, LanguageModelKeysAndCallSettings) {
  const struct {
    const char* model;
    const char* phone_key;
    const char* word_key;
  } cases[] = {{"default", "default", "default"}, {"en-US", "en-US_phone", "en-US_word"}};
  for (const auto& c : cases) {
    Rig rig("en-US", true, [](pev::Option& o) { o.use_word_hotwords = false; });
    rig.reset("qa");
    Process& p = *rig.driver;
    p.model_name_ = c.model;
    p.hotwords_weight_ = 2.5f;
    encoder_frames(p, 4);
    p.word_encoder_out_ = p.encoder_out_;
    ASSERT_EQ(p.phone_ctc_process(), 0);
    ASSERT_EQ(p.word_ctc_process(), 0);
    ASSERT_EQ(rig.search->calls.size(), 2u);
    const CtcCall& phone = rig.search->calls[0];
    const CtcCall& word = rig.search->calls[1];
    EXPECT_EQ(phone.lm_key, c.phone_key);
    EXPECT_EQ(word.lm_key, c.word_key);
    EXPECT_FALSE(phone.word_branch);
    EXPECT_TRUE(word.word_branch);
    EXPECT_TRUE(phone.hotwords);
    EXPECT_FALSE(word.hotwords);
    EXPECT_EQ(phone.hotwords_weight, 2.5f);
    EXPECT_EQ(word.lang, "en-US");
    EXPECT_EQ(word.mode, "qa");
  }
}

TEST(WordPass, TextAndWhatIsCommitted) {
  Rig rig("en-US", true);
  rig.reset("qa");
  Process& p = *rig.driver;
  // Chunk 1: "he@@ llo"; chunk 2 adds "<unk>" and "world"; chunk 3 holds
  // only "<unk>", so the search gave the earlier words up.
  rig.search->word_script = {{{"<", 0}, {"he@@", 1}, {"llo", 2}, {"<unk>", 5}, {"world", 6}}};
  auto chunk = [&p](size_t frames) {
    p.word_encoder_out_ = Tensor(std::vector<size_t>{1, frames, 4});
    return p.word_ctc_process();
  };
  ASSERT_EQ(chunk(4), 0);
  EXPECT_EQ(p.word_result_, "hello");
  EXPECT_EQ(p.last_word_result_, "he@@ llo ");
  ASSERT_EQ(chunk(8), 0);
  EXPECT_EQ(p.word_result_, "hello world");
  EXPECT_TRUE(p.committed_word_result_.empty());

  rig.search->word_script = {{{"<", 0}, {"<unk>", 1}}};
  rig.search->word_segment = -1;
  p.search_.word.consumed = 0;
  ASSERT_EQ(chunk(2), 0);
  EXPECT_EQ(p.word_result_, "");
  EXPECT_EQ(p.committed_word_result_, "he@@ llo world  ");
  EXPECT_EQ(p.last_word_result_, "");
  // Nothing before and nothing now: nothing more is committed.
  ASSERT_EQ(chunk(2), 0);
  EXPECT_EQ(p.committed_word_result_, "he@@ llo world  ");
}

TEST(CleanUp, MarkersAndPieceJoins) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a <unk> b@@ c", "a  bc"},  // the marker's blanks stay; trimming acts only at the ends
      {"<UNK>he@@ llo", "hello"}, {"<<unk>>", ""}, {"a@@  b", "a b"}, {"@@@@ x", "@@x"}, {"< s > hi", " s  hi"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(Process::replace_process(text), 0);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

}  // namespace
}  // namespace d2azer
