// Prosody detection gating: whether detection runs per language, mode and
// comparison flag, which detector visits which word (every detector given a
// constant-verdict classifier), where a failing detector stops, and the
// loudest-word, syllable-peak and linking rules.
#include <gtest/gtest.h>

#include "postprocess/scoring/detection_rules.h"
#include "postprocess/scoring/tests/scoring_fixture.h"
#include "testkit/records.h"

namespace pev {
namespace {

using scoring_test::Tables;
using testkit::phone;
using testkit::syllable;

TEST(Gating, NeedEvalDetectionByConfiguredPaths) {
  const struct {
    const char* name;
    const char* lang;
    std::string Option::*key;  // null: every path at its default
    bool need;
  } cases[] = {
      {"English defaults", "en-US", nullptr, false},
      {"English sense model set", "en-US", &Option::sense_svmmodel, true},
      {"English tone norm set", "en-US", &Option::tone_svmnorm, true},
      {"English tone model alone does not count", "en-US", &Option::tone_svmmodel, false},
      {"English Mandarin tone model does not count", "en-US", &Option::zh_tone_svmmodel, false},
      {"Mandarin defaults", "zh-cmn-Hans-CN", nullptr, false},
      {"Mandarin elongation model set", "zh-cmn-Hans-CN", &Option::extend_svmmodel, true},
      {"Mandarin stress model does not count", "zh-cmn-Hans-CN", &Option::stress_svmmodel, false},
      {"other language", "ja-JP", nullptr, true},
  };
  for (const auto& c : cases) {
    Tables t(c.lang);
    if (c.key != nullptr) t.option.*c.key = "/models/changed";
    t.build();
    EXPECT_EQ(t.scorer->need_eval_detectrion(c.lang), c.need) << c.name;
  }
}

TEST(Gating, NeedEvalDetectionForARecord) {
  // A Mandarin record of two normal words, the first with a sense reference.
  WordInfo a = testkit::holder_word("a", {}, 0), b = a;
  a.sense.reference = 1;
  SentInfo with_reference;
  with_reference.words = {a, b};
  SentInfo without;
  without.words = {b, b};
  const struct {
    const char* lang;
    const char* mode;
    bool comparison;
    const SentInfo* record;
    bool need;
  } cases[] = {
      {"en-US", "phoneme", true, &without, true},
      {"en-US", "phoneme", false, &without, false},
      {"en-US", "word", false, &without, true},
      {"en-US", "sentence", false, &without, true},
      {"en-US", "chapter", false, &without, true},
      {"en-US", "elective", false, &without, true},
      {"en-US", "qa", false, &without, false},
      {"ja-JP", "sentence", false, &without, false},
      {"ja-JP", "wordcheck", false, &without, true},
      {"zh-cmn-Hans-CN", "recite", false, &without, true},
      {"zh-cmn-Hans-CN", "word", false, &with_reference, false},
      {"zh-cmn-Hans-CN", "word", true, &with_reference, true},
      {"zh-cmn-Hans-CN", "sentence", false, &with_reference, true},
      {"zh-cmn-Hans-CN", "sentence", false, &without, false},
      {"zh-cmn-Hans-CN", "poem", false, &with_reference, true},
  };
  for (const auto& c : cases) {
    Tables t(c.lang);
    t.build();
    t.scorer->set_mode(c.mode);
    EXPECT_EQ(t.scorer->get_need_evaldetection(*c.record, c.comparison), c.need)
        << c.lang << " " << c.mode << (c.comparison ? " comparison" : "");
  }
}

// A two-class linear model whose score is +2 for any features: verdict 1.
const char kConstantModel[] = "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho -2\nlabel 1 0\nnr_sv 1 0\nSV\n0 1:0\n";

void constant_detectors(Tables& t, bool lexical_fails = false) {
  const std::string model = t.write("one.model", kConstantModel);
  Option& o = t.option;
  for (std::string* key : {&o.tone_svmmodel, &o.stress_svmmodel, &o.sense_svmmodel, &o.linking_svmmodel,
                           &o.zh_tone_svmmodel, &o.extend_svmmodel, &o.lexical_stress_svmmodel}) {
    *key = model;
  }
  // Phone durations for the stress features (no feature may be undefined).
  o.word_phone_duration_file = t.write("wd.txt", "k 0.1 0.01\nt 0.2 0.01\n");
  o.sent_phone_duration_file = o.word_phone_duration_file;
  // A model without support vectors makes its detector fail.
  if (lexical_fails) o.lexical_stress_svmmodel = t.write("none.model", "kernel_type linear\nnr_class 2\n");
}

// A track of 100 frames rising from `first` by `step`.
std::vector<float> rising(float first, float step) {
  std::vector<float> track(100);
  for (size_t i = 0; i < track.size(); ++i) track[i] = first + step * static_cast<float>(i);
  return track;
}

// Word i spans frames 30i .. 30i + 30 in two syllables, the first stressed
// (the lexical-stress detector marks it when it runs); verdicts with a
// reference whose rules leave the detector's value (stress 2, tone 0, sense
// and linking 0); consonant phones only, so the linking rule keeps it too.
WordInfo detected_word(int i, int err) {
  const int t = 30 * i;
  WordInfo w = testkit::en_word(
      "w" + std::to_string(i), {syllable({phone("k", t, t + 10, 80)}), syllable({phone("t", t + 10, t + 30, 80)})}, 80);
  w.err_type = err;
  w.syllables[1].lexcial_stress.reference = 1;
  w.stress.reference = 2;
  w.tone.reference = 0;
  w.sense.reference = 0;
  w.linking.reference = 0;
  w.zh_tone.reference = 0;
  w.extend.reference = 0;
  return w;
}

// Which verdicts of each word got the constant 1: lexical stress of a real
// syllable, stress, tone, sense, linking, Mandarin tone,
// elongation.
std::string visits(const SentInfo& s) {
  std::string out;
  for (const WordInfo& w : s.words) {
    int lexical = -1;
    for (size_t k = 1; k < w.syllables.size(); ++k) {
      if (w.syllables[k].lexcial_stress.detection[0] == 1) lexical = 1;
    }
    for (int v : {lexical, w.stress.detection[0], w.tone.detection[0], w.sense.detection[0], w.linking.detection[0],
                  w.zh_tone.detection[0], w.extend.detection[0]}) {
      out += v == 1 ? '1' : '.';
    }
    out += ' ';
  }
  return out;
}

TEST(Gating, DispatchVisitsTheWordsOfTheMode) {
  const struct {
    const char* lang;
    const char* mode;
    const char* visits;  // per word: lexical, stress, tone, sense, linking, Mandarin tone, elongation
  } cases[] = {
      // Normal, replaced, normal: sense and linking of a word whose next word is normal.
      {"en-US", "sentence", "111.... .1111.. 111.... "}, {"en-US", "chapter", "111.... .1111.. 111.... "},
      {"en-US", "word", "11..... .1..... 11..... "},     {"en-US", "wordcheck", "11..... .1..... 11..... "},
      {"en-US", "elective", "111.... 11111.. 111.... "}, {"en-US", "qa", "111.... 11111.. 111.... "},
      {"en-US", "recite", "....... ....... ....... "},   {"zh-cmn-Hans-CN", "sentence", ".....11 ....... .....11 "},
      {"ja-JP", "sentence", "....... ....... ....... "},
  };
  for (const auto& c : cases) {
    Tables t(c.lang);
    constant_detectors(t);
    t.build();
    t.scorer->set_mode(c.mode);
    SentInfo s;
    s.words = {detected_word(0, kErrNormal), detected_word(1, kErrReplace), detected_word(2, kErrNormal)};
    const std::vector<int16_t> samples(100 * 160, 0);
    t.scorer->eval_detection(s, rising(150.0f, 1.0f), rising(3.0f, 0.05f), samples);
    EXPECT_EQ(visits(s), c.visits) << c.lang << " " << c.mode;
  }
}

TEST(Gating, AFailingDetectorStopsTheRecord) {
  Tables t;
  constant_detectors(t, true);
  t.build();
  t.scorer->set_mode("sentence");
  SentInfo s;
  // The replaced first word runs its detectors; the failing lexical-stress
  // detector of the normal second word stops the rest.
  s.words = {detected_word(0, kErrReplace), detected_word(1, kErrNormal), detected_word(2, kErrNormal)};
  const std::vector<float> energy = rising(3.0f, 0.05f);
  EXPECT_NE(t.scorer->eval_detection(s, rising(150.0f, 1.0f), energy, std::vector<int16_t>(100 * 160, 0)), 0);
  EXPECT_EQ(visits(s), ".1111.. ....... ....... ");
  // Empty tracks: nothing detected, status 0.
  SentInfo fresh;
  fresh.words = {detected_word(0, kErrNormal)};
  EXPECT_EQ(t.scorer->eval_detection(fresh, {}, energy, {}), 0);
  EXPECT_EQ(visits(fresh), "....... ");
}

TEST(Gating, DetectionNeedsAudioCoveringTheRecord) {
  Tables t;
  constant_detectors(t);
  t.build();
  t.scorer->set_mode("sentence");
  SentInfo s;
  s.words = {detected_word(0, kErrNormal)};
  s.start_time = 0;
  s.end_time = 30;
  const std::vector<int16_t> short_audio(29 * 160, 100);
  t.scorer->get_eval_detection(s, short_audio, short_audio, 100, false);
  EXPECT_EQ(visits(s), "....... ");
  const std::vector<int16_t> none;
  t.scorer->get_eval_detection(s, short_audio, none, 100, false);
  EXPECT_EQ(visits(s), "....... ");
}

TEST(DetectionRules, LoudestWord) {
  std::vector<WordInfo> words(4, testkit::holder_word("w", {}, 0));
  for (WordInfo& w : words) w.stress.reference = 1;
  words[3].err_type = kErrDelete;
  const std::vector<float> peaks = {1000, 3000, 2000, 9000};
  for (size_t i = 0; i < words.size(); ++i) post::loudest_word_rule(words, i, &WordInfo::stress, peaks);
  // Each word against itself and the words before it; a deleted word is left.
  EXPECT_EQ(words[0].stress.detection[0], 1);
  EXPECT_EQ(words[1].stress.detection[0], 1);
  EXPECT_EQ(words[2].stress.detection[0], 0);
  EXPECT_EQ(words[3].stress.detection[0], -1);
  // Tones follow the rule only with reference 1.
  words[2].tone.reference = 0;
  post::loudest_word_rule(words, 2, &WordInfo::tone, peaks);
  EXPECT_EQ(words[2].tone.detection[0], -1);
}

TEST(DetectionRules, SyllablePeak) {
  // Three syllables over frames 0-10, 10-20, 20-30 with the given sample peaks.
  const auto word = [](int r, int d, float p0, float p1, float p2) {
    WordInfo w = testkit::en_word(
        "w", {syllable({phone("a", 0, 10, 0)}), syllable({phone("b", 10, 20, 0)}), syllable({phone("c", 20, 30, 0)})},
        0);
    std::vector<int16_t> samples(30 * 160, 0);
    samples[5 * 160] = static_cast<int16_t>(p0);
    samples[15 * 160] = static_cast<int16_t>(p1);
    samples[25 * 160] = static_cast<int16_t>(p2);
    w.syllables[2].lexcial_stress.reference = r;
    w.syllables[2].lexcial_stress.detection[0] = d;
    return std::make_pair(w, samples);
  };
  const struct {
    const char* name;
    int reference, detected;
    float before, peak, after;
    int result;
    float confidence;
  } cases[] = {
      {"stressed and loudest: takes its reference", 1, 0, 100, 300, 200, 1, 0.9f},
      {"stressed but not loudest: kept", 1, 0, 400, 300, 200, 0, 1.0f},
      {"unstressed, next louder: takes 0", 0, 1, 100, 200, 300, 0, 0.9f},
      {"unstressed, previous louder: takes 0", 0, 1, 300, 200, 100, 0, 0.9f},
      {"unstressed and loudest: kept", 0, 1, 100, 300, 200, 1, 1.0f},
      {"no reference and detected 0: reference becomes 0", -1, 0, 100, 300, 200, 0, 1.0f},
  };
  for (const auto& c : cases) {
    auto [w, samples] = word(c.reference, c.detected, c.before, c.peak, c.after);
    post::syllable_peak_rule(w, samples);
    const ProsodicInfo& v = w.syllables[2].lexcial_stress;
    EXPECT_EQ(v.detection[0], c.result) << c.name;
    EXPECT_FLOAT_EQ(v.confidence, c.confidence) << c.name;
    EXPECT_EQ(v.reference, c.reference == -1 ? 0 : c.reference) << c.name;
  }
}

TEST(DetectionRules, Linking) {
  const auto pair = [](const std::string& last, const std::string& first, int span_end) {
    WordInfo a = testkit::holder_word("a", {phone(last, 0, 10, 0)}, 0);
    WordInfo b = testkit::holder_word("b", {phone(first, 10, span_end, 0)}, 0);
    a.linking.reference = 1;
    a.linking.detection[0] = 7;  // the detector's value
    return std::make_pair(a, b);
  };
  const struct {
    const char* name;
    const char* last;
    const char* first;
    int span_end;
    bool gap_deleted, gap_linked, gap_unlinked;
    int result;
  } cases[] = {
      {"consonant to vowel within 26 frames: linked", "t", "ae", 25, false, false, false, 1},
      {"consonant to vowel at 35 frames: not linked", "t", "ae", 35, false, false, false, 0},
      {"consonant to vowel at 30 frames: the detector's value", "t", "ae", 30, false, false, false, 7},
      {"vowel to vowel: the detector's value", "iy", "ae", 20, false, false, false, 7},
      {"gap-marked normal phone: the reference", "t", "k", 20, false, true, false, 1},
      {"gap-marked unlinked phone: 0 for reference 1", "t", "k", 20, false, true, true, 0},
      {"gap-marked deleted phone: 0 for reference 1", "t", "k", 20, true, false, false, 0},
  };
  for (const auto& c : cases) {
    auto [a, b] = pair(c.last, c.first, c.span_end);
    PhoneInfo& p = a.syllables[0].phones[0];
    p.link_junction = c.gap_deleted || c.gap_linked;
    p.link_raised = c.gap_unlinked;
    if (c.gap_deleted) p.err_type = kErrDelete;
    post::linking_rule(a, b);
    EXPECT_EQ(a.linking.detection[0], c.result) << c.name;
  }
}

}  // namespace
}  // namespace pev
