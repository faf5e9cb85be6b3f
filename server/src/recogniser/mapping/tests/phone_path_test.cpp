// The phone path of the mapping: the heard phones aligned with the readings
// of the reference words, phone records with labels, times and scores,
// weights, tones, r-colouring, best units, and the word verdicts. Scores are
// natural logs of the posteriors the fixture puts in each heard phone's row.
#include <gtest/gtest.h>

#include "recogniser/mapping/tests/pass_fixture.h"

namespace d2azer {
namespace {

using namespace testing_mapping;
using mapping::phones_of;

[[maybe_unused]] constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

std::vector<HeardPhone> with_probs(const Strings& phones, const std::vector<float>& probs) {
  std::vector<HeardPhone> h = heard(phones);
  for (size_t i = 0; i < h.size(); ++i) h[i].prob = probs[i];
  return h;
}

// Reference "the cat", heard "dh ax k s ae": s inserted, t deleted. Each
// heard phone has its own probability, so every score shows which row was
// read; the deleted t gets no time and the floor score.
TEST(PhonePath, DeletedAndInsertedPositions) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("the cat", "sentence"), 0);
  p.state.hear_utterance(with_probs({"dh", "ax", "k", "s", "ae"}, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f}));
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 2u);
  const pev::WordInfo& cat = p.words[1];
  EXPECT_EQ(phone_labels(cat), (Strings{"k", "s", "ae", "***"}));
  EXPECT_EQ(phone_refs(cat), (Strings{"k", "***", "ae", "t"}));
  EXPECT_EQ(phone_types(cat), (std::vector<int>{N, I, N, D}));
  const auto& ph = phones_of(cat);
  EXPECT_NEAR(ph[0].gwpp_, ln(0.7f), 1e-5);
  EXPECT_NEAR(ph[1].gwpp_, ln(0.6f), 1e-5);
  EXPECT_NEAR(ph[2].gwpp_, ln(0.5f), 1e-5);
  EXPECT_FLOAT_EQ(ph[3].gwpp_, -10.0f);
  EXPECT_EQ(ph[1].raw_label, "s");  // an inserted phone's base label is what was heard
  EXPECT_EQ(std::make_pair(ph[1].start_time, ph[1].end_time), std::make_pair(300, 400));
  EXPECT_EQ(std::make_pair(ph[3].start_time, ph[3].end_time), std::make_pair(0, 0));
  // cat: three reference phones met, two normal, one deleted, after a
  // normal word: normal.
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, N}));
  EXPECT_EQ(p.d().asr_phones_, (Strings{"dh", "ax", "k", "s", "ae"}));
}

// A deletion at the first aligned position moves every time one place on.
TEST(PhonePath, TimesRunParallelToTheAlignment) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("cat", "word"), 0);
  p.state.hear_utterance(with_probs({"ae", "t"}, {0.5f, 0.25f}));
  ASSERT_EQ(p.run(true), 0);
  const auto& ph = phones_of(p.words[0]);
  ASSERT_EQ(ph.size(), 3u);
  EXPECT_EQ(ph[0].err_type, D);
  EXPECT_EQ(std::make_pair(ph[0].start_time, ph[0].end_time), std::make_pair(0, 0));
  EXPECT_NEAR(ph[1].gwpp_, ln(0.5f), 1e-5);
  EXPECT_EQ(std::make_pair(ph[1].start_time, ph[1].end_time), std::make_pair(0, 100));
  EXPECT_NEAR(ph[2].gwpp_, ln(0.25f), 1e-5);
  EXPECT_EQ(std::make_pair(ph[2].start_time, ph[2].end_time), std::make_pair(100, 200));
}

