// Partial results of real-time coded takes through the exported functions:
// the coded folder's hand-set network hears exactly what a take sounds, so
// every partial can be checked against the words the take holds.
//
// - A packet that brings no new speech leaves the alignment as it was, and
//   its partial result is the one before it: the same take fed with empty
//   packets between its packets gives, after each empty packet, the partial
//   of the packet before it, after each packet the partial of the plain
//   feed, and the same final result.
// - In "freedom" every partial word shows the word heard, also while its
//   segment is still being spoken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/coded_sessions.h"
#include "tests/engine_sessions.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_take;
using pev::testdata::coded_word;
using pev::testdata::CodedAudio;
using pev::testdata::CodedSpan;
using pev::testdata::CodedTake;
using pev::testdata::CodedWord;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;
constexpr int kPacketReply = 1 << 18;

struct Case {
  const char* name;
  const char* tag;
  bool two_output;  // word branch on
  json params;
  CodedTake take;
};

// One real-time take: every 640-byte packet (the last one zero-padded and
// flagged, after two seconds of silence) is followed by `empty` packets without audio. partials[i] holds
// the partial results of packet i and of the empty packets after it.
struct Feed {
  CodedAudio audio;
  std::vector<std::vector<json>> partials;
  json result;
};

Feed feed(const Case& c, int empty, size_t tail_samples = 32000) {
  Feed f;
  f.audio = coded_take(c.tag, c.take);
  EXPECT_TRUE(f.audio.error.empty()) << f.audio.error;
  const std::string id = open_coded_session("coded_partial", c.tag, c.two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(c.tag, id, take_id, c.params);
  reset["realtime"] = true;
  const Reply r = call(pev_reset_session, reset, kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  // Two seconds of silence (unless told) close the take, so that every word
  // is recognised by a data call: the last packet leaves the last chunk to
  // the worker pool, and the final result, not a partial, covers that chunk.
  std::vector<int16_t> s = f.audio.samples;
  s.resize(s.size() + tail_samples, 0);
  for (size_t at = 0; at < s.size(); at += 320) {
    std::vector<char> packet(640, 0);
    std::memcpy(packet.data(), s.data() + at, std::min<size_t>(320, s.size() - at) * 2);
    const bool last = at + 320 >= s.size();
    json request = {{"lang", c.tag},
                    {"uuid", take_id},
                    {"sample_rate", "16000"},
                    {"bool_last_packet", last},
                    {"wav_data_size", 640}};
    std::vector<json> replies;
    const Reply d = set_data(request, packet, kPacketReply);
    wait_for_worker_passes();  // as a microphone's next packet would find it
    EXPECT_EQ(d.rc, 0) << d.text;
    replies.push_back(d.body.value("result", json()));
    for (int e = 0; e < empty && !last; ++e) {
      request["wav_data_size"] = 0;
      const Reply n = set_data(request, {}, kPacketReply);
      wait_for_worker_passes();  // as a microphone's next packet would find it
      EXPECT_EQ(n.rc, 0) << n.text;
      replies.push_back(n.body.value("result", json()));
    }
    f.partials.push_back(std::move(replies));
  }
  const Reply res = call(pev_get_result, session_request(c.tag, take_id), kBig);
  EXPECT_EQ(res.rc, 0) << res.text.substr(0, 600);
  f.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(c.tag, take_id)).rc, 0);
  return f;
}

json ref(const char* mode, const char* text) { return {{"mode", mode}, {"refText", text}}; }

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
CodedWord zh_nihao() { return coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}); }
CodedWord zh_women() { return coded_word({"w", "o3", "m", "en0"}, {"我", "们"}); }

// "cat" spelled letter by letter (see coded_take_test.cpp: k, ey, t).
CodedTake spelled_cat() { return take_of({coded_word({"k"}), coded_word({"ey"}), coded_word({"t"})}); }

const json kFreedom = {{"mode", "freedom"}};

Case english_freedom() {
  return {"English_freedom", kEn, true, kFreedom, take_of({en_hello(), en_world(), en_good(), en_morning()})};
}
// (The test folders' replacement table writes 中国 as 中华 in free speech.)
Case mandarin_freedom() { return {"Mandarin_freedom", kZh, true, kFreedom, take_of({zh_nihao(), zh_women()})}; }

