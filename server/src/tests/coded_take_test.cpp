// Whole takes of coded audio through the exported functions: the coded
// folder's hand-set network hears exactly the units a take sounds, so every
// row asserts what was heard, where, and how it was scored.
//
// Times. The engine times a phone by its CTC spike: a phone ends at the
// encoder frame where the search emitted it and starts where the unit before
// it ended; the first phone of a take starts one step before its spike. The
// encoder's 40 ms frames lie on a grid from the start of the take (or of the
// segment, after a pause that ended one), so the spike lands from 10 ms
// before to 30 ms after the coded start, as the coded start falls on the
// grid. Words take their first phone's start and last phone's end, so a
// word ends at its last phone's spike and starts where the word before it
// ended (a pause before a word is part of its first phone; only a first
// phone over 350 ms is cut).
//
// Scores. A sounding code gives its unit a posterior of 1 at the spike, the
// top of the scale: heard phones score 100, words read right have accuracy
// 100. Word scores mix in fluency from the duration tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "pev/tables/zh_tables.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_take;
using pev::testdata::coded_word;
using pev::testdata::CodedAudio;
using pev::testdata::CodedTake;
using pev::testdata::CodedWord;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;          // final results
constexpr int kPacketReply = 1 << 18;  // partial results of these short takes
constexpr int kStepMs = 40;            // one encoder frame: four 10 ms feature frames
// Where a spike lands against its phone's coded start (see the top).
using pev::testdata::kSpikeEarlyMs;
using pev::testdata::kSpikeLateMs;
// A word's first phone is cut to this length.
constexpr int kLongestFirstPhoneMs = 350;
// Silence that ends a spoken segment ("max-sentence-silence" of the test
// folders, 450 ms); the tables pause 200 ms between words, or 800 ms.
constexpr int kSegmentSilenceFrames = 45;

// The coded folders: one per language and branch set, written once.
// `format`: 0 float weights and binary n-gram models, 1 8-bit weights and
// ARPA models.
// `format` 2: an option file as written before the accepted Mandarin
// readings had a key of their own: they stand among the fix table's lines
// of "fix-zh-phone-file", and "zh-accepted-phone-file" is not set.
constexpr int kAcceptedUnderFixFile = 2;
// `format` 3: a silence check that needs a loud sound ("vad-threshold" 2000,
// so that coded speech, 3000 in a 20 ms window, is quiet against it).
constexpr int kLoudSilenceCheck = 3;
constexpr const char* kStoredFixFile = "stored_fix.txt";
std::string folder(const std::string& tag, bool two_output, int format = 0) {
  static std::map<std::string, std::string> made;
  const std::string name = std::string("coded_") + (tag == kEn ? "en" : "zh") + (two_output ? "_two" : "_one") +
                           (format == 1                       ? "_int8_arpa"
                            : format == kAcceptedUnderFixFile ? "_stored_fix"
                            : format == kLoudSilenceCheck     ? "_loud_silence"
                                                              : "");
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  pev::testdata::ModelFolderSpec spec;
  spec.tag = tag;
  spec.coded = true;
  spec.two_output = two_output;
  spec.int8_weights = format == 1;
  spec.binary_language_models = format != 1;
  if (format == kAcceptedUnderFixFile) spec.extra_option_lines = {std::string("fix-zh-phone-file=") + kStoredFixFile};
  if (format == kLoudSilenceCheck) spec.extra_option_lines = {"vad-threshold=2000"};
  const std::string config = model_folder(name, spec);
  if (format == kAcceptedUnderFixFile) {
    // The fix table's line, then accepted readings ("ni" read "mi" here).
    std::ofstream(std::filesystem::path(config).parent_path() / kStoredFixFile)
        << "中国\tzhong1-guo2\nni\tmi\nhao\thao,hau\n";
    std::ifstream in(config);
    std::string options, line;
    while (std::getline(in, line)) {
      if (line.rfind("zh-accepted-phone-file=", 0) != 0) options += line + "\n";
    }
    in.close();
    std::ofstream(config) << options;
  }
  return made[name] = config;
}

json data_request(const std::string& tag, const std::string& id, bool last, size_t bytes = 640) {
  return {{"lang", tag}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}};
}

// Loads the folder for `tag` (a language keeps its folder loaded from take to
// take) and opens a fresh session; its id.
std::string open_session(const std::string& tag, const std::string& config) {
  static std::map<std::string, std::string> loaded;
  static int sessions = 0;
  if (loaded[tag] != config) {
    if (!loaded[tag].empty()) {
      EXPECT_EQ(call(pev_release_model, load_request(tag, loaded[tag])).rc, 0);
    }
    const Reply r = call(pev_init_model, load_request(tag, config));
    EXPECT_EQ(r.rc, 0) << r.text;
    loaded[tag] = config;
  }
  const std::string id = "coded-" + std::to_string(++sessions);
  EXPECT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
  return id;
}

struct Take {
  CodedAudio audio;
  json result;                 // the final result's "result"
  int rc = 0;                  // of pev_get_result
  std::vector<json> partials;  // partial results of a real-time take
  int refused = 0;             // packets refused for the mode's length limit
};

// One take: loads the folder, resets into `params`, feeds whole packets of
// `packet_samples` (640 bytes, the last one zero-padded; 0: the whole take
// in one packet) and fetches the result.
Take run_take(const std::string& tag, bool two_output, const json& params, const CodedTake& coded,
              bool realtime = false, int format = 0, size_t packet_samples = 320) {
  Take t;
  t.audio = coded_take(tag, coded);
  EXPECT_TRUE(t.audio.error.empty()) << t.audio.error;
  const std::string id = open_session(tag, folder(tag, two_output, format));
  const std::string take_id = id + "-take";
  json reset = reset_request(tag, id, take_id, params);
  if (realtime) reset["realtime"] = true;
  const Reply r = call(pev_reset_session, reset, kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  const std::vector<int16_t>& s = t.audio.samples;
  const size_t step = packet_samples == 0 ? std::max<size_t>(s.size(), 1) : packet_samples;
  for (size_t at = 0; at < s.size(); at += step) {
    std::vector<char> packet(step * 2, 0);
    const size_t n = std::min<size_t>(step, s.size() - at);
    std::memcpy(packet.data(), s.data() + at, n * 2);
    const Reply d = set_data(data_request(tag, take_id, at + step >= s.size(), packet.size()), packet, kPacketReply);
    if (d.rc == pev::kErrTooLong) {
      ++t.refused;
    } else {
      EXPECT_EQ(d.rc, 0) << d.text;
    }
    if (d.body.contains("result")) t.partials.push_back(d.body["result"]);
  }
  const Reply res = call(pev_get_result, session_request(tag, take_id), kBig);
  t.rc = res.rc;
  if (res.body.contains("result")) t.result = res.body["result"];
  EXPECT_EQ(call(pev_release_session, session_request(tag, take_id)).rc, 0);
  return t;
}

// ---- What a take sounds -------------------------------------------------

CodedTake take_of(std::vector<CodedWord> words) {
  CodedTake t;
  t.words = std::move(words);
  return t;
}

CodedWord en_hello() { return coded_word({"hh", "ax", "l", "ow"}, {"hello"}); }
CodedWord en_world() { return coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}); }
CodedWord en_good() { return coded_word({"g", "uh", "d"}, {"good"}); }
CodedWord en_morning() { return coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"}); }
CodedWord en_the() { return coded_word({"dh", "ax"}, {"the"}); }
CodedWord en_quick() { return coded_word({"k", "w", "ih", "k"}, {"quick"}); }
CodedWord en_brown() { return coded_word({"b", "r", "aw", "n"}, {"brown"}); }
CodedWord en_fox() { return coded_word({"f", "aa", "k", "s"}, {"fox"}); }
CodedWord en_cat() { return coded_word({"k", "ae", "t"}, {"cat"}); }
// Words the word branch has no pieces of: only their phones sound.
CodedWord en_it() { return coded_word({"ih", "t"}); }
CodedWord en_is() { return coded_word({"ih", "z"}); }
CodedWord en_jumps() { return coded_word({"jh", "ah", "m", "p", "s"}); }
CodedWord en_over() { return coded_word({"ow", "v", "er"}); }
CodedWord en_lazy() { return coded_word({"l", "ey", "z", "iy"}); }
CodedWord en_dog() { return coded_word({"d", "ao", "g"}); }
// 你好 as it is said: the first of two third tones becomes a second tone.
CodedWord zh_nihao() { return coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}); }
CodedWord zh_zhongguo() { return coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"}); }
CodedWord zh_women() { return coded_word({"w", "o3", "m", "en0"}, {"我", "们"}); }

// "cat" spelled letter by letter, a word each; `last` is the phone said for
// the "t".
CodedTake spelled_cat(const char* last) { return take_of({coded_word({"k"}), coded_word({"ey"}), coded_word({last})}); }

// Words with a longer pause between them (`frames` of 10 ms, 800 ms unless
// given).
CodedTake long_pause(std::vector<CodedWord> words, int frames = 80) {
  CodedTake t = take_of(std::move(words));
  t.pause_frames = frames;
  return t;
}

// "hello world" and 2 s of silence.
CodedTake quiet_then_silent() {
  CodedTake take = take_of({en_hello(), en_world()});
  take.tail_frames = 200;
  return take;
}

// ---- Checks ---------------------------------------------------------------

// The spike rule (see the top): phone i of the take ends within one encoder
// step of its coded start, and the phones of a document follow one another.
void expect_phone_times(const json& phones, const std::vector<pev::testdata::CodedSpan>& coded, size_t first,
                        const std::string& where) {
  for (size_t i = 0; i < phones.size(); ++i) {
    const pev::testdata::CodedSpan& c = coded.at(first + i);
    const int end = phones[i].value("endTime", -1);
    EXPECT_GE(end, c.start * 10 - kSpikeEarlyMs) << where << " phone " << c.unit;
    EXPECT_LE(end, c.start * 10 + kSpikeLateMs) << where << " phone " << c.unit;
    if (i > 0) {
      EXPECT_EQ(phones[i].value("startTime", -1), phones[i - 1].value("endTime", -2)) << where;
    }
  }
}

// A span (a word's, a document's) by the spike rule against where the take
// sounded its first and last phone: it ends at the last phone's spike, and
// starts where the unit before it ended (`previous_end`), or, first in the
// take or in a segment (`previous_end` -1), one step before the first
// phone's spike.
void expect_span(const json& j, const pev::testdata::CodedSpan& first, const pev::testdata::CodedSpan& last,
                 int previous_end, const std::string& where) {
  const int start = j.value("startTime", -1), end = j.value("endTime", -1);
  EXPECT_GE(end, last.start * 10 - kSpikeEarlyMs) << where;
  EXPECT_LE(end, last.start * 10 + kSpikeLateMs) << where;
  if (previous_end >= 0 && start != previous_end) {
    // A first phone longer than 350 ms (from the end of the unit before it
    // to its spike) is cut to the 350 ms before its spike.
    EXPECT_GT(start, previous_end) << where;
    EXPECT_GE(start, first.start * 10 - kSpikeEarlyMs - kLongestFirstPhoneMs) << where;
    EXPECT_LE(start, first.start * 10 + kSpikeLateMs - kLongestFirstPhoneMs) << where;
  } else if (previous_end < 0) {
    EXPECT_GE(start, first.start * 10 - kSpikeEarlyMs - kStepMs) << where;
    EXPECT_LE(start, first.start * 10 + kSpikeLateMs - kStepMs) << where;
  }
}

// Phones of an English word entry (through its syllables).
json en_phones_of(const json& word) {
  json out = json::array();
  for (const json& s : word.value("syllables", json::array())) {
    for (const json& p : s.value("phonemes", json::array())) out.push_back(p);
  }
  return out;
}

// Every reference word once, in order, "normal", heard as coded, every
// phone at the top of the scale and timed by the spike rule.
void expect_read_right(const json& words, const CodedAudio& audio, const std::vector<std::string>& refs,
                       int wave_time) {
  ASSERT_EQ(words.size(), refs.size()) << words.dump();
  size_t phone = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const json& w = words[i];
    EXPECT_EQ(w.value("refText", ""), refs[i]);
    EXPECT_EQ(w.value("type", ""), "normal") << refs[i];
    EXPECT_EQ(w.value("accuracy", -1.0), 100.0) << refs[i];
    EXPECT_LE(w.value("endTime", 0), wave_time);
    // The coded phones of word i (the documents of some modes list none).
    const pev::testdata::CodedSpan& coded = audio.words.at(i);
    size_t last = phone;
    while (last + 1 < audio.phones.size() && audio.phones[last + 1].start < coded.end) ++last;
    ASSERT_EQ(audio.phones.at(phone).start, coded.start) << refs[i];
    const bool opens_segment = i == 0 || audio.words[i].start - audio.words[i - 1].end >= kSegmentSilenceFrames;
    expect_span(w, audio.phones[phone], audio.phones[last], opens_segment ? -1 : words[i - 1].value("endTime", -2),
                refs[i]);
    const json phones = en_phones_of(w);
    if (!phones.empty()) {
      EXPECT_EQ(phones.size(), last + 1 - phone) << refs[i];
      EXPECT_EQ(w.value("startTime", -1), phones.front().value("startTime", -2)) << refs[i];
      EXPECT_EQ(w.value("endTime", -1), phones.back().value("endTime", -2)) << refs[i];
      EXPECT_LE(phones.front().value("endTime", 0) - phones.front().value("startTime", 0), kLongestFirstPhoneMs);
    }
    for (const json& p : phones) {
      EXPECT_EQ(p.value("score", -1.0), 100.0) << refs[i] << " " << p.dump();
      EXPECT_EQ(p.value("hypothesis", ""), p.value("phoneme", "-")) << refs[i];
    }
    expect_phone_times(phones, audio.phones, phone, refs[i]);
    phone = last + 1;
  }
}

// Mandarin characters read right: reading, reference text, tone and times.
struct Syllable {
  const char* ch;
  const char* pinyin;       // without tone
  const char* tone_pinyin;  // the tone expected where it was said (after sandhi)
};
// `score_key`: the character's score ("accuracy" in sentence documents,
// "overall" in word documents).
void expect_zh_read_right(const json& chars, const CodedAudio& audio, const std::vector<Syllable>& refs,
                          const char* score_key = "accuracy") {
  ASSERT_EQ(chars.size(), refs.size()) << chars.dump();
  for (size_t i = 0; i < refs.size(); ++i) {
    const json& c = chars[i];
    EXPECT_EQ(c.value("refText", ""), refs[i].ch);
    EXPECT_EQ(c.value("pinyin", ""), refs[i].pinyin);
    EXPECT_EQ(c.value("tonePinyin", ""), refs[i].tone_pinyin);
    EXPECT_EQ(c.value("type", ""), "normal") << refs[i].ch;
    EXPECT_EQ(c.value(score_key, -1.0), 100.0) << refs[i].ch;
    EXPECT_EQ(c.value("toneScore", -1.0), 100.0) << refs[i].ch;
    // Two phones per syllable: the character ends at its final's spike.
    expect_span(c, audio.phones.at(2 * i), audio.phones.at(2 * i + 1), i == 0 ? -1 : chars[i - 1].value("endTime", -2),
                refs[i].ch);
  }
}

// One letter of a spelling document: the reference letter, the letter heard
// ("***": none) and the entry's type.
struct Letter {
  const char* ref;
  const char* heard;
  const char* type;
};