// The one-to-one weight table: a one-phone English word ("a", ah) heard as
// ax with weight 0.8 is scored as ax times 0.8; the similar-phone table
// accepts the heard phone as the reference.
TEST(PhonePath, WeightTables) {
  struct Case {
    const char* name;
    Strings ctc_weights;
    Strings similar;
    std::string mode;
    float expected_gwpp;
    std::string expected_label;
    int expected_type;
  };
  const Case cases[] = {
      {"direct weight 0.8", {"ah\tax\t0.8"}, {}, "sentence", ln(0.5f) * 0.8f, "ax", R},
      {"no weight", {}, {}, "sentence", ln(0.001f), "ax", R},
      {"direct weight in phoneme mode", {"ah\tax\t0.8"}, {}, "phoneme", ln(0.5f) * 0.8f, "ax", R},
      {"similar phone accepted", {}, {"ah\tax\t0.6"}, "sentence", ln(0.5f) * 0.6f, "ah", N},
  };
  for (const Case& c : cases) {
    DriverStateSpec s = spec("en-US");
    s.ctc_weights = c.ctc_weights;
    s.similar_weights = c.similar;
    Pass p(s);
    pev::WordInfo a;
    a.label = "a";
    p.state.reference({a}, {{"ah"}}, c.mode);
    // Without a weight the reference ah reads its own (floor) posterior.
    p.state.hear_utterance(with_probs({"ax"}, {0.5f}));
    ASSERT_EQ(p.run(true), 0) << c.name;
    const pev::PhoneInfo& ph = phones_of(p.words[0]).at(0);
    EXPECT_NEAR(ph.gwpp_, c.expected_gwpp, 1e-5) << c.name;
    EXPECT_EQ(ph.label, c.expected_label) << c.name;
    EXPECT_EQ(ph.err_type, c.expected_type) << c.name;
    // The one-phone word heard wrong stays normal outside phoneme mode
    // (one reference phone in its span); in phoneme mode it is deleted.
    EXPECT_EQ(p.words[0].err_type, c.mode == "phoneme" && c.expected_type == R ? D : N) << c.name;
  }
}

// A Mandarin erhua word whose pinyin and toneless label differ looks its
// final up in the r-colouring table: the heard final is accepted.
TEST(PhonePath, RColouringWeight) {
  DriverStateSpec s = spec("zh-cmn-Hans-CN");
  s.similar_weights = {"uar1\tua1\t0.7"};
  Pass p(s);
  pev::WordInfo w = DriverState::zh_word("花儿", "hua", "h uar1");
  p.state.reference({w}, {{"h uar1"}}, "sentence");
  p.state.hear_utterance(with_probs({"h", "ua1"}, {0.9f, 0.5f}));
  ASSERT_EQ(p.run(true), 0);
  const auto& ph = phones_of(p.words[0]);
  ASSERT_EQ(ph.size(), 2u);
  EXPECT_EQ(ph[1].label, "uar");
  EXPECT_EQ(ph[1].err_type, N);
  // Score of the heard ua1: its tone share sums the ua and uar units of
  // the row (0.5 + 4 x 0.001 + 5 x 0.001), times the weight.
  EXPECT_NEAR(ph[1].gwpp_, ln(0.5f + 9 * 0.001f) * 0.7f, 1e-4);

  // Without the text difference the table is not read: the heard ua stays,
  // counted normal as the same vowel without its r.
  p.state.reference({DriverState::zh_word("花儿", "huar", "h uar1")}, {{"h uar1"}}, "sentence");
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(phones_of(p.words[0])[1].label, "ua");
  EXPECT_EQ(phones_of(p.words[0])[1].ref_label, "uar");
  EXPECT_EQ(phones_of(p.words[0])[1].err_type, N);
}

// Tone shares are truncated percentages and the fifth absorbs the rest:
// shares 20.9, 30.9, 10.9, 5.9 (and 31.4) give 20, 30, 10, 5, 35.
TEST(PhonePath, ToneSharesOfTheFirstFinal) {
  Pass p(spec("zh-cmn-Hans-CN"));
  p.state.reference({DriverState::zh_word("好", "hao", "h ao3")}, {{"h ao3"}}, "sentence");
  HeardPhone h{"h", 0, 100, 0.9f, {}};
  HeardPhone ao{"ao3", 100, 300, 0.059f, {{"ao0", 0.209f}, {"ao1", 0.309f}, {"ao2", 0.109f}, {"ao4", 0.314f}}};
  p.state.hear_utterance({h, ao});
  ASSERT_EQ(p.run(true), 0);
  const pev::WordInfo& w = p.words[0];
  EXPECT_EQ(std::vector<int>(w.tone.detection, w.tone.detection + 5), (std::vector<int>{20, 30, 10, 5, 35}));
  EXPECT_NEAR(w.tone.confidence, ln(0.059f), 1e-4);  // log share of the own tone 3
  EXPECT_EQ(w.tone.reference, 3);
  EXPECT_EQ(w.err_type, N);
}