// Modes whose partial documents show what durations change: times (letters
// of a spelling), or scores that mix in fluency. (A Mandarin partial shows
// neither.)
std::vector<Case> cases() {
  return {
      {"English_sentence", kEn, false, ref("sentence", "hello the world"), take_of({en_hello(), en_the(), en_world()})},
      {"English_chapter", kEn, false, ref("chapter", "hello. world."), take_of({en_hello(), en_world()})},
      {"English_recite", kEn, false, ref("recite", "hello world"), take_of({en_hello(), en_world()})},
      {"English_wordspell", kEn, false, ref("wordspell", "cat"), spelled_cat()},
      english_freedom(),
  };
}

// The words a partial lists.
size_t listed(const json& partial) { return partial.value("wordInfo", json::array()).size(); }

class RealtimePartials : public ::testing::TestWithParam<size_t> {};

// While nothing new is heard a partial holds still (words, times, scores):
// empty packets repeat the partial before them, and they change nothing of
// what follows, the final result included. A packet whose call left part of
// its pass to the worker pool answers before that part ran, so the first
// empty packet after it may show more words (what the worker heard of the
// packet's audio); the empty packets after that one hold still.
TEST_P(RealtimePartials, HoldStillWhileNothingNewIsHeard) {
  const Case c = cases()[GetParam()];
  const Feed plain = feed(c, 0);
  const Feed padded = feed(c, 3);
  ASSERT_EQ(plain.partials.size(), padded.partials.size());
  size_t most = 0;
  for (size_t i = 0; i < padded.partials.size(); ++i) {
    const std::vector<json>& p = padded.partials[i];
    EXPECT_EQ(p.front(), plain.partials[i].front()) << "packet " << i;
    if (p.size() > 1 && p[1] != p.front()) {
      EXPECT_GT(listed(p[1]), listed(p.front())) << "first empty packet after packet " << i;
    }
    for (size_t e = 2; e < p.size(); ++e) {
      EXPECT_EQ(p[e], p[e - 1]) << "empty packet " << e << " after packet " << i;
    }
    most = std::max(most, listed(p.front()));
  }
  // The partials heard the take.
  EXPECT_GE(most, c.take.words.size()) << c.name;
  EXPECT_EQ(padded.result, plain.result);
}

INSTANTIATE_TEST_SUITE_P(Modes, RealtimePartials, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return cases()[info.param].name; });

// Lower case without punctuation or blanks: what a word of free speech is,
// whatever the text around it (capitals, a full stop once its segment ends).
std::string bare(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch >= 0x80) out += static_cast<char>(std::tolower(ch));
  }
  // Mandarin full stops and commas.
  for (const char* mark : {"。", "，", "？", "！"}) {
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark)) out.erase(at, std::strlen(mark));
  }
  return out;
}

// Real-time "freedom": every partial lists the words heard so far, in order,
// each showing its word, and the partial's text holds them, from the first
// partial that lists a word on, in both languages.
TEST(RealtimeFreedom, PartialWordsShowTheWordsHeard) {
  struct Expect {
    Case take;
    std::vector<std::string> words;  // as heard, in order
    const char* separator;           // between the words of the partial's text
  } expected[] = {
      {english_freedom(), {"hello", "world", "good", "morning"}, " "},
      {mandarin_freedom(), {"你", "好", "我", "们"}, ""},
  };
  for (const Expect& x : expected) {
    const Case& c = x.take;
    const Feed f = feed(c, 0);
    size_t most = 0;
    for (size_t i = 0; i < f.partials.size(); ++i) {
      const json& p = f.partials[i].front();
      const json words = p.value("wordInfo", json::array());
      ASSERT_LE(words.size(), x.words.size()) << c.name << " packet " << i << ": " << p.dump();
      std::string text;
      for (size_t k = 0; k < words.size(); ++k) {
        EXPECT_EQ(bare(words[k].value("hypothesis", "")), x.words[k]) << c.name << " packet " << i << ": " << p.dump();
        text += (k > 0 ? x.separator : "") + x.words[k];
      }
      EXPECT_EQ(bare(p.value("hypothesis", "")), bare(text)) << c.name << " packet " << i << ": " << p.dump();
      most = std::max(most, words.size());
    }
    EXPECT_EQ(most, x.words.size()) << c.name;
  }
}

