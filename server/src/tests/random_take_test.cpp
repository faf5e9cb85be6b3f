// Random read-aloud takes (testkit/random_take.h) through the exported
// functions, in every read-aloud mode that takes a text of several
// sentences, in both languages, with the word branch off and on, fed whole
// and in 20 ms packets (in real time where the mode has partial results):
// the coded folder hears exactly what a take says, so its final document
// must show, word by word, the right answer the take was made with (type,
// time, scores), and each real-time partial what the final result would
// show of the audio heard so far.
//
// The seeds: each configuration runs PEV_RANDOM_TAKES takes (default
// kTakesInCi) from the seed PEV_RANDOM_TAKE_SEED; without it, configuration
// k (in the order of configs()) starts at 1 + k x PEV_RANDOM_TAKES, so that
// every configuration runs other takes. A failure prints the seed, the
// text, the plan, the words said and the difference, and the command line
// that runs that take alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/api_fixture.h"
#include "testkit/random_take.h"
#include "tests/engine_sessions.h"

namespace {

using namespace pevtest;
using pev::testdata::Answer;
using pev::testdata::ExpectedWord;
using pev::testdata::RandomTake;
using pev::testdata::SaidSpan;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 23;
constexpr int kPacketReply = 1 << 20;
constexpr size_t kPacketSamples = 320;  // 20 ms
constexpr size_t kSamplesPerMs = 16;
// Seeds a configuration runs unless PEV_RANDOM_TAKES says otherwise.
constexpr uint64_t kTakesInCi = 1;
using pev::testdata::kSpikeEarlyMs;
using pev::testdata::kSpikeLateMs;
// A unit heard as said gets a posterior of 1 at its spike and full marks;
// where two codes abut (no pause between words) the spike keeps a little
// less, and the phone scores a little under 100.
constexpr double kFullMarks = 99.0;
// A word said shows in a partial once the engine has recognised this many
// recognition steps past its end: one hears it, the next may still revise
// the phones at the edge between them, and a sentence begun like one said
// just before is held back until the two are told apart.
constexpr size_t kLagChunks = 3;
// A real-time take ends with this much silence, so that every word is
// recognised, and every segment closed, by a data call.
constexpr size_t kRealtimeTailSamples = 4000 * kSamplesPerMs;

enum class Feed { kWhole, kPackets, kRealtime };

struct Config {
  const char* tag;
  const char* mode;
  bool two_output;
  Feed feed;
};

void PrintTo(const Config& c, std::ostream* out);

std::string config_name(const Config& c) {
  std::string name =
      std::string(c.tag == std::string(kEn) ? "en_" : "zh_") + c.mode + (c.two_output ? "_two_output" : "_one_output");
  return name + (c.feed == Feed::kWhole ? "_whole" : c.feed == Feed::kPackets ? "_packets" : "_realtime");
}

void PrintTo(const Config& c, std::ostream* out) { *out << config_name(c); }

// Every read-aloud mode that takes a text of several sentences, fed whole
// and in 20 ms packets: in real time where the mode has partial results
// (the take's final document is checked as well), else without.
std::vector<Config> configs() {
  std::vector<Config> out;
  const std::pair<const char*, const char*> modes[] = {{kEn, "sentence"}, {kEn, "chapter"}, {kEn, "recite"},
                                                       {kZh, "sentence"}, {kZh, "chapter"}, {kZh, "recite"},
                                                       {kZh, "poem"}};
  for (const auto& m : modes) {
    for (bool two : {false, true}) {
      out.push_back({m.first, m.second, two, Feed::kWhole});
      out.push_back({m.first, m.second, two, std::string(m.second) == "poem" ? Feed::kPackets : Feed::kRealtime});
    }
  }
  return out;
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 10) : fallback;
}

// ---- Sessions ------------------------------------------------------------

// The coded folder of a language and branch set, written once: English
// reads the generator's words with their dictionary readings.
std::string folder(const std::string& tag, bool two_output) {
  static std::map<std::string, std::string> made;
  const std::string name = std::string("random_") + (tag == kEn ? "en" : "zh") + (two_output ? "_two" : "_one");
  std::string& config = made[name];
  if (!config.empty()) return config;
  pev::testdata::ModelFolderSpec spec;
  spec.tag = tag;
  spec.coded = true;
  spec.two_output = two_output;
  if (tag == kEn) {
    spec.word_list = ::testing::TempDir() + "random_take_words.txt";
    std::ofstream(spec.word_list) << pev::testdata::random_take_word_list();
  }
  return config = model_folder(name, spec);
}

std::string open_session(const std::string& tag, bool two_output) {
  static std::map<std::string, std::string> loaded;  // language -> option file
  static int sessions = 0;
  const std::string config = folder(tag, two_output);
  if (loaded[tag] != config) {
    if (!loaded[tag].empty()) {
      EXPECT_EQ(call(pev_release_model, load_request(tag, loaded[tag])).rc, 0);
    }
    const Reply r = call(pev_init_model, load_request(tag, config));
    EXPECT_EQ(r.rc, 0) << r.text;
    loaded[tag] = config;
  }
  const std::string id = "random-" + std::to_string(++sessions);
  EXPECT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
  return id;
}

// A real-time packet's partial, and the audio the engine had recognised
// when the packet came (what its partial can show).
struct Partial {
  json result;
  size_t recognised_ms = 0;
};

struct Outcome {
  json result;                    // the final result's "result"
  int rc = 0;                     // of pev_get_result
  std::vector<Partial> partials;  // per packet of a real-time take
  size_t chunk_ms = 0;            // audio per recognition step
};

