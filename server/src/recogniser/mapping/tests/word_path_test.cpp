// The word path (word branch on): recognised words and their readings on
// the real English front end and dictionary, word groups, the open-mode
// records, the check modes and English recite.
#include <gtest/gtest.h>

#include <map>

#include "recogniser/mapping/tests/pass_fixture.h"
#include "tools/common/common.h"

namespace d2azer {
namespace {

using namespace testing_mapping;
using mapping::phones_of;

[[maybe_unused]] constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace,
                               OOV = pev::kErrOov;

struct WordPass : Pass {
  explicit WordPass(const std::string& lang = "en-US") : Pass(spec(lang, true)) {}
  // A final pass over the heard phones and the recognised words.
  int final_pass(const Strings& phones, const std::string& text, const std::string& mode) {
    state.reference({}, {}, mode);
    state.hear_utterance(heard(phones));
    state.say("", text);
    return run(true);
  }
};

// Items and their readings: dictionary words, contractions whose stem is a
// dictionary word, items carrying their phones after "|", unknown words.
TEST(WordItems, ReadingsOfTheRecognisedWords) {
  struct Case {
    const char* name;
    std::string text;
    Strings heard;
    Strings labels;
    Strings refs;  // reference phones of the record's phones
  };
  const Case cases[] = {
      {"dictionary word", "cat", {"k", "ae", "t"}, {"cat"}, {"k", "ae", "t"}},
      {"contraction 're after a known stem", "we're", {"w", "iy", "aa"}, {"we're"}, {"w", "iy", "aa"}},
      {"contraction 's after a voiceless stem: one phone with its t",
       "cat's",
       {"k", "ae", "ts"},
       {"cat's"},
       {"k", "ae", "ts"}},
      {"contraction 's after a voiced stem", "dog's", {"d", "ao", "g", "z"}, {"dog's"}, {"d", "ao", "g", "z"}},
      {"contraction of an unknown stem", "zork's", {"z"}, {"zork's"}, {"OOV"}},
      {"item with its phone", "zork|z", {"z"}, {"zork"}, {"z"}},
      {"three pieces: the first piece again", "a|b|c", {"ax"}, {"a"}, {"ax"}},
      {"unknown word", "blick", {"b"}, {"blick"}, {"OOV"}},
  };
  for (const Case& c : cases) {
    WordPass p;
    ASSERT_EQ(p.final_pass(c.heard, c.text, "qa"), 0) << c.name;
    ASSERT_EQ(p.words.size(), 1u) << c.name;
    EXPECT_EQ(labels_of(p.words), c.labels) << c.name;
    EXPECT_EQ(phone_refs(p.words[0]), c.refs) << c.name;
    EXPECT_EQ(phone_labels(p.words[0]), c.heard) << c.name;
  }
}

// Phones heard before the first word join it; phones heard between two
// words join the following one; phones after the last word belong to none.
TEST(WordGroups, InsertionsJoinTheNextWord) {
  struct Case {
    const char* name;
    Strings heard;
    Strings first, second;
  };
  const Case cases[] = {
      {"before the first word", {"s", "dh", "ax", "k", "ae", "t"}, {"s", "dh", "ax"}, {"k", "ae", "t"}},
      {"between the words", {"dh", "ax", "s", "k", "ae", "t"}, {"dh", "ax"}, {"s", "k", "ae", "t"}},
      {"after the last word", {"dh", "ax", "k", "ae", "t", "s"}, {"dh", "ax"}, {"k", "ae", "t"}},
  };
  for (const Case& c : cases) {
    WordPass p;
    ASSERT_EQ(p.final_pass(c.heard, "the cat", "qa"), 0) << c.name;
    ASSERT_EQ(p.words.size(), 2u) << c.name;
    EXPECT_EQ(phone_labels(p.words[0]), c.first) << c.name;
    EXPECT_EQ(phone_labels(p.words[1]), c.second) << c.name;
  }
}

// A deleted position of an open mode: label "***", no heard phone, the
// floor score; the scores and times of the others come from their frames.
TEST(OpenModes, EnglishRecords) {
  WordPass p;
  ASSERT_EQ(p.final_pass({"k", "t"}, "cat", "qa"), 0);
  const auto& ph = phones_of(p.words.at(0));
  ASSERT_EQ(ph.size(), 3u);
  EXPECT_EQ(phone_types(p.words[0]), (std::vector<int>{N, D, N}));
  EXPECT_EQ(ph[1].label, "***");
  EXPECT_FLOAT_EQ(ph[1].gwpp_, -10.0f);
  EXPECT_NEAR(ph[2].gwpp_, ln(0.9f), 1e-5);
  EXPECT_EQ(std::make_pair(ph[2].start_time, ph[2].end_time), std::make_pair(100, 200));
  EXPECT_EQ(p.words[0].ref_label, "");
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

// Real-time free speech: every partial pass lists the earlier segments'
// words, then the segment's own. A pass over the list the last one filled
// keeps the earlier words and replaces only the segment's; a list changed
// meanwhile is filled afresh. Segment by segment the words are those of the
// segments in order.
TEST(OpenModes, RealTimePartialPassesListEarlierSegmentsFirst) {
  WordPass p;
  p.state.reference({}, {}, "freedom");
  const struct {
    Strings phones;
    const char* text;
  } segments[] = {{{"hh", "ax", "l", "ow"}, "hello"}, {{"w", "er", "l", "d"}, "world"}, {{"k", "ae", "t"}, "cat"}};
  Strings expected;
  for (const auto& seg : segments) {
    p.state.hear_segment(heard(seg.phones));
    p.state.say(seg.text, "");
    expected.push_back(seg.text);
    ASSERT_EQ(p.run(false, false), 0) << seg.text;
    EXPECT_EQ(labels_of(p.words), expected) << seg.text;
    ASSERT_EQ(p.run(false, false), 0) << seg.text;  // the same chunk heard again
    EXPECT_EQ(labels_of(p.words), expected) << seg.text;
    // The caller emptied its list: the next pass lists every word again.
    p.words.clear();
    ASSERT_EQ(p.run(false, true), 0) << seg.text;  // the segment's end
    EXPECT_EQ(labels_of(p.words), expected) << seg.text;
    p.d().settle_segment_words();
    EXPECT_EQ(labels_of(p.d().ref_words_copy_), expected) << seg.text;
  }
}

// Freedom: the recognised text goes through the post-processor; partial
// texts are kept, and the final text takes their punctuation; the records
// carry the written tokens of the post-processed text.
TEST(OpenModes, FreedomPostProcessing) {
  WordPass p;
  p.state.reference({}, {}, "freedom");
  p.d().post_ = std::make_unique<TablePost>(
      std::map<std::string, std::string>{{"hello world", "Hello, world."}, {"hello world cat", "Hello world cat"}});
  p.state.hear_segment(heard({"hh", "ax", "l", "ow", "w", "er", "l", "d"}));
  p.state.say("hello world", "");
  // Without an end of speech the partial pass does not post-process.
  ASSERT_EQ(p.run(false, false), 0);
  EXPECT_EQ(p.d().post_text_, "");
  ASSERT_EQ(p.words.size(), 2u);
  EXPECT_EQ(p.words[0].ref_label, "hello");

  ASSERT_EQ(p.run(false, true), 0);
  EXPECT_EQ(p.d().post_text_, "Hello, world.");
  EXPECT_EQ(p.words[0].ref_label, "Hello,");

  p.state.hear_utterance(heard({"hh", "ax", "l", "ow", "w", "er", "l", "d", "k", "ae", "t"}));
  p.state.say("", "hello world cat");
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"hello", "world", "cat"}));
  EXPECT_EQ(p.words[0].ref_label, "Hello,");
  EXPECT_EQ(p.d().post_text_, "Hello, world.");
}