// Real-time Mandarin "recite": a partial lists every character heard so far,
// as a "sentence" partial of the same take does, also a character said with
// a wrong tone or a wrong initial (是 said shi2 or si4). Such a character
// used to be left out of every partial until the final result (我 / 我们 /
// 我们中国), since the partial passes matched a syllable only with its tone.
TEST(RealtimeRecite, ListsEveryCharacterHeard) {
  const char* const text = "我们是中国人";
  const struct {
    const char* name;
    bool two_output;               // word branch on
    std::vector<std::string> shi;  // the phones said for 是
    const char* listed;            // a partial that lists 是
    const char* type;              // 是 in that partial
  } takes[] = {
      {"wrong tone", false, {"sh", "i2"}, "我们是", "normal"},
      {"wrong initial", false, {"s", "i4"}, "我们是中国", "replace"},
      {"wrong tone, word branch on", true, {"sh", "i2"}, "我们是", "normal"},
      {"wrong initial, word branch on", true, {"s", "i4"}, "我们是中国", "replace"},
  };
  for (const auto& t : takes) {
    const CodedTake take =
        take_of({zh_women(), coded_word(t.shi), coded_word({"zh", "ong1", "g", "uo2"}), coded_word({"r", "en2"})});
    const Feed recited = feed({t.name, kZh, t.two_output, ref("recite", text), take}, 0);
    const Feed read = feed({t.name, kZh, t.two_output, ref("sentence", text), take}, 0);
    ASSERT_EQ(recited.partials.size(), read.partials.size()) << t.name;
    bool seen = false;
    for (size_t i = 0; i < recited.partials.size(); ++i) {
      const json& p = recited.partials[i].front();
      const json& q = read.partials[i].front();
      const std::string heard = p.value("hypothesis", "");
      EXPECT_EQ(heard, q.value("hypothesis", "")) << t.name << " packet " << i;
      EXPECT_EQ(std::string(text).rfind(heard, 0), 0u) << t.name << " packet " << i << ": " << heard;
      const json words = p.value("wordInfo", json::array());
      ASSERT_EQ(words.size(), q.value("wordInfo", json::array()).size()) << t.name << " packet " << i;
      for (size_t k = 0; k < words.size(); ++k) {
        EXPECT_EQ(words[k].value("type", ""), q["wordInfo"][k].value("type", "-")) << t.name << " packet " << i;
      }
      if (heard == t.listed) {
        seen = true;
        ASSERT_GE(words.size(), 3u) << p.dump();
        EXPECT_EQ(words[2].value("refText", ""), "是") << t.name;
        EXPECT_EQ(words[2].value("type", ""), t.type) << t.name;
      }
    }
    EXPECT_TRUE(seen) << t.name;
  }
}

// ---- English real-time recite ------------------------------------------

// A text read sentence by sentence: each sentence's words, then a pause long
// enough to end a recognition segment (800 ms; speech ends after 450 ms), or
// a long one (2.5 s) after the sentences in `long_pauses`.
struct ReadText {
  CodedAudio audio;
  std::vector<size_t> sentence_ends;  // words said by the end of each sentence
  std::vector<size_t> pause_ends;     // samples by the end of each sentence's pause
};

ReadText read_sentences(const std::vector<std::vector<CodedWord>>& sentences, const std::vector<size_t>& long_pauses) {
  ReadText r;
  int frames = 0;
  for (size_t k = 0; k < sentences.size(); ++k) {
    CodedTake t = take_of(sentences[k]);
    t.lead_frames = k == 0 ? 40 : 0;
    t.tail_frames = std::count(long_pauses.begin(), long_pauses.end(), k) != 0 ? 250 : 80;
    CodedAudio a = coded_take(kEn, t);
    EXPECT_TRUE(a.error.empty()) << a.error;
    for (CodedSpan w : a.words) {
      w.start += frames;
      w.end += frames;
      r.audio.words.push_back(std::move(w));
    }
    r.audio.samples.insert(r.audio.samples.end(), a.samples.begin(), a.samples.end());
    frames += static_cast<int>(a.samples.size()) / pev::testdata::kCodedFrameSamples;
    r.sentence_ends.push_back(r.audio.words.size());
    r.pause_ends.push_back(r.audio.samples.size());
  }
  return r;
}

