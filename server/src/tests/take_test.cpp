// Whole takes through the exported functions on generated model folders:
// every mode of both languages, real-time partial results, every intake and
// result code, calls out of order. Weights are random, so recognition is
// arbitrary: codes, messages and document shapes are checked, never scores.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "testkit/take_fixture.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;

class Takes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    en_ = new std::string(model_folder("take_en", spec_for(kEn)));
    zh_ = new std::string(model_folder("take_zh", spec_for(kZh)));
    en_speech_ = new std::vector<int16_t>(speech("en-us", "hello world"));
    zh_speech_ = new std::vector<int16_t>(speech("cmn", "你好"));
  }
  static void TearDownTestSuite() {
    delete en_;
    delete zh_;
    delete en_speech_;
    delete zh_speech_;
  }
  void SetUp() override {
    ASSERT_FALSE(en_speech_->empty()) << "espeak-ng is needed (scripts/install_deps.sh)";
    ASSERT_EQ(call(pev_init_model, load_request(kEn, *en_)).rc, 0);
    ASSERT_EQ(call(pev_init_model, load_request(kZh, *zh_)).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request(kEn, "en")).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request(kZh, "zh")).rc, 0);
  }
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  // Resets the language's session into a new take and returns its id.
  std::string reset(const std::string& tag, const json& params, const json& top = json::object(), int* rc = nullptr) {
    std::string& current = tag == kEn ? en_id_ : zh_id_;
    const std::string next = current + "+";
    json req = reset_request(tag, current, next, params);
    for (auto it = top.begin(); it != top.end(); ++it) req[it.key()] = it.value();
    const Reply r = call(pev_reset_session, req, kBig);
    if (rc != nullptr) *rc = r.rc;
    if (rc == nullptr) EXPECT_EQ(r.rc, 0) << r.text;
    current = next;
    return next;
  }
  Reply result(const std::string& tag, const std::string& id) {
    return call(pev_get_result, session_request(tag, id), kBig);
  }
  const std::vector<int16_t>& speech_of(const std::string& tag) const { return tag == kEn ? *en_speech_ : *zh_speech_; }

  static std::string* en_;
  static std::string* zh_;
  static std::vector<int16_t>* en_speech_;
  static std::vector<int16_t>* zh_speech_;
  std::string en_id_ = "en", zh_id_ = "zh";
};
std::string* Takes::en_ = nullptr;
std::string* Takes::zh_ = nullptr;
std::vector<int16_t>* Takes::en_speech_ = nullptr;
std::vector<int16_t>* Takes::zh_speech_ = nullptr;

json answers(std::initializer_list<const char*> texts) {
  json a = json::array();
  for (const char* t : texts) a.push_back({{"text", t}});
  return a;
}

// Every mode of both languages with a reference that its reset accepts, and
// a key of the mode's document.
struct ModeCase {
  std::string tag;
  std::string mode;
  json params;
  const char* key;
};

