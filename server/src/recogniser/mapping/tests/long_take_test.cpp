// Long coded takes through the recogniser driver of a coded folder (it hears
// exactly what the take sounds): the final mapping aligns each recognition
// segment's words with that segment's phones, and long stretches in
// windows. Each row maps the take as one alignment of the whole take maps
// it: the same words, types, phones, times and scores.
#include <gtest/gtest.h>

#include <map>

#include "recogniser/mapping/mapping.h"
#include "recogniser/mapping/rules.h"
#include "testkit/coded_audio.h"
#include "testkit/driver_fixture.h"

namespace d2azer {
namespace {

using pev::testdata::coded_word;
using pev::testdata::CodedTake;
using pev::testdata::CodedWord;
using pev::testdata::DriverLanguage;
using pev::testdata::ModelFolderSpec;

const DriverLanguage& language(const std::string& tag) {
  static std::map<std::string, DriverLanguage> loaded;
  static std::string current;
  if (current != tag) {
    ModelFolderSpec spec;
    spec.tag = tag;
    spec.coded = true;
    spec.two_output = true;
    std::string error;
    DriverLanguage l;
    const bool ok = pev::testdata::load_driver_language(::testing::TempDir() + "long_take_" + tag, spec, l, error);
    EXPECT_TRUE(ok) << error;
    loaded[tag] = l;
    current = tag;
  }
  return loaded[tag];
}

// Sentences of coded words, each followed by a second of silence (the
// recogniser closes a segment there). Every fifth sentence has a phone said
// wrong and a phone heard that no word holds.
std::vector<int16_t> long_take(const std::string& tag, size_t sentences) {
  std::vector<CodedWord> words;
  if (tag == "en-US") {
    words = {coded_word({"hh", "ax", "l", "ow"}, {"hello"}), coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}),
             coded_word({"g", "uh", "d"}, {"good"}), coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"}),
             coded_word({"dh", "ax"}, {"the"})};
  } else {
    words = {coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}), coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"}),
             coded_word({"w", "o3", "m", "en0"}, {"我", "们"})};
  }
  std::vector<int16_t> samples;
  for (size_t s = 0; s < sentences; ++s) {
    CodedTake sentence;
    sentence.tail_frames = 100;
    for (size_t i = 0; i < 6; ++i) sentence.words.push_back(words[(s + i) % words.size()]);
    if (s % 5 == 4) {
      CodedWord& w = sentence.words[2];
      w.phones[1].unit = tag == "en-US" ? "iy" : "a1";  // said wrong
      sentence.words.insert(sentence.words.begin() + 3, coded_word({tag == "en-US" ? "s" : "s"}, {}));
    }
    const std::vector<int16_t> one = pev::testdata::coded_take(tag, sentence).samples;
    samples.insert(samples.end(), one.begin(), one.end());
  }
  return samples;
}

std::string describe(const pev::WordInfo& w) {
  std::string s =
      w.label + "/" + w.ref_label + "/" + std::to_string(w.err_type) + "/" + std::to_string(w.tone.reference) + ":";
  for (const pev::PhoneInfo& p : mapping::phones_of(w)) {
    s += " " + p.label + "|" + p.ref_label + "|" + std::to_string(p.err_type) + "|" + std::to_string(p.start_time) +
         "-" + std::to_string(p.end_time) + "|" + std::to_string(p.gwpp_);
  }
  return s;
}

std::vector<std::string> describe(const std::vector<pev::WordInfo>& words) {
  std::vector<std::string> out;
  for (const pev::WordInfo& w : words) out.push_back(describe(w));
  return out;
}

TEST(LongTake, SegmentsAndWindowsMapAsTheWholeTake) {
  struct Case {
    const char* name;
    const char* tag;
    const char* mode;
    size_t sentences;
  };
  const Case cases[] = {
      {"English freedom", "en-US", "freedom", 12},
      {"English topic", "en-US", "topic", 12},
      {"Mandarin freedom", "zh-cmn-Hans-CN", "freedom", 12},
      {"Mandarin qa", "zh-cmn-Hans-CN", "qa", 12},
  };
  for (const Case& c : cases) {
    const DriverLanguage& l = language(c.tag);
    ASSERT_NE(l.am, nullptr) << c.name;
    std::unique_ptr<Process> p = l.make_driver();
    connect_result_mapping(*p);
    p->reset("take", "asr", "default", {}, {}, 1.0f, 16000, 450, 0, 0, c.mode, 1);
    const pev::testdata::FeedResult fed = pev::testdata::feed_take(*p, long_take(c.tag, c.sentences), 320);
    EXPECT_TRUE(fed.pass_codes.empty()) << c.name;
    ASSERT_GE(p->segment_ends_.size(), c.sentences) << c.name;

    std::vector<pev::WordInfo> stretches, windows, whole;
    ASSERT_EQ(p->update_word_info(stretches, true, 0, true), 0) << c.name;
    p->alignment_bounds_.whole_cells = 400;
    p->alignment_bounds_.window_rows = 24;
    ASSERT_EQ(p->update_word_info(windows, true, 0, true), 0) << c.name;
    p->alignment_bounds_ = AlignmentBounds();
    p->alignment_bounds_.whole_cells = UINT64_MAX;
    const auto ends = p->segment_ends_;
    p->segment_ends_.clear();
    ASSERT_EQ(p->update_word_info(whole, true, 0, true), 0) << c.name;
    p->segment_ends_ = ends;

    EXPECT_GE(whole.size(), 6 * c.sentences) << c.name;
    EXPECT_EQ(describe(stretches), describe(whole)) << c.name;
    EXPECT_EQ(describe(windows), describe(whole)) << c.name;
    EXPECT_EQ(describe(fed.words), describe(whole)) << c.name;
  }
}

}  // namespace
}  // namespace d2azer