// The reference words a recite document lists as read (not deleted), by
// index, with their types.
std::map<size_t, std::string> read_words(const json& doc) {
  std::map<size_t, std::string> read;
  const json words = doc.value("wordInfo", json::array());
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string type = words[k].value("type", "");
    if (type != "delete") read[words[k].value("index", k)] = type;
  }
  return read;
}

// The final result of the first `samples` samples of `audio`, fed as one
// real-time take in packets of `packet` samples.
json final_of(const Case& c, const std::vector<int16_t>& audio, size_t samples, size_t packet);

// Feeds `samples` as one real-time take in packets of `packet_samples` (the
// last one zero-padded and flagged); the partial result of every packet and
// the final result.
Feed feed_samples(const Case& c, const std::vector<int16_t>& samples, size_t packet_samples) {
  Feed f;
  const std::string id = open_coded_session("coded_partial", c.tag, c.two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(c.tag, id, take_id, c.params);
  reset["realtime"] = true;
  EXPECT_EQ(call(pev_reset_session, reset, kBig).rc, 0);
  for (size_t at = 0; at < samples.size(); at += packet_samples) {
    std::vector<char> packet(packet_samples * 2, 0);
    std::memcpy(packet.data(), samples.data() + at, std::min(packet_samples, samples.size() - at) * 2);
    const json request = {{"lang", c.tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + packet_samples >= samples.size()},
                          {"wav_data_size", packet.size()}};
    const Reply d = set_data(request, packet, kPacketReply);
    wait_for_worker_passes();
    EXPECT_EQ(d.rc, 0) << d.text;
    f.partials.push_back({d.body.value("result", json())});
  }
  const Reply res = call(pev_get_result, session_request(c.tag, take_id), kBig);
  EXPECT_EQ(res.rc, 0) << res.text.substr(0, 600);
  f.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(c.tag, take_id)).rc, 0);
  return f;
}

json final_of(const Case& c, const std::vector<int16_t>& audio, size_t samples, size_t packet) {
  const std::vector<int16_t> cut(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(samples));
  return feed_samples(c, cut, packet).result;
}

// The words of a text as a recite hypothesis lists them.
std::vector<std::string> text_words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char ch : text + " ") {
    if (ch == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else if (std::isalpha(static_cast<unsigned char>(ch))) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
  }
  return words;
}

std::string joined(const std::vector<std::string>& words, size_t n) {
  std::string out;
  for (size_t k = 0; k < n && k < words.size(); ++k) out += (k > 0 ? " " : "") + words[k];
  return out;
}

struct ReciteRow {
  const char* name;
  std::string text;
  std::vector<std::vector<CodedWord>> sentences;  // read in order, each said right
  size_t silence_after = 0;                       // samples of silence after the last pause
  std::vector<size_t> checked;  // sentences after whose (long) pause a final of the audio so far is taken
  size_t packet = 320;          // samples a packet
};