const std::vector<ModeCase>& every_mode() {
  static const std::vector<ModeCase> cases = {
      {kEn, "phoneme", {{"refText", "hh ax l ow"}}, "phonemes"},
      {kEn, "word", {{"refText", "hello"}}, "wordInfo"},
      {kEn, "sentence", {{"refText", "hello world"}}, "wordInfo"},
      {kEn, "chapter", {{"refText", "hello world. good morning."}}, "sentenceInfo"},
      {kEn, "wordcheck", {{"refText", "hello"}}, "phonemes"},
      {kEn, "sentencecheck", {{"refText", "hello world"}}, "wordInfo"},
      {kEn, "wordspell", {{"refText", "book"}}, "audioInfo"},
      {kEn, "recite", {{"refText", "hello world"}}, "wordInfo"},
      {kEn, "freedom", json::object(), "sentenceInfo"},
      {kEn, "qa", {{"answer", answers({"hello world"})}}, "fakePron"},
      {kEn, "topic", {{"answer", answers({"hello"})}, {"point", answers({"world"})}}, "fakePron"},
      {kEn, "retell", {{"answer", answers({"hello"})}, {"point", answers({"world"})}}, "fakePron"},
      {kEn,
       "choice",
       {{"answer", json::array({{{"point", 1}, {"text", "hello"}}, {{"point", 0}, {"text", "world"}}})}},
       "hitAnswer"},
      {kEn,
       "extchoice",
       {{"answer", answers({"hello"})}, {"keyword", answers({"world"})}, {"distractor", answers({"book"})}},
       "fakePron"},
      {kEn, "elective", {{"answer", answers({"hello world", "good morning"})}}, "fakePron"},
      {kZh, "word", {{"refText", "你"}}, "characters"},
      {kZh, "sentence", {{"refText", "你好"}}, "characters"},
      {kZh, "chapter", {{"refText", "你好。你好。"}}, "sentenceInfo"},
      {kZh, "poem", {{"refText", "你好"}}, "sentenceInfo"},
      {kZh, "recite", {{"refText", "你好"}}, "characters"},
      {kZh, "phoneme", {{"refText", "ni3"}}, "audioInfo"},
      {kZh, "wordcheck", {{"refText", "你"}}, "audioInfo"},
      {kZh, "sentencecheck", {{"refText", "你好"}}, "audioInfo"},
      {kZh, "freedom", json::object(), "sentenceInfo"},
      {kZh, "elective", {{"answer", answers({"你好"})}}, "fakePron"},
      {kZh, "qa", {{"answer", answers({"你好"})}}, "audioInfo"},
  };
  return cases;
}

// Every mode of both languages: a take gives "error_code" 0 and the mode's
// document, "audioInfo" always present.
TEST_F(Takes, EveryModeOfBothLanguages) {
  for (const ModeCase& c : every_mode()) {
    json params = c.params;
    params["mode"] = c.mode;
    int reset_rc = 0;
    const std::string id = reset(c.tag, params, json::object(), &reset_rc);
    EXPECT_EQ(reset_rc, 0) << c.tag << " " << c.mode;
    if (reset_rc != 0) continue;
    for (const Reply& r : feed(c.tag, id, speech_of(c.tag))) ASSERT_EQ(r.rc, 0) << c.mode << " " << r.text;
    const Reply r = result(c.tag, id);
    EXPECT_EQ(r.rc, 0) << c.tag << " " << c.mode << " " << r.text.substr(0, 400);
    ASSERT_TRUE(r.body.contains("result")) << c.tag << " " << c.mode;
    EXPECT_TRUE(r.body["result"].contains("audioInfo")) << c.tag << " " << c.mode;
    EXPECT_TRUE(r.body["result"].contains(c.key)) << c.tag << " " << c.mode << " " << r.text.substr(0, 400);
  }
}

// Real-time takes: every data call that ran a pass answers a partial result
// without deleted entries; with realtime_full the reference still ahead is
// listed; wordspell entries lose "type" and "refText".
TEST_F(Takes, RealTimePartialResults) {
  struct Case {
    std::string tag, mode;
    bool full;
  } cases[] = {{kEn, "sentence", false}, {kEn, "sentence", true}, {kEn, "wordspell", false},
               {kZh, "sentence", false}, {kZh, "poem", false},    {kEn, "recite", true}};
  for (Case& c : cases) {
    json params = {{"mode", c.mode},
                   {"refText", c.tag == kEn ? (c.mode == "wordspell" ? "book" : "hello world") : "你好"}};
    if (c.full) params["realtime_full"] = true;
    const std::string id = reset(c.tag, params, {{"realtime", true}});
    size_t partials = 0;
    for (const Reply& r : feed(c.tag, id, speech_of(c.tag))) {
      ASSERT_EQ(r.rc, 0) << r.text;
      if (!r.body.contains("result")) continue;
      ++partials;
      const json& res = r.body["result"];
      EXPECT_TRUE(res.contains("hypothesis")) << c.mode;
      ASSERT_TRUE(res["wordInfo"].is_array()) << c.mode << r.text;
      for (const json& e : res["wordInfo"]) {
        if (c.mode == "wordspell") {
          EXPECT_FALSE(e.contains("type")) << e.dump();
          EXPECT_FALSE(e.contains("refText")) << e.dump();
        } else if (!c.full) {
          EXPECT_NE(e.value("type", std::string()), "delete") << e.dump();
        }
      }
      if (c.full && c.mode != "wordspell") {
        EXPECT_GE(res["wordInfo"].size(), 2u) << r.text;  // both reference words, heard or ahead
      }
    }
    EXPECT_GT(partials, 0u) << c.tag << " " << c.mode;
    EXPECT_EQ(result(c.tag, id).rc, 0) << c.mode;
  }
}

