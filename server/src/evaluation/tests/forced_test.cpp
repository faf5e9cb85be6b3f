// Forced results through the real writers: per mode the document shape,
// unspoken words, the reference text, the audio block, sentence building,
// the elective and Mandarin phoneme preparations and the type rewrites.
#include <cmath>
#include <memory>

#include "evaluation/tests/fixture.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::heard_phone;
using eval_test::OtherLanguage;
using eval_test::take;
using eval_test::word_of;
using nlohmann::json;

// One second of a 440 Hz tone at half scale: no audio problem but noise.
std::vector<int16_t> tone() {
  std::vector<int16_t> s(16000);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(16000.0 * std::sin(i * 2 * 3.14159265 * 440 / 16000));
  return s;
}

std::unique_ptr<Process> english_take(const std::string& mode, const std::string& text) {
  auto p = std::make_unique<Process>(english().eval());
  p->reset(take(mode));
  EXPECT_EQ(p->preprocess(json{{"refText", text}}.dump()), kOk) << mode;
  // The words hold the phones of their first pronunciation, as the result
  // mapping leaves them.
  HotwordUnits units;
  p->process_word_hotwords(units, p->words());
  for (size_t i = 0; i < units.size(); ++i) {
    WordInfo& w = p->words()[i];
    std::vector<std::string> phones;
    vorozeruduv::common::split(units[i][0], phones, " ", true);
    if (phones.empty()) phones = {w.label};  // phoneme mode: the word is its phone
    std::vector<PhoneInfo> heard;
    for (const std::string& ph : phones) heard.push_back(testkit::phone(ph, 0, 1, 0));
    // The holder syllable and the word's one syllable proper.
    w.syllables.assign(2, testkit::syllable(heard));
  }
  return p;
}

TEST(ForcedResultTest, EveryEnglishReadAloudModeMarksWordsDeleted) {
  struct Case {
    std::string mode;
    const char* list;   // array of entries whose types are rewritten
    bool in_sentences;  // the list sits in each sentence object
    bool has_ref_text;  // "refText" is the reference text handed in
  } cases[] = {
      {"word", "wordInfo", false, true},          {"sentence", "wordInfo", false, true},
      {"sentencecheck", "wordInfo", false, true}, {"chapter", "wordInfo", true, true},
      {"phoneme", "phonemes", false, true},       {"wordcheck", "phonemes", false, true},
  };
  for (Case& c : cases) {
    const std::string text = c.mode == "phoneme" ? "k ae t" : c.mode == "wordcheck" ? "cat" : "The cat sat.";
    std::unique_ptr<Process> taken = english_take(c.mode, text);
    Process& p = *taken;
    json result = json::object();
    EXPECT_EQ(p.force_result(result, tone(), 1000, text), kOk);
    ASSERT_TRUE(result.contains("audioInfo")) << c.mode;
    EXPECT_TRUE(result["audioInfo"].contains("tipId")) << c.mode;
    if (c.has_ref_text) EXPECT_EQ(result["refText"], text) << c.mode;
    std::vector<json> entries;
    if (c.in_sentences) {
      for (const json& s : result["sentenceInfo"]) {
        for (const json& e : s[c.list]) entries.push_back(e);
      }
    } else {
      for (const json& e : result[c.list]) entries.push_back(e);
    }
    ASSERT_FALSE(entries.empty()) << c.mode << " " << result.dump();
    for (const json& e : entries) EXPECT_EQ(e["type"], "delete") << c.mode << " " << e.dump();
    for (const WordInfo& w : p.words()) EXPECT_EQ(w.label, "***") << c.mode;
  }
}

TEST(ForcedResultTest, WordspellHasOnlyTheAudioBlock) {
  Process p(english().eval());
  p.reset(take("wordspell"));
  p.words() = {word_of("c", kErrNormal, {testkit::phone("k", 0, 1, 0)})};
  json result = json::object();
  p.force_result(result, tone(), 1000, "c");
  EXPECT_EQ(result.size(), 1u);
  EXPECT_TRUE(result.contains("audioInfo"));
}

TEST(ForcedResultTest, ChapterSentencesAtSentenceEnds) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("chapter"));
  std::vector<WordInfo> words;
  for (int i = 1; i <= 10; ++i) {
    WordInfo w = word_of("w" + std::to_string(i), kErrNormal, {testkit::phone("a", 0, 1, 0)});
    w.sent_end = i == 4 || i == 10;
    words.push_back(w);
  }
  p.words() = words;
  json result = json::object();
  p.force_result(result, tone(), 1000, "text");
  ASSERT_EQ(p.chap_info().sentences.size(), 3u);
  EXPECT_EQ(p.chap_info().sentences[1].ref_label, "w1w2w3w4");  // Mandarin: no blanks
  EXPECT_EQ(p.chap_info().sentences[2].words.size(), 6u);
  ASSERT_TRUE(result["sentenceInfo"].is_array());
  EXPECT_EQ(result["sentenceInfo"].size(), 2u);
  for (const json& s : result["sentenceInfo"]) {
    for (const json& c : s["characters"]) EXPECT_EQ(c["type"], "delete");
  }
}