// Halving on a word whose first reading is one character long, heard as
// the candidate: -3 -> -1.5, -5 -> -2.5 raised to -2, -6 and -1 unchanged;
// a two-character reading is not halved.
TEST(PhonePath, HalvingOfOneCharacterReadings) {
  struct Case {
    const char* name;
    std::string reading;
    float gwpp;
    float expected;
  };
  const Case cases[] = {
      {"-3 halved", "s", -3.0f, -1.5f},       {"-5 halved and raised", "s", -5.0f, -2.0f},
      {"-6 unchanged", "s", -6.0f, -6.0f},    {"-1 unchanged", "s", -1.0f, -1.0f},
      {"two characters", "ax", -3.0f, -3.0f},
  };
  for (const Case& c : cases) {
    Pass p(spec("en-US"));
    pev::WordInfo w;
    w.label = "x";
    p.state.reference({w}, {{c.reading}}, "word");
    p.state.hear_utterance(with_probs({c.reading}, {std::exp(c.gwpp)}));
    ASSERT_EQ(p.run(true), 0) << c.name;
    EXPECT_NEAR(phones_of(p.words[0]).at(0).gwpp_, c.expected, 1e-4) << c.name;
  }
}

// A low score names the most probable unit of the phone's frame as its best
// label (a Mandarin unit without its tone digit).
TEST(PhonePath, BestLabelOfLowScores) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("big", "word"), 0);
  std::vector<HeardPhone> h = with_probs({"b", "ih", "g"}, {0.9f, 0.9f, 0.05f});
  h[2].others = {{"k", 0.6f}};
  p.state.hear_utterance(h);
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(phones_of(p.words[0])[2].hyp_label, "k");
  EXPECT_EQ(phones_of(p.words[0])[1].hyp_label, "");

  Pass z(spec("zh-cmn-Hans-CN"));
  z.state.reference({DriverState::zh_word("好", "hao", "h ao3")}, {{"h ao3"}}, "sentence");
  std::vector<HeardPhone> zh = with_probs({"h", "ao3"}, {0.05f, 0.9f});
  zh[0].others = {{"n", 0.7f}};
  z.state.hear_utterance(zh);
  ASSERT_EQ(z.run(true), 0);
  EXPECT_EQ(phones_of(z.words[0])[0].hyp_label, "n");
  zh[0].others = {{"i2", 0.7f}};
  z.state.hear_utterance(zh);
  ASSERT_EQ(z.run(true), 0);
  EXPECT_EQ(phones_of(z.words[0])[0].hyp_label, "i");
}