// A stand-in for the Mandarin front end: the longest known word at each
// place with its pinyin, one out-of-vocabulary record per unknown character.
class WordTable : public pev::pre::PreProcess {
 public:
  int parse(const std::string& text, std::vector<pev::WordInfo>& words, const std::string&, const void*,
            const pev::pre::Pronunciations&, const Strings&, const std::string&, const int) override {
    static const std::map<std::string, std::pair<std::string, std::string>> kTable = {
        {"你", {"ni", "n i3"}}, {"好", {"hao", "h ao3"}}, {"花园", {"huaryuan", "h uar1 y uan2"}}};
    Strings chars;
    char_spliter.split_char(text, chars, "");
    for (size_t i = 0; i < chars.size();) {
      const auto two = i + 1 < chars.size() ? kTable.find(chars[i] + chars[i + 1]) : kTable.end();
      const auto one = kTable.find(chars[i]);
      if (two != kTable.end()) {
        words.push_back(DriverState::zh_word(two->first, two->second.first, two->second.second));
        i += 2;
        continue;
      }
      if (one != kTable.end()) {
        words.push_back(DriverState::zh_word(one->first, one->second.first, one->second.second));
      } else if (chars[i] != "。" && chars[i] != " ") {
        words.push_back(DriverState::zh_word(chars[i], "", ""));
        words.back().err_type = OOV;
      }
      ++i;
    }
    return 0;
  }
};