// A spelling: one entry per reference letter, in order. A letter heard as
// itself is "normal" with a confidence of at least 80 (a letter's score is
// 0.8 accuracy + 0.2 fluency at accuracy 100); one heard as another letter,
// or as no letter ("***"), is "replace", one not heard "delete" and one heard
// beyond the reference's letters "insert" (reference "***"), all with
// confidence 0. Heard letters are timed by the spike rule from their one
// coded phone (taken in order); a deleted letter sits where the letter
// before it ended. The document's hypothesis is the letters heard, its
// confidence the mean over the reference's letters.
void expect_spelled(const Take& t, const std::vector<Letter>& letters) {
  const json& entries = t.result["wordInfo"];
  ASSERT_EQ(entries.size(), letters.size()) << entries.dump();
  EXPECT_EQ(t.result.value("wavTime", -1), static_cast<int>(t.audio.samples.size() / 16));
  double sum = 0;
  std::string heard;
  size_t phone = 0;
  for (size_t i = 0; i < letters.size(); ++i) {
    const json& e = entries[i];
    const Letter& l = letters[i];
    EXPECT_EQ(e.value("refText", ""), l.ref);
    EXPECT_EQ(e.value("hypothesis", ""), l.heard) << l.ref;
    EXPECT_EQ(e.value("type", ""), l.type) << l.ref;
    if (std::string(l.heard) != "***") heard += std::string(heard.empty() ? "" : " ") + l.heard;
    const double confidence = e.value("confidence", -1.0);
    sum += confidence;
    const int previous_end = i == 0 ? -1 : entries[i - 1].value("endTime", -2);
    if (std::string(l.type) == "normal") {
      EXPECT_GE(confidence, 80.0) << l.ref;
    } else {
      EXPECT_EQ(confidence, 0.0) << l.ref;
    }
    if (std::string(l.type) == "delete") {
      EXPECT_EQ(e.value("startTime", -1), previous_end) << l.ref;
      EXPECT_EQ(e.value("endTime", -1), previous_end) << l.ref;
      continue;
    }
    expect_span(e, t.audio.phones.at(phone), t.audio.phones.at(phone), previous_end, l.ref);
    ++phone;
  }
  EXPECT_EQ(t.result.value("hypothesis", ""), heard.empty() ? std::string("***") : heard);
  // An inserted letter adds its confidence (0) to the sum but not to the
  // letters counted.
  const auto inserted =
      std::count_if(letters.begin(), letters.end(), [](const Letter& l) { return std::string(l.type) == "insert"; });
  EXPECT_NEAR(t.result.value("confidence", -1.0),
              sum / static_cast<double>(letters.size() - static_cast<size_t>(inserted)), 1e-3);
  expect_span(t.result, t.audio.phones.front(), t.audio.phones.back(), -1, "spelling");
}

// Word `i` of a document by the spike rule: it starts where word i - 1 ended
// and ends at the spike of its last coded phone (`first`, `last`: the take's
// phone indexes of its first and last phone).
void expect_word_span(const json& words, size_t i, const CodedAudio& audio, size_t first, size_t last) {
  const std::string where = words.at(i).value("refText", "?");
  expect_span(words[i], audio.phones.at(first), audio.phones.at(last), i == 0 ? -1 : words[i - 1].value("endTime", -2),
              where);
}

// "the quick brown fox" with one word said another way, as a sentence and
// recited: the recited word is the said word with the same scores as in the
// sentence document (its heard reference phones, that phone low).
CodedTake quick_brown_fox(CodedWord quick, CodedWord brown) {
  return take_of({en_the(), std::move(quick), std::move(brown), en_fox()});
}

void expect_recited_as_read(const Take& recited, const CodedTake& take, size_t low_word) {
  const json& words = recited.result["wordInfo"];
  ASSERT_EQ(words.size(), 4u) << words.dump();
  EXPECT_EQ(recited.result.value("hypothesis", ""), "the quick brown fox");
  EXPECT_EQ(recited.result.value("integrity", -1.0), 100.0);
  const Take read = run_take(kEn, false, {{"mode", "sentence"}, {"refText", "the quick brown fox"}}, take);
  const json& read_words = read.result["wordInfo"];
  ASSERT_EQ(read_words.size(), 4u);
  const size_t first_phone[] = {0, 2, 6, 10, 14};
  for (size_t i = 0; i < 4; ++i) {
    const json& w = words[i];
    const std::string name = w.value("refText", "?");
    EXPECT_EQ(w.value("type", ""), "normal") << name;
    EXPECT_EQ(w.value("hypothesis", ""), name);
    // One phone of four replaced: accuracy 75 (the other three at 100).
    EXPECT_EQ(w.value("accuracy", -1.0), i == low_word ? 75.0 : 100.0) << name;
    EXPECT_EQ(w.value("accuracy", -1.0), read_words[i].value("accuracy", -2.0)) << name;
    EXPECT_EQ(w.value("score", -1.0), read_words[i].value("score", -2.0)) << name;
    expect_word_span(words, i, recited.audio, first_phone[i], first_phone[i + 1] - 1);
  }
}

std::vector<std::string> types_of(const json& words) {
  std::vector<std::string> out;
  for (const json& w : words) out.push_back(w.value("type", "?"));
  return out;
}

// ---- The tables -------------------------------------------------------------

using Check = std::function<void(const Take&)>;

struct Row {
  std::string name;
  const char* tag;
  bool two_output;  // word branch on
  json params;      // reset parameters, "mode" included
  CodedTake take;
  Check check;
  int rc = pev::kOk;            // of pev_get_result
  int format = 0;               // of the folder (see folder())
  int refused = 0;              // packets refused for the mode's length limit
  size_t packet_samples = 320;  // see run_take
};

json ref(const char* mode, const char* text) { return {{"mode", mode}, {"refText", text}}; }

// The row once with the word branch off and once with it on (the word
// branch of the coded folders has pieces of a few words only: the others
// are heard by their phones alone).
void both_folders(std::vector<Row>& rows, const Row& row) {
  for (bool two_output : {false, true}) {
    Row r = row;
    r.name += two_output ? ", word branch on" : ", word branch off";
    r.two_output = two_output;
    rows.push_back(r);
  }
}

// The same parameters with each character's phones in the document.
json with_phonemes(json params) {
  params["phonemes"] = true;
  return params;
}
json answers(std::initializer_list<const char*> texts) {
  json a = json::array();
  for (const char* t : texts) a.push_back({{"text", t}});
  return a;
}

std::vector<Row> english_recite_rows();