Outcome run(const Config& c, const RandomTake& t) {
  Outcome out;
  const std::string id = open_session(c.tag, c.two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(c.tag, id, take_id, {{"mode", c.mode}, {"refText", t.text}});
  if (c.feed == Feed::kRealtime) reset["realtime"] = true;
  const Reply r = call(pev_reset_session, reset, kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  std::vector<int16_t> s = t.audio.samples;
  if (c.feed == Feed::kRealtime) s.resize(s.size() + kRealtimeTailSamples, 0);
  const size_t step = c.feed == Feed::kWhole ? s.size() : kPacketSamples;
  std::shared_ptr<pev::Session> session = session_named(take_id);
  EXPECT_NE(session, nullptr);
  if (session == nullptr) return out;
  out.chunk_ms = static_cast<size_t>(session->chunk_length()) / kSamplesPerMs;
  for (size_t at = 0; at < s.size(); at += step) {
    const size_t recognised_ms = session->recognised_samples() / kSamplesPerMs;
    std::vector<char> packet(step * 2, 0);
    std::memcpy(packet.data(), s.data() + at, std::min(step, s.size() - at) * 2);
    const json request = {{"lang", c.tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + step >= s.size()},
                          {"wav_data_size", packet.size()}};
    const Reply d = set_data(request, packet, kPacketReply);
    EXPECT_EQ(d.rc, 0) << d.text.substr(0, 300);
    if (c.feed != Feed::kRealtime) continue;
    wait_for_worker_passes();  // as a microphone's next packet would find it
    out.partials.push_back({d.body.value("result", json()), recognised_ms});
    if (std::getenv("PEV_RANDOM_TAKE_DUMP") != nullptr)
      std::printf("%zu ms (%zu recognised): %s\n", (at + step) / kSamplesPerMs, recognised_ms,
                  out.partials.back().result.dump().c_str());
  }
  session.reset();  // a release waits for every holder
  const Reply res = call(pev_get_result, session_request(c.tag, take_id), kBig);
  out.rc = res.rc;
  out.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(c.tag, take_id)).rc, 0);
  return out;
}

// ---- Reading a document --------------------------------------------------

// The words (characters) of a read-aloud document, those of every sentence
// in order.
json document_words(const json& result, const std::string& tag) {
  const char* key = tag == kZh ? "characters" : "wordInfo";
  if (result.contains(key)) return result[key];
  json out = json::array();
  for (const json& s : result.value("sentenceInfo", json::array())) {
    for (const json& w : s.value(key, json::array())) out.push_back(w);
  }
  return out;
}

// A reference word as the generator writes it: lower case, without marks.
std::string bare(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80 || std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// ---- The right answer ----------------------------------------------------

// What a mode's document shows of a read word. English marks the words of
// a sentence said twice "repeat" in its read-aloud modes.
std::string expected_type(const Config& c, const ExpectedWord& e) {
  if (!e.read) return "delete";
  if (e.twice && std::string(c.tag) == kEn) return "repeat";
  return "normal";
}

std::string span_text(const SaidSpan& s) {
  return std::to_string(s.start) + "-" + std::to_string(s.end) + (s.slipped ? " (tone slip)" : "");
}

// The saying of `e` whose audio the document word's times cover, or null.
const SaidSpan* saying_of(const json& w, const ExpectedWord& e) {
  const int start = w.value("startTime", -1), end = w.value("endTime", -1);
  for (const SaidSpan& s : e.spans) {
    if (end < s.last_phone - kSpikeEarlyMs || end > s.last_phone + kSpikeLateMs) continue;
    if (start > s.start + kSpikeLateMs || start < s.before - kSpikeEarlyMs || start >= end) continue;
    return &s;
  }
  return nullptr;
}

// The scores of a word read right (full marks), or with a tone slip (its
// tone below 100).
void check_scores(const json& w, const SaidSpan& s, const std::string& tag, std::vector<std::string>& out) {
  const std::string name = w.value("refText", "?");
  const double score = w.value(w.contains("accuracy") ? "accuracy" : "overall", -1.0);
  if (tag == kZh) {
    const double tone = w.value("toneScore", -1.0);
    if (s.slipped ? tone >= 100.0 : tone < kFullMarks) {
      out.push_back(name + ": tone score " + std::to_string(tone) + (s.slipped ? " after a tone slip" : ""));
    }
    if (!s.slipped && score < kFullMarks) out.push_back(name + ": score " + std::to_string(score));
    return;
  }
  if (score < kFullMarks) out.push_back(name + ": accuracy " + std::to_string(score));
  for (const json& syl : w.value("syllables", json::array())) {
    for (const json& p : syl.value("phonemes", json::array())) {
      if (p.value("score", -1.0) < kFullMarks || p.value("hypothesis", "") != p.value("phoneme", "-")) {
        out.push_back(name + ": phone " + p.dump());
      }
    }
  }
}

// One document word against its right answer; appends what differs.
void check_word(const Config& c, const json& w, const ExpectedWord& e, int& last_end, std::vector<std::string>& out) {
  const std::string name = e.text + " (sentence " + std::to_string(e.sentence + 1) + ")";
  const std::string type = w.value("type", "?"), want = expected_type(c, e);
  const int start = w.value("startTime", -1), end = w.value("endTime", -1);
  if (type != want) out.push_back(name + ": " + type + ", right: " + want);
  if (start < last_end) out.push_back(name + ": starts at " + std::to_string(start) + " before the word before ends");
  last_end = std::max(last_end, end);
  if (!e.read) {
    if (start != end) out.push_back(name + ": deleted over " + std::to_string(start) + "-" + std::to_string(end));
    return;
  }
  const SaidSpan* s = saying_of(w, e);
  if (s == nullptr) {
    std::string said;
    for (const SaidSpan& x : e.spans) said += " " + span_text(x);
    out.push_back(name + ": at " + std::to_string(start) + "-" + std::to_string(end) + ", said at" + said);
    return;
  }
  if (type == want) check_scores(w, *s, c.tag, out);
}

// What the document's words differ in from one answer (nothing: right).
std::vector<std::string> differences(const Config& c, const json& words, const Answer& a) {
  std::vector<std::string> out;
  if (words.size() != a.size()) {
    out.push_back("the document lists " + std::to_string(words.size()) + " words, the text holds " +
                  std::to_string(a.size()));
    return out;
  }
  int last_end = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (bare(words[i].value("refText", "")) != a[i].text) {
      out.push_back("word " + std::to_string(i) + " is " + words[i].value("refText", "?") + ", not " + a[i].text);
      return out;
    }
    check_word(c, words[i], a[i], last_end, out);
  }
  return out;
}