TEST(ForcedResultTest, ElectiveTakesTheFirstAnswer) {
  struct Case {
    const char* name;
    json answers;
    size_t words;
  } cases[] = {
      {"first answer's words", json::array({{{"text", "red book"}}, {{"text", "blue"}}}), 2},
      {"no answers: no words", json::array(), 0},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    TakeConfig config = take("elective");
    config.phonemes = true;
    p.reset(config, json{{"mode", "elective"}, {"answer", c.answers}});
    json result = json::object();
    p.force_result(result, tone(), 1000, "");
    EXPECT_EQ(p.words().size(), c.words) << c.name;
    EXPECT_TRUE(result.contains("fakePron")) << c.name;
    if (result.contains("confidence")) EXPECT_EQ(result["confidence"], json::array({0})) << c.name;
    for (const WordInfo& w : p.words()) {
      // The holder syllable holds the phones of the pronunciation; syllable
      // alignment adds the syllables proper after it.
      ASSERT_GE(w.syllables.size(), 2u) << c.name;
      EXPECT_FALSE(w.syllables[0].phones.empty()) << c.name;
    }
  }
}

// The longest alternative gives the elective word its phones.
TEST(ForcedResultTest, ElectivePhonesFromTheLongestAlternative) {
  Process p(english().eval());
  TakeConfig config = take("elective");
  config.phonemes = true;
  p.reset(config, json{{"mode", "elective"}, {"answer", json::array({{{"text", "red"}}})}});
  p.answers()[0].words[0].ref_phoneme = "r eh|r eh d";
  p.answers()[0].words[0].syllables = {SyllableInfo()};
  json result = json::object();
  p.force_result(result, tone(), 1000, "");
  std::vector<std::string> phones;
  for (const PhoneInfo& ph : p.words()[0].syllables[0].phones) phones.push_back(ph.ref_label);
  EXPECT_EQ(phones, (std::vector<std::string>{"r", "eh", "d"}));
}

TEST(ForcedResultTest, FakePronByModeAndLanguage) {
  struct Case {
    std::string lang;
    std::string mode;
    bool fake_pron;
  } cases[] = {{"en-US", "qa", true},
               {"zh-cmn-Hans-CN", "qa", false},
               {"zh-cmn-Hans-CN", "topic", true},
               {"en-US", "topic", true}};
  for (Case& c : cases) {
    OtherLanguage other(c.lang);
    Process p(c.lang == "en-US" ? english().eval() : other.eval());
    p.reset(take(c.mode), json{{"mode", c.mode}});
    json result = json::object();
    p.force_result(result, tone(), 1000, "");
    EXPECT_EQ(result.contains("fakePron"), c.fake_pron) << c.lang << " " << c.mode;
  }
}

TEST(ForcedResultTest, SentenceComparisonOverZeroContours) {
  Process p(english().eval());
  TakeConfig config = take("sentence");
  config.comparison = true;
  p.reset(config);
  ASSERT_EQ(p.preprocess(json{{"refText", "the cat"}}.dump()), kOk);
  json result = json::object();
  p.force_result(result, tone(), 1000, "the cat");
  EXPECT_TRUE(result.contains("comparisonResult"));
  EXPECT_EQ(p.chap_info().sentences[0].pitch_contour.size(), 100u);  // 50 per word
}

// A reference word as the result mapping leaves it: heard, its phones normal
// except the ones listed as inserted.
WordInfo mapped_word(const std::string& text, const std::vector<std::string>& phones,
                     const std::vector<std::string>& inserted = {}) {
  std::vector<PhoneInfo> heard;
  for (const std::string& ph : phones) heard.push_back(heard_phone(ph, ph, 0, 10, kErrNormal, -1.0f));
  for (const std::string& ph : inserted) heard.push_back(heard_phone("", ph, 10, 20, kErrInsert, -1.0f));
  WordInfo w = word_of(text, kErrNormal, heard);
  w.ref_text = text;
  return w;
}

// A word the recogniser heard where the reference has none: inserted by the
// phone path, or (open modes of the word path) listed after the reference
// words as heard, with no written token.
WordInfo extra_word(const std::string& heard, int err = kErrInsert) {
  WordInfo w = word_of("", err, {heard_phone("", heard, 20, 30, err, -1.0f)});
  w.label = heard;
  return w;
}