// The entries of one sentence of a read-aloud document, and the sentences
// (a chapter or poem document lists them under "sentenceInfo", the others
// are one sentence).
const json& entries_of(const json& sentence) {
  return sentence.contains("wordInfo") ? sentence["wordInfo"] : sentence["characters"];
}
std::vector<json> sentences_of(const json& result) {
  if (!result.contains("sentenceInfo")) return {result};
  return std::vector<json>(result["sentenceInfo"].begin(), result["sentenceInfo"].end());
}

// What a sentence's entries say was heard: the hypotheses of the entries
// neither deleted nor unknown, joined (Mandarin without blanks); "***" for
// nothing.
std::string heard_text(const json& entries, bool mandarin) {
  std::string text;
  for (const json& e : entries) {
    const std::string type = e.value("type", std::string());
    const std::string hyp = e.value("hypothesis", std::string());
    if (type == "delete" || type == "oov" || hyp == "***") continue;
    if (!text.empty() && !mandarin) text += " ";
    text += hyp;
  }
  return text.empty() ? "***" : text;
}

// Read-aloud takes on folders with the word branch on: the reference words
// are mapped onto what was heard. Each sentence lists its reference units
// once, in order, and nothing recognised after them (no extra "delete"
// entries); its hypothesis is what its entries heard; a chapter holds only
// its reference sentences; an entry typed normal was heard (it has a time
// span). Weights are random, so which words were heard is not asserted.
// (Recite: English through the word path, Mandarin through the recite
// alignment.)
TEST_F(Takes, ReadAloudTakesListTheReferenceOnce) {
  const std::vector<int16_t> zh_poem = speech("cmn", "你好我们，中国你好。");
  ASSERT_FALSE(zh_poem.empty());
  struct Case {
    std::string tag, mode, text;
    const std::vector<int16_t>* audio;
    std::vector<std::vector<std::string>> sentences;  // reference units per sentence ("" : not checked)
  } cases[] = {
      {kEn, "word", "hello", en_speech_, {{"hello"}}},
      {kEn, "sentence", "hello world good morning", en_speech_, {{"hello", "world", "good", "morning"}}},
      {kEn, "chapter", "hello world. good morning.", en_speech_, {{"hello", "world"}, {"good", "morning"}}},
      {kEn, "recite", "hello world good morning", en_speech_, {{"hello", "world", "good", "morning"}}},
      {kZh, "word", "你", zh_speech_, {{""}}},
      {kZh, "sentence", "你好", zh_speech_, {{"", ""}}},
      {kZh, "recite", "你好", zh_speech_, {{"", ""}}},
      {kZh, "chapter", "你好我们。中国你好。", &zh_poem, {{"", "", "", ""}, {"", "", "", ""}}},
      {kZh, "poem", "你好我们，中国你好。", &zh_poem, {{"", "", "", "", "", "", "", ""}}},
  };
  for (const Case& c : cases) {
    const std::string name = c.tag + " " + c.mode;
    const std::string id = reset(c.tag, {{"mode", c.mode}, {"refText", c.text}});
    for (const Reply& r : feed(c.tag, id, *c.audio)) ASSERT_EQ(r.rc, 0) << name << " " << r.text;
    const Reply r = result(c.tag, id);
    ASSERT_EQ(r.rc, 0) << name << " " << r.text.substr(0, 400);
    const std::vector<json> sentences = sentences_of(r.body["result"]);
    ASSERT_EQ(sentences.size(), c.sentences.size()) << name << " " << r.text.substr(0, 600);
    for (size_t k = 0; k < sentences.size(); ++k) {
      const json& entries = entries_of(sentences[k]);
      ASSERT_EQ(entries.size(), c.sentences[k].size()) << name << " sentence " << k << " " << entries.dump();
      for (size_t i = 0; i < entries.size(); ++i) {
        const json& e = entries[i];
        if (!c.sentences[k][i].empty()) EXPECT_EQ(e["refText"], c.sentences[k][i]) << name << " " << e.dump();
        if (e.value("type", std::string()) == "normal") {
          EXPECT_LT(e["startTime"].get<int>(), e["endTime"].get<int>()) << name << " " << e.dump();
        }
      }
      EXPECT_EQ(sentences[k]["hypothesis"], heard_text(entries, c.tag == kZh)) << name << " sentence " << k;
    }
  }
}