// Mandarin freedom records: the tone of the first final from its shares and
// the r-colouring of a final, unless a long inserted "er" follows it. In
// freedom the group holds the reference phones where they were met.
TEST(OpenModes, MandarinToneAndErhua) {
  WordPass p("zh-cmn-Hans-CN");
  WordTable zh;
  p.d().pre_ = &zh;
  p.state.reference({}, {}, "freedom");
  p.d().post_ = std::make_unique<TablePost>(std::map<std::string, std::string>{});
  std::vector<HeardPhone> h = heard({"n", "i3", "h", "uar1", "er2", "y", "uan2"});
  h[1].prob = 0.6f;
  h[1].others = {{"i2", 0.2f}, {"i4", 0.2f}};
  h[4].end_ms = h[4].start_ms + 300;
  p.state.hear_utterance(h);
  p.state.say("", "你 花园");
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(labels_of(p.words), (Strings{"你", "花园"}));
  const pev::WordInfo& ni = p.words[0];
  // Shares of i3 0.6, i2 0.2, i4 0.2 (floors of the other two, 0.001 each).
  EXPECT_EQ(ni.tone.reference, 3);
  EXPECT_EQ(ni.tone.detection[3], static_cast<int>(0.6f / 1.002f * 100));
  EXPECT_EQ(ni.er.detection[0], 0);
  const pev::WordInfo& garden = p.words[1];
  EXPECT_EQ(phone_labels(garden), (Strings{"h", "uar", "er", "y", "uan"}));
  EXPECT_EQ(phone_types(garden), (std::vector<int>{N, N, I, N, N}));
  EXPECT_EQ(garden.er.detection[0], 0);  // the long er is a syllable of its own
  EXPECT_EQ(garden.tone.reference, 1);

  // With a short er the r colours the final.
  h[4].end_ms = h[4].start_ms + 100;
  p.state.hear_utterance(h);
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(p.words.at(1).er.detection[0], 1);
}

// The Mandarin front end leaves the sentence's end mark on the text of an
// unknown character ("华。"): the character's text is the character alone.
class EndMarkOnUnknown : public pev::pre::PreProcess {
 public:
  int parse(const std::string& text, std::vector<pev::WordInfo>& words, const std::string&, const void*,
            const pev::pre::Pronunciations&, const Strings&, const std::string&, const int) override {
    if (text != "你华。") return 0;
    words.push_back(DriverState::zh_word("你", "ni", "n i3"));
    words.back().ref_text = "你";
    pev::WordInfo unknown = DriverState::zh_word("", "", "");
    unknown.raw_text = unknown.ref_text = "华。";
    unknown.err_type = OOV;
    unknown.sent_end = true;
    words.push_back(unknown);
    return 0;
  }
};

TEST(OpenModes, MandarinCharacterTextsHoldNoMarks) {
  WordPass p("zh-cmn-Hans-CN");
  EndMarkOnUnknown zh;
  p.d().pre_ = &zh;
  p.state.reference({}, {}, "freedom");
  p.d().post_ = std::make_unique<TablePost>(std::map<std::string, std::string>{{"你 华", "你华。"}});
  p.state.hear_utterance(heard({"n", "i3", "h", "ua2"}));
  p.state.say("", "你 华");
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 2u);
  EXPECT_EQ(p.words[0].ref_text, "你");
  EXPECT_EQ(p.words[1].ref_text, "华");
  EXPECT_TRUE(p.words[1].sent_end);
}