// The readings of each sentence a document's words may stand for: a
// sentence all "delete" skipped, all "repeat" said again, all "normal" read
// (in Mandarin, which marks no repeat, also said again), its first words
// "normal" and the rest "delete" cut there.
pev::testdata::SentenceFits shown_readings(const Config& c, const json& words, const RandomTake& t) {
  using pev::testdata::PlannedSentence;
  using pev::testdata::SentenceRead;
  std::vector<std::vector<std::string>> types(t.sentences.size());
  size_t w = 0;
  for (size_t i = 0; i < t.sentences.size(); ++i) {
    for (size_t k = 0; k < t.sentences[i].size() && w < words.size(); ++k, ++w) {
      types[i].push_back(words[w].value("type", "?"));
    }
  }
  const bool marks_repeats = std::string(c.tag) == kEn;
  return [types, marks_repeats](size_t i, const PlannedSentence& how) {
    const std::vector<std::string>& ts = types.at(i);
    const auto all = [&ts](const char* type) {
      return std::all_of(ts.begin(), ts.end(), [type](const std::string& x) { return x == type; });
    };
    switch (how.how) {
      case SentenceRead::kRead:
        return all("normal");
      case SentenceRead::kSkip:
        return all("delete");
      case SentenceRead::kTwice:
      case SentenceRead::kThrice:
      case SentenceRead::kFourTimes:
        return marks_repeats ? all("repeat") : all("normal");
      case SentenceRead::kBegunAgain:
        for (size_t k = 0; k < ts.size(); ++k) {
          if (ts[k] != (marks_repeats && k < how.said ? "repeat" : "normal")) return false;
        }
        return true;
      case SentenceRead::kCut: {
        const auto cut = std::find(ts.begin(), ts.end(), std::string("delete"));
        return static_cast<size_t>(cut - ts.begin()) == how.said &&
               std::all_of(ts.begin(), cut, [](const std::string& x) { return x == "normal"; }) &&
               std::all_of(cut, ts.end(), [](const std::string& x) { return x == "delete"; });
      }
    }
    return false;
  };
}

// The differences from the closest answer (nothing when one answer holds),
// after a line that names that answer's reading of the text. Besides the
// answers the take lists, every right reading of the sentences as the
// document shows them is tried (a text of many sentences alike has more
// right readings than the take lists).
std::vector<std::string> closest(const Config& c, const json& words, const RandomTake& t) {
  std::vector<std::string> best;
  for (size_t i = 0; i < t.answers.size(); ++i) {
    std::vector<std::string> d = differences(c, words, t.answers[i]);
    if (d.empty()) return d;
    d.insert(d.begin(), "against the right reading " + std::to_string(i + 1) + ":");
    if (i == 0 || d.size() < best.size()) best = std::move(d);
  }
  for (const Answer& a : pev::testdata::answers_where(t, shown_readings(c, words, t))) {
    if (differences(c, words, a).empty()) return {};
  }
  return best;
}

std::string words_text(const json& words) {
  std::ostringstream out;
  for (const json& w : words) {
    out << " " << w.value("refText", "?") << ":" << w.value("type", "?");
    if (w.contains("startTime")) out << "@" << w.value("startTime", -1) << "-" << w.value("endTime", -1);
  }
  return out.str();
}

std::string replay(const Config& c, uint64_t seed) {
  return "PEV_RANDOM_TAKE_SEED=" + std::to_string(seed) + " PEV_RANDOM_TAKES=1 pev_random_take_test --gtest_filter='*" +
         config_name(c) + "'";
}

// ---- Partial results -----------------------------------------------------

// A partial lists what the final result of the audio heard so far would
// list (its words carry no times): the words read of a right answer of the
// take cut after the words said by then, each with its type (a sentence
// said twice may show "normal" until the final pass marks it; the word
// being said may show "replace" while only part of it is heard), and no
// other word read. Which words are said by then: see SoFar.
std::vector<std::string> partial_differences(const Config& c, const json& words, const Answer& a,
                                             const SaidSpan* last) {
  std::map<size_t, std::string> shown;  // reference word -> type
  for (const json& w : words) {
    const size_t i = w.value("index", a.size());
    if (i >= a.size() || bare(w.value("refText", "")) != a[i].text) return {"lists " + w.dump()};
    shown[i] = w.value("type", "?");
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < a.size(); ++i) {
    const ExpectedWord& e = a[i];
    const std::string name = e.text + " (word " + std::to_string(i) + ")";
    const std::string type = shown.count(i) != 0 ? shown[i] : "delete", want = expected_type(c, e);
    const bool being_said = last != nullptr && e.read && e.spans.back().start == last->start;
    if (type == want || (e.twice && type == "normal") || (being_said && type == "replace")) continue;
    out.push_back(name + ": " + type + ", right: " + want);
  }
  return out;
}

// How far a partial may lag behind the audio: the words said by the time
// of a packet are those begun by then (`heard_ms`, the audio fed), less
// those that recognition has not finished: a word is finished once the
// engine has recognised its audio and `lag_ms` more (`recognised_ms`, when
// the packet came).
struct SoFar {
  size_t heard_ms = 0;
  size_t recognised_ms = 0;
  size_t lag_ms = 0;
};

// The right answers of the take heard so far, for every count of words
// said that recognition may have reached by then.
struct HeardSoFar {
  size_t fewest = 0, most = 0;               // words said
  std::vector<std::vector<Answer>> answers;  // per count, from `fewest`
};

HeardSoFar heard_so_far(const RandomTake& t, const SoFar& at, std::map<size_t, std::vector<Answer>>& cache) {
  HeardSoFar h;
  for (const pev::testdata::SaidWord& w : t.said) {
    h.fewest += static_cast<size_t>(w.span.end) + at.lag_ms <= at.recognised_ms;
    h.most += static_cast<size_t>(w.span.start) < at.heard_ms;
  }
  h.fewest = std::min(h.fewest, h.most);
  for (size_t k = h.fewest; k <= h.most; ++k) {
    if (cache.count(k) == 0) cache[k] = pev::testdata::prefix_answers(t, k);
    h.answers.push_back(cache[k]);
  }
  return h;
}