// Real-time takes of a three-word sentence read twice (two segments): every
// partial result lists at most the reference's words, each a reference word
// in reference order; with realtime_full exactly the reference, heard or
// ahead.
TEST_F(Takes, PartialResultsNeverOutgrowTheReference) {
  std::vector<int16_t> take = speech("en-us", "hello good morning");
  ASSERT_FALSE(take.empty());
  const std::vector<int16_t> once = take;
  take.insert(take.end(), once.begin(), once.end());  // half a second of silence between: two segments
  const std::vector<std::string> reference = {"hello", "good", "morning"};
  for (const bool full : {false, true}) {
    json params = {{"mode", "sentence"}, {"refText", "hello good morning"}};
    if (full) params["realtime_full"] = true;
    const std::string id = reset(kEn, params, {{"realtime", true}});
    size_t partials = 0;
    for (const Reply& r : feed(kEn, id, take)) {
      ASSERT_EQ(r.rc, 0) << r.text;
      if (!r.body.contains("result")) continue;
      ++partials;
      const json& info = r.body["result"]["wordInfo"];
      ASSERT_TRUE(info.is_array()) << r.text;
      ASSERT_LE(info.size(), reference.size()) << r.text;
      if (full) ASSERT_EQ(info.size(), reference.size()) << r.text;
      size_t next = 0;  // the entries are reference words in order
      for (const json& e : info) {
        const std::string ref = e.value("refText", std::string());
        while (next < reference.size() && reference[next] != ref) ++next;
        ASSERT_LT(next, reference.size()) << "not a reference word in order: " << info.dump();
        ++next;
      }
    }
    EXPECT_GT(partials, 0u);
    EXPECT_EQ(result(kEn, id).rc, 0);
  }
}

TEST_F(Takes, IntakeCodes) {
  const std::string id = reset(kEn, {{"mode", "word"}, {"refText", "hello"}});
  const std::vector<char> packet(640, 1);
  // Sessions are found by their rate too: one opened at 8000 receives it.
  ASSERT_EQ(call(pev_init_session, {{"lang", kEn}, {"sample_rate", "8000"}, {"uuid", "narrow"}}).rc, 0);
  json narrow = reset_request(kEn, "narrow", "narrow+", {{"mode", "word"}, {"refText", "hello"}});
  narrow["sample_rate"] = "8000";
  ASSERT_EQ(call(pev_reset_session, narrow).rc, 0);
  struct Case {
    const char* name;
    json request;
    const std::vector<char>* data;
    int rc;
    std::string message;
  } cases[] = {
      {"sample rate 8000",
       {{"sample_rate", "8000"}, {"uuid", "narrow+"}},
       &packet,
       pev::kErrBadInput,
       "Sample rate not supported."},
      {"no byte count",
       {{"wav_data_size", nullptr}},
       &packet,
       pev::kErrBadInput,
       "The keyword \"wav_data_size\" out of range."},
      {"byte count not an integer",
       {{"wav_data_size", 1.5}},
       &packet,
       pev::kErrBadInput,
       "The keyword \"wav_data_size\" out of range."},
      {"negative byte count",
       {{"wav_data_size", -2}},
       &packet,
       pev::kErrBadInput,
       "The keyword \"wav_data_size\" out of range."},
      {"bytes without audio",
       {{"wav_data_size", 640}},
       nullptr,
       pev::kErrBadInput,
       "The keyword \"wav_data_size\" out of range."},
  };
  for (Case& c : cases) {
    json req = data_request(kEn, id, false, 640);
    for (auto it = c.request.begin(); it != c.request.end(); ++it) req[it.key()] = it.value();
    const std::string text = req.dump();
    std::vector<char> reply(4096);
    const int rc = pev_set_data(reply.data(), 4096, text.c_str(), c.data != nullptr ? c.data->data() : nullptr);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(json::parse(reply.data())["message"], c.message) << c.name;
  }
  // A session that is not ready still refuses the rate.
  ASSERT_EQ(call(pev_init_session, {{"lang", kEn}, {"sample_rate", "8000"}, {"uuid", "fresh"}}).rc, 0);
  json req = data_request(kEn, "fresh", false, 640);
  req["sample_rate"] = "8000";
  EXPECT_EQ(set_data(req, packet).rc, pev::kErrBadInput);
  ASSERT_EQ(call(pev_init_session, session_request(kEn, "fresh16")).rc, 0);
  EXPECT_EQ(set_data(data_request(kEn, "fresh16", false, 640), packet).rc, pev::kOk);  // not ready: nothing kept
  // The wav_data_size key itself missing is named.
  json no_size = data_request(kEn, id, false, 640);
  no_size.erase("wav_data_size");
  const Reply missing = set_data(no_size, packet);
  EXPECT_EQ(missing.rc, pev::kErrBadInput);
  EXPECT_EQ(missing.body["message"], "The keyword \"wav_data_size\" could not be found.");
}