// Mandarin answers: in every answer mode each word heard is kept with its
// phones, though no tone verdict is taken outside "freedom" (the answers are
// matched on the words). Before, only "qa" kept them and the others came
// back without words.
TEST(OpenModes, MandarinAnswerWordsAreKept) {
  const struct {
    const char* mode;
    Strings labels;
  } cases[] = {{"qa", {"你", "好"}},
               {"topic", {"你", "好"}},
               {"retell", {"你", "好"}},
               {"choice", {"你", "好"}},
               {"extchoice", {"你", "好"}}};
  for (const auto& c : cases) {
    WordPass p("zh-cmn-Hans-CN");
    WordTable zh;
    p.d().pre_ = &zh;
    ASSERT_EQ(p.final_pass({"n", "i3", "h", "ao3"}, "你 好", c.mode), 0) << c.mode;
    EXPECT_EQ(labels_of(p.words), c.labels) << c.mode;
    if (p.words.size() != 2) continue;
    EXPECT_EQ(phone_labels(p.words[0]), (Strings{"n", "i"})) << c.mode;
    EXPECT_EQ(phone_labels(p.words[1]), (Strings{"h", "ao"})) << c.mode;
    EXPECT_EQ(phone_types(p.words[1]), (std::vector<int>{N, N})) << c.mode;
    EXPECT_EQ(p.words[0].tone.reference, -1) << c.mode;
  }
}

// Check modes: recognised words aligned with the reference from the place
// reached on: a word said before is inserted, a word not said is deleted
// with its first reading's phones, a word without readings is out of
// vocabulary (its recognised word's phones are passed over, so the next
// word reads its own); a matched word takes the recognised word and phones.
TEST(CheckModes, InsertedDeletedAndOutOfVocabulary) {
  WordPass p;
  ASSERT_EQ(p.state.reference_en("the apples cat dog", "sentencecheck"), 0);
  p.d().hotwords_[1] = {""};
  p.state.hear_utterance(heard(split_phones("b ih g dh ax ae p ax l z k ae t")));
  p.state.say("", "big the apples cat");
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(labels_of(p.words), (Strings{"big", "the", "apples", "cat", "***"}));
  EXPECT_EQ(types_of(p.words), (std::vector<int>{I, N, OOV, N, D}));
  EXPECT_EQ(p.words[0].ref_label, "***");
  EXPECT_EQ(phone_types(p.words[0]), (std::vector<int>{I, I, I}));
  EXPECT_EQ(phone_labels(p.words[1]), (Strings{"dh", "ax"}));
  EXPECT_EQ(phone_labels(p.words[3]), (Strings{"k", "ae", "t"}));
  EXPECT_EQ(phones_of(p.words[3])[0].start_time, 1000);
  EXPECT_EQ(p.words[4].raw_label, "dog");
  EXPECT_EQ(phone_refs(p.words[4]), (Strings{"d", "ao", "g"}));
  EXPECT_EQ(phone_labels(p.words[4]), (Strings{"***", "***", "***"}));
  // Every word was settled: the next segment starts after the last one.
  EXPECT_EQ(p.d().pending_word_info_offset_, 4);
}

// A matched word whose heard phones are all normal is normal even when the
// words differed, and loses the punctuation marks of its label.
TEST(CheckModes, MatchedWordAllNormal) {
  WordPass p;
  ASSERT_EQ(p.state.reference_en("cat", "sentencecheck"), 0);
  p.state.hear_utterance(heard({"k", "ae", "t"}));
  p.state.say("", "cat.");
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 1u);
  EXPECT_EQ(p.words[0].label, "cat");
  EXPECT_EQ(p.words[0].err_type, N);
}

// Lattice mode: a word read as a spoken form ("10" as ten) matches the
// spoken words of its reading.
TEST(CheckModes, LatticeModeWithCandidates) {
  WordPass p;
  ASSERT_EQ(p.state.reference_en("the 10", "sentencecheck"), 0);
  ASSERT_TRUE(p.d().ref_words_[1].has_candidates);
  p.state.hear_utterance(heard({"dh", "ax", "t", "eh", "n"}));
  p.state.say("", "the ten");
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"the", "ten"}));
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, N}));
  EXPECT_EQ(phone_labels(p.words[1]), (Strings{"t", "eh", "n"}));
}

// English recite on the word path.
struct Recite : WordPass {
  Recite() { EXPECT_EQ(state.reference_en("the cat apples", "recite"), 0); }
  // A partial pass; `first_frame` tells spoken words of later hypotheses
  // apart by their peak frames.
  int pass(const std::vector<HeardPhone>& phones, const std::string& text, uint64_t first_frame = 0) {
    state.hear_segment(phones, first_frame);
    state.say(text, "");
    return run(false);
  }
};