// The readings of each sentence a partial's words may stand for, loosely
// (each answer tried is checked word by word after): a word it does not
// list is left out, a sentence said twice may show "normal" until the
// final pass marks it, and the word being said "replace".
pev::testdata::SentenceFits shown_in_partial(const json& words, const RandomTake& t) {
  using pev::testdata::PlannedSentence;
  using pev::testdata::SentenceRead;
  std::vector<size_t> first_word = {0};  // per sentence, and the text's end
  for (const auto& s : t.sentences) first_word.push_back(first_word.back() + s.size());
  const size_t n = first_word.back();
  std::vector<std::string> type(n, "delete");
  for (const json& w : words) {
    const size_t i = w.value("index", n);
    if (i < n) type[i] = w.value("type", "?");
  }
  return [type, first_word](size_t i, const PlannedSentence& how) {
    const auto begin = type.begin() + static_cast<std::ptrdiff_t>(first_word.at(i));
    const auto end = type.begin() + static_cast<std::ptrdiff_t>(first_word.at(i + 1));
    const auto read = [](const std::string& x) { return x == "normal" || x == "repeat" || x == "replace"; };
    const auto left_out = [](const std::string& x) { return x == "delete"; };
    switch (how.how) {
      case SentenceRead::kSkip:
        return std::all_of(begin, end, left_out);
      case SentenceRead::kCut:
        return std::all_of(begin, begin + static_cast<std::ptrdiff_t>(how.said), read) &&
               std::all_of(begin + static_cast<std::ptrdiff_t>(how.said), end, left_out);
      default:
        return std::all_of(begin, end, read);
    }
  };
}

// The differences of one partial from the closest answer of the audio
// heard by then; nothing when one answer holds. Besides the answers the
// take lists, every right reading of the sentences as the partial shows
// them is tried (a text of many sentences alike has more right readings
// than are listed).
std::vector<std::string> partial_fault_at(const Config& c, const json& words, const RandomTake& t, const SoFar& at,
                                          std::map<size_t, std::vector<Answer>>& cache) {
  const HeardSoFar h = heard_so_far(t, at, cache);
  std::vector<std::string> best;
  bool first = true;
  for (size_t k = h.fewest; k <= h.most; ++k) {
    const SaidSpan* last = k > 0 ? &t.said[k - 1].span : nullptr;
    for (const Answer& a : h.answers[k - h.fewest]) {
      std::vector<std::string> d = partial_differences(c, words, a, last);
      if (d.empty()) return d;
      d.insert(d.begin(), "against a right answer of the first " + std::to_string(k) + " words said:");
      if (first || d.size() < best.size()) best = std::move(d);
      first = false;
    }
  }
  const pev::testdata::SentenceFits fits = shown_in_partial(words, t);
  for (size_t k = h.fewest; k <= h.most; ++k) {
    const SaidSpan* last = k > 0 ? &t.said[k - 1].span : nullptr;
    for (const Answer& a : pev::testdata::prefix_answers(t, k, fits)) {
      if (partial_differences(c, words, a, last).empty()) return {};
    }
  }
  return best;
}

// The first partial that no answer explains, described; empty when none.
std::string partial_fault(const Config& c, const Outcome& r, const RandomTake& t) {
  std::map<size_t, std::vector<Answer>> cache;  // words said -> right answers
  for (size_t i = 0; i < r.partials.size(); ++i) {
    const json& p = r.partials[i].result;
    if (p.is_null()) continue;
    const json words = p.value("wordInfo", json::array());
    const SoFar at{(i + 1) * kPacketSamples / kSamplesPerMs, r.partials[i].recognised_ms, kLagChunks * r.chunk_ms};
    const std::vector<std::string> d = partial_fault_at(c, words, t, at, cache);
    if (d.empty()) continue;
    std::string text = "partial at " + std::to_string(at.heard_ms) + " ms (" + std::to_string(at.recognised_ms) +
                       " recognised):" + words_text(words);
    for (const std::string& x : d) text += "\n  " + x;
    return text;
  }
  return std::string();
}

// ---- The generator -------------------------------------------------------

using pev::testdata::PlannedSentence;
using pev::testdata::SaidWord;
using pev::testdata::SentenceRead;

constexpr uint64_t kGeneratorSeeds = 40;

// A Mandarin take of the given text saying (sentence, word) one after
// another, a word a second, each with a pause before it.
RandomTake take_saying(const std::vector<std::vector<std::string>>& text,
                       const std::vector<std::pair<size_t, size_t>>& said) {
  RandomTake t;
  t.tag = kZh;
  t.sentences = text;
  for (size_t k = 0; k < said.size(); ++k) {
    SaidWord w;
    w.sentence = said[k].first;
    w.word = said[k].second;
    const int at = 1000 * static_cast<int>(k);
    w.span = {at + 100, at + 400, at + 600, k == 0 ? 0 : at - 400, false};
    t.said.push_back(w);
  }
  return t;
}

bool same_plan(const std::vector<PlannedSentence>& a, const std::vector<PlannedSentence>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].how != b[i].how || a[i].said != b[i].said || a[i].extra != b[i].extra || a[i].after != b[i].after)
      return false;
  }
  return true;
}

// One answer against the take: an entry per word of the text, read words
// over sayings of their own text in the text's order, every saying used at
// most once, and the words said of no sentence counted by the reading.
void expect_answer_follows_take(const RandomTake& t, const Answer& a, const std::vector<PlannedSentence>& reading) {
  size_t words = 0, extra = 0, used = 0;
  for (const auto& s : t.sentences) words += s.size();
  for (const PlannedSentence& p : reading) extra += p.extra + p.after;
  ASSERT_EQ(a.size(), words);
  int last = -1;
  for (const ExpectedWord& e : a) {
    if (e.twice) {
      ASSERT_TRUE(e.read && (e.spans.size() == 2u || e.spans.size() == 3u)) << e.text;
    } else {
      ASSERT_EQ(e.spans.size(), e.read ? 1u : 0u) << e.text;
    }
    for (const SaidSpan& s : e.spans) {
      const auto said = std::find_if(t.said.begin(), t.said.end(), [&](const SaidWord& w) {
        return w.span.start == s.start && t.sentences[w.sentence][w.word] == e.text;
      });
      EXPECT_NE(said, t.said.end()) << e.text << " over audio not said for it";
      EXPECT_LT(s.start, s.end);
      ++used;
    }
    if (!e.read || e.twice) continue;  // the two sayings of a sentence said twice interleave with its words
    EXPECT_GT(e.spans.front().start, last) << e.text;
    last = e.spans.front().start;
  }
  EXPECT_EQ(used + extra, t.said.size());
}