// English "word" allows 20000 ms: the 1001st 640-byte packet and every later
// one are refused.
TEST_F(Takes, AudioOverTheModesLimit) {
  const std::string id = reset(kEn, {{"mode", "word"}, {"refText", "hello"}});
  const std::vector<char> quiet(640, 0);
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(set_data(data_request(kEn, id, false, 640), quiet).rc, 0) << i;
  for (int i = 0; i < 2; ++i) {
    const Reply r = set_data(data_request(kEn, id, false, 640), quiet);
    EXPECT_EQ(r.rc, pev::kErrTooLong);
    EXPECT_EQ(r.body["message"], "Audio exceeds maximum length limit.");
  }
}

TEST_F(Takes, SilenceLimits) {
  // Two seconds of silence with a one-second leading limit.
  std::vector<int16_t> quiet(32000, 0);
  const std::string id =
      reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}}, {{"maxPrefixSilence", 1}, {"realtime", true}});
  bool warned = false;
  for (const Reply& r : feed(kEn, id, quiet)) {
    if (r.rc == pev::kErrSilencePrefix) {
      EXPECT_EQ(r.body["message"], "exceed max silence begin");
      warned = true;
      break;
    }
  }
  EXPECT_TRUE(warned);
  // Speech, then silence with a one-second trailing limit, sent at the pace
  // of a microphone: the end of speech closes a segment on the worker pool,
  // and a data call after it answers the warning. The silence goes on until
  // the warning comes (up to 30 s, within the mode's 40 s): a loaded
  // machine's worker may take long over that segment end.
  std::vector<int16_t> tail = *en_speech_;
  tail.insert(tail.end(), 30 * 16000, 0);
  const std::string id2 =
      reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}}, {{"maxSuffixSilence", 1}, {"realtime", true}});
  warned = false;
  for (size_t at = 0; at < tail.size() && !warned; at += 320) {
    const size_t n = std::min<size_t>(320, tail.size() - at);
    const Reply r = set_data(data_request(kEn, id2, at + n >= tail.size(), n * 2), bytes_of(tail, at, n), 1 << 18);
    if (r.rc == pev::kErrSilenceSuffix) {
      EXPECT_EQ(r.body["message"], "end exceed max silence time");
      warned = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(warned);
  // The result after a warning evaluates the take.
  EXPECT_EQ(result(kEn, id2).rc, 0);
}

// A silence limit found by a pass that runs after the data calls returned
// (the take fed in one call, or its silence in the last packet's chunks) is
// answered by the result call, with the take evaluated; a warning a data
// call answered is not answered again. Either way the host learns it.
TEST_F(Takes, SilenceWarningsReachTheHost) {
  const std::vector<int16_t> quiet(6 * 16000, 0);
  std::vector<int16_t> lead = quiet;  // 6 s of silence, then speech
  lead.insert(lead.end(), en_speech_->begin(), en_speech_->end());
  std::vector<int16_t> tail = *en_speech_;  // speech, then 8 s of silence
  tail.insert(tail.end(), 8 * 16000, 0);
  const struct Case {
    const char* name;
    const std::vector<int16_t>* samples;
    const char* limit;
    int code;
    const char* message;
  } cases[] = {
      {"leading silence", &lead, "maxPrefixSilence", pev::kErrSilencePrefix, "exceed max silence begin"},
      {"trailing silence", &tail, "maxSuffixSilence", pev::kErrSilenceSuffix, "end exceed max silence time"},
  };
  for (const Case& c : cases) {
    for (const bool realtime : {false, true}) {
      for (const size_t packet : {c.samples->size(), size_t{320}}) {
        const std::string name =
            std::string(c.name) + (realtime ? ", real time" : "") + (packet == 320 ? ", 20 ms packets" : ", one call");
        const std::string id =
            reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}}, {{c.limit, 3}, {"realtime", realtime}});
        int by_data = 0;
        for (size_t at = 0; at < c.samples->size(); at += packet) {
          const size_t n = std::min(packet, c.samples->size() - at);
          const Reply r =
              set_data(data_request(kEn, id, at + n >= c.samples->size(), n * 2), bytes_of(*c.samples, at, n), kBig);
          if (r.rc == c.code) {
            ++by_data;
            EXPECT_EQ(r.body["message"], c.message) << name;
          } else {
            EXPECT_EQ(r.rc, 0) << name << ": " << r.text.substr(0, 200);
          }
        }
        const Reply r = result(kEn, id);
        const int by_result = r.rc == c.code ? 1 : 0;
        EXPECT_EQ(by_data + by_result, 1) << name << ": the warning reaches the host once";
        if (by_result == 1) {
          EXPECT_EQ(r.body["message"], c.message) << name;
        } else {
          EXPECT_EQ(r.rc, 0) << name << ": " << r.text.substr(0, 300);
        }
        // Evaluated either way: the reference words are listed with the
        // take's length.
        ASSERT_TRUE(r.body.contains("result")) << name;
        const json& doc = r.body.at("result");
        ASSERT_TRUE(doc.contains("wordInfo")) << name << ": " << r.text.substr(0, 300);
        const json& words = doc.at("wordInfo");
        ASSERT_EQ(words.size(), 2u) << name << ": " << r.text.substr(0, 300);
        EXPECT_EQ(words[0]["refText"], "hello") << name;
        EXPECT_EQ(words[1]["refText"], "world") << name;
        EXPECT_EQ(doc.value("waveTime", -1), static_cast<int>(c.samples->size() / 16)) << name;
      }
    }
  }
}