// Every pass maps the whole take heard so far: the same spoken word heard
// again by a later pass (same peak frames) recites what it recited, and
// nothing a second time.
TEST(EnRecite, SeenWordsAreNotUsedTwice) {
  Recite p;
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}, 200), "cat"), 0);
  EXPECT_EQ(types_of(p.words), (std::vector<int>{D, N, D}));
  EXPECT_EQ(p.words[1].recite_start, 200u);
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}, 200), "cat"), 0);
  EXPECT_EQ(types_of(p.words), (std::vector<int>{D, N, D}));
  EXPECT_EQ(p.words[1].recite_start, 200u);
}

// A partial pass lists what a final pass over the same audio lists: a word
// the latest hypothesis of the segment no longer holds is open again and
// not listed (it used to stay normal in the recite store and in the
// partial shown, although the take no longer held it).
TEST(EnRecite, VanishedWordReopened) {
  Recite p;
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}, 200), "cat"), 0);
  EXPECT_EQ(p.d().recite_list_types_[1], 0);
  // A later hypothesis without that spoken word: cat is open again.
  ASSERT_EQ(p.pass(heard({"dh", "ax"}, 0), "the", 10), 0);
  EXPECT_EQ(p.d().recite_list_types_[1], 2);
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, D, D}));
  EXPECT_EQ(p.d().recite_result_[1].err_type, D);
  Recite f;
  f.state.hear_utterance(heard({"dh", "ax"}, 0), 10);
  f.state.say("", "the");
  ASSERT_EQ(f.run(true), 0);
  EXPECT_EQ(types_of(f.words), types_of(p.words));
}

// A word the text comparison missed is recited by sound when its heard
// phones align with at most about as many other positions as normal ones:
// 3 normal + 2 replaced (5 / 3 = 1) recites, 1 normal + 2 replaced (3 / 1 =
// 3) does not.
TEST(EnRecite, MatchBySound) {
  struct Case {
    const char* name;
    Strings heard;
    size_t word;
    bool recited;
  };
  const Case cases[] = {
      {"apples: ae p ax + two replaced", {"ae", "p", "ax", "d", "s"}, 2, true},
      {"cat: k + two replaced", {"k", "iy", "s"}, 1, false},
  };
  for (const Case& c : cases) {
    Recite p;
    ASSERT_EQ(p.pass(heard(c.heard), "zzz"), 0) << c.name;
    EXPECT_EQ(p.d().recite_list_types_[c.word] == 0, c.recited) << c.name;
    EXPECT_EQ(p.words[c.word].err_type, c.recited ? N : D) << c.name;
  }
}

// A later hypothesis of the segment that hears a word again at another time
// is what the partial shows, whatever the score of the earlier one, as a
// final pass over that audio shows it (the partial used to keep the reading
// with the better mean score, which the take no longer held).
TEST(EnRecite, LatestReadingShown) {
  Recite p;
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}, 200, 0.9f), "cat"), 0);
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}, 800, 0.2f), "cat", 10), 0);
  EXPECT_EQ(phones_of(p.words[1])[0].start_time, 800);
  EXPECT_NEAR(phones_of(p.words[1])[0].gwpp_, ln(0.2f), 1e-5);
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}, 1400, 0.95f), "cat", 20), 0);
  EXPECT_EQ(phones_of(p.words[1])[0].start_time, 1400);
  EXPECT_NEAR(phones_of(p.words[1])[0].gwpp_, ln(0.95f), 1e-5);
}