// The takes the generator draws: every right answer follows the take, the
// plan drawn is one of the right readings, a reading of a word names one
// word only, and over the seeds every shape occurs.
TEST(RandomTakeGenerator, AnswersFollowTheTakes) {
  for (const char* tag : {kEn, kZh}) {
    std::map<std::string, std::string> word_of;  // phones said right -> word
    std::map<std::string, int> shapes;
    for (uint64_t seed = 1; seed <= kGeneratorSeeds; ++seed) {
      const RandomTake t = pev::testdata::random_take(tag, seed);
      ASSERT_TRUE(t.audio.error.empty()) << t.audio.error << "\n" << t.describe();
      ASSERT_FALSE(t.answers.empty()) << t.describe();
      ASSERT_EQ(t.readings.size(), t.answers.size());
      EXPECT_TRUE(std::any_of(t.readings.begin(), t.readings.end(), [&](const std::vector<PlannedSentence>& r) {
        return same_plan(r, t.plan);
      })) << t.describe();
      for (size_t i = 0; i < t.answers.size(); ++i) expect_answer_follows_take(t, t.answers[i], t.readings[i]);
      for (const PlannedSentence& p : t.plan) ++shapes["plan " + std::to_string(static_cast<int>(p.how))];
      for (const SaidWord& w : t.said) {
        std::string phones;
        for (const std::string& p : w.phones) phones += p + " ";
        if (w.span.slipped) ++shapes["tone slip"];
        if (w.reading > 0) ++shapes["another reading"];
        if (w.span.slipped) continue;
        const std::string& text = t.sentences[w.sentence][w.word];
        EXPECT_EQ(word_of.emplace(phones, text).first->second, text) << phones << "names two words";
      }
      if (t.audio.samples.size() >= 20 * 16000) ++shapes["20 s"];
      if (t.answers.size() > 1) ++shapes["several right readings"];
    }
    for (const char* shape :
         {"plan 0", "plan 1", "plan 2", "plan 3", "another reading", "20 s", "several right readings"}) {
      EXPECT_GT(shapes[shape], 0) << tag << ": " << shape;
    }
    if (std::string(tag) == kZh) {
      EXPECT_GT(shapes["tone slip"], 0);
    }
  }
}

// "Go home." twelve times, said six times: any six of the sentences read
// is a right reading (hundreds, more than a take lists). A document that
// reads the last six is right though the take does not list that reading;
// the same document with a word over audio not said for it is not.
TEST(RandomTakeGenerator, EveryRightReadingOfTheShownShapeCounts) {
  RandomTake t;
  t.tag = kEn;
  t.sentences.assign(12, {"go", "home"});
  for (size_t k = 0; k < 12; ++k) {
    SaidWord w;
    w.sentence = 6 + k / 2;
    w.word = k % 2;
    const int at = 1000 * static_cast<int>(k);
    w.span = {at + 100, at + 400, at + 600, k == 0 ? 0 : at - 600, false};
    t.said.push_back(w);
  }
  t.answers = pev::testdata::prefix_answers(t, t.said.size());
  ASSERT_FALSE(t.answers.empty());
  json words = json::array();
  int end = 0;
  for (size_t i = 0; i < 12; ++i) {
    for (size_t k = 0; k < 2; ++k) {
      json w = {{"refText", t.sentences[i][k]}, {"type", i < 6 ? "delete" : "normal"}, {"accuracy", 100.0}};
      int start = end;
      if (i >= 6) {
        const SaidSpan& s = t.said[2 * (i - 6) + k].span;
        start = std::max(end, s.before);
        end = s.last_phone;
      }
      w["startTime"] = start;
      w["endTime"] = end;
      words.push_back(w);
    }
  }
  const Config c{kEn, "chapter", false, Feed::kWhole};
  for (const Answer& a : t.answers) EXPECT_FALSE(differences(c, words, a).empty()) << "the reading is listed";
  EXPECT_TRUE(closest(c, words, t).empty()) << words.dump();
  words[20]["endTime"] = t.said[4].span.last_phone;  // a word of sentence 11 over the audio of sentence 9
  EXPECT_FALSE(closest(c, words, t).empty());
}

// A take under way: the audio so far reads on in the text's order, the
// sentence the last word said begins is under way, and the text after it
// is not reached yet. Counting the text not reached as sentences skipped
// would make a reading that leaves out sentences to put what was said on a
// later one that begins alike cheaper than the one that reads on.
TEST(RandomTakeGenerator, PrefixReadsTheSentenceUnderWay) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> text;
    std::vector<std::pair<size_t, size_t>> said;  // sentence, word
    std::pair<size_t, size_t> read;               // a word some answer reads
  };
  const std::vector<Case> cases = {
      {"the next sentence begun after one said twice",
       {{"a", "b"}, {"a", "b"}, {"c", "d"}, {"a", "b"}, {"e"}, {"f"}, {"g"}},
       {{0, 0}, {0, 1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}},
       {2, 0}},
      {"a sentence said twice, the next read, the one after begun",
       {{"m"}, {"m"}, {"w", "q"}, {"w", "z"}, {"p"}, {"m"}, {"w", "q"}, {"p"}, {"p"}, {"w", "q"}},
       {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 0}},
       {3, 0}},
  };
  for (const Case& c : cases) {
    const RandomTake t = take_saying(c.text, c.said);
    const std::vector<Answer> answers = pev::testdata::prefix_answers(t, t.said.size());
    ASSERT_FALSE(answers.empty()) << c.what;
    const auto first =
        std::accumulate(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(c.read.first), size_t{0},
                        [](size_t n, const std::vector<std::string>& s) { return n + s.size(); });
    const size_t word = first + c.read.second;
    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [&](const Answer& a) { return a.at(word).read; }))
        << c.what;
  }
}

