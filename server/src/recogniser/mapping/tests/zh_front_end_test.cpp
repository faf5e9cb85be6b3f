// Passes over Mandarin reference words and word texts made by the real
// Mandarin front end (the Mandarin text files of a test model folder).
#include <gtest/gtest.h>

#include <map>

#include "recogniser/mapping/tests/pass_fixture.h"

namespace d2azer {
namespace {

using namespace testing_mapping;
using mapping::phones_of;

[[maybe_unused]] constexpr int N = pev::kErrNormal, D = pev::kErrDelete;

// The heard phones that say each word as its reading.
Strings reading_phones(const std::vector<pev::WordInfo>& words) {
  Strings out;
  for (const auto& w : words) {
    for (const std::string& p : split_phones(w.chn_ref_label)) out.push_back(p);
  }
  return out;
}

int tone_of(const std::string& reading) {
  const char last = reading.empty() ? '\0' : reading.back();
  return last >= '0' && last <= '4' ? last - '0' : -1;
}

Strings toneless(const std::string& reading) {
  Strings out;
  for (const std::string& p : split_phones(reading)) out.push_back(Aligner::remove_tone(p));
  return out;
}

// Phone path: every word said as its reading is normal, with its phones and
// the tone of its reading.
TEST(ZhFrontEnd, PhonePathOverTheFrontEndsWords) {
  Pass p(spec("zh-cmn-Hans-CN"));
  ASSERT_NE(p.state.mandarin(), nullptr);
  ASSERT_EQ(p.state.reference_zh("你好", "sentence"), 0);
  const std::vector<pev::WordInfo> reference = p.d().ref_words_;
  ASSERT_EQ(labels_of(reference), (Strings{"你", "好"}));
  p.state.hear_utterance(heard(reading_phones(reference)));
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(p.words[k].err_type, N) << k;
    EXPECT_EQ(phone_labels(p.words[k]), toneless(reference[k].chn_ref_label)) << k;
    EXPECT_EQ(p.words[k].tone.reference, tone_of(reference[k].chn_ref_label)) << k;
  }

  // The second word not said: deleted, its phones those of its reading.
  p.state.hear_utterance(heard(split_phones(reference[0].chn_ref_label)));
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, D}));
  EXPECT_EQ(phone_refs(p.words[1]), toneless(reference[1].chn_ref_label));
}

// Check mode on the word path: the recognised words' readings come from the
// front end over the recognised text.
TEST(ZhFrontEnd, CheckModeOverTheFrontEndsReadings) {
  Pass p(spec("zh-cmn-Hans-CN", true));
  ASSERT_EQ(p.state.reference_zh("你好", "sentencecheck"), 0);
  const std::vector<pev::WordInfo> reference = p.d().ref_words_;
  p.state.hear_utterance(heard(reading_phones(reference)));
  p.state.say("", "你 好");
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"你", "好"}));
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, N}));
  EXPECT_EQ(phone_labels(p.words[1]), toneless(reference[1].chn_ref_label));
}

// A post-processor that restores punctuation from a table of texts.
class TablePost : public TextPost {
 public:
  explicit TablePost(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  int process(const std::string& in, std::string& out, bool, bool, bool) override {
    const auto it = table_.find(in);
    out = it == table_.end() ? in : it->second;
    return 0;
  }

 private:
  std::map<std::string, std::string> table_;
};

// Freedom: the post-processed text goes through the front end; each word
// record takes the tone of its first final.
TEST(ZhFrontEnd, FreedomRecordsWithTones) {
  Pass p(spec("zh-cmn-Hans-CN", true));
  p.state.reference({}, {}, "freedom");
  std::vector<pev::WordInfo> said;
  ASSERT_EQ(p.state.mandarin()->process(said, "你好。", "freedom", nullptr, {}, {}, "CMU", 1), 0);
  p.d().post_ = std::make_unique<TablePost>(std::map<std::string, std::string>{{"你 好", "你好。"}});
  p.state.hear_utterance(heard(reading_phones(said)));
  p.state.say("", "你 好");
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(labels_of(p.words), (Strings{"你", "好"}));
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(p.words[k].tone.reference, tone_of(said[k].chn_ref_label)) << k;
    EXPECT_EQ(phone_labels(p.words[k]), toneless(said[k].chn_ref_label)) << k;
  }
}

}  // namespace
}  // namespace d2azer