// A silent take: -11000 with tip "90007"; "en-US" re-maps the reference
// words, so its forced words are present.
TEST_F(Takes, SilentTake) {
  for (const std::string mode : {"sentence", "freedom"}) {
    json params = {{"mode", mode}};
    if (mode != "freedom") params["refText"] = "hello world";
    const std::string id = reset(kEn, params);
    feed(kEn, id, std::vector<int16_t>(16000, 0));
    const Reply r = result(kEn, id);
    EXPECT_EQ(r.rc, pev::kErrNotReady) << mode;
    EXPECT_EQ(r.body["message"], "Audio content is empty.") << mode;
    EXPECT_EQ(r.body["result"]["audioInfo"]["tipId"], "90007") << mode;
    if (mode == "freedom") EXPECT_EQ(r.body["result"]["wpm"], 0);
  }
}

// The evaluable length is 3840 samples: 240 ms at 16 kHz, the shortest take
// the evaluation measures. One rule for every mode of both languages, in
// real-time takes too: a take below it answers -11007 "Audio length is too
// short." with the mode's forced document, whatever recognition made of it;
// a take of that length is evaluated. 3000 samples (187 ms) is short enough
// for recognition to leave no words, a take once answered as a success. A
// word check also gets its reference phones.
TEST_F(Takes, TooShortInEveryMode) {
  auto check = [this](const ModeCase& c, size_t samples, bool realtime) {
    const std::vector<int16_t>& s = speech_of(c.tag);
    const std::vector<int16_t> take(s.begin() + 4000, s.begin() + 4000 + static_cast<std::ptrdiff_t>(samples));
    json params = c.params;
    params["mode"] = c.mode;
    const std::string id = reset(c.tag, params, {{"realtime", realtime}});
    feed(c.tag, id, take);
    const Reply r = result(c.tag, id);
    const std::string name = c.tag + " " + c.mode + " " + std::to_string(samples) + (realtime ? " real-time" : "");
    if (samples >= 3840) {
      EXPECT_EQ(r.rc, pev::kOk) << name << " " << r.text.substr(0, 300);
      return;
    }
    EXPECT_EQ(r.rc, pev::kErrAudioTooShort) << name << " " << r.text.substr(0, 300);
    EXPECT_EQ(r.body["message"], "Audio length is too short.") << name;
    EXPECT_TRUE(r.body["result"].contains("audioInfo")) << name;
    EXPECT_TRUE(r.body["result"].contains(c.key)) << name << " " << r.text.substr(0, 300);
    if (c.mode == "wordcheck" && c.tag == kEn) {
      EXPECT_TRUE(r.body["result"].contains("refPhonemes")) << name;
    }
  };
  for (const ModeCase& c : every_mode()) {
    for (const size_t samples : {size_t{3000}, size_t{3839}, size_t{3840}}) check(c, samples, false);
  }
  for (const ModeCase& c : every_mode()) {
    if (c.mode != "sentence" && c.mode != "chapter") continue;
    for (const size_t samples : {size_t{3000}, size_t{3839}, size_t{3840}}) check(c, samples, true);
  }
}