// Words said after the last sentence belong to no sentence, one departure
// each, as words said between sentences do: the reading that takes them so
// is right where it departs least. Without them a take that ends with a
// sentence's first word said again read as sentences said twice and cut.
TEST(RandomTakeGenerator, WordsAfterTheLastSentenceBelongToNoSentence) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> text;
    std::vector<std::pair<size_t, size_t>> said;  // sentence, word
    size_t twice;                                 // a sentence some answer reads twice (none: past the text)
    size_t departures;                            // of every answer: sentences not read once, and words after
  };
  const std::vector<Case> cases = {
      {"both sentences read, the first word said again",
       {{"a", "b"}, {"a", "b"}},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 0}},
       SIZE_MAX,
       1},
      {"the last sentence said twice, its first word said again",
       {{"w", "m", "z"},
        {"w", "m", "z"},
        {"w", "m", "z"},
        {"w", "m", "z"},
        {"w", "m", "q", "b", "j"},
        {"w", "q", "s", "x"},
        {"w", "m", "z"}},
       {{0, 0},
        {0, 1},
        {0, 2},
        {1, 0},
        {1, 1},
        {1, 2},
        {2, 0},
        {2, 1},
        {2, 2},
        {3, 0},
        {3, 1},
        {3, 2},
        {6, 0},
        {6, 1},
        {6, 2},
        {6, 0},
        {6, 1},
        {6, 2},
        {6, 0}},
       6,
       4},
  };
  for (const Case& c : cases) {
    const RandomTake t = take_saying(c.text, c.said);
    const std::vector<Answer> answers =
        pev::testdata::answers_where(t, [](size_t, const PlannedSentence&) { return true; });
    ASSERT_FALSE(answers.empty()) << c.what;
    for (const Answer& a : answers) {
      size_t departures = 0, sentence = SIZE_MAX, said = 0;
      bool read_once = true;
      for (const ExpectedWord& e : a) {
        if (e.sentence != sentence) {
          if (sentence != SIZE_MAX && !read_once) ++departures;
          sentence = e.sentence;
          read_once = true;
        }
        read_once = read_once && e.read && !e.twice;
        said += e.spans.size();
      }
      departures += (read_once ? 0 : 1) + (c.said.size() - said);
      EXPECT_LE(departures, c.departures) << c.what;
    }
    if (c.twice == SIZE_MAX) continue;
    const auto first = std::accumulate(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(c.twice), size_t{0},
                                       [](size_t n, const std::vector<std::string>& s) { return n + s.size(); });
    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [&](const Answer& a) { return a.at(first).twice; }))
        << c.what;
  }
}

// A sentence read, then begun again and left, is a reading of the text:
// said again, and that saying cut (two departures, as a sentence said
// twice and the next one cut are). Its words said again are said twice,
// the rest read once. Without it the words begun again could only be
// words of no sentence, or a sentence alike said twice and the next one
// cut, where a teacher marks the start of the sentence just read said
// again.
TEST(RandomTakeGenerator, ASentenceBegunAgainAfterItsReadingSaysItsFirstWordsTwice) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> text;
    std::vector<std::pair<size_t, size_t>> said;  // sentence, word
    size_t sentence;                              // the sentence begun again
    size_t again;                                 // its first words said again
  };
  const std::vector<Case> cases = {
      {"begun again before the next sentence",
       {{"a", "b", "c"}, {"d", "e"}},
       {{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {1, 0}, {1, 1}},
       0,
       2},
      {"the last of two sentences alike begun again at the end",
       {{"a", "b", "c"}, {"a", "b", "c"}},
       {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 0}, {1, 1}},
       1,
       2},
  };
  for (const Case& c : cases) {
    const RandomTake t = take_saying(c.text, c.said);
    const std::vector<Answer> answers =
        pev::testdata::answers_where(t, [](size_t, const PlannedSentence&) { return true; });
    ASSERT_FALSE(answers.empty()) << c.what;
    const auto first =
        std::accumulate(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(c.sentence), size_t{0},
                        [](size_t n, const std::vector<std::string>& s) { return n + s.size(); });
    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [&](const Answer& a) {
      for (size_t k = 0; k < c.text[c.sentence].size(); ++k) {
        const ExpectedWord& e = a.at(first + k);
        if (!e.read || e.twice != (k < c.again) || e.spans.size() != (k < c.again ? 2u : 1u)) return false;
      }
      return true;
    })) << c.what;
  }
}

// A sentence said four times in a row is a reading of the text: said
// again three times (three departures, as said twice and said three times
// over the sentence alike after it are). Two sentences alike said five
// times over read right as the first read and the second said four times.
TEST(RandomTakeGenerator, ASentenceSaidFourTimesIsAReadingOfTheText) {
  const RandomTake t =
      take_saying({{"a", "b"}, {"a", "b"}, {"c"}},
                  {{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 1}, {2, 0}});
  const std::vector<Answer> answers =
      pev::testdata::answers_where(t, [](size_t, const PlannedSentence&) { return true; });
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](const Answer& a) {
    return a.at(0).read && !a.at(0).twice && a.at(2).twice && a.at(2).spans.size() == 4 && a.at(3).spans.size() == 4;
  }));
}

// ---- The test ------------------------------------------------------------

class RandomTakes : public ::testing::TestWithParam<Config> {};

TEST_P(RandomTakes, DocumentShowsWhatWasRead) {
  const Config c = GetParam();
  const std::vector<Config> all = configs();
  const uint64_t k = static_cast<uint64_t>(
      std::find_if(all.begin(), all.end(), [&](const Config& x) { return config_name(x) == config_name(c); }) -
      all.begin());
  const uint64_t count = env_number("PEV_RANDOM_TAKES", kTakesInCi);
  const uint64_t first = env_number("PEV_RANDOM_TAKE_SEED", 1 + k * count);
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const RandomTake t = pev::testdata::random_take(c.tag, seed);
    ASSERT_TRUE(t.audio.error.empty()) << t.audio.error << "\n" << t.describe();
    ASSERT_FALSE(t.answers.empty()) << t.describe();
    const Outcome r = run(c, t);
    ASSERT_EQ(r.rc, 0) << t.describe();
    const json words = document_words(r.result, c.tag);
    if (std::getenv("PEV_RANDOM_TAKE_DUMP") != nullptr) std::printf("%s\n", r.result.dump(1).c_str());
    const std::vector<std::string> d = closest(c, words, t);
    std::string diff;
    for (const std::string& x : d) diff += "\n  " + x;
    EXPECT_TRUE(d.empty()) << t.describe() << "\ndocument:" << words_text(words) << diff
                           << "\nreplay: " << replay(c, seed);
    const std::string partial = partial_fault(c, r, t);
    EXPECT_TRUE(partial.empty()) << t.describe() << "\n" << partial << "\nreplay: " << replay(c, seed);
  }
}