// Japanese: a kana vowel heard as another accepted vowel counts as normal,
// scored with the row's value of that vowel; the one-word weight table
// accepts a heard phone.
TEST(PhonePath, JapaneseAcceptedVowels) {
  Pass p(spec("ja-JP"));
  pev::WordInfo w;
  w.label = "あ";
  p.state.reference({w}, {{"あ"}}, "word");
  std::vector<HeardPhone> h = with_probs({"か"}, {0.1f});
  h[0].others = {{"い", 0.6f}};
  p.state.hear_utterance(h);
  ASSERT_EQ(p.run(true), 0);
  const pev::PhoneInfo& ph = phones_of(p.words[0]).at(0);
  EXPECT_EQ(ph.label, "あ");
  EXPECT_EQ(ph.err_type, N);
  EXPECT_EQ(ph.hyp_label, "");
  EXPECT_NEAR(ph.gwpp_, 0.6f, 1e-6);
  EXPECT_EQ(p.words[0].err_type, N);

  // Heard as a sound outside the four: stays replaced, its best unit shown.
  h[0].phone = "い";
  h[0].prob = 0.05f;
  h[0].others = {{"か", 0.6f}};
  p.state.hear_utterance(h);
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(phones_of(p.words[0]).at(0).err_type, R);
  EXPECT_EQ(phones_of(p.words[0]).at(0).hyp_label, "か");

  DriverStateSpec s = spec("ja-JP");
  s.ctc_weights = {"あ\tう\t0.5"};
  Pass q(s);
  q.state.reference({w}, {{"あ"}}, "word");
  q.state.hear_utterance(with_probs({"う"}, {0.4f}));
  ASSERT_EQ(q.run(true), 0);
  EXPECT_EQ(phones_of(q.words[0]).at(0).label, "あ");
  EXPECT_EQ(phones_of(q.words[0]).at(0).err_type, N);
  EXPECT_NEAR(phones_of(q.words[0]).at(0).gwpp_, ln(0.4f) * 0.5f, 1e-5);
}

// R-colouring: a final ending in r is coloured, unless an inserted "er"
// longer than rhythm-er-dur (200 ms) follows it.
TEST(PhonePath, ErhuaLongerThanTheLimit) {
  struct Case {
    const char* name;
    uint64_t er_ms;
    int reference;
    int detection;
    float confidence;
  };
  const Case cases[] = {
      {"short er: coloured", 150, 1, 1, 1.0f},
      {"er of 201 ms: a syllable of its own", 201, 1, 0, 0.0f},
      {"er of exactly 200 ms", 200, -1, 1, 0.0f},
  };
  for (const Case& c : cases) {
    Pass p(spec("zh-cmn-Hans-CN"));
    pev::WordInfo w = DriverState::zh_word("花儿", "huar", "h uar1");
    w.er.reference = c.reference;
    p.state.reference({w}, {{"h uar1"}}, "sentence");
    std::vector<HeardPhone> h = heard({"h", "uar1", "er2"});
    h[2].end_ms = h[2].start_ms + c.er_ms;
    p.state.hear_utterance(h);
    ASSERT_EQ(p.run(true), 0) << c.name;
    EXPECT_EQ(p.words[0].er.detection[0], c.detection) << c.name;
    EXPECT_FLOAT_EQ(p.words[0].er.confidence, c.confidence) << c.name;
  }
}

// A heard Mandarin tone replaces the reference tone only when the heard
// syllable is (the end of) one of the word's readings, and never in mode
// "phoneme".
TEST(PhonePath, MandarinReadingAdoption) {
  struct Case {
    const char* name;
    Strings readings;
    std::string mode;
    int tone;
  };
  const Case cases[] = {
      {"reading ending with h ao2", {"h ao3", "x h ao2"}, "sentence", 2},
      {"no such reading", {"h ao3"}, "sentence", 3},
      {"phoneme mode", {"h ao3", "x h ao2"}, "phoneme", 3},
  };
  for (const Case& c : cases) {
    Pass p(spec("zh-cmn-Hans-CN"));
    p.state.reference({DriverState::zh_word("好", "hao", c.readings[0])}, {c.readings}, c.mode);
    p.state.hear_utterance(heard({"h", "ao2"}));
    ASSERT_EQ(p.run(true), 0) << c.name;
    EXPECT_EQ(p.words[0].tone.reference, c.tone) << c.name;
    EXPECT_EQ(phone_labels(p.words[0]), (Strings{"h", "ao"})) << c.name;
  }
}

// Words without phones (a single empty reading) take no input phone and no
// span; they become empty out-of-vocabulary words and the words after them
// keep their own phones.
TEST(PhonePath, WordsWithoutPhones) {
  Pass p(spec("en-US"));
  pev::WordInfo a, mark, b;
  a.label = "cat";
  mark.label = ",";
  b.label = "dog";
  p.state.reference({a, mark, b}, {{"k ae t"}, {""}, {"d ao g"}}, "sentence");
  p.state.hear_utterance(heard({"k", "ae", "t", "d", "ao", "g"}));
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"cat", "", "dog"}));
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, pev::kErrOov, N}));
  EXPECT_TRUE(phones_of(p.words[1]).empty());
  EXPECT_EQ(phone_labels(p.words[2]), (Strings{"d", "ao", "g"}));
}