// The entries of a document's list: (value of `key`, type) of each, a
// value that is not a string as its JSON text.
std::vector<std::pair<std::string, std::string>> entries_of(const json& list, const char* key) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!list.is_array()) return out;
  for (const json& e : list) {
    const json v = e.value(key, json());
    out.emplace_back(v.is_string() ? v.get<std::string>() : v.dump(), e.value("type", std::string("?")));
  }
  return out;
}

// A take too short to evaluate is answered with a forced document that lists
// the reference words, in order, each "delete", and nothing else: not the
// words the recogniser added. In "chapter" the session forces a second time;
// the sentences it writes are those of the reference again.
TEST_F(Takes, ForcedDocumentListsTheReferenceWords) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // English entries are named by their reference word; Mandarin characters
  // by their position in the reference text.
  struct Case {
    std::string tag, mode, text;
    const char* list;                // the words' list in a sentence
    const char* key;                 // what names an entry
    std::vector<Entries> sentences;  // per sentence ("chapter") or the one list
  } cases[] = {
      {kEn, "sentence", "good morning", "wordInfo", "refText", {{{"good", "delete"}, {"morning", "delete"}}}},
      {kEn, "word", "morning", "wordInfo", "refText", {{{"morning", "delete"}}}},
      {kEn,
       "chapter",
       "good morning. hello world.",
       "wordInfo",
       "refText",
       {{{"good", "delete"}, {"morning", "delete"}}, {{"hello", "delete"}, {"world", "delete"}}}},
      {kZh, "sentence", "你好", "characters", "startIndex", {{{"0", "delete"}, {"1", "delete"}}}},
      {kZh,
       "chapter",
       "你好。你好。",
       "characters",
       "startIndex",
       {{{"0", "delete"}, {"1", "delete"}}, {{"3", "delete"}, {"4", "delete"}}}},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t>& s = speech_of(c.tag);
    const std::vector<int16_t> take(s.begin() + 4000, s.begin() + 4000 + 3839);
    const std::string id = reset(c.tag, {{"mode", c.mode}, {"refText", c.text}});
    feed(c.tag, id, take);
    const Reply r = result(c.tag, id);
    ASSERT_EQ(r.rc, pev::kErrAudioTooShort) << c.mode << " " << r.text.substr(0, 300);
    const json& doc = r.body["result"];
    std::vector<Entries> got;
    if (c.mode == "chapter") {
      for (const json& sentence : doc["sentenceInfo"]) got.push_back(entries_of(sentence[c.list], c.key));
    } else {
      got.push_back(entries_of(doc[c.list], c.key));
    }
    EXPECT_EQ(got, c.sentences) << c.tag << " " << c.mode << " " << doc.dump().substr(0, 600);
  }
}