// A seed's take run in the configuration named `config`; false, with the
// failure reported, where it could not be run.
struct SeedRun {
  Config c{};
  RandomTake t;
  Outcome r;
};
bool run_seed(const char* config, uint64_t seed, SeedRun& out) {
  const std::vector<Config> all = configs();
  const auto c = std::find_if(all.begin(), all.end(), [&](const Config& x) { return config_name(x) == config; });
  if (c == all.end()) {
    ADD_FAILURE() << "no configuration " << config;
    return false;
  }
  out.c = *c;
  out.t = pev::testdata::random_take(c->tag, seed);
  if (!out.t.audio.error.empty()) {
    ADD_FAILURE() << out.t.audio.error << "\n" << out.t.describe();
    return false;
  }
  out.r = run(*c, out.t);
  if (out.r.rc != 0) ADD_FAILURE() << "rc " << out.r.rc << "\n" << out.t.describe();
  return out.r.rc == 0;
}

// Takes once read wrong, run whatever the seeds swept: a sentence the text
// holds twice, said twice after two sentences skipped, the first of which
// shares a word with it (its phones were read inside that skipped sentence,
// begun and cut, when phones heard inside a sentence cost no more than
// between two).
TEST(RandomTakesOnceMisread, DocumentShowsWhatWasRead) {
  const struct {
    const char* config;
    uint64_t seed;
  } cases[] = {
      {"en_recite_one_output_whole", 1054},
      {"en_recite_two_output_whole", 1054},
      {"en_recite_one_output_whole", 1134},
      {"en_recite_two_output_whole", 1134},
  };
  for (const auto& k : cases) {
    SeedRun x;
    if (!run_seed(k.config, k.seed, x)) continue;
    const std::vector<std::string> d = closest(x.c, document_words(x.r.result, x.c.tag), x.t);
    std::string diff;
    for (const std::string& line : d) diff += "\n  " + line;
    EXPECT_TRUE(d.empty()) << x.t.describe() << diff << "\nreplay: " << replay(x.c, k.seed);
  }
}

// A seed run in the configuration named `config`.
struct SeedCase {
  const char* config;
  uint64_t seed;
};