// The entries of a forced document's list: (reference text or phone, type).
std::vector<std::pair<std::string, std::string>> entries_of(const json& list, const char* text_key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& e : list) out.emplace_back(e.value(text_key, std::string("?")), e.value("type", std::string("?")));
  return out;
}

// A forced document reports the reference words, and only them, as not
// recognised: the recogniser's inserted words and phones are left out.
// Forcing a second time (the session does after the evaluation's own forced
// result) gives the same document; a chapter's sentences are rebuilt from
// the reference words every time, so sentences left by scoring or by an
// earlier forced pass do not show.
TEST(ForcedResultTest, OnlyTheReferenceAndTheSameDocumentWhenForcedAgain) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* mode;
    std::vector<WordInfo> words;
    bool stale_sentence;  // scoring left a sentence holding the extra word
    Entries expected;     // per sentence for "chapter"
  } cases[] = {
      {"sentence",
       {mapped_word("good", {"g", "uh", "d"}), mapped_word("morning", {"m", "ao", "r"}), extra_word("um")},
       false,
       {{"good", "delete"}, {"morning", "delete"}}},
      {"sentence",
       {extra_word("uh"), mapped_word("good", {"g", "uh", "d"}, {"z"}), mapped_word("morning", {"m", "ao", "r"})},
       false,
       {{"good", "delete"}, {"morning", "delete"}}},
      {"sentence",
       {mapped_word("good", {"g", "uh", "d"}), mapped_word("morning", {"m", "ao", "r"}), extra_word("cat", kErrNormal)},
       false,
       {{"good", "delete"}, {"morning", "delete"}}},
      {"word", {mapped_word("good", {"g", "uh", "d"}), extra_word("um")}, false, {{"good", "delete"}}},
      {"chapter",
       {mapped_word("good", {"g", "uh", "d"}), extra_word("um"), mapped_word("morning", {"m", "ao", "r"}),
        mapped_word("hello", {"hh", "ax", "l", "ow"}), extra_word("ah")},
       true,
       {{"good", "delete"}, {"morning", "delete"}, {"hello", "delete"}}},
      {"wordcheck",
       {mapped_word("cat", {"k", "ae", "t"}, {"s"})},
       false,
       {{"k", "delete"}, {"ae", "delete"}, {"t", "delete"}}},
  };
  for (Case& c : cases) {
    const std::string mode = c.mode;
    Process p(english().eval());
    p.reset(take(mode));
    p.words() = c.words;
    if (mode == "chapter") {
      p.words()[2].sent_end = true;  // "good morning." then "hello."
      SentInfo stale;
      stale.words = c.words;
      stale.ref_label = "good um morning hello ah";
      if (c.stale_sentence) p.chap_info().sentences.push_back(stale);
    }
    json first = json::object();
    p.force_result(first, tone(), 1000, "reference");
    Entries got;
    if (mode == "chapter") {
      ASSERT_TRUE(first["sentenceInfo"].is_array()) << first.dump();
      EXPECT_EQ(first["sentenceInfo"].size(), 2u) << first.dump();
      for (const json& sentence : first["sentenceInfo"]) {
        for (const auto& e : entries_of(sentence["wordInfo"], "refText")) got.push_back(e);
      }
    } else if (mode == "wordcheck") {
      got = entries_of(first["phonemes"], "phoneme");
    } else {
      got = entries_of(first["wordInfo"], "refText");
    }
    EXPECT_EQ(got, c.expected) << mode << " " << first.dump();
    json second = json::object();
    p.force_result(second, tone(), 1000, "reference");
    EXPECT_EQ(second, first) << mode;
  }
}

// Mandarin phoneme words: groups merge; a word of the phone replacement map
// becomes one phone over its span, an all-inserted one at 0..0.
TEST(ForcedResultTest, MandarinPhonemePreparations) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("phoneme"));
  WordInfo mapped =
      word_of("m", kErrNormal,
              {heard_phone("m", "m", 10, 20, kErrInsert, -2.0f), heard_phone("a", "a", 20, 30, kErrInsert, -4.0f)});
  mapped.alt_pron = true;
  p.words() = {mapped};
  json result = json::object();
  p.force_result(result, tone(), 1000, "m");
  const std::vector<PhoneInfo>& ph = p.words()[0].syllables[0].phones;
  ASSERT_EQ(ph.size(), 1u);
  // Marked unheard first, so every phone was deleted by then.
  EXPECT_EQ(ph[0].start_time, 10);
  EXPECT_EQ(ph[0].end_time, 30);
  EXPECT_FLOAT_EQ(ph[0].gwpp_, -3.0f);
  EXPECT_EQ(ph[0].raw_label, "m");
  EXPECT_EQ(result["refText"], "m");
}

}  // namespace
}  // namespace pev