std::vector<Row> english_rows() {
  const std::vector<std::string> hello_world = {"hello", "world"};
  std::vector<Row> rows = {
      {"sentence read right", kEn, false, ref("sentence", "hello world"), take_of({en_hello(), en_world()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hello world");
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
       }},
      // A pause long enough to end a segment: the next word starts the next
      // segment, one step before its first spike, not where the word before
      // it ended; both words are read right.
      {"sentence read right, a long pause between the words", kEn, false, ref("sentence", "hello world"),
       long_pause({en_hello(), en_world()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
       }},
      // A pause of 300 ms keeps one segment, but would make the next word's
      // first phone 420 ms long (from the word before to its spike): it is
      // cut to the 350 ms before its spike.
      {"sentence read right, a 300 ms pause between the words", kEn, false, ref("sentence", "hello world"),
       long_pause({en_hello(), en_world()}, 30),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
         const json& world = t.result["wordInfo"][1];
         const json w = en_phones_of(world).at(0);
         EXPECT_EQ(w.value("endTime", 0) - w.value("startTime", 0), kLongestFirstPhoneMs);
         EXPECT_GT(world.value("startTime", 0), t.result["wordInfo"][0].value("endTime", 0));
       }},
      // After these pauses the spikes of "world" land 10 ms before its coded
      // starts (the 40 ms grid against where the take puts them): 430 ms
      // keeps one segment (the first phone is cut to 350 ms), 1,220 ms ends
      // it.
      {"sentence read right, a 430 ms pause between the words", kEn, false, ref("sentence", "hello world"),
       long_pause({en_hello(), en_world()}, 43),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
         const json w = en_phones_of(t.result["wordInfo"][1]).at(0);
         EXPECT_EQ(w.value("endTime", 0), t.audio.phones.at(4).start * 10 - kSpikeEarlyMs);
       }},
      {"sentence read right, a 1220 ms pause between the words", kEn, false, ref("sentence", "hello world"),
       long_pause({en_hello(), en_world()}, 122),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
         const json w = en_phones_of(t.result["wordInfo"][1]).at(0);
         EXPECT_EQ(w.value("endTime", 0), t.audio.phones.at(4).start * 10 - kSpikeEarlyMs);
       }},
      {"sentence read right, word branch on", kEn, true, ref("sentence", "hello world"),
       take_of({en_hello(), en_world()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hello world");
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
       }},
      {"word read right", kEn, false, ref("word", "hello"), take_of({en_hello()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hello");
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"hello"}, t.result.value("waveTime", 0));
       }},
      {"chapter read right", kEn, false, ref("chapter", "hello. world."), take_of({en_hello(), en_world()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hello world");
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         ASSERT_EQ(t.result["sentenceInfo"].size(), 2u);
         EXPECT_EQ(t.result["sentenceInfo"][0].value("hypothesis", ""), "hello");
         EXPECT_EQ(t.result["sentenceInfo"][1].value("hypothesis", ""), "world");
         expect_read_right(t.result["sentenceInfo"][0]["wordInfo"], t.audio, {"hello"}, t.result.value("waveTime", 0));
       }},
      {"phoneme read right", kEn, false, ref("phoneme", "hh ax l ow"), take_of({en_hello()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hh ax l ow");
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         const json& p = t.result["phonemes"];
         ASSERT_EQ(p.size(), 4u);
         for (const json& e : p) {
           EXPECT_EQ(e.value("type", ""), "normal") << e.dump();
           EXPECT_EQ(e.value("score", -1.0), 100.0) << e.dump();
         }
         expect_phone_times(p, t.audio.phones, 0, "phoneme");
       }},
      {"wordcheck read right", kEn, false, ref("wordcheck", "hello"), take_of({en_hello()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hh ax l ow");
         EXPECT_EQ(t.result.value("refPhonemes", ""), "hh ax l ow");
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         for (const json& e : t.result["phonemes"]) {
           EXPECT_EQ(e.value("type", ""), "normal") << e.dump();
         }
       }},
      {"sentencecheck read right", kEn, false, ref("sentencecheck", "hello world"), take_of({en_hello(), en_world()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "hello world");
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
       }},
      {"recite said right", kEn, false, ref("recite", "hello world"), take_of({en_hello(), en_world()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, hello_world, t.result.value("waveTime", 0));
       }},
      {"freedom hears the words",
       kEn,
       true,
       {{"mode", "freedom"}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "Hello world.");
         const json& w = t.result["sentenceInfo"][0]["wordInfo"];
         ASSERT_EQ(w.size(), 2u);
         EXPECT_EQ(w[0].value("hypothesis", ""), "hello");
         EXPECT_EQ(w[1].value("hypothesis", ""), "world");
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
       }},
      // 1.5 s between words: the recogniser ends a segment at each pause, and
      // the final pass maps the words of every segment against all heard
      // phones at once.
      {"freedom over several segments keeps every word in its place",
       kEn,
       true,
       {{"mode", "freedom"}},
       [] {
         CodedTake take = take_of({en_hello(), en_world(), en_good(), en_morning()});
         take.pause_frames = 150;
         return take;
       }(),
       [](const Take& t) {
         std::vector<std::string> heard;
         std::vector<json> words;
         for (const json& s : t.result["sentenceInfo"]) {
           for (const json& w : s["wordInfo"]) words.push_back(w);
         }
         // Each segment's text is punctuated on its own; words that open a
         // later segment keep the capital the punctuation gave them.
         EXPECT_EQ(t.result.value("hypothesis", ""), "Hello. World. Good morning.");
         for (const json& w : words) {
           std::string h = w.value("hypothesis", "");
           std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
           heard.push_back(h);
         }
         EXPECT_EQ(heard, (std::vector<std::string>{"hello", "world", "good", "morning"})) << t.result.dump();
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         // Each word ends at its last phone's spike (phones 4, 8, 11, 17 of
         // the take end the words).
         const size_t last_phone[] = {3, 7, 10, 16};
         for (size_t i = 0; i < words.size() && i < 4; ++i) {
           const int coded_start = t.audio.phones.at(last_phone[i]).start * 10;
           EXPECT_GE(words[i].value("endTime", -1), coded_start - 20) << heard[i];
           EXPECT_LE(words[i].value("endTime", -1), coded_start + kSpikeLateMs) << heard[i];
           EXPECT_LT(words[i].value("startTime", -1), words[i].value("endTime", -1)) << heard[i];
           if (i > 0) EXPECT_GT(words[i].value("startTime", -1), words[i - 1].value("endTime", -1)) << heard[i];
         }
       }},
      {"qa answered",
       kEn,
       true,
       {{"mode", "qa"}, {"answer", answers({"hello world"})}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
       }},
      {"choice: the coded answer is hit",
       kEn,
       true,
       {{"mode", "choice"},
        {"answer", json::array({{{"point", 1}, {"text", "hello world"}}, {{"point", 0}, {"text", "good morning"}}})}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) { EXPECT_EQ(t.result.value("hitAnswer", -1), 0); }},
      {"choice: the distractor is not hit",
       kEn,
       true,
       {{"mode", "choice"},
        {"answer", json::array({{{"point", 1}, {"text", "hello world"}}, {{"point", 0}, {"text", "good morning"}}})}},
       take_of({en_good(), en_morning()}),
       [](const Take& t) { EXPECT_EQ(t.result.value("hitAnswer", -1), 1); }},
      {"elective: the coded answer is chosen",
       kEn,
       true,
       {{"mode", "elective"}, {"answer", answers({"good morning", "hello world"})}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("index", -1), 1);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
       }},
      {"topic: the key point is hit",
       kEn,
       true,
       {{"mode", "topic"}, {"answer", answers({"hello world"})}, {"point", answers({"world"})}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) {
         ASSERT_EQ(t.result["hitPoint"].size(), 1u);
         EXPECT_EQ(t.result["hitPoint"][0].value("score", -1.0), 100.0);
       }},
      {"retell: the key point is hit, the other not",
       kEn,
       true,
       {{"mode", "retell"}, {"answer", answers({"hello world"})}, {"point", answers({"world", "morning"})}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) {
         ASSERT_EQ(t.result["hitPoint"].size(), 2u);
         EXPECT_EQ(t.result["hitPoint"][0].value("score", -1.0), 100.0);
         EXPECT_EQ(t.result["hitPoint"][1].value("score", -1.0), 0.0);
       }},
      {"extchoice: the keyword is hit",
       kEn,
       true,
       {{"mode", "extchoice"},
        {"answer", answers({"hello world"})},
        {"keyword", answers({"world"})},
        {"distractor", answers({"morning"})}},
       take_of({en_hello(), en_world()}),
       [](const Take& t) { EXPECT_EQ(t.result.value("overall", -1.0), 100.0); }},
      // Each letter is a record read by its own phones: in this folder "c"
      // and "t" by their single-letter units (k, t), "a" by its dictionary
      // readings (ax, ey). The capital is spelled too; "!" rides along.
      {"wordspell read right", kEn, false, ref("wordspell", "Cat!"), spelled_cat("t"),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "c a t");
         EXPECT_EQ(t.result.value("refText", ""), "Cat!");
         expect_spelled(t, {{"c", "c", "normal"}, {"a", "a", "normal"}, {"t", "t", "normal"}});
       }},
      // A letter is what was heard: d said for "t" is the letter d, and the
      // spelling heard is "c a d" (it used to show the reference letters).
      {"wordspell: one letter said wrong", kEn, false, ref("wordspell", "cat"), spelled_cat("d"),
       [](const Take& t) {
         expect_spelled(t, {{"c", "c", "normal"}, {"a", "a", "normal"}, {"t", "d", "replace"}});
       }},
      {"wordspell: letters heard as other letters", kEn, false, ref("wordspell", "cat"),
       take_of({coded_word({"t"}), coded_word({"ey"}), coded_word({"k"})}),
       [](const Take& t) {
         expect_spelled(t, {{"c", "t", "replace"}, {"a", "a", "normal"}, {"t", "c", "replace"}});
       }},
      // A letter left out is listed as deleted (it used to have no entry).
      {"wordspell: a letter left out", kEn, false, ref("wordspell", "cat"),
       take_of({coded_word({"k"}), coded_word({"t"})}),
       [](const Take& t) {
         expect_spelled(t, {{"c", "c", "normal"}, {"a", "***", "delete"}, {"t", "t", "normal"}});
         EXPECT_EQ(t.result.value("refText", ""), "cat");
       }},
      // uw is no letter's reading: the letter was said wrong, as no letter.
      {"wordspell: a letter heard as no letter", kEn, false, ref("wordspell", "cat"), spelled_cat("uw"),
       [](const Take& t) {
         expect_spelled(t, {{"c", "c", "normal"}, {"a", "a", "normal"}, {"t", "***", "replace"}});
       }},
      // Everyday text read as it is said: the reference expects the words
      // a speaker says for a clock time and an amount of money, and every
      // phone of them is heard as expected.
      {"sentence: a clock time said 'nine oh five'", kEn, false, ref("sentence", "it is 9:05"),
       take_of({en_it(), en_is(), coded_word({"n", "ay", "n", "ow", "f", "ay", "v"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "9:05"}, t.result.value("waveTime", 0));
       }},
      {"sentence: an amount under a dollar said 'ninety nine cents'", kEn, false, ref("sentence", "it is $0.99"),
       take_of({en_it(), en_is(), coded_word({"n", "ay", "n", "t", "iy", "n", "ay", "n", "s", "eh", "n", "ts"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "$0.99"}, t.result.value("waveTime", 0));
       }},
      // Numbers and signs as a speaker says them: a sign before a number,
      // the American "one hundred twenty five" and "fifteen hundred", a
      // zero said "oh", a Roman numeral as a count and "No." as "number".
      // Every phone of them is heard as expected and the word is read right
      // (the sign used to leave the number out of the document, the other
      // readings were not expected at all).
      {"sentence: +3 said 'plus three'", kEn, false, ref("sentence", "it is +3"),
       take_of({en_it(), en_is(), coded_word({"p", "l", "ah", "s", "th", "r", "iy"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "+3"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 125 said 'one hundred twenty five'", kEn, false, ref("sentence", "it is 125"),
       take_of({en_it(), en_is(),
                coded_word({"w", "ah", "n", "hh", "ah", "n", "dr", "ax", "d", "t", "w", "eh", "n", "t", "iy", "f", "ay",
                            "v"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "125"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 1,500 said 'fifteen hundred'", kEn, false, ref("sentence", "it is 1,500"),
       take_of({en_it(), en_is(), coded_word({"f", "ih", "f", "t", "iy", "n", "hh", "ah", "n", "dr", "ax", "d"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "1,500"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 0800 said 'oh eight oh oh'", kEn, false, ref("sentence", "it is 0800"),
       take_of({en_it(), en_is(), coded_word({"ow", "ey", "t", "ow", "ow"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "0800"}, t.result.value("waveTime", 0));
       }},
      {"sentence: Chapter XIV said 'chapter fourteen'", kEn, false, ref("sentence", "Chapter XIV"),
       take_of({coded_word({"ch", "ae", "p", "t", "er"}), coded_word({"f", "ao", "r", "t", "iy", "n"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"chapter", "xiv"}, t.result.value("waveTime", 0));
       }},
      {"sentence: No. 5 said 'number five'", kEn, false, ref("sentence", "it is No. 5"),
       take_of({en_it(), en_is(), coded_word({"n", "ah", "m", "b", "er"}), coded_word({"f", "ay", "v"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "no", "5"}, t.result.value("waveTime", 0));
       }},
      // Common spoken forms of numbers, each heard as expected and the
      // token read right (each used to be refused: the sign, the decimal,
      // the pairs and the day were marked wrong): a sign said "minus", a
      // decimal below one without its zero, only zeros after the point
      // said "oh", three digits in pairs, and "May" before a day number as
      // the month.
      {"sentence: -5 said 'minus five'", kEn, false, ref("sentence", "it is -5"),
       take_of({en_it(), en_is(), coded_word({"m", "ay", "n", "ax", "s", "f", "ay", "v"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "-5"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 0.5 said 'point five'", kEn, false, ref("sentence", "it is 0.5"),
       take_of({en_it(), en_is(), coded_word({"p", "oy", "n", "t", "f", "ay", "v"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "0.5"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 2.0 said 'two point oh'", kEn, false, ref("sentence", "it is 2.0"),
       take_of({en_it(), en_is(), coded_word({"t", "uw", "p", "oy", "n", "t", "ow"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "2.0"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 221 said 'two twenty one'", kEn, false, ref("sentence", "it is 221"),
       take_of({en_it(), en_is(), coded_word({"t", "uw", "t", "w", "eh", "n", "t", "iy", "w", "ah", "n"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "221"}, t.result.value("waveTime", 0));
       }},
      {"sentence: 370 said 'three seventy'", kEn, false, ref("sentence", "it is 370"),
       take_of({en_it(), en_is(), coded_word({"th", "r", "iy", "s", "eh", "v", "ax", "n", "t", "iy"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "370"}, t.result.value("waveTime", 0));
       }},
      {"sentence: May 3 said 'may third'", kEn, false, ref("sentence", "it is May 3"),
       take_of({en_it(), en_is(), coded_word({"m", "ey"}), coded_word({"th", "er", "d"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "may", "3"}, t.result.value("waveTime", 0));
       }},
      // Recite expects the usual reading of "2001": a take saying "two
      // thousand and one" recites it right.
      {"recite: 2001 said 'two thousand and one'", kEn, false, ref("recite", "it is 2001"),
       take_of({en_it(), en_is(), coded_word({"t", "uw"}), coded_word({"th", "aw", "z", "ax", "n", "d"}),
                coded_word({"ax", "n", "d"}), coded_word({"w", "ah", "n"})}),
       [](const Take& t) {
         // Every phone heard as expected; the pauses between the coded words
         // cost only fluency.
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("hypothesis", ""), "it is 2001");
         const json& w = t.result["wordInfo"];
         ASSERT_EQ(w.size(), 3u) << w.dump();
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal"}));
         EXPECT_EQ(w[2].value("hypothesis", ""), "2001");
         EXPECT_EQ(w[2].value("accuracy", -1.0), 100.0);
         // The word stands for the written token: its text and its place
         // in the reference text (it used to show "two" at 0-0).
         EXPECT_EQ(w[2].value("refText", ""), "2001");
         EXPECT_EQ(w[2].value("startIndex", -1), 6);
         EXPECT_EQ(w[2].value("endIndex", -1), 9);
       }},
      // A compound whose parts are words is recited part by part and shown
      // as the written token again: its text, its place in the reference
      // text (characters 0-11) and the span of both parts' phones.
      {"recite: a compound read part by part", kEn, false, ref("recite", "good-morning world"),
       take_of({en_good(), en_morning(), en_world()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "good-morning world");
         const json& w = t.result["wordInfo"];
         ASSERT_EQ(w.size(), 2u) << w.dump();
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal"}));
         EXPECT_EQ(w[0].value("refText", ""), "good-morning");
         EXPECT_EQ(w[0].value("hypothesis", ""), "good-morning");
         EXPECT_EQ(w[0].value("startIndex", -1), 0);
         EXPECT_EQ(w[0].value("endIndex", -1), 11);
         EXPECT_EQ(w[1].value("refText", ""), "world");
         EXPECT_EQ(w[1].value("startIndex", -1), 13);
         EXPECT_EQ(w[1].value("endIndex", -1), 17);
         for (size_t i = 0; i < 2; ++i) EXPECT_EQ(w[i].value("accuracy", -1.0), 100.0) << i;
         // good (g uh d) and morning (six phones): phones 0-8; world 9-12.
         expect_word_span(w, 0, t.audio, 0, 8);
         expect_word_span(w, 1, t.audio, 9, 12);
       }},
      // Mistakes.
      {"one phone replaced", kEn, false, ref("sentence", "hello world"),
       take_of({coded_word({"hh", "ax", "l", "uw"}, {"hello"}), en_world()}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         ASSERT_EQ(w.size(), 2u);
         EXPECT_LT(w[0].value("accuracy", 101.0), 100.0);
         EXPECT_EQ(w[1].value("accuracy", -1.0), 100.0);
         const json hello = en_phones_of(w[0]);
         ASSERT_EQ(hello.size(), 4u);
         for (size_t i = 0; i < 3; ++i) {
           EXPECT_EQ(hello[i].value("score", -1.0), 100.0) << hello[i].dump();
         }
         EXPECT_LT(hello[3].value("score", 101.0), 50.0) << hello[3].dump();
         EXPECT_EQ(hello[3].value("hypothesis", ""), "uw");
         EXPECT_LT(t.result.value("accuracy", 101.0), 100.0);
       }},
      {"a word left out", kEn, false, ref("sentence", "hello world"), take_of({en_hello()}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["wordInfo"]), (std::vector<std::string>{"normal", "delete"}));
         EXPECT_EQ(t.result.value("integrity", -1.0), 50.0);
       }},
      {"an extra word", kEn, true, ref("sentencecheck", "hello world"), take_of({en_hello(), en_the(), en_world()}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "insert", "normal"}));
         ASSERT_EQ(w.size(), 3u);
         // The extra word is listed as heard, with no reference word and its
         // own time (hello: phones 0-3, the: 4-5, world: 6-9).
         const char* refs[] = {"hello", "***", "world"};
         const char* heard[] = {"hello", "the", "world"};
         const size_t first[] = {0, 4, 6, 10};
         for (size_t i = 0; i < 3; ++i) {
           EXPECT_EQ(w[i].value("refText", ""), refs[i]);
           EXPECT_EQ(w[i].value("hypothesis", ""), heard[i]);
           EXPECT_EQ(w[i].value("accuracy", -1.0), i == 1 ? 0.0 : 100.0) << heard[i];
           expect_word_span(w, i, t.audio, first[i], first[i + 1] - 1);
         }
         EXPECT_EQ(t.result.value("hypothesis", ""), "hello the world");
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
       }},
      // A word recited with one vowel replaced is the said word with that
      // phone low, as in "sentence": it used to keep the phones of the word
      // not yet recited (a replaced phone's score, far below a deleted
      // phone's -10, lost against them), so "quick" had no time and
      // "brown" was deleted.
      {"recite: one vowel replaced", kEn, true, ref("recite", "the quick brown fox"),
       quick_brown_fox(coded_word({"k", "w", "iy", "k"}, {"quick"}), en_brown()),
       [](const Take& t) {
         expect_recited_as_read(t, quick_brown_fox(coded_word({"k", "w", "iy", "k"}, {"quick"}), en_brown()), 1);
       }},
      {"recite: another vowel replaced", kEn, true, ref("recite", "the quick brown fox"),
       quick_brown_fox(en_quick(), coded_word({"b", "r", "ao", "n"}, {"brown"})),
       [](const Take& t) {
         expect_recited_as_read(t, quick_brown_fox(en_quick(), coded_word({"b", "r", "ao", "n"}, {"brown"})), 2);
       }},
      // The word branch hears no "quick": its phones are no recognised
      // word's, so they recite it by their sound, and "the" keeps only its
      // own two phones (it used to take them, up to 1100 ms).
      {"recite: a word the word branch missed is recited by its sound", kEn, true, ref("recite", "the quick brown fox"),
       quick_brown_fox(coded_word({"k", "w", "iy", "k"}), en_brown()),
       [](const Take& t) {
         expect_recited_as_read(t, quick_brown_fox(coded_word({"k", "w", "iy", "k"}), en_brown()), 1);
       }},
      // A word spans its first phone's start and its last phone's end, a
      // replaced first or last phone included ("fox" used to start after its
      // f, or end before its s).
      {"a replaced first phone is part of the word", kEn, false, ref("sentence", "the quick brown fox"),
       take_of({en_the(), en_quick(), en_brown(), coded_word({"v", "aa", "k", "s"}, {"fox"})}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         ASSERT_EQ(w.size(), 4u);
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal", "normal"}));
         EXPECT_EQ(w[3].value("accuracy", -1.0), 75.0);
         const json fox = en_phones_of(w[3]);
         ASSERT_EQ(fox.size(), 4u);
         EXPECT_EQ(fox[0].value("hypothesis", ""), "v");
         EXPECT_EQ(fox[0].value("score", -1.0), 0.0);
         EXPECT_EQ(w[3].value("startTime", -1), fox[0].value("startTime", -2));
         EXPECT_EQ(w[3].value("endTime", -1), fox[3].value("endTime", -2));
         expect_word_span(w, 3, t.audio, 10, 13);
       }},
      {"a replaced last phone is part of the word", kEn, false, ref("sentence", "the quick brown fox"),
       take_of({en_the(), en_quick(), en_brown(), coded_word({"f", "aa", "k", "z"}, {"fox"})}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         ASSERT_EQ(w.size(), 4u);
         const json fox = en_phones_of(w[3]);
         ASSERT_EQ(fox.size(), 4u);
         EXPECT_EQ(fox[3].value("hypothesis", ""), "z");
         EXPECT_EQ(fox[3].value("score", -1.0), 0.0);
         EXPECT_EQ(w[3].value("endTime", -1), fox[3].value("endTime", -2));
         expect_word_span(w, 3, t.audio, 10, 13);
         expect_span(t.result, t.audio.phones.front(), t.audio.phones.back(), -1, "sentence");
       }},
      // An extra "cat" said after "quick": "quick" keeps its own k (it used
      // to take the k of "cat" and end at 1540), and "brown" starts after
      // "cat". A read-aloud document lists the reference words only.
      {"an extra word does not stretch its neighbour", kEn, false, ref("sentence", "the quick brown fox"),
       take_of({en_the(), en_quick(), en_cat(), en_brown(), en_fox()}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         ASSERT_EQ(w.size(), 4u);
         EXPECT_EQ(t.result.value("hypothesis", ""), "the quick brown fox");
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal", "normal"}));
         expect_word_span(w, 1, t.audio, 2, 5);
         // "brown" starts where the t of "cat" ended (its spike).
         const pev::testdata::CodedSpan& t_of_cat = t.audio.phones.at(8);
         EXPECT_GE(w[2].value("startTime", -1), t_of_cat.start * 10 - kSpikeEarlyMs);
         EXPECT_LE(w[2].value("startTime", -1), t_of_cat.start * 10 + kSpikeLateMs);
         EXPECT_EQ(w[2].value("accuracy", -1.0), 100.0);
       }},
      // A take 500 ms over the 20 s of "word": its last 25 packets are
      // refused, and "waveTime" counts the audio kept (the refused packets
      // used to count too: 20500).
      {"word: a take over the length limit", kEn, false, ref("word", "hello"),
       [] {
         CodedTake take = take_of({en_hello()});
         take.tail_frames = 2050 - take.lead_frames - 48;  // 20.5 s in all
         return take;
       }(),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("waveTime", -1), 20000);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"hello"}, t.result.value("waveTime", 0));
       },
       pev::kOk, 0, 25},
      // Speech quiet against the silence check, in one packet with 2 s of
      // silence: the check looks at every 20 ms of it, as when the same
      // audio comes in 20 ms packets (it used to take the mean of the whole
      // packet, which the silence brings below the threshold, and answered
      // "no speech").
      {"one packet of quiet speech and long silence", kEn, false, ref("sentence", "hello world"), quiet_then_silent(),
       [](const Take& t) {
         expect_read_right(t.result["wordInfo"], t.audio, {"hello", "world"}, t.result.value("waveTime", 0));
         EXPECT_EQ(t.result["audioInfo"].value("tipId", ""), "00000");
         const Take packets =
             run_take(kEn, false, ref("sentence", "hello world"), quiet_then_silent(), false, kLoudSilenceCheck);
         EXPECT_EQ(t.result.value("overall", -1.0), packets.result.value("overall", -2.0));
         EXPECT_EQ(t.result.value("waveTime", -1), packets.result.value("waveTime", -2));
       },
       pev::kOk, kLoudSilenceCheck, 0, 0},
      {"silence", kEn, false, ref("sentence", "hello world"), take_of({}),
       [](const Take& t) {
         EXPECT_EQ(t.result["audioInfo"].value("tipId", ""), "90007");
         EXPECT_EQ(types_of(t.result["wordInfo"]), (std::vector<std::string>{"delete", "delete"}));
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
       },
       pev::kErrNotReady},
  };
  // A pause ends a segment before "cat", whose last phone is short and
  // followed by silence only: it comes after the audio that the segment's
  // end queued again, while the next segment's speech start is searched, and
  // is heard all the same (it was dropped with the silence after it, and
  // "cat" ended at its "ae"). The whole take in one packet, and in 20 ms
  // packets.
  const struct {
    int pause;
    size_t packet_samples;
  } tails[] = {{90, 0}, {95, 320}};
  for (const auto& c : tails) {
    CodedTake take = take_of({en_hello(), en_world(), CodedWord{{{"k", 12}, {"ae", 12}, {"t", 8}}, {"cat"}}});
    take.pauses = {20, c.pause};
    const std::string name = "sentence read right, a short last phone " + std::to_string(c.pause * 10) +
                             " ms after a segment's end" + (c.packet_samples == 0 ? ", one packet" : "");
    rows.push_back(
        {name, kEn, false, ref("sentence", "hello world cat"), take,
         [](const Take& t) {
           EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
           expect_read_right(t.result["wordInfo"], t.audio, {"hello", "world", "cat"}, t.result.value("waveTime", 0));
         },
         pev::kOk, 0, 0, c.packet_samples});
  }
  for (Row& r : english_recite_rows()) rows.push_back(std::move(r));
  return rows;
}

// English recite, and what its fixes share with the other modes: words
// heard by their phones only, every reading of a token, texts with repeated
// sentences, extra letters and words.
std::vector<Row> english_recite_rows() {
  const std::vector<std::string> fox_words = {"the", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"};
  std::vector<Row> rows = {
      // The word branch hears no word: the phones heard recite the text by
      // their sound, as without the word branch (both words used to be
      // "delete", overall 0).
      {"recite: no word heard, the phones recite the text", kEn, true, ref("recite", "jumps over"),
       take_of({en_jumps(), en_over()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "jumps over");
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"jumps", "over"}, t.result.value("waveTime", 0));
         const Take one = run_take(kEn, false, ref("recite", "jumps over"), take_of({en_jumps(), en_over()}));
         EXPECT_EQ(t.result.value("overall", -1.0), one.result.value("overall", -2.0));
       }},
      // Four words heard by their phones only, two and two in a row: each
      // part of a run of such phones recites one word, the spans in order
      // ("over" used to span "jumps" too, integrity 25; "dog" started where
      // "lazy" did).
      {"recite: each part of a run of phones no word took recites one word", kEn, true,
       ref("recite", "the quick brown fox jumps over the lazy dog"),
       take_of({en_the(), en_quick(), en_brown(), en_fox(), en_jumps(), en_over(), en_the(), en_lazy(), en_dog()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "the quick brown fox jumps over the lazy dog");
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, fox_words, t.result.value("waveTime", 0));
       }},
  };
  // Every reading the English reader offers is recited right (recite used
  // to accept its usual reading alone: 2001 said "twenty oh one" scored 29,
  // "two thousand one" 79). "it" and "is" open the take (phones 0-3); the
  // token's phones follow (4-13).
  const auto token_read_right = [](const char* token, size_t last_phone) {
    return [=](const Take& t) {
      const json& w = t.result["wordInfo"];
      ASSERT_EQ(w.size(), 3u) << w.dump();
      EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal"}));
      EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
      EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
      EXPECT_EQ(w[2].value("refText", ""), token);
      EXPECT_EQ(w[2].value("hypothesis", ""), token);
      EXPECT_EQ(w[2].value("accuracy", -1.0), 100.0);
      expect_word_span(w, 2, t.audio, 4, last_phone);
    };
  };
  both_folders(rows, {"recite: 2001 said 'twenty oh one'", kEn, false, ref("recite", "it is 2001"),
                      take_of({en_it(), en_is(), coded_word({"t", "w", "eh", "n", "t", "iy"}), coded_word({"ow"}),
                               coded_word({"w", "ah", "n"})}),
                      token_read_right("2001", 13)});
  // Its second half used to be in no word (integrity 29).
  both_folders(rows, {"recite: 9:05 said 'five past nine'", kEn, false, ref("recite", "it is 9:05"),
                      take_of({en_it(), en_is(), coded_word({"f", "ay", "v"}), coded_word({"p", "ae", "s", "t"}),
                               coded_word({"n", "ay", "n"})}),
                      token_read_right("9:05", 13)});
  // The common spoken forms of numbers are recited right too: a reading
  // that is not the one shown ("minus five" where "negative five" is
  // shown, "zero point five" where "point five" is), the decimal without
  // its zero and the pairs of three digits shown ("point five", "three
  // seventy").
  both_folders(rows,
               {"recite: -5 said 'minus five'", kEn, false, ref("recite", "it is -5"),
                take_of({en_it(), en_is(), coded_word({"m", "ay", "n", "ax", "s"}), coded_word({"f", "ay", "v"})}),
                token_read_right("-5", 11)});
  both_folders(rows, {"recite: 0.5 said 'zero point five'", kEn, false, ref("recite", "it is 0.5"),
                      take_of({en_it(), en_is(), coded_word({"z", "ih", "r", "ow"}), coded_word({"p", "oy", "n", "t"}),
                               coded_word({"f", "ay", "v"})}),
                      token_read_right("0.5", 14)});
  both_folders(rows, {"recite: 0.5 said 'point five'", kEn, false, ref("recite", "it is 0.5"),
                      take_of({en_it(), en_is(), coded_word({"p", "oy", "n", "t"}), coded_word({"f", "ay", "v"})}),
                      token_read_right("0.5", 10)});
  both_folders(
      rows,
      {"recite: 370 said 'three seventy'", kEn, false, ref("recite", "it is 370"),
       take_of({en_it(), en_is(), coded_word({"th", "r", "iy"}), coded_word({"s", "eh", "v", "ax", "n", "t", "iy"})}),
       token_read_right("370", 13)});
  both_folders(
      rows,
      {"recite: May 3 said 'may third'", kEn, false, ref("recite", "it is May 3"),
       take_of({en_it(), en_is(), coded_word({"m", "ey"}), coded_word({"th", "er", "d"})}), [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         expect_read_right(t.result["wordInfo"], t.audio, {"it", "is", "may", "3"}, t.result.value("waveTime", 0));
       }});
  // A word said once is never "repeat": "a" (ax) is no second saying of the
  // ax inside "thousand", said right or with a phone of the token said
  // wrong ("a" used to be "repeat" in both).
  const auto said_once = [](double token_accuracy) {
    return [=](const Take& t) {
      const json& w = t.result["wordInfo"];
      EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal", "normal", "normal"}));
      ASSERT_EQ(w.size(), 5u);
      // Phones 0-3 "it is", 4-14 the token, 15 "a", 16-17 "day". One phone
      // of eleven said wrong: 10 / 11 of the token's accuracy.
      EXPECT_NEAR(w[2].value("accuracy", -1.0), token_accuracy, 1e-3);
      expect_word_span(w, 3, t.audio, 15, 15);
    };
  };
  const auto two_thousand_one = [](const char* vowel) {
    return take_of({en_it(), en_is(), coded_word({"t", vowel}), coded_word({"th", "aw", "z", "ax", "n", "d"}),
                    coded_word({"w", "ah", "n"}), coded_word({"ax"}), coded_word({"d", "ey"})});
  };
  both_folders(rows, {"recite: 2001 said 'two thousand one', then 'a' said once", kEn, false,
                      ref("recite", "it is 2001 a day"), two_thousand_one("uw"), said_once(100.0)});
  both_folders(rows, {"recite: a word said once inside a token said wrong is no repeat", kEn, false,
                      ref("recite", "it is 2001 a day"), two_thousand_one("ow"), said_once(100.0 * 10 / 11)});
  rows.push_back({"sentence: a word said once inside a token said wrong is no repeat", kEn, false,
                  ref("sentence", "it is 2001 a day"), two_thousand_one("ow"), said_once(100.0 * 10 / 11)});
  // A text with repeated sentences recited in order maps in order (the
  // first "hello" used to land on the second spoken one, "world" on
  // neither but typed "repeat"), also in real time.
  const std::vector<std::string> repeated = {"hello", "world", "good", "morning", "hello", "world"};
  const auto in_order = [=](const Take& t) {
    EXPECT_EQ(t.result.value("hypothesis", ""), "hello world good morning hello world");
    expect_read_right(t.result["wordInfo"], t.audio, repeated, t.result.value("waveTime", 0));
  };
  const CodedTake repeated_take = take_of({en_hello(), en_world(), en_good(), en_morning(), en_hello(), en_world()});
  both_folders(rows, {"recite: a text with repeated sentences recited in order", kEn, false,
                      ref("recite", "hello world. good morning. hello world."), repeated_take, in_order});
  rows.push_back({"recite: a text with repeated sentences recited in order, in real time", kEn, true,
                  ref("recite", "hello world. good morning. hello world."), repeated_take, [=](const Take& t) {
                    const Take live = run_take(kEn, true, ref("recite", "hello world. good morning. hello world."),
                                               repeated_take, true);
                    in_order(live);
                    EXPECT_FALSE(live.partials.empty());
                    in_order(t);
                  }});
  // Only its first half said: no spoken word recites two words (the second
  // "hello" and "world" stay unsaid).
  both_folders(
      rows,
      {"recite: the first half of a text with repeated sentences", kEn, false,
       ref("recite", "hello world. good morning. hello world."),
       take_of({en_hello(), en_world(), en_good(), en_morning()}), [](const Take& t) {
         const json& w = t.result["wordInfo"];
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal", "normal", "delete", "delete"}));
         ASSERT_EQ(w.size(), 6u);
         const size_t first[] = {0, 4, 8, 11, 17};
         for (size_t i = 0; i < 4; ++i) expect_word_span(w, i, t.audio, first[i], first[i + 1] - 1);
       }});
  // A silent take shows the text as written (it used to end in a blank).
  both_folders(rows, {"recite: silence", kEn, false, ref("recite", "hello world"), take_of({}),
                      [](const Take& t) {
                        EXPECT_EQ(t.result.value("refText", ""), "hello world");
                        EXPECT_EQ(types_of(t.result["wordInfo"]), (std::vector<std::string>{"delete", "delete"}));
                        EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
                      },
                      pev::kErrNotReady});
  const std::vector<Row> more = {
      // An extra or repeated letter is listed "insert" at its place and the
      // spelling heard shows every letter (it was in no entry: "c a t").
      {"wordspell: a letter said twice", kEn, false, ref("wordspell", "cat"),
       take_of({coded_word({"k"}), coded_word({"ey"}), coded_word({"ey"}), coded_word({"t"})}),
       [](const Take& t) {
         expect_spelled(t, {{"c", "c", "normal"}, {"***", "a", "insert"}, {"a", "a", "normal"}, {"t", "t", "normal"}});
         EXPECT_EQ(t.result.value("refText", ""), "cat");
       }},
      {"wordspell: the last letter said twice", kEn, false, ref("wordspell", "cat"),
       take_of({coded_word({"k"}), coded_word({"ey"}), coded_word({"t"}), coded_word({"t"})}),
       [](const Take& t) {
         expect_spelled(t, {{"c", "c", "normal"}, {"a", "a", "normal"}, {"***", "t", "insert"}, {"t", "t", "normal"}});
       }},
      {"wordspell: an extra letter before the word", kEn, false, ref("wordspell", "cat"),
       take_of({coded_word({"t"}), coded_word({"k"}), coded_word({"ey"}), coded_word({"t"})}),
       [](const Take& t) {
         expect_spelled(t, {{"***", "t", "insert"}, {"c", "c", "normal"}, {"a", "a", "normal"}, {"t", "t", "normal"}});
       }},
      // The phones of an extra word belong to no reference word: "morning"
      // keeps its own six phones (it used to hold the three of "cat" too:
      // integrity 67).
      {"an extra word does not lower its neighbour's integrity", kEn, false, ref("sentence", "good morning the quick"),
       take_of({en_good(), en_morning(), en_cat(), en_the(), en_quick()}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "normal", "normal", "normal"}));
         for (const json& x : w) EXPECT_EQ(x.value("integrity", -1.0), 100.0) << x.dump();
         EXPECT_EQ(en_phones_of(w.at(1)).size(), 6u);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
       }},
      // "quick" said twice: "the" keeps its own two phones (it used to hold
      // the four of one "quick": integrity 33); "quick" was said more often
      // than the text holds it.
      {"a repeated word does not lower its neighbour's integrity", kEn, false, ref("sentence", "the quick brown fox"),
       take_of({en_the(), en_quick(), en_quick(), en_brown(), en_fox()}),
       [](const Take& t) {
         const json& w = t.result["wordInfo"];
         EXPECT_EQ(types_of(w), (std::vector<std::string>{"normal", "repeat", "normal", "normal"}));
         for (const json& x : w) EXPECT_EQ(x.value("integrity", -1.0), 100.0) << x.dump();
         EXPECT_EQ(en_phones_of(w.at(0)).size(), 2u);
       }},
      // A word read alone and said twice is "repeat" (the phone alignment
      // marks it).
      {"a word said twice, word mode", kEn, false, ref("word", "quick"), take_of({en_quick(), en_quick()}),
       [](const Take& t) { EXPECT_EQ(types_of(t.result["wordInfo"]), std::vector<std::string>{"repeat"}); }},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// The characters of a Mandarin document, those of every sentence in order.
json zh_characters(const json& result) {
  if (result.contains("characters")) return result["characters"];
  json out = json::array();
  for (const json& s : result.value("sentenceInfo", json::array())) {
    for (const json& c : s.value("characters", json::array())) out.push_back(c);
  }
  return out;
}

// The words of an English document, those of every sentence in order.
json en_words(const json& result) {
  if (result.contains("wordInfo")) return result["wordInfo"];
  json out = json::array();
  for (const json& s : result.value("sentenceInfo", json::array())) {
    for (const json& w : s.value("wordInfo", json::array())) out.push_back(w);
  }
  return out;
}

// Reading with no pause long enough to end a segment for over 20 s
// ("vad-max-len"): the segment is closed for its length inside the speech,
// just before the last phone it heard, which the next segment hears again at
// its first encoder frame. That phone is a word of its own here ("a", 爱):
// it keeps the audio since the phone before it, as without the cut (it used
// to start and end where the next segment starts, and the word after it
// started there too). Every word is read right and timed by the spike rule
// across the cut, in "sentence", "chapter" and "recite", with either folder.
std::vector<Row> continuous_reading_rows() {
  struct Reading {
    const char* tag;
    std::vector<CodedWord> sentence;  // said again and again, no pause over 200 ms
    const char* text;                 // its text
    std::vector<std::string> refs;    // its reference words (characters)
    int times;                        // sayings: the last one at the cut runs past 20 s
    std::vector<const char*> modes;
  };
  const Reading readings[] = {
      {kEn,
       {en_hello(), en_world(), coded_word({"ax"})},
       "hello world a. ",
       {"hello", "world", "a"},
       14,
       {"sentence", "chapter", "recite"}},
      {kZh,
       {coded_word({"n", "i2"}), coded_word({"h", "ao3"}), coded_word({"w", "o3"}), coded_word({"ai4"})},
       "你好我爱。",
       {"你", "好", "我", "爱"},
       17,
       {"sentence", "chapter", "recite"}},
  };
  std::vector<Row> rows;
  for (const Reading& r : readings) {
    const bool zh = std::string(r.tag) == kZh;
    CodedTake take;
    std::vector<std::string> refs;
    std::string text;
    for (int i = 0; i < r.times; ++i) {
      take.words.insert(take.words.end(), r.sentence.begin(), r.sentence.end());
      refs.insert(refs.end(), r.refs.begin(), r.refs.end());
      text += r.text;
    }
    for (const char* mode : r.modes) {
      both_folders(rows, {std::string(r.tag) + " " + mode + ": read on for over 20 s, a one-phone word at the cut",
                          r.tag, false, ref(mode, text.c_str()), take, [zh, refs](const Take& t) {
                            const json words = zh ? zh_characters(t.result) : en_words(t.result);
                            expect_read_right(words, t.audio, refs, t.result.value("waveTime", 0));
                          }});
    }
  }
  return rows;
}

// 我们是中国人 of which only 我们 was said ("w o3 m en0"): 我 and 们 are read
// right, each over its own syllable, the four characters not said are
// deleted where 们 ended, and the document heard 我们. (The final of 们 used
// to go to 人, the last character: 们 "replace" without its final, 人
// "replace" with it, hypothesis 我们人.)
void expect_stopped_after_women(const Take& t) {
  const json c = zh_characters(t.result);
  ASSERT_EQ(c.size(), 6u) << c.dump();
  EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "delete", "delete", "delete", "delete"}));
  EXPECT_EQ(t.result.value("hypothesis", ""), "我们");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(c[i].value("toneScore", -1.0), 100.0) << i;
    expect_span(c[i], t.audio.phones.at(2 * i), t.audio.phones.at(2 * i + 1),
                i == 0 ? -1 : c[i - 1].value("endTime", -2), c[i].value("refText", ""));
  }
  for (size_t i = 2; i < c.size(); ++i) {
    EXPECT_EQ(c[i].value("startTime", -1), c[1].value("endTime", -2)) << i;
    EXPECT_EQ(c[i].value("endTime", -1), c[1].value("endTime", -2)) << i;
  }
}

// A Mandarin take recited as it is read: the recite document's characters
// are those of the sentence document of the same take (type, times, scores,
// phones heard), and each spans its own two phones by the spike rule.
void expect_zh_recited_as_read(const Take& recited, const char* text, const CodedTake& take) {
  const Take read = run_take(kZh, false, with_phonemes(ref("sentence", text)), take);
  const json c = zh_characters(recited.result), r = zh_characters(read.result);
  ASSERT_EQ(c.size(), r.size()) << c.dump();
  for (size_t i = 0; i < c.size(); ++i) {
    const std::string name = c[i].value("refText", "?");
    EXPECT_EQ(c[i].value("type", ""), r[i].value("type", "-")) << name;
    EXPECT_EQ(c[i].value("startTime", -1), r[i].value("startTime", -2)) << name;
    EXPECT_EQ(c[i].value("endTime", -1), r[i].value("endTime", -2)) << name;
    EXPECT_EQ(c[i].value("accuracy", -1.0), r[i].value("accuracy", -2.0)) << name;
    EXPECT_EQ(c[i].value("phonemes", json()), r[i].value("phonemes", json())) << name;
    expect_span(c[i], recited.audio.phones.at(2 * i), recited.audio.phones.at(2 * i + 1),
                i == 0 ? -1 : c[i - 1].value("endTime", -2), name);
  }
  EXPECT_EQ(recited.result.value("accuracy", -1.0), read.result.value("accuracy", -2.0));
}

// The first character's phones as heard: each phone's hypothesis and score.
void expect_first_phones(const json& chars, const std::vector<std::pair<const char*, double>>& heard) {
  ASSERT_FALSE(chars.empty());
  const json p = chars[0].value("phonemes", json::array());
  ASSERT_EQ(p.size(), heard.size()) << p.dump();
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(p[i].value("hypothesis", ""), heard[i].first) << i;
    EXPECT_EQ(p[i].value("score", -1.0), heard[i].second) << i;
  }
}

// Mandarin texts, each taken alone in `mode` as the phones given and read
// right (see expect_zh_read_right).
struct ZhTake {
  const char* text;
  std::vector<std::string> phones;
  std::vector<Syllable> read;
};
void expect_each_read_right(const char* mode, const std::vector<ZhTake>& takes, const char* score_key = "accuracy") {
  for (const ZhTake& z : takes) {
    const Take t = run_take(kZh, false, ref(mode, z.text), take_of({coded_word(z.phones)}));
    expect_zh_read_right(t.result["characters"], t.audio, z.read, score_key);
  }
}

// Mandarin extchoice: answer and keyword 你好, distractor 我们.
json zh_extchoice() {
  return {{"mode", "extchoice"},
          {"answer", answers({"你好"})},
          {"keyword", answers({"你好"})},
          {"distractor", answers({"我们"})}};
}

std::vector<Row> mandarin_rows() {
  const std::vector<Syllable> nihao = {{"你", "ni", "ni2"}, {"好", "hao", "hao3"}};
  std::vector<Row> rows = {
      {"sentence read right", kZh, false, ref("sentence", "你好"), take_of({zh_nihao()}),
       [=](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("pinyin", ""), "ni2 hao3");
         expect_zh_read_right(t.result["characters"], t.audio, nihao);
       }},
      {"word read right", kZh, false, ref("word", "你"), take_of({coded_word({"n", "i3"}, {"你"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio, {{"你", "ni", "ni3"}}, "overall");
       }},
      {"chapter read right", kZh, false, ref("chapter", "你好。中国。"), take_of({zh_nihao(), zh_zhongguo()}),
       [](const Take& t) {
         ASSERT_EQ(t.result["sentenceInfo"].size(), 2u);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
       }},
      {"poem said right", kZh, false, ref("poem", "你好"), take_of({zh_nihao()}),
       [](const Take& t) { EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0); }},
      {"recite said right", kZh, false, ref("recite", "你好"), take_of({zh_nihao()}),
       [=](const Take& t) { expect_zh_read_right(t.result["characters"], t.audio, nihao); }},
      {"sentence read right, characters named", kZh, false, ref("sentence", "你好"), take_of({zh_nihao()}),
       [](const Take& t) {
         ASSERT_EQ(t.result["characters"].size(), 2u);
         EXPECT_EQ(t.result["characters"][0].value("refText", ""), "你");
       }},
      // Everyday text read as a speaker reads it: 医 keeps yi1 (it is no 一),
      // 2 counting something is said 两 (or er4), a number is said as one.
      {"yisheng read right, 医 is no 一", kZh, false, ref("sentence", "医生"),
       take_of({coded_word({"y", "i1", "sh", "eng1"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio, {{"医", "yi", "yi1"}, {"生", "sheng", "sheng1"}});
       }},
      {"a count with liang read right", kZh, false, ref("sentence", "我有2个哥哥"),
       take_of({coded_word({"w", "o2", "y", "ou2", "l", "iang3", "g", "e4", "g", "e1", "g", "e0"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"我", "wo", "wo2"},
                               {"有", "you", "you2"},
                               {"2", "liang", "liang3"},
                               {"个", "ge", "ge4"},
                               {"哥", "ge", "ge1"},
                               {"哥", "ge", "ge0"}});
       }},
      {"a date read right", kZh, false, ref("sentence", "15号"),
       take_of({coded_word({"sh", "i2", "w", "u3", "h", "ao4"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"15", "shi", "shi2"}, {"15", "wu", "wu3"}, {"号", "hao", "hao4"}});
       }},
      {"2 counting something said er4 still right", kZh, false, ref("sentence", "2个"),
       take_of({coded_word({"er4", "g", "e4"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 2u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal"}));
         EXPECT_EQ(c[0].value("accuracy", -1.0), 100.0) << c.dump();
         EXPECT_EQ(c[1].value("accuracy", -1.0), 100.0) << c.dump();
       }},
      {"freedom hears the syllables",
       kZh,
       true,
       {{"mode", "freedom"}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("pinyin", ""), "ni2 hao3");
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         const json& c = t.result["sentenceInfo"][0]["characters"];
         ASSERT_EQ(c.size(), 2u);
         EXPECT_EQ(c[0].value("tonePinyin", ""), "ni2");
         EXPECT_EQ(c[1].value("tonePinyin", ""), "hao3");
         EXPECT_EQ(c[1].value("toneScore", -1.0), 100.0);
         // Each character ends at its final's spike.
         for (size_t i = 0; i < 2; ++i) {
           expect_span(c[i], t.audio.phones.at(2 * i), t.audio.phones.at(2 * i + 1),
                       i == 0 ? -1 : c[i - 1].value("endTime", -2), c[i].dump());
         }
         // The word branch heard both characters.
         EXPECT_EQ(t.result["sentenceInfo"][0].value("hypothesis", ""), "你好。");
       }},
      {"freedom names what it heard",
       kZh,
       true,
       {{"mode", "freedom"}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hypothesis", ""), "你好。");
         const json& c = t.result["sentenceInfo"][0]["characters"];
         ASSERT_EQ(c.size(), 2u);
         EXPECT_EQ(c[0].value("hypothesis", ""), "你");
         EXPECT_EQ(c[1].value("hypothesis", ""), "好");
       }},
      {"elective: the coded answer is chosen",
       kZh,
       true,
       {{"mode", "elective"}, {"answer", answers({"中国", "你好"})}},
       take_of({zh_nihao()}),
       [](const Take& t) { EXPECT_EQ(t.result.value("index", -1), 1); }},
      // The passages are read aloud: their characters are mapped onto the
      // phones heard, so the choice needs no word branch.
      {"elective without the word branch",
       kZh,
       false,
       {{"mode", "elective"}, {"answer", answers({"我们", "你好"})}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("index", -1), 1);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
       }},
      {"phoneme read right", kZh, false, ref("phoneme", "ni3"), take_of({coded_word({"n", "i3"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         // The syllable's phones, the initial and the toneless final, each heard.
         const json& syllable = t.result["syllables"][0];
         EXPECT_EQ(syllable.value("toneRef", -1), 3);
         EXPECT_EQ(syllable.value("toneScore", -1.0), 100.0);
         ASSERT_EQ(syllable["phonemes"].size(), 2u);
         EXPECT_EQ(syllable["phonemes"][0].value("phoneme", ""), "n");
         EXPECT_EQ(syllable["phonemes"][1].value("phoneme", ""), "i");
         EXPECT_EQ(syllable["phonemes"][1].value("score", -1.0), 100.0);
       }},
      {"wordcheck read right", kZh, false, ref("wordcheck", "你"), take_of({coded_word({"n", "i3"}, {"你"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result["characters"][0].value("type", ""), "normal");
       }},
      // The answer's words are matched against the words heard: integrity is
      // the hit ratio (1), accuracy the heard phones' (100) times it; the qa
      // overall 0.9 * 100 + 0.05 * (100 + fluency) is at least 90, the top
      // mark of the folder's qa calibration table, so it becomes 100.
      {"qa answered",
       kZh,
       true,
       {{"mode", "qa"}, {"answer", answers({"中国", "你好"})}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         EXPECT_EQ(t.result["audioInfo"].value("tipId", ""), "00000");
         expect_span(t.result, t.audio.phones.front(), t.audio.phones.back(), -1, "answer");
       }},
      // The other answer modes match the characters heard as "qa" does.
      // choice: the option said matches all of its characters (ratio 1), the
      // other none, so the right option is hit and the binary pass mark
      // gives 100.
      {"choice: the coded answer is hit",
       kZh,
       true,
       {{"mode", "choice"},
        {"answer", json::array({{{"point", 1}, {"text", "你好"}}, {{"point", 0}, {"text", "我们"}}})}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hitAnswer", -1), 0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         EXPECT_EQ(t.result["audioInfo"].value("tipId", ""), "00000");
       }},
      // The wrong option said: it is hit, and a wrong option scores 0.
      {"choice: the wrong option is hit and scores 0",
       kZh,
       true,
       {{"mode", "choice"},
        {"answer", json::array({{{"point", 1}, {"text", "你好"}}, {{"point", 0}, {"text", "我们"}}})}},
       take_of({zh_women()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hitAnswer", -1), 1);
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 0.0);
       }},
      // topic: the answer said gives integrity 100; the key point "好" is one
      // of the characters heard (100), "们" is not (0). The overall
      // 0.2 * 100 + 0.8 * 100 sits at the top of the calibration table.
      {"topic: the key point is hit, the other not",
       kZh,
       true,
       {{"mode", "topic"}, {"answer", answers({"你好"})}, {"point", answers({"好", "们"})}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         ASSERT_EQ(t.result["hitPoint"].size(), 2u);
         EXPECT_EQ(t.result["hitPoint"][0].value("text", ""), "好");
         EXPECT_EQ(t.result["hitPoint"][0].value("score", -1.0), 100.0);
         EXPECT_EQ(t.result["hitPoint"][1].value("score", -1.0), 0.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         expect_span(t.result, t.audio.phones.front(), t.audio.phones.back(), -1, "topic");
       }},
      // retell: both characters of the point "你好" heard (100); none of the
      // answer or of the point "我们" said: integrity 0 and the overall falls
      // to the table's floor.
      {"retell: the key point is hit, the wrong answer scores 0",
       kZh,
       true,
       {{"mode", "retell"}, {"answer", answers({"我们"})}, {"point", answers({"你好", "我们"})}},
       take_of({zh_nihao()}),
       [](const Take& t) {
         ASSERT_EQ(t.result["hitPoint"].size(), 2u);
         EXPECT_EQ(t.result["hitPoint"][0].value("score", -1.0), 100.0);
         EXPECT_EQ(t.result["hitPoint"][1].value("score", -1.0), 0.0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 0.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
       }},
      // extchoice: the keyword "你好" heard whole (keyword ratio 1, answer
      // ratio 1): 0.1 + 0.9 gives integrity 100, above the pass mark: 100.
      {"extchoice: the keyword is hit", kZh, true, zh_extchoice(), take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
       }},
      // extchoice: the answer and then the distractor said: the pass would
      // give 100, but the distractor's characters were heard in a row, so the
      // distractor bias (100) takes it to 0, below the pass mark.
      {"extchoice: the answer with the distractor scores 0", kZh, true, zh_extchoice(),
       take_of({zh_nihao(), zh_women()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
       }},
      // extchoice: the distractor "我们" said: the answer and the keyword are
      // not heard (integrity 0) and the overall is below the pass mark.
      {"extchoice: the distractor said scores 0", kZh, true, zh_extchoice(), take_of({zh_women()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 0.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
       }},
      // A distractor written with full-width punctuation is heard as one
      // written with ASCII marks: the answer and then the distractor said
      // score 0 (the full-width mark used to stay in the distractor, which
      // then never matched).
      {"extchoice: a distractor with full-width punctuation",
       kZh,
       true,
       {{"mode", "extchoice"},
        {"answer", answers({"你好"})},
        {"keyword", answers({"你好"})},
        {"distractor", answers({"我们。"})}},
       take_of({zh_nihao(), zh_women()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
         for (const char* d : {"我们，", "我们？", "我们、", "我们."}) {
           const Take other = run_take(kZh, true,
                                       {{"mode", "extchoice"},
                                        {"answer", answers({"你好"})},
                                        {"keyword", answers({"你好"})},
                                        {"distractor", answers({d})}},
                                       take_of({zh_nihao(), zh_women()}));
           EXPECT_EQ(other.result.value("overall", -1.0), 0.0) << d;
         }
       }},
      // The folder's replace map turns 中国 into 中华, in the options and in
      // the words heard alike: the option 中国 said is hit whole (it used to
      // match only 中, integrity 50, overall 0). "qa" and "topic" with the
      // same answer score 100 too.
      // The replace map (中国 -> 中华) applies by one rule to answers and to
      // the words heard: a run of characters whose text it holds. An answer
      // said exactly as written matches whole: integrity 1 and accuracy 100
      // give the qa overall 0.9 * 100 + 0.05 * (100 + fluency), at the top of
      // the calibration table (it used to replace the answer's whole token
      // only, so 你好中国 kept 国 while the words heard became 中华: 77).
      {"qa: an answer the replace map changes, said as written",
       kZh,
       true,
       {{"mode", "qa"}, {"answer", answers({"你好中国"})}},
       take_of({zh_nihao(), zh_zhongguo()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         for (const char* written : {"你好中国。", "你好，中国"}) {
           const Take other = run_take(kZh, true, {{"mode", "qa"}, {"answer", answers({written})}},
                                       take_of({zh_nihao(), zh_zhongguo()}));
           EXPECT_EQ(other.result.value("overall", -1.0), 100.0) << written;
         }
       }},
      // A keyword written with a full-width mark hits as one written with an
      // ASCII mark: keyword and answer ratios 1 give integrity 0.1 + 0.9,
      // above the pass mark: 100 (the mark kept the map from the keyword,
      // which then never met the words heard: overall 0).
      {"extchoice: a keyword written with a full-width mark",
       kZh,
       true,
       {{"mode", "extchoice"},
        {"answer", answers({"你好中国"})},
        {"keyword", answers({"中国。"})},
        {"distractor", answers({"我们"})}},
       take_of({zh_nihao(), zh_zhongguo()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         for (const char* keyword : {"，中国", "中国，", "中国."}) {
           const Take other = run_take(kZh, true,
                                       {{"mode", "extchoice"},
                                        {"answer", answers({"你好中国"})},
                                        {"keyword", answers({keyword})},
                                        {"distractor", answers({"我们"})}},
                                       take_of({zh_nihao(), zh_zhongguo()}));
           EXPECT_EQ(other.result.value("overall", -1.0), 100.0) << keyword;
         }
         const Take qa =
             run_take(kZh, true, {{"mode", "qa"}, {"answer", answers({"你好中国"})}, {"keyword", answers({"中国。"})}},
                      take_of({zh_nihao(), zh_zhongguo()}));
         EXPECT_EQ(qa.result.value("overall", -1.0), 100.0);
       }},
      {"choice: an option the replace map changes",
       kZh,
       true,
       {{"mode", "choice"},
        {"answer", json::array({{{"point", 1}, {"text", "中国"}}, {{"point", 0}, {"text", "你好"}}})}},
       take_of({zh_zhongguo()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("hitAnswer", -1), 0);
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 100.0);
         for (const char* mode : {"qa", "topic"}) {
           const Take other =
               run_take(kZh, true, {{"mode", mode}, {"answer", answers({"中国"})}}, take_of({zh_zhongguo()}));
           EXPECT_EQ(other.result.value("integrity", -1.0), 100.0) << mode;
           EXPECT_EQ(other.result.value("overall", -1.0), 100.0) << mode;
         }
       }},
      // Mistakes.
      {"a wrong tone", kZh, false, ref("sentence", "你好"),
       take_of({coded_word({"n", "i2", "h", "ao4"}, {"你", "好"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 2u);
         EXPECT_EQ(c[0].value("toneScore", -1.0), 100.0);
         EXPECT_LT(c[1].value("toneScore", 101.0), 50.0);
         EXPECT_EQ(c[1].value("toneSoundLike", -1), 4);
       }},
      // Nothing of the answer was said: no word hits and none of the answer's
      // phones was heard (the phone-level fallback gives 0 too), so integrity
      // and accuracy are 0 and the overall falls below the calibration
      // table's floor.
      {"qa: a wrong answer",
       kZh,
       true,
       {{"mode", "qa"}, {"answer", answers({"你好"})}},
       take_of({zh_zhongguo()}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("integrity", -1.0), 0.0);
         EXPECT_EQ(t.result.value("accuracy", -1.0), 0.0);
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
       }},
      {"one phone replaced", kZh, false, ref("sentence", "你好"),
       take_of({coded_word({"n", "i2", "g", "ao3"}, {"你", "好"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 2u);
         EXPECT_EQ(c[0].value("accuracy", -1.0), 100.0);
         EXPECT_LT(c[1].value("accuracy", 101.0), 100.0);
       }},
      // A take that stops early, in every read-aloud mode and with either
      // folder; "recite" maps it the same way.
      {"sentence stopped early", kZh, false, ref("sentence", "我们是中国人"), take_of({zh_women()}),
       [](const Take& t) {
         expect_stopped_after_women(t);
         const Take recited = run_take(kZh, false, ref("recite", "我们是中国人"), take_of({zh_women()}));
         expect_stopped_after_women(recited);
         const json c = zh_characters(t.result), r = zh_characters(recited.result);
         for (size_t i = 0; i < c.size() && i < r.size(); ++i) {
           EXPECT_EQ(c[i].value("startTime", -1), r[i].value("startTime", -2)) << i;
           EXPECT_EQ(c[i].value("endTime", -1), r[i].value("endTime", -2)) << i;
         }
       }},
      {"sentence stopped early, word branch on", kZh, true, ref("sentence", "我们是中国人"), take_of({zh_women()}),
       expect_stopped_after_women},
      {"chapter stopped early", kZh, false, ref("chapter", "我们是中国人。"), take_of({zh_women()}),
       expect_stopped_after_women},
      {"poem stopped early", kZh, false, ref("poem", "我们是中国人"), take_of({zh_women()}),
       expect_stopped_after_women},
      // A syllable recited with its initial or its final said wrong is the
      // character's whole syllable: the character spans both heard phones,
      // the wrong one replaced, as in "sentence" (the span used to leave
      // the replaced phone out: 中 from the end of z, 我 from the end of n).
      {"recite: a replaced initial stays in its character", kZh, false, with_phonemes(ref("recite", "中国")),
       take_of({coded_word({"z", "ong1", "g", "uo2"})}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["characters"]), (std::vector<std::string>{"replace", "normal"}));
         expect_first_phones(t.result["characters"], {{"z", 0.0}, {"ong", 100.0}});
         expect_zh_recited_as_read(t, "中国", take_of({coded_word({"z", "ong1", "g", "uo2"})}));
       }},
      {"recite: a replaced final stays in its character", kZh, false, with_phonemes(ref("recite", "中国")),
       take_of({coded_word({"zh", "ang1", "g", "uo2"})}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["characters"]), (std::vector<std::string>{"replace", "normal"}));
         expect_first_phones(t.result["characters"], {{"zh", 100.0}, {"ang", 100.0}});
         expect_zh_recited_as_read(t, "中国", take_of({coded_word({"zh", "ang1", "g", "uo2"})}));
       }},
      {"recite: 我 said with the initial n", kZh, false, with_phonemes(ref("recite", "我们")),
       take_of({coded_word({"n", "o3", "m", "en0"})}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["characters"]), (std::vector<std::string>{"replace", "normal"}));
         expect_first_phones(t.result["characters"], {{"n", 0.0}, {"o", 100.0}});
         expect_zh_recited_as_read(t, "我们", take_of({coded_word({"n", "o3", "m", "en0"})}));
       }},
      // One spelling of ü: a reading writes ü after j, q, x and y as "v"
      // wherever it is made, so 句, 区, 曲 and 与 said right are right. The
      // several readings of a polyphone standing alone (the folder's polyphone
      // list: 句 ju4 gou1, 区 qu1 ou1, 曲 qu1 qu3, 与 yu3 yu4 yu2) used to keep
      // "u" against the "v" of the units heard: "replace".
      {"word: polyphones with ü said right (ju, qu, yu)", kZh, false, ref("word", "句"),
       take_of({coded_word({"j", "v4"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio, {{"句", "ju", "ju4"}}, "overall");
         expect_each_read_right("word",
                                {{"区", {"q", "v1"}, {{"区", "qu", "qu1"}}},
                                 {"曲", {"q", "v3"}, {{"曲", "qu", "qu3"}}},
                                 {"与", {"y", "v3"}, {{"与", "yu", "yu3"}}}},
                                "overall");
       }},
      {"a clause ending in qu said right", kZh, false, ref("sentence", "这个区。"),
       take_of({coded_word({"zh", "e4", "g", "e0", "q", "v1"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"这", "zhe", "zhe4"}, {"个", "ge", "ge0"}, {"区", "qu", "qu1"}});
         const Take other =
             run_take(kZh, false, ref("sentence", "一句。"), take_of({coded_word({"y", "i2", "j", "v4"})}));
         expect_zh_read_right(other.result["characters"], other.audio, {{"一", "yi", "yi2"}, {"句", "ju", "ju4"}});
       }},
      // The folder's fix table reads 与会 yu4 hui4, written with "u".
      {"a fixed reading with yu said right", kZh, false, ref("word", "与会"),
       take_of({coded_word({"y", "v4", "h", "ui4"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio, {{"与", "yu", "yu4"}, {"会", "hui", "hui4"}}, "overall");
       }},
      // The folder's accepted readings hold "ju: ju, zu": 句 said zu is a
      // right reading, the key written with "u" as the file has it.
      {"an accepted reading of ju written with u", kZh, false, ref("sentence", "一句话"),
       take_of({coded_word({"y", "i2", "z", "u4", "h", "ua4"})}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["characters"]), (std::vector<std::string>{"normal", "normal", "normal"}));
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
       }},
      // A recited polyphone is right with the reading it was said with, and
      // shows that reading: the folder lists 了 le5 liao3, 长 chang2 zhang3.
      // The units of its other readings, never heard, used to give it their
      // tone, so the reading said matched none and the character became
      // "delete" showing the first reading (or "normal" showing a tone not
      // said).
      {"recite: a polyphone standing alone said with either reading", kZh, false, ref("recite", "了"),
       take_of({coded_word({"l", "e0"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio, {{"了", "le", "le0"}});
         expect_each_read_right("recite", {{"了", {"l", "iao3"}, {{"了", "liao", "liao3"}}},
                                           {"长", {"ch", "ang2"}, {{"长", "chang", "chang2"}}},
                                           {"长", {"zh", "ang3"}, {{"长", "zhang", "zhang3"}}}});
       }},
      // The last character of a clause keeps its word's reading: 了 ends
      // 他走了。 as le0 and is right said so (it used to take every reading
      // of the polyphone and, recited, became "delete").
      {"recite: a clause-final le said right", kZh, false, ref("recite", "他走了。"),
       take_of({coded_word({"t", "a1"}), coded_word({"z", "ou3"}), coded_word({"l", "e0"})}),
       [](const Take& t) {
         const std::vector<Syllable> read = {{"他", "ta", "ta1"}, {"走", "zou", "zou3"}, {"了", "le", "le0"}};
         expect_zh_read_right(t.result["characters"], t.audio, read);
         const Take bare =
             run_take(kZh, false, ref("recite", "他走了"),
                      take_of({coded_word({"t", "a1"}), coded_word({"z", "ou3"}), coded_word({"l", "e0"})}));
         expect_zh_read_right(bare.result["characters"], bare.audio, read);
       }},
      // 队长 reads zhang3 at the end of a clause as inside one: 长 said
      // chang2 is "replace" (it used to accept every reading of 长 before a
      // mark: 100), said zhang3 it is right.
      {"a clause-final polyphone keeps its word's reading", kZh, false, with_phonemes(ref("sentence", "他是队长。")),
       take_of({coded_word({"t", "a1", "sh", "i4", "d", "ui4", "ch", "ang2"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 4u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "normal", "replace"}));
         EXPECT_EQ(c[3].value("tonePinyin", ""), "zhang3");
         const json p = c[3].value("phonemes", json::array());
         ASSERT_EQ(p.size(), 2u) << p.dump();
         EXPECT_EQ(p[0].value("phoneme", ""), "zh");
         EXPECT_EQ(p[0].value("hypothesis", ""), "ch");
         EXPECT_LT(t.result.value("overall", 101.0), 100.0);
         const Take bare = run_take(kZh, false, ref("sentence", "他是队长"),
                                    take_of({coded_word({"t", "a1", "sh", "i4", "d", "ui4", "ch", "ang2"})}));
         EXPECT_EQ(types_of(bare.result["characters"]), types_of(c));
         const Take right = run_take(kZh, false, ref("sentence", "他是队长。"),
                                     take_of({coded_word({"t", "a1", "sh", "i4", "d", "ui4", "zh", "ang3"})}));
         expect_zh_read_right(
             right.result["characters"], right.audio,
             {{"他", "ta", "ta1"}, {"是", "shi", "shi4"}, {"队", "dui", "dui4"}, {"长", "zhang", "zhang3"}});
         // Standing alone between marks, 长 may take either reading.
         const Take alone = run_take(kZh, false, ref("sentence", "好，长。"),
                                     take_of({coded_word({"h", "ao3"}), coded_word({"ch", "ang2"})}));
         expect_zh_read_right(alone.result["characters"], alone.audio,
                              {{"好", "hao", "hao3"}, {"长", "chang", "chang2"}});
       }},
      // The finals üan and ün are units of the folders: 元, 云, 选, 全 and
      // 军 read right (they could not be coded).
      {"syllables with the finals van and vn read right", kZh, false, ref("word", "元"),
       take_of({coded_word({"y", "van2"})}),
       [](const Take& t) {
         expect_zh_read_right(t.result["characters"], t.audio, {{"元", "yuan", "yuan2"}}, "overall");
         expect_each_read_right("word",
                                {{"云", {"y", "vn2"}, {{"云", "yun", "yun2"}}},
                                 {"选", {"x", "van3"}, {{"选", "xuan", "xuan3"}}},
                                 {"全", {"q", "van2"}, {{"全", "quan", "quan2"}}},
                                 {"军", {"j", "vn1"}, {{"军", "jun", "jun1"}}}},
                                "overall");
       }},
      // The finals vn3 and vn4 are heard with certainty; the test folders'
      // GOP tables hold no toneless finals, and a phone heard with certainty
      // and no threshold used to score 0 and be deleted (yun3 and yun4 scored
      // 50 in mode "phoneme", 运 "replace").
      {"syllables with the finals vn3 and vn4 read right", kZh, false, ref("sentence", "运训允孕韵迅讯。"),
       take_of({coded_word({"y", "vn4", "x", "vn4", "y", "vn3", "y", "vn4", "y", "vn4", "x", "vn4", "x", "vn4"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"运", "yun", "yun4"},
                               {"训", "xun", "xun4"},
                               {"允", "yun", "yun3"},
                               {"孕", "yun", "yun4"},
                               {"韵", "yun", "yun4"},
                               {"迅", "xun", "xun4"},
                               {"讯", "xun", "xun4"}});
         for (const char* tone : {"3", "4"}) {
           const Take p = run_take(kZh, false, ref("phoneme", (std::string("yun") + tone).c_str()),
                                   take_of({coded_word({"y", std::string("vn") + tone})}));
           EXPECT_EQ(p.result.value("accuracy", -1.0), 100.0) << tone;
           const json& phones = p.result["syllables"][0]["phonemes"];
           ASSERT_EQ(phones.size(), 2u) << phones.dump();
           EXPECT_EQ(phones[1].value("phoneme", ""), "un") << tone;
           EXPECT_EQ(phones[1].value("score", -1.0), 100.0) << tone;
         }
       }},
      // 花(er:1) expects the r-coloured final uar1, which is no unit of the
      // folder: nothing measures its tone, and the character reports no tone
      // heard (it used to report tone 4 at 100 %).
      {"a final that is no unit has no tone evidence", kZh, false, ref("sentence", "花(er:1)"),
       take_of({coded_word({"h", "ua1"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 1u) << c.dump();
         EXPECT_EQ(c[0].value("tonePinyin", ""), "huar1");
         EXPECT_EQ(c[0]["toneConfidence"], json::array({0, 0, 0, 0, 0}));
         EXPECT_EQ(c[0].value("toneSoundLike", 0), -1);
         EXPECT_EQ(c[0].value("toneScore", -1.0), 0.0);
       }},
      {"a word left out", kZh, false, ref("sentence", "你好中国"), take_of({zh_nihao()}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["characters"]),
                   (std::vector<std::string>{"normal", "normal", "delete", "delete"}));
       }},
      // 我 said between 好 and 中: 好 ends at its own final (it used to end
      // at the final of 我), 中 starts after 我. A read-aloud document lists
      // the reference characters only.
      {"an extra character does not stretch its neighbour", kZh, false, ref("sentence", "你好中国"),
       take_of({zh_nihao(), coded_word({"w", "o3"}, {"我"}), zh_zhongguo()}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 4u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "normal", "normal"}));
         expect_span(c[1], t.audio.phones.at(2), t.audio.phones.at(3), c[0].value("endTime", -2), "好");
         const pev::testdata::CodedSpan& o3 = t.audio.phones.at(5);
         EXPECT_GE(c[2].value("startTime", -1), o3.start * 10 - kSpikeEarlyMs);
         EXPECT_LE(c[2].value("startTime", -1), o3.start * 10 + kSpikeLateMs);
         expect_span(c[3], t.audio.phones.at(8), t.audio.phones.at(9), c[2].value("endTime", -2), "国");
       }},
      // sentencecheck measures the tone of each character as "sentence"
      // does (it used to claim 100 for a tone it never measured): 中 said
      // with tone 4 scores 0 on its tone, and the character the same as in
      // the sentence document.
      {"sentencecheck: a wrong tone is measured", kZh, true, ref("sentencecheck", "中国"),
       take_of({coded_word({"zh", "ong4", "g", "uo2"}, {"中", "国"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 2u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal"}));
         EXPECT_EQ(c[0].value("toneRef", -1), 1);
         EXPECT_EQ(c[0].value("toneSoundLike", -1), 4);
         EXPECT_EQ(c[0].value("toneScore", -1.0), 0.0);
         EXPECT_EQ(c[0]["toneConfidence"], json::array({0, 0, 0, 0, 100}));
         EXPECT_EQ(c[1].value("toneScore", -1.0), 100.0);
         EXPECT_EQ(c[1]["toneConfidence"], json::array({0, 0, 100, 0, 0}));
         // The mean of the two characters' tone scores.
         EXPECT_EQ(t.result.value("toneScore", -1.0), 50.0);
         const Take read = run_take(kZh, false, ref("sentence", "中国"),
                                    take_of({coded_word({"zh", "ong4", "g", "uo2"}, {"中", "国"})}));
         ASSERT_EQ(read.result["characters"].size(), 2u);
         EXPECT_EQ(c[0].value("overall", -1.0), read.result["characters"][0].value("overall", -2.0));
         EXPECT_LT(c[0].value("overall", 101.0), 100.0);
       }},
      // z said for zh: the initial was said wrong, not left out (it used to be
      // "delete" with hypothesis "z").
      {"sentencecheck: a replaced initial", kZh, true, ref("sentencecheck", "中国"),
       take_of({coded_word({"z", "ong1", "g", "uo2"}, {"中", "国"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 2u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"replace", "normal"}));
         const json& p = c[0]["phonemes"];
         ASSERT_EQ(p.size(), 2u) << p.dump();
         EXPECT_EQ(p[0].value("phoneme", ""), "zh");
         EXPECT_EQ(p[0].value("hypothesis", ""), "z");
         EXPECT_EQ(p[0].value("type", ""), "replace");
         EXPECT_EQ(p[0].value("score", -1.0), 0.0);
         EXPECT_EQ(p[1].value("type", ""), "normal");
         EXPECT_EQ(p[1].value("score", -1.0), 100.0);
         expect_phone_times(p, t.audio.phones, 0, "中");
       }},
      // The word branch hears no word (the take sounds phones only): no
      // character was said as a word, so both are deleted, as in English
      // (the pass used to fail on its one empty word and leave the reference
      // characters unmapped: "replace", 66.7, no time).
      {"sentencecheck: no word heard", kZh, true, ref("sentencecheck", "你好"),
       take_of({coded_word({"n", "i2", "h", "ao3"})}),
       [](const Take& t) {
         EXPECT_EQ(types_of(t.result["characters"]), (std::vector<std::string>{"delete", "delete"}));
         EXPECT_EQ(t.result.value("overall", -1.0), 0.0);
         EXPECT_EQ(t.result.value("hypothesis", ""), "***");
       }},
      // An extra character said: listed as inserted with what was heard, no
      // reference text ("***") and no tone score (it has no tone to meet);
      // the document's tone score is the reference characters'.
      {"sentencecheck: an extra character", kZh, true, ref("sentencecheck", "你好中国"),
       take_of({zh_nihao(), coded_word({"w", "o3"}, {"我"}), zh_zhongguo()}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 5u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "insert", "normal", "normal"}));
         EXPECT_EQ(c[2].value("hypothesis", ""), "我");
         EXPECT_EQ(c[2].value("refText", ""), "***");
         EXPECT_EQ(c[2].value("toneScore", -1.0), 0.0);
         EXPECT_EQ(c[2].value("toneSoundLike", -1), 3);
         EXPECT_EQ(t.result.value("toneScore", -1.0), 100.0);
         EXPECT_EQ(t.result.value("hypothesis", ""), "你好我中国");
         expect_span(c[2], t.audio.phones.at(4), t.audio.phones.at(5), c[1].value("endTime", -2), "我");
         expect_span(c[1], t.audio.phones.at(2), t.audio.phones.at(3), c[0].value("endTime", -2), "好");
       }},
      {"an extra word", kZh, true, ref("sentencecheck", "你好中国"), take_of({zh_nihao(), zh_women(), zh_zhongguo()}),
       [](const Take& t) {
         const std::vector<std::string> types = types_of(t.result["characters"]);
         EXPECT_EQ(std::count(types.begin(), types.end(), "insert"), 2) << t.result.dump().substr(0, 800);
       }},
      // 你 said mi: an accepted reading of "ni" in this folder's stored
      // option file, which keeps the accepted readings under
      // "fix-zh-phone-file" among the fix table's lines (as option files did
      // before they had a key of their own). Read from there, the character
      // is right (it used to be "replace": the lines were dropped).
      {"accepted reading from a stored option file", kZh, false, ref("sentence", "你好"),
       take_of({coded_word({"m", "i2", "h", "ao3"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 2u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal"}));
         EXPECT_EQ(c[0].value("pinyin", ""), "ni");
         EXPECT_EQ(t.result.value("integrity", -1.0), 100.0);
         // An accepted reading's phones take the mean score of the phones
         // heard (m scores 0 as an n, i 100).
         EXPECT_EQ(c[0].value("accuracy", -1.0), 50.0);
       },
       pev::kOk, kAcceptedUnderFixFile},
      // 你好 said before the text: 我 keeps its own two phones (it used to
      // hold the four of 你好 too: integrity 33).
      {"an extra word before the text does not lower the first character's integrity", kZh, false,
       ref("sentence", "我们中国"), take_of({zh_nihao(), zh_women(), zh_zhongguo()}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 4u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "normal", "normal"}));
         for (const json& x : c) EXPECT_EQ(x.value("integrity", -1.0), 100.0) << x.dump();
         // 我 starts where the 好 said before it ended (its final's spike) and
         // ends at its own final's spike.
         const pev::testdata::CodedSpan& ao3 = t.audio.phones.at(3);
         EXPECT_GE(c[0].value("startTime", -1), ao3.start * 10 - kSpikeEarlyMs);
         EXPECT_LE(c[0].value("startTime", -1), ao3.start * 10 + kSpikeLateMs);
         expect_span(c[0], t.audio.phones.at(4), t.audio.phones.at(5), c[0].value("startTime", -1), "我");
       }},
      {"silence", kZh, false, ref("sentence", "你好"), take_of({}),
       [](const Take& t) {
         EXPECT_EQ(t.result["audioInfo"].value("tipId", ""), "90007");
         EXPECT_EQ(types_of(t.result["characters"]), (std::vector<std::string>{"delete", "delete"}));
       },
       pev::kErrNotReady},
  };
  // The last segment begins at the end of speech of the pause before its
  // sentence and holds the audio up to 20 ms after the take's last final;
  // the rest of the take, quiet, arrives while the next speech start is
  // searched. It is recognised all the same: without it the recogniser
  // never heard that final (里 was "replace").
  CodedTake take;
  std::string error;
  EXPECT_TRUE(
      parse_coded_take("t*8 a1*14 | z*9 ai4*14 | j*8 ia1*11 | l*14 i3*9 | t a1*10 | z*14 ai4*8 | j*13 ia1*9 | "
                       "l*9 i3 | t*8 a1*11 | m*11 en0*11 | h*9 e2*9 | ch*9 a2*14 | w*11 o3*9 | m*14 en0*13 | "
                       "q v4*8 | b*8 ei3*9 | j*13 ing2*11 | t*8 a1*14 | z*8 ai4*8 | j*14 ia1*8 | l*11 i3*9",
                       take, error))
      << error;
  take.pauses = {10, 13, 3, 67, 12, 14, 23, 82, 25, 6, 11, 65, 8, 25, 3, 11, 53, 14, 19, 12};
  rows.push_back({"sentences read right, the take's quiet end after a segment's end", kZh, false,
                  ref("sentence", "他在家里。他在家里，他们喝茶。我们去北京。他在家里。"), take,
                  [](const Take& t) {
                    EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
                    const json& chars = t.result["characters"];
                    ASSERT_EQ(chars.size(), 21u);
                    EXPECT_EQ(types_of(chars), std::vector<std::string>(21, "normal"));
                    expect_span(chars[20], t.audio.phones.at(40), t.audio.phones.at(41), chars[19].value("endTime", -2),
                                "the last 里");
                  },
                  pev::kOk, 0, 0, 0});
  return rows;
}

// Everyday Mandarin text read as a speaker reads it: each row says the text
// the way people say it and every character must be heard right.
std::vector<Row> mandarin_reading_rows() {
  return {
      {"an amount of five digits said as one", kZh, false, ref("sentence", "20000"),
       take_of({coded_word({"l", "iang3", "w", "an4"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"20000", "liang", "liang3"}, {"20000", "wan", "wan4"}});
       }},
      {"a thousand with a separator said as one", kZh, false, ref("sentence", "1,000人"),
       take_of({coded_word({"y", "i4", "q", "ian1", "r", "en2"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"1,000", "yi", "yi4"}, {"1,000", "qian", "qian1"}, {"人", "ren", "ren2"}});
       }},
      {"a plus sign is not said", kZh, false, ref("sentence", "+5个"), take_of({coded_word({"w", "u3", "g", "e4"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio, {{"+5", "wu", "wu3"}, {"个", "ge", "ge4"}});
       }},
      {"2 before wan said liang3", kZh, false, ref("sentence", "2万人"),
       take_of({coded_word({"l", "iang3", "w", "an4", "r", "en2"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"2", "liang", "liang3"}, {"万", "wan", "wan4"}, {"人", "ren", "ren2"}});
       }},
      {"2 before wan said er4 still right", kZh, false, ref("sentence", "2万人"),
       take_of({coded_word({"er4", "w", "an4", "r", "en2"})}),
       [](const Take& t) {
         const json& c = t.result["characters"];
         ASSERT_EQ(c.size(), 3u) << c.dump();
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "normal"}));
         for (const json& ch : c) EXPECT_EQ(ch.value("accuracy", -1.0), 100.0) << ch.dump();
       }},
      {"a range of days said with dao", kZh, false, ref("sentence", "5月1日-3日"),
       take_of({coded_word({"w", "u3", "y", "ve4", "y", "i1", "r", "i4", "d", "ao4", "s", "an1", "r", "i4"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"5", "wu", "wu3"},
                               {"月", "yue", "yue4"},
                               {"1", "yi", "yi1"},
                               {"日", "ri", "ri4"},
                               {"-", "dao", "dao4"},
                               {"3", "san", "san1"},
                               {"日", "ri", "ri4"}});
       }},
      // 两 before 千 inside a number (三万两千) as well as 二; the number
      // used to take 两 only as its first word (er4 "replace").
      {"2 before qian inside a number said liang3", kZh, false, ref("sentence", "有32000人。"),
       take_of({coded_word({"y", "ou3", "s", "an1", "w", "an4", "l", "iang3", "q", "ian1", "r", "en2"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"有", "you", "you3"},
                               {"32000", "san", "san1"},
                               {"32000", "wan", "wan4"},
                               {"32000", "liang", "liang3"},
                               {"32000", "qian", "qian1"},
                               {"人", "ren", "ren2"}});
       }},
      // 100% said 百分之百 or 百分之一百: the last 百 may be said 一百, its
      // tone heard on its own final (only 百分之一百 used to be right).
      {"100% said with and without yi", kZh, false, ref("sentence", "100%"),
       take_of({coded_word({"b", "ai3", "f", "en1", "zh", "i1", "b", "ai3"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(
             t.result["characters"], t.audio,
             {{"100%", "bai", "bai3"}, {"100%", "fen", "fen1"}, {"100%", "zhi", "zhi1"}, {"100%", "bai", "bai3"}});
         const Take long_form =
             run_take(kZh, false, ref("sentence", "100%"),
                      take_of({coded_word({"b", "ai3", "f", "en1", "zh", "i1", "y", "i4", "b", "ai3"})}));
         EXPECT_EQ(long_form.result.value("accuracy", -1.0), 100.0);
         const json& c = long_form.result["characters"];
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "normal", "normal"}));
         ASSERT_EQ(c.size(), 4u) << c.dump();
         EXPECT_EQ(c[3].value("toneScore", -1.0), 100.0) << c[3].dump();
         EXPECT_EQ(c[3].value("toneSoundLike", -1), 3) << c[3].dump();
         EXPECT_EQ(c[3].value("tonePinyin", ""), "yibai3") << c[3].dump();
         expect_span(c[3], long_form.audio.phones.at(6), long_form.audio.phones.at(9), c[2].value("endTime", -2),
                     "一百");
       }},
      // A temperature below zero written with 度 said 零下 as well as 负
      // (only fu4 used to be right).
      {"degrees below zero said ling xia", kZh, false, ref("sentence", "-5度。"),
       take_of({coded_word({"l", "ing2", "x", "ia4", "w", "u3", "d", "u4"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         const json& c = t.result["characters"];
         EXPECT_EQ(types_of(c), (std::vector<std::string>{"normal", "normal", "normal"}));
         ASSERT_EQ(c.size(), 3u) << c.dump();
         EXPECT_EQ(c[0].value("tonePinyin", ""), "lingxia4") << c[0].dump();
         for (const json& ch : c) {
           EXPECT_EQ(ch.value("toneScore", -1.0), 100.0) << ch.dump();
           EXPECT_EQ(ch.value("toneSoundLike", -1), ch.value("toneRef", -2)) << ch.dump();
         }
         const Take fu =
             run_take(kZh, false, ref("sentence", "-5度。"), take_of({coded_word({"f", "u4", "w", "u3", "d", "u4"})}));
         expect_zh_read_right(fu.result["characters"], fu.audio,
                              {{"-5", "fu", "fu4"}, {"-5", "wu", "wu3"}, {"度", "du", "du4"}});
       }},
      // 了 ending a clause after 到: the particle le0 is expected and the word
      // list's liao3 ("in the end") is right too; 受不了 needs its liao3.
      {"le ending a clause after dao said le0", kZh, false, ref("sentence", "我到了。"),
       take_of({coded_word({"w", "o3", "d", "ao4", "l", "e0"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"我", "wo", "wo3"}, {"到", "dao", "dao4"}, {"了", "le", "le0"}});
         const Take liao = run_take(kZh, false, ref("sentence", "我到了。"),
                                    take_of({coded_word({"w", "o3", "d", "ao4", "l", "iao3"})}));
         expect_zh_read_right(liao.result["characters"], liao.audio,
                              {{"我", "wo", "wo3"}, {"到", "dao", "dao4"}, {"了", "liao", "liao3"}});
         const Take bear = run_take(kZh, false, ref("sentence", "受不了。"),
                                    take_of({coded_word({"sh", "ou4", "b", "u4", "l", "e0"})}));
         EXPECT_EQ(types_of(bear.result["characters"]), (std::vector<std::string>{"normal", "normal", "replace"}));
       }},
      // The coded folder's units hold the r-coloured final "ar3".
      {"erhua said as one syllable", kZh, false, ref("sentence", "你在哪儿"),
       take_of({coded_word({"n", "i3", "z", "ai4", "n", "ar3"})}),
       [](const Take& t) {
         EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0);
         expect_zh_read_right(t.result["characters"], t.audio,
                              {{"你", "ni", "ni3"}, {"在", "zai", "zai4"}, {"哪儿", "nar", "nar3"}});
         EXPECT_EQ(t.result["characters"][2].value("erRef", -1), 1);
         EXPECT_EQ(t.result["characters"][2].value("erScore", -1), 1);
       }},
  };
}

// ---- A skipped sentence ----------------------------------------------------

// A text whose sentences share words, read with one sentence left out. The
// skip can be placed at the same cost wherever the shared words allow (the
// words read on the skipped sentence, or split between the two); the words
// read keep their own sentence and the skipped sentence is skipped whole,
// in every read-aloud mode, in both languages and with either folder. (The
// heard "like it" used to be split over both sentences or given to both,
// the second "了" or "我" of a skipped sentence taken for the one read.)
struct SkipCase {
  const char* name;
  const char* tag;
  const char* text;
  std::vector<CodedWord> said;     // each a reference word (a character) read
  std::vector<const char*> types;  // of every reference word, in order
};

// The words (characters) of a read-aloud document, those of every sentence
// in order.
json read_aloud_words(const json& result, const std::string& tag) {
  if (tag == kZh) return zh_characters(result);
  if (result.contains("wordInfo")) return result["wordInfo"];
  json out = json::array();
  for (const json& s : result.value("sentenceInfo", json::array())) {
    for (const json& w : s.value("wordInfo", json::array())) out.push_back(w);
  }
  return out;
}

// Every word has its type; the words read are heard right (accuracy 100,
// every English phone heard as itself at 100, every character's tone at 100), in reading order, each over
// the coded phones of the word said (the spike rule), none before the end
// of the word read before it; a skipped word sits where the word read before
// it ended.
void expect_skip_mapped(const Take& t, const std::string& tag, const std::vector<const char*>& types) {
  const json words = read_aloud_words(t.result, tag);
  ASSERT_EQ(words.size(), types.size()) << words.dump().substr(0, 2000);
  EXPECT_EQ(types_of(words), std::vector<std::string>(types.begin(), types.end()));
  size_t said = 0, phone = 0;
  int previous_end = -1;
  for (size_t i = 0; i < words.size(); ++i) {
    const json& w = words[i];
    const std::string name = w.value("refText", "?") + " (word " + std::to_string(i) + ")";
    if (w.value("type", "") == "delete") {
      EXPECT_EQ(w.value("startTime", -1), previous_end) << name;
      EXPECT_EQ(w.value("endTime", -1), previous_end) << name;
      continue;
    }
    // Poem documents score a character by its "overall".
    EXPECT_EQ(w.value(w.contains("accuracy") ? "accuracy" : "overall", -1.0), 100.0) << name;
    if (tag == kZh) EXPECT_EQ(w.value("toneScore", -1.0), 100.0) << name;
    for (const json& p : en_phones_of(w)) {
      EXPECT_EQ(p.value("score", -1.0), 100.0) << name << " " << p.dump();
      EXPECT_EQ(p.value("hypothesis", ""), p.value("phoneme", "-")) << name;
    }
    ASSERT_LT(said, t.audio.words.size()) << name;
    const pev::testdata::CodedSpan& coded = t.audio.words[said++];
    size_t last = phone;
    while (last + 1 < t.audio.phones.size() && t.audio.phones[last + 1].start < coded.end) ++last;
    EXPECT_GE(w.value("startTime", -1), std::max(previous_end, 0)) << name;
    EXPECT_LT(w.value("startTime", -1), w.value("endTime", -1)) << name;
    expect_span(w, t.audio.phones.at(phone), t.audio.phones.at(last), previous_end, name);
    previous_end = w.value("endTime", -1);
    phone = last + 1;
  }
  EXPECT_EQ(said, t.audio.words.size()) << "every word said is heard on one reference word";
}

CodedWord zh_char(const char* initial, const char* final) {
  return initial[0] == 0 ? coded_word({final}) : coded_word({initial, final});
}

std::vector<Row> skipped_sentence_rows() {
  const char* n = "normal";
  const char* d = "delete";
  // The toy dictionary has no "like", "we", "go", "home", "green", "apples"
  // or "my": the text front end spells them by their letters.
  const CodedWord i = coded_word({"ay"}), like = coded_word({"l", "ih", "k", "eh"}), it = en_it();
  const CodedWord we = coded_word({"w", "eh"}), go = coded_word({"g", "aa"}),
                  home = coded_word({"hh", "aa", "m", "eh"});
  const CodedWord green = coded_word({"g", "r", "iy", "n"}), apples = coded_word({"ae", "p", "p", "l", "eh", "s"});
  const CodedWord dog = en_dog(), is = en_is(), day = coded_word({"d", "ey"}), good = en_good();
  const CodedWord wo = zh_char("w", "o3"), ai = zh_char("", "ai4"), ni = zh_char("n", "i3");
  const CodedWord men = zh_char("m", "en0"), zou = zh_char("z", "ou3"), lu = zh_char("l", "u4");
  const CodedWord ming = zh_char("m", "ing2"), tian = zh_char("t", "ian1"), lai = zh_char("l", "ai2");
  const CodedWord le = zh_char("l", "e0"), zai = zh_char("z", "ai4"), jia = zh_char("j", "ia1");
  const std::vector<SkipCase> cases = {
      {"like it read once",
       kEn,
       "I like it. You like it. We go home.",
       {i, like, it, we, go, home},
       {n, n, n, d, d, d, n, n, n}},
      {"a later word never recites an earlier one",
       kEn,
       "I like green apples. My dog is brown. We go home.",
       {i, like, green, apples, we, go, home},
       {n, n, n, n, d, d, d, d, n, n, n}},
      {"is brown read once",
       kEn,
       "The dog is brown. The cat is brown. The day is good.",
       {en_the(), dog, is, en_brown(), en_the(), day, is, good},
       {n, n, n, n, d, d, d, d, n, n, n, n}},
      {"wo read once",
       kZh,
       "我爱你。你爱我。我们走路。",
       {wo, ai, ni, wo, men, zou, lu},
       {n, n, n, d, d, d, n, n, n, n}},
      {"le read once",
       kZh,
       "明天来了。他走了。我们在家。",
       {ming, tian, lai, le, wo, men, zai, jia},
       {n, n, n, n, d, d, d, n, n, n, n}},
  };
  std::vector<Row> rows;
  for (const SkipCase& c : cases) {
    const bool zh = std::string(c.tag) == kZh;
    const std::vector<const char*> modes = zh ? std::vector<const char*>{"sentence", "chapter", "poem", "recite"}
                                              : std::vector<const char*>{"sentence", "chapter", "recite"};
    for (const char* mode : modes) {
      const std::string tag = c.tag;
      const std::vector<const char*> types = c.types;
      both_folders(rows, {std::string(mode) + ": " + c.name, c.tag, false, ref(mode, c.text), take_of(c.said),
                          [tag, types](const Take& t) { expect_skip_mapped(t, tag, types); }});
    }
  }
  return rows;
}

// One test per row, named after it.
struct Table {
  const char* language;
  std::vector<Row> (*rows)();
};
const Table kTables[] = {{"English", english_rows},
                         {"Mandarin", mandarin_rows},
                         {"MandarinReadings", mandarin_reading_rows},
                         {"SkippedSentence", skipped_sentence_rows},
                         {"ContinuousReading", continuous_reading_rows}};

class CodedTakes : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(CodedTakes, HeardAndScored) {
  const Row row = kTables[GetParam().first].rows()[GetParam().second];
  const Take t = run_take(row.tag, row.two_output, row.params, row.take, false, row.format, row.packet_samples);
  ASSERT_EQ(t.rc, row.rc) << t.result.dump().substr(0, 600);
  EXPECT_EQ(t.refused, row.refused);
  if (std::getenv("CODED_DUMP")) std::printf("%s\n", t.result.dump(1).c_str());
  row.check(t);
}

std::vector<std::pair<size_t, size_t>> all_rows() {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t t = 0; t < std::size(kTables); ++t) {
    for (size_t r = 0; r < kTables[t].rows().size(); ++r) out.emplace_back(t, r);
  }
  return out;
}

std::string row_name(const ::testing::TestParamInfo<std::pair<size_t, size_t>>& info) {
  std::string name = std::string(kTables[info.param.first].language) + "_";
  const std::string row = kTables[info.param.first].rows()[info.param.second].name;
  for (char c : row) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, CodedTakes, ::testing::ValuesIn(all_rows()), row_name);

// The folder's other file formats (8-bit weights, ARPA n-gram models) hear
// the same: the 8-bit codes of the hand-set weights are exact.
TEST(CodedFolders, EveryFileFormatHearsTheSame) {
  const Take en = run_take(kEn, false, ref("sentence", "hello world"), take_of({en_hello(), en_world()}), false, 1);
  EXPECT_EQ(en.result.value("hypothesis", ""), "hello world");
  expect_read_right(en.result["wordInfo"], en.audio, {"hello", "world"}, en.result.value("waveTime", 0));
  const Take zh = run_take(kZh, true, {{"mode", "freedom"}}, take_of({zh_nihao()}), false, 1);
  EXPECT_EQ(zh.result.value("pinyin", ""), "ni2 hao3");
  EXPECT_EQ(zh.result["sentenceInfo"][0].value("hypothesis", ""), "你好。");
}

// Every phone unit of both languages' unit lists is heard and scored: in
// mode "phoneme" takes sound each unit once and every phone scores 100, a
// Mandarin syllable with its tone (each initial before a1, each toned final
// alone, or after d where the text front end reads a final with a medial
// as a syllable of its own only after an initial). A take holds at most 80
// syllables, as the reference text's length is bounded. The finals vn3 and
// vn4, heard with certainty, used to score 0; English phones that end or
// start a longer phone were typed "repeat".
TEST(CodedUnits, EveryPhoneUnitIsHeardAndScored) {
  struct Part {
    const char* tag;
    std::string text;
    std::vector<std::vector<std::string>> syllables;  // the phones of each
    void add(const std::string& written, std::vector<std::string> phones) {
      text += (text.empty() ? "" : " ") + written;
      syllables.push_back(std::move(phones));
    }
  };
  const pev::testdata::CodePlan en_plan(kEn), zh_plan(kZh);
  const auto speech = [](const std::string& u) { return u.front() != '<' && u != ">"; };  // no blank or marker
  Part english{kEn, "", {{}}};
  for (const std::string& u : en_plan.phone_units()) {
    if (!speech(u)) continue;
    english.text += (english.text.empty() ? "" : " ") + u;
    english.syllables[0].push_back(u);
  }
  std::vector<Part> parts = {english, {kZh, "", {}}};
  for (const std::string& u : zh_plan.phone_units()) {
    if (!speech(u)) continue;
    if (parts.back().syllables.size() == 80) parts.push_back({kZh, "", {}});
    if (pev::is_zh_consonant(u)) {
      parts.back().add(u + "a1", {u, "a1"});
    } else if (pev::in_list(pev::zh_medial_finals, u.substr(0, u.size() - 1))) {
      parts.back().add("d" + u, {"d", u});
    } else {
      parts.back().add(u, {u});
    }
  }
  for (const Part& p : parts) {
    // Units of the shortest length, ten syllables to a word, short pauses,
    // the whole take in one packet: the audio is what the test costs.
    CodedTake take;
    take.pause_frames = 10;
    for (size_t i = 0; i < p.syllables.size(); ++i) {
      if (i % 10 == 0) take.words.emplace_back();
      for (const std::string& u : p.syllables[i]) {
        take.words.back().phones.push_back({u, pev::testdata::kCodedMinUnitFrames});
      }
    }
    const Take t = run_take(p.tag, false, ref("phoneme", p.text.c_str()), take, false, 0, 0);
    EXPECT_EQ(t.result.value("accuracy", -1.0), 100.0) << p.text;
    if (std::string(p.tag) == kEn) {
      const json& phones = t.result["phonemes"];
      ASSERT_EQ(phones.size(), p.syllables[0].size()) << phones.dump().substr(0, 600);
      for (const json& e : phones) {
        EXPECT_EQ(e.value("hypothesis", ""), e.value("phoneme", "-")) << e.dump();
        EXPECT_EQ(e.value("score", -1.0), 100.0) << e.dump();
        // g, n, r, s, t and z were typed "repeat" beside ng, tr, ts, dr and dz.
        EXPECT_EQ(e.value("type", ""), "normal") << e.dump();
      }
      continue;
    }
    const json& syllables = t.result["syllables"];
    ASSERT_EQ(syllables.size(), p.syllables.size()) << p.text;
    for (size_t i = 0; i < syllables.size(); ++i) {
      std::string said;
      for (const std::string& u : p.syllables[i]) said += u + " ";
      const json& phones = syllables[i]["phonemes"];
      ASSERT_EQ(phones.size(), p.syllables[i].size()) << said << " " << phones.dump();
      for (const json& e : phones) EXPECT_EQ(e.value("score", -1.0), 100.0) << said << " " << e.dump();
      EXPECT_EQ(syllables[i].value("toneScore", -1.0), 100.0) << said;
    }
  }
}

// Clear coded speech gets no warning tip. 90007 is the
// no-speech tip, which the silence rows assert.
TEST(CodedTips, ClearSpeechIsNotTippedSilent) {
  struct Case {
    const char* tag;
    json params;
    CodedTake take;
  } cases[] = {{kEn, ref("sentence", "hello world"), take_of({en_hello(), en_world()})},
               {kZh, ref("sentence", "你好"), take_of({zh_nihao()})}};
  for (const Case& c : cases) {
    const Take t = run_take(c.tag, false, c.params, c.take);
    const json& info = t.result["audioInfo"];
    // The coded folders leave the audio-quality measures off, so the tip is
    // the plain "00000" and nothing else may change it.
    EXPECT_EQ(info.value("tipId", ""), "00000") << c.tag;
  }
}

// English "poem" without "answer": the request misses its mode's key, which
// is checked first (-11002); with the key the mode is refused (-32768).
TEST(CodedOneBranch, EnglishPoemWithoutItsKey) {
  const std::string id = open_session(kEn, folder(kEn, true));
  const Reply r = call(pev_reset_session, reset_request(kEn, id, id + "-take", {{"mode", "poem"}}), kBig);
  EXPECT_EQ(r.rc, pev::kErrBadInput) << r.text;
  const std::string now = r.body.value("uuid", id);
  const Reply keyed = call(pev_reset_session,
                           reset_request(kEn, now, now + "-2", {{"mode", "poem"}, {"answer", answers({"hi"})}}), kBig);
  EXPECT_EQ(keyed.rc, pev::kErrNotSupported) << keyed.text;
}

// A real-time take: the partial results grow with the audio (the words heard
// never shrink) and never list more words than the reference holds; the
// last one has heard every word.
void expect_partials_grow(bool two_output) {
  CodedTake take = take_of({en_hello(), en_the(), en_world()});
  take.tail_frames = 100;
  const Take t = run_take(kEn, two_output, ref("sentence", "hello the world"), take, true);
  ASSERT_FALSE(t.partials.empty());
  size_t heard = 0;
  for (const json& p : t.partials) {
    const json& words = p["wordInfo"];
    EXPECT_LE(words.size(), 3u) << p.dump().substr(0, 600);
    size_t now = 0;
    for (const json& w : words) now += w.value("type", "") == "normal" ? 1 : 0;
    EXPECT_GE(now, heard) << p.dump().substr(0, 600);
    heard = now;
  }
  EXPECT_EQ(heard, 3u);
  EXPECT_EQ(t.partials.back().value("hypothesis", ""), "hello the world");
}

TEST(CodedPartials, GrowWithTheAudio) { expect_partials_grow(false); }

TEST(CodedPartials, GrowWithTheAudioWithTheWordBranchOn) { expect_partials_grow(true); }

// Answer modes and free speech score the words the word branch heard; on a
// folder without it ("two-output" false) their takes could only come back
// empty (overall 0, tip "90007"), so the reset is refused and names the mode.
// The session stays usable: a read-aloud reset that follows succeeds. The
// modes that map a reference onto the phones heard (English recite, Mandarin
// elective) keep scoring on such a folder: see their rows.
TEST(CodedOneBranch, WordBranchModesAreRefused) {
  const json choices = json::array({{{"point", 1}, {"text", "hello"}}});
  const struct {
    const char* tag;
    json params;
    bool two_output = false;
  } cases[] = {
      // English "poem" is a mode name without a scoring flow here: refused
      // on either folder, before the take rather than after it.
      {kEn, {{"mode", "poem"}, {"answer", answers({"hello world"})}}, true},
      {kEn, {{"mode", "qa"}, {"answer", answers({"hello world"})}}},
      {kEn, {{"mode", "choice"}, {"answer", choices}}},
      {kEn, {{"mode", "topic"}, {"answer", answers({"hello"})}, {"point", answers({"hello"})}}},
      {kEn, {{"mode", "retell"}, {"answer", answers({"hello"})}}},
      {kEn,
       {{"mode", "extchoice"},
        {"answer", answers({"hello"})},
        {"keyword", answers({"hello"})},
        {"distractor", answers({"world"})}}},
      {kEn, {{"mode", "elective"}, {"answer", answers({"good morning", "hello world"})}}},
      {kEn, {{"mode", "poem"}, {"answer", answers({"hello world"})}}},
      {kEn, {{"mode", "freedom"}}},
      {kZh, {{"mode", "qa"}, {"answer", answers({"你好"})}}},
      {kZh, {{"mode", "choice"}, {"answer", json::array({{{"point", 1}, {"text", "你好"}}})}}},
      {kZh, {{"mode", "topic"}, {"answer", answers({"你好"})}, {"point", answers({"你好"})}}},
      {kZh, {{"mode", "retell"}, {"answer", answers({"你好"})}}},
      {kZh,
       {{"mode", "extchoice"},
        {"answer", answers({"你好"})},
        {"keyword", answers({"你好"})},
        {"distractor", answers({"我们"})}}},
      {kZh, {{"mode", "freedom"}}},
  };
  for (const auto& c : cases) {
    const std::string mode = c.params.at("mode").get<std::string>();
    const std::string name = std::string(c.tag) + " " + mode;
    const std::string id = open_session(c.tag, folder(c.tag, c.two_output));
    const Reply r = call(pev_reset_session, reset_request(c.tag, id, id + "-take", c.params), kBig);
    EXPECT_EQ(r.rc, pev::kErrNotSupported) << name << ": " << r.text;
    EXPECT_EQ(r.body.value("error_code", 0), pev::kErrNotSupported) << name;
    EXPECT_EQ(r.body.value("message", ""), "Mode not supported.") << name;
    EXPECT_EQ(r.body.value("mode", ""), mode) << name;
    const std::string now = r.body.value("uuid", id);
    const json read = c.tag == kEn ? ref("sentence", "hello world") : ref("sentence", "你好");
    const Reply again = call(pev_reset_session, reset_request(c.tag, now, now + "-read", read), kBig);
    EXPECT_EQ(again.rc, pev::kOk) << name << ": " << again.text;
    EXPECT_EQ(call(pev_release_session, session_request(c.tag, now + "-read")).rc, pev::kOk) << name;
  }
}

}  // namespace