// Takes whose live partials were once read wrong, run whatever the seeds
// swept (a partial lists what the final result of the audio so far lists).
// One test each, so that a sharded run spreads them.
const SeedCase kPartialsOnceMisread[] = {
    // A sentence said twice read as a later sentence of the same words (or
    // the text's two copies of it in a row), the sentences between passed
    // over, as charging them as the sentences not reached made it cheaper.
    {"en_recite_one_output_realtime", 593},
    {"en_recite_one_output_realtime", 663},
    {"en_recite_one_output_realtime", 777},
    {"en_recite_two_output_realtime", 696},
    // The same, the words the word branch heard after it moved to the last
    // sentence by that reading.
    {"en_recite_two_output_realtime", 611},
    // A sentence cut before its last word, the next one's first word and a
    // phone of its second read as that last word, its last phone heard as
    // another.
    {"en_recite_one_output_realtime", 838},
    // A take begun on the last words of a sentence that begin the next one,
    // the word branch hearing the second on its first phone.
    {"en_recite_two_output_realtime", 653},
    // A sentence skipped and the next begun, the word branch hearing its
    // first two words as the first word of the one skipped.
    {"en_recite_two_output_realtime", 951},
    // A sentence cut after "she", the last one said twice ("he can swim"):
    // the first saying's "he" heard inside the cut sentence, or before the
    // text, the sentence between left out.
    {"en_recite_one_output_realtime", 813},
    {"en_recite_two_output_realtime", 813},
    // A sentence said four times before one that begins with the same
    // word: the fourth saying read as that word, then the rest said again.
    {"en_recite_one_output_realtime", 1500},
    // A sentence said twice, the next saying begun: the vowel of its second
    // word read as the next sentence's "I", the phones before it beside
    // the text.
    {"en_recite_one_output_realtime", 1787},
    // The same before a sentence passed over, the third saying heard on to
    // the "k" of "like" after its vowel.
    {"en_recite_one_output_realtime", 2399},
    // Three sayings of a sentence, then a sentence read four sentences on:
    // weighed again, that sentence heard beside the text and the sayings
    // read a sentence earlier.
    {"en_recite_one_output_realtime", 2187},
    // A sentence said twice, the next one read and the one after it
    // begun, its second word cut after its first phone: all after the
    // first saying read as the take begun again and cut by the end, the
    // second saying as the sentence after the next one, the next one left
    // out.
    {"en_recite_one_output_realtime", 1482},
    {"en_recite_one_output_realtime", 2098},
    // A sentence cut after its first word, two skipped and the last read,
    // alike to the sentence before the cut one: traced again to the
    // horizon, the last saying read as that sentence and the word after
    // it said again, inside the cut sentence.
    {"en_recite_one_output_realtime", 1919},
    {"en_recite_two_output_realtime", 1919},
    // A sentence said twice, the next one cut after its first word and
    // the one after it skipped: the reading traced again to the horizon,
    // which read it right, was not taken, the cut sentence and the
    // skipped one counted as two passed over.
    {"en_recite_one_output_realtime", 2053},
    {"en_recite_one_output_realtime", 1230},
    {"en_recite_two_output_realtime", 1230},
    // The same, the word branch hearing the first word of the sentence cut,
    // "the", on its own phones: the path traced again to the horizon, which
    // read that word by it, was not taken (a word newly heard so, where a
    // word heard over more than its phones reads them for nothing).
    {"en_recite_two_output_realtime", 2053},
    // Sentences said twice and read on, the next one begun on a phone:
    // that word, too little of it heard, taken out and the path found
    // again without the horizon, the second sayings read as the sentences
    // after them or as a later copy.
    {"en_recite_one_output_realtime", 1043},
    {"en_recite_two_output_realtime", 1043},
    // Sentences read, three passed over, then the two after them, alike to
    // the two read before, and the next one begun: the two taken as one
    // stretch said again at one departure, the sentence begun as the first
    // one passed over.
    {"en_recite_one_output_realtime", 2163},
    {"en_recite_two_output_realtime", 2163},
    // A sentence said four times, then its first two words and the next
    // sentence's first word: that word held back as part of a stretch said
    // again, cut by the end, alike but for that word's phones.
    {"en_recite_one_output_realtime", 2324},
    {"en_recite_two_output_realtime", 2324},
    // Three sayings of a sentence the text holds seven times, then, two
    // sentences passed over, one alike but for its first word: traced
    // again to the horizon, that word said the next copy loosely (then let
    // go), where the path before read it right.
    {"en_recite_one_output_realtime", 2383},
    {"en_recite_two_output_realtime", 2383},
    // A sentence said a third time, the word branch's last word "the" over
    // the second saying and the third.
    {"en_recite_two_output_realtime", 965},
    // One word heard read as the start of a sentence two sentences or more
    // on (after a sentence said twice, or two cut short).
    {"en_sentence_one_output_realtime", 796},
    {"zh_sentence_one_output_realtime", 938},
    // The first phones of a sentence's first word at the end, read as the
    // first word of the sentence before it in the text (left out), "dh ey"
    // of "they" as "the".
    {"en_sentence_one_output_realtime", 1616},
    {"en_chapter_two_output_realtime", 1453},
    // A sentence read twice, then the first phones of a later sentence
    // (past three left out): the first word of the sentence after the one
    // read, "the", on "dh" and "ax" of "they see a", the phones between
    // beside the text.
    {"en_sentence_one_output_realtime", 2066},
    // A sentence read, then two copies of it four sentences on, then the
    // sentences after those: traced again to the horizon, the sentence
    // read after the copies was heard beside the text and the copies read
    // as nearer ones.
    {"en_sentence_one_output_realtime", 2380},
    // A sentence said three times, then two words of it and the next
    // sentence's first phone: a second saying under way at the end read
    // from inside the last word of the third saying, after its first
    // phone, so that word was left out.
    {"en_sentence_one_output_realtime", 1412},
    // A saying cut short, or one of several sentences alike said in a
    // row, with the first phones of the next saying read as a stretch said
    // again of the saying before it, its last pair otherwise (a phone of
    // the next saying for one of its own): the sentence it reads left out.
    {"en_sentence_one_output_realtime", 1520},
    {"en_sentence_one_output_realtime", 1755},
    // Six sayings of three sentences alike after sentences cut: more right
    // readings tie than the take lists; the partial shows one not listed.
    {"en_sentence_one_output_realtime", 806},
    // Six sayings of a sentence after sentences left out, then a sentence
    // of other words heard whole at the end of the audio: traced again to
    // the horizon, that sentence was heard beside the text but for one
    // phone read as the first word of a next copy of the sentence said.
    {"en_sentence_one_output_realtime", 2265},
    // A Mandarin sentence read after five left out and said twice, both
    // sayings beside the text (the second said again at one departure).
    {"zh_recite_one_output_realtime", 848},
    {"zh_recite_two_output_realtime", 848},
    // Sentences said twice with tones slipped, then later ones read: a
    // sentence said on its own is not moved five sentences on (848); a
    // sentence said four times, read on over three left out, keeps that
    // reading (798).
    {"zh_sentence_two_output_realtime", 848},
    {"zh_chapter_one_output_realtime", 798},
    // A clause cut before its last character, the one after it left out
    // and the next read: that character, the first of the sentence read,
    // went to the clause cut ("他去上 | 学生来了" read "他去上学 | 生来了").
    {"zh_sentence_one_output_realtime", 1959},
    {"zh_chapter_two_output_realtime", 1368},
    // A Mandarin "recite" syllable said loosely as the next character of
    // the sentence begun, where read right it says a character of a
    // sentence after one left out ("他来" shown as "他在"; "学生" cut, the
    // next sentence's "老" shown as the cut sentence's "来").
    {"zh_recite_one_output_realtime", 1245},
    {"zh_recite_two_output_realtime", 1422},
    // Mandarin "recite" syllables of no sentence at the start (a sentence
    // cut short after sentences left out, read as such by the whole take)
    // sent on to a later sentence they mostly say, before the sentence
    // read after them.
    {"zh_recite_one_output_realtime", 1179},
    {"zh_recite_two_output_realtime", 1313},
    {"zh_recite_one_output_realtime", 1744},
    // A Mandarin sentence said two or three times, then the first
    // characters of a later sentence that begins alike, sentences left out
    // before it: read as the sentence begun once more.
    {"zh_recite_one_output_realtime", 1963},
    {"zh_recite_two_output_realtime", 1669},
    // A sentence said twice, a later one cut after two characters, then a
    // later copy of the one said twice and a sentence that begins as the
    // cut one: the copy and the cut read as a stretch said again inside
    // the cut sentence, which the last syllables read on to its end.
    {"zh_recite_one_output_realtime", 2391},
    {"zh_recite_two_output_realtime", 2391},
};

class PartialsOnceMisread : public ::testing::TestWithParam<SeedCase> {};

TEST_P(PartialsOnceMisread, ShowWhatWasRead) {
  const SeedCase k = GetParam();
  SeedRun x;
  if (!run_seed(k.config, k.seed, x)) return;
  ASSERT_FALSE(x.r.partials.empty()) << k.config;
  const std::string partial = partial_fault(x.c, x.r, x.t);
  EXPECT_TRUE(partial.empty()) << x.t.describe() << "\n" << partial << "\nreplay: " << replay(x.c, k.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PartialsOnceMisread, ::testing::ValuesIn(kPartialsOnceMisread),
                         [](const ::testing::TestParamInfo<SeedCase>& info) {
                           return std::string(info.param.config) + "_" + std::to_string(info.param.seed);
                         });

INSTANTIATE_TEST_SUITE_P(Modes, RandomTakes, ::testing::ValuesIn(configs()),
                         [](const ::testing::TestParamInfo<Config>& info) { return config_name(info.param); });

}  // namespace