// A recited text that says one sentence twice, read in order, one segment
// per sentence. Each segment's peak frames are counted from its own start;
// a partial pass hears the finished segment and the current one: the
// second segment recites the second sentence. (It used to recite nothing:
// words with the peak frames of the first segment's words counted as used,
// and words of its own reopened the first segment's words, which then took
// them again.)
TEST(EnRecite, EachSegmentRecitesTheWordsItHeard) {
  const struct {
    const char* name;
    uint64_t first_frame;  // of the second segment's heard phones
  } cases[] = {
      {"second segment's peak frames equal to the first's", 0},
      {"second segment's peak frames of its own", 7},
  };
  const Strings said = {"dh", "ax", "k", "ae", "t"};
  for (const auto& c : cases) {
    WordPass p;
    ASSERT_EQ(p.state.reference_en("the cat the cat", "recite"), 0) << c.name;
    p.state.hear_segment(heard(said, 200));
    p.state.say("the cat", "");
    ASSERT_EQ(p.run(false), 0) << c.name;
    EXPECT_EQ(types_of(p.words), (std::vector<int>{N, N, D, D})) << c.name;
    // The segment ends after 1.5 s of audio: the next one's times start there.
    p.d().duration_ms_ = 1500;
    ASSERT_EQ(p.d().final_process(false, 0), 0) << c.name;
    for (size_t n : {size_t{2}, said.size()}) {  // two passes: "the", then "the cat"
      p.state.hear_segment(heard(Strings(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(n)), 1700),
                           c.first_frame);
      p.state.say(n == 2 ? "the" : "the cat", "the cat");  // the first segment's words stay the utterance's
      ASSERT_EQ(p.run(false), 0) << c.name;
    }
    EXPECT_EQ(types_of(p.words), (std::vector<int>{N, N, N, N})) << c.name;
    // Each word keeps the start of the phones that recited it (ms).
    std::vector<uint64_t> starts;
    for (const pev::WordInfo& w : p.words) starts.push_back(w.recite_start);
    EXPECT_EQ(starts, (std::vector<uint64_t>{200, 400, 1700, 1900})) << c.name;
  }
}

TEST(EnRecite, WordsNotYetRecitedKeepTheirLabel) {
  Recite p;
  ASSERT_EQ(p.pass(heard({"k", "ae", "t"}), "cat"), 0);
  EXPECT_EQ(p.words[2].label, "apples");
  EXPECT_EQ(p.words[2].err_type, D);
  EXPECT_EQ(phone_labels(p.words[2]), (Strings{"***", "***", "***", "***", "***"}));
  EXPECT_EQ(phone_refs(p.words[2]), (Strings{"ae", "p", "ax", "l", "z"}));
}

// A long take reading a text of repeated sentences in order, as a take of
// several minutes repeating a short cycle does (600 words): an extra word
// ("and", in no sentence) after every seventh word, and every third
// sentence's "cat" heard by its phones only (the word branch missed it).
// Every word is recited by its own phones, in order (the greedy search
// used to jump to a later occurrence at the first extra word and map the
// rest of the text one cycle on, leaving its start unsaid).
TEST(EnRecite, LongTextOfRepeatedSentencesMapsInOrder) {
  WordPass p;
  const Strings sentence = {"the", "big", "cat", "see", "the", "dog"};
  std::string text;
  for (size_t k = 0; k < 600; ++k) text += (k == 0 ? "" : " ") + sentence[k % sentence.size()];
  ASSERT_EQ(p.state.reference_en(text, "recite"), 0);
  const std::vector<Strings>& readings = p.d().hotwords_;
  ASSERT_EQ(readings.size(), 600u);
  pev::WordInfo extra;
  extra.label = "and";
  const Strings extra_phones = split_phones(p.state.english_hotwords({extra}).at(0).at(0));
  Strings phones, said;
  std::vector<uint64_t> first_phone_ms;
  auto say = [&](const std::string& word, const Strings& its_phones, bool heard_as_word) {
    first_phone_ms.push_back(100 * phones.size());
    phones.insert(phones.end(), its_phones.begin(), its_phones.end());
    if (heard_as_word) said.push_back(word);
  };
  for (size_t k = 0; k < 600; ++k) {
    const std::string& w = sentence[k % sentence.size()];
    say(w, split_phones(readings[k].at(0)), !(w == "cat" && (k / sentence.size()) % 3 == 1));
    if (k % 7 == 6) say("and", extra_phones, true);
  }
  std::string words;
  for (const std::string& w : said) words += (words.empty() ? "" : " ") + w;
  p.state.hear_utterance(heard(phones));
  p.state.say("", words);
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 600u);
  size_t spoken = 0;
  for (size_t k = 0; k < 600; ++k) {
    const pev::WordInfo& w = p.words[k];
    EXPECT_EQ(w.err_type, N) << k << " " << w.label;
    ASSERT_FALSE(phones_of(w).empty()) << k;
    EXPECT_EQ(static_cast<uint64_t>(phones_of(w).front().start_time), first_phone_ms.at(spoken)) << k << " " << w.label;
    spoken += k % 7 == 6 ? 2 : 1;  // the extra word after it
  }
}

}  // namespace
}  // namespace d2azer