std::vector<ReciteRow> recite_rows() {
  std::vector<ReciteRow> rows;
  // The first sentence of a text whose words come again later, then 700 ms
  // of silence: the partial listed the later "Hello world" as read (and
  // "hello hello world" as heard).
  rows.push_back({"first sentence of a text with repeated words",
                  "Hello world. Good morning. The cat. Hello world. The quick brown fox.",
                  {{en_hello(), en_world()}},
                  0,
                  {0}});
  // 104 words read sentence by sentence: the partials ran up to 24 words
  // ahead of what was said.
  const std::vector<std::vector<CodedWord>> cycle = {
      {en_hello(), en_world()},
      {en_good(), en_morning()},
      {en_the(), coded_word({"k", "ae", "t"}, {"cat"})},
      {en_the(), coded_word({"k", "w", "ih", "k"}, {"quick"}), coded_word({"b", "r", "aw", "n"}, {"brown"}),
       coded_word({"f", "aa", "k", "s"}, {"fox"})}};
  const char* const cycle_text[] = {"Hello world.", "Good morning.", "The cat.", "The quick brown fox."};
  ReciteRow long_text{"104 words read sentence by sentence", "", {}, 0, {5, 14}, 1600};
  for (size_t k = 0; long_text.sentences.size() < 42; ++k) {
    long_text.sentences.push_back(cycle[k % cycle.size()]);
    long_text.text += std::string(long_text.text.empty() ? "" : " ") + cycle_text[k % cycle.size()];
  }
  rows.push_back(std::move(long_text));
  return rows;
}

// Real-time English "recite", word branch on and off: a text read sentence
// by sentence in order. Every partial lists as read exactly the first words
// of the text, never a word not yet said, and a word said two seconds before
// (recognition runs a chunk behind, more after a pause) is listed; its
// hypothesis is those words. After a long pause a partial lists what the
// final result of the audio so far lists.
class RealtimeEnRecite : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(RealtimeEnRecite, PartialsListWhatWasSaid) {
  constexpr size_t kLagSamples = 32000;
  const ReciteRow row = recite_rows()[std::get<0>(GetParam())];
  const bool two_output = std::get<1>(GetParam());
  const std::vector<std::string> words = text_words(row.text);
  const ReadText read = read_sentences(row.sentences, row.checked);
  std::vector<int16_t> samples = read.audio.samples;
  samples.resize(samples.size() + row.silence_after, 0);
  ASSERT_EQ(read.audio.words.size(), read.sentence_ends.back());
  const Case c{row.name, kEn, two_output, ref("recite", row.text.c_str()), CodedTake()};
  const Feed f = feed_samples(c, samples, row.packet);
  size_t most = 0;
  for (size_t i = 0; i < f.partials.size(); ++i) {
    const json& p = f.partials[i].front();
    const size_t heard_to = (i + 1) * row.packet;  // samples sent so far
    size_t started = 0, ended = 0;
    for (const CodedSpan& w : read.audio.words) {
      const size_t from = static_cast<size_t>(w.start) * pev::testdata::kCodedFrameSamples;
      const size_t to = static_cast<size_t>(w.end) * pev::testdata::kCodedFrameSamples;
      started += from < heard_to;
      ended += to + kLagSamples <= heard_to;
    }
    const std::map<size_t, std::string> listed = read_words(p);
    const size_t n = listed.size();
    std::map<size_t, std::string> first_words;
    for (size_t k = 0; k < n; ++k) first_words[k] = "normal";
    ASSERT_EQ(listed, first_words) << "packet " << i << ": " << p.dump();
    ASSERT_LE(n, started) << "packet " << i << " runs ahead: " << p.dump();
    ASSERT_GE(n, ended) << "packet " << i << " lags: " << p.dump();
    EXPECT_EQ(p.value("hypothesis", ""), joined(words, n)) << "packet " << i;
    most = std::max(most, n);
  }
  EXPECT_EQ(most, read.audio.words.size());
  for (size_t k : row.checked) {
    const size_t cut = read.pause_ends.at(k);
    const json final_so_far = final_of(c, samples, cut, row.packet);
    EXPECT_EQ(read_words(final_so_far).size(), read.sentence_ends[k]) << "sentence " << k;
    EXPECT_EQ(read_words(f.partials.at(cut / row.packet - 1).front()), read_words(final_so_far)) << "sentence " << k;
  }
  EXPECT_EQ(read_words(f.result).size(), read.audio.words.size());
  EXPECT_EQ(f.result.value("hypothesis", ""), joined(words, read.audio.words.size()));
}

INSTANTIATE_TEST_SUITE_P(Rows, RealtimeEnRecite,
                         ::testing::Combine(::testing::Range<size_t>(0, recite_rows().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           std::string name = recite_rows()[std::get<0>(info.param)].name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name + (std::get<1>(info.param) ? "_word_branch" : "_one_output");
                         });

}  // namespace