// The no-speech tip "90007" marks a take in which nothing was recognised:
// silence gets it; a spoken take whose recognition heard words does not, and
// its hypothesis shows the words heard.
TEST_F(Takes, NoSpeechTipOnlyForSilence) {
  struct Case {
    std::string tag, mode;
    json params;
    bool silent;
  } cases[] = {
      {kEn, "sentence", {{"refText", "hello world"}}, true},
      {kEn, "sentence", {{"refText", "hello world"}}, false},
      {kEn, "word", {{"refText", "hello"}}, true},
      {kEn, "word", {{"refText", "hello"}}, false},
      {kEn, "chapter", {{"refText", "hello world. good morning."}}, false},
      {kEn, "freedom", json::object(), true},
      {kEn, "freedom", json::object(), false},
      {kZh, "sentence", {{"refText", "你好"}}, true},
      {kZh, "sentence", {{"refText", "你好"}}, false},
      {kZh, "word", {{"refText", "你"}}, false},
  };
  for (const Case& c : cases) {
    json params = c.params;
    params["mode"] = c.mode;
    const std::string id = reset(c.tag, params);
    feed(c.tag, id, c.silent ? std::vector<int16_t>(16000, 0) : speech_of(c.tag));
    const Reply r = result(c.tag, id);
    const std::string name = c.tag + " " + c.mode + (c.silent ? " silent" : " spoken");
    const json& doc = r.body["result"];
    const std::string tip = doc["audioInfo"].value("tipId", std::string());
    if (c.silent) {
      EXPECT_EQ(tip, "90007") << name;
      continue;
    }
    EXPECT_EQ(r.rc, pev::kOk) << name << " " << r.text.substr(0, 300);
    // What the random-weight recogniser hears is arbitrary, so only the tip
    // is asserted here; the coded takes assert what clear speech is heard as.
    EXPECT_NE(tip, "90007") << name << " " << r.text.substr(0, 600);
  }
}

TEST_F(Takes, ResultCodesOfTheCallOrder) {
  // A failed reset: no valid result, with a forced result.
  int rc = 0;
  const std::string bad = reset(kEn, {{"mode", "sentence"}, {"refText", "   "}}, json::object(), &rc);
  EXPECT_NE(rc, 0);
  Reply r = result(kEn, bad);
  EXPECT_EQ(r.rc, pev::kErrNoResult);
  EXPECT_EQ(r.body["message"], "No valid result.");
  EXPECT_TRUE(r.body.contains("result"));
  // A second result of a non-real-time take.
  const std::string id = reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});
  feed(kEn, id, *en_speech_);
  EXPECT_EQ(result(kEn, id).rc, 0);
  r = result(kEn, id);
  EXPECT_EQ(r.rc, pev::kErrNotSupported);
  EXPECT_EQ(r.body["message"], "Function not implement.");
  // A real-time take: the result after the last data call runs no pass and
  // answers again from the same recognition.
  const std::string rt = reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}}, {{"realtime", true}});
  feed(kEn, rt, *en_speech_);
  const Reply first = result(kEn, rt);
  EXPECT_EQ(first.rc, 0);
  EXPECT_EQ(result(kEn, rt).rc, 0);
}

// Calls out of order never hang or crash.
TEST_F(Takes, CallsOutOfOrder) {
  const std::string id = reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});
  EXPECT_EQ(result(kEn, id).rc, pev::kErrNotReady);                                        // result before any packet
  EXPECT_EQ(set_data(data_request(kEn, id, true, 640), std::vector<char>(640, 3)).rc, 0);  // data after it
  const std::string id2 = reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});
  const std::vector<int16_t>& s = *en_speech_;
  EXPECT_EQ(set_data(data_request(kEn, id2, false, 6400), bytes_of(s, 4000, 3200)).rc, 0);
  const std::string id3 = reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});  // reset mid-take
  feed(kEn, id3, s);
  EXPECT_EQ(result(kEn, id3).rc, 0);
  EXPECT_EQ(set_data(data_request(kEn, id3, false, 640), bytes_of(s, 4000, 320)).rc, 0);
  EXPECT_EQ(call(pev_release_session, session_request(kEn, id3)).rc, 0);  // release mid-take
  EXPECT_EQ(set_data(data_request(kEn, id3, false, 640), bytes_of(s, 4000, 320)).rc, pev::kErrBadInput);
}

}  // namespace