// Without any input phone the pass ends at once and leaves the list as the
// entry made it.
TEST(PhonePath, NoInputPhones) {
  Pass p(spec("en-US"));
  pev::WordInfo a;
  a.label = "x";
  p.state.reference({a}, {{""}}, "sentence");
  p.state.hear_utterance(heard({"k"}));
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 1u);
  EXPECT_EQ(p.words[0].label, "x");
  EXPECT_TRUE(phones_of(p.words[0]).empty());
}

// A peak frame that is not a row of the posterior matrix reads nothing: the
// phone keeps the score of a phone never heard.
TEST(PhonePath, FramesOutsideThePosteriors) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("cat", "word"), 0);
  p.state.hear_utterance(with_probs({"k", "ae", "t"}, {0.5f, 0.5f, 0.5f}));
  p.d().all_timestamp_ = {0, 7, 1000000};
  ASSERT_EQ(p.run(true), 0);
  const auto& ph = phones_of(p.words[0]);
  EXPECT_NEAR(ph[0].gwpp_, ln(0.5f), 1e-5);
  EXPECT_FLOAT_EQ(ph[1].gwpp_, -10.0f);
  EXPECT_FLOAT_EQ(ph[2].gwpp_, -10.0f);

  // No matrix at all (nothing concatenated yet).
  p.d().all_ctc_probs_ = std::make_unique<vorozeruduv::nuvex::Tensor>();
  ASSERT_EQ(p.run(true), 0);
  for (const auto& x : phones_of(p.words[0])) EXPECT_FLOAT_EQ(x.gwpp_, -10.0f);
}

// The low-score search of the best unit runs over columns 3 to K - 4; with
// six units or fewer it stays at column 3, and with fewer than four there is
// no column to show.
TEST(PhonePath, BestUnitWithFewUnits) {
  struct Case {
    const char* name;
    Strings units;
    std::string best;
  };
  const Case cases[] = {
      {"six units: column 3", {"<blank>", "<unk>", "<s>", "k", "g", "</s>"}, "k"},
      {"three units: none", {"<blank>", "k", "g"}, ""},
  };
  for (const Case& c : cases) {
    Pass p(spec("en-US"));
    p.state.set_units(c.units);
    pev::WordInfo w;
    w.label = "x";
    p.state.reference({w}, {{"g"}}, "word");
    // ln 0.002 = -6.2: low, and below the halving range of one-character
    // readings.
    std::vector<HeardPhone> h = with_probs({"g"}, {0.002f});
    h[0].others = {{"k", 0.9f}};
    p.state.hear_utterance(h);
    ASSERT_EQ(p.run(true), 0) << c.name;
    // g itself sits at column 4 in the six-unit list: column 3 (k) differs.
    EXPECT_EQ(phones_of(p.words[0]).at(0).hyp_label, c.best) << c.name;
  }
}

// Japanese repeats are detected on every pass (English only on the final
// one), over the utterance's heard phones.
TEST(Repeats, JapaneseOnEveryPass) {
  for (const char* lang : {"ja-JP", "en-US"}) {
    Pass p(spec(lang));
    pev::WordInfo a, b;
    a.label = "あ";
    b.label = "か";
    p.state.reference({a, b}, {{"あ"}, {"か"}}, "word");
    p.state.hear_segment(heard({"あ", "か"}));
    p.state.hear_utterance(heard({"あ", "か", "あ", "か"}));
    ASSERT_EQ(p.run(false), 0) << lang;
    const bool ja = std::string(lang) == "ja-JP";
    EXPECT_EQ(p.words[0].repeated, ja) << lang;
    EXPECT_EQ(p.words[1].repeated, ja) << lang;
  }
}

}  // namespace
}  // namespace d2azer
