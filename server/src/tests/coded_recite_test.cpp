// Recited takes ("recite") of both languages through the exported functions
// on coded folders, with the word branch off and on: the coded network hears
// exactly what a take sounds, so each row asserts which reference word every
// word said lands on, its type and its times, and that times run forward.
//
// Times. A word ends at its last phone's CTC spike, which lands from 10 ms
// before to 30 ms after that phone's coded start (the encoder's 40 ms grid),
// and starts no earlier than the word before it ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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
using pev::testdata::kSpikeEarlyMs;
using pev::testdata::kSpikeLateMs;
constexpr size_t kPacketSamples = 320;  // 20 ms
// A real-time take ends with this much silence, so that every word is
// recognised by a data call.
constexpr size_t kTailSamples = 32000;

struct Take {
  CodedAudio audio;
  json result;
  std::vector<json> partials;  // per packet of a real-time take
};

// One take in 20 ms packets; `realtime`: a partial result per packet, taken
// once the passes the packet left to the worker pool have run.
Take run_take(const char* tag, bool two_output, const std::string& text, const CodedTake& coded,
              bool realtime = false) {
  Take t;
  t.audio = coded_take(tag, coded);
  EXPECT_TRUE(t.audio.error.empty()) << t.audio.error;
  const std::string id = open_coded_session("coded_recite", tag, two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(tag, id, take_id, {{"mode", "recite"}, {"refText", text}});
  if (realtime) reset["realtime"] = true;
  EXPECT_EQ(call(pev_reset_session, reset, kBig).rc, 0);
  std::vector<int16_t> s = t.audio.samples;
  if (realtime) s.resize(s.size() + kTailSamples, 0);
  for (size_t at = 0; at < s.size(); at += kPacketSamples) {
    std::vector<char> packet(kPacketSamples * 2, 0);
    std::memcpy(packet.data(), s.data() + at, std::min(kPacketSamples, s.size() - at) * 2);
    const json request = {{"lang", tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + kPacketSamples >= s.size()},
                          {"wav_data_size", packet.size()}};
    const Reply d = set_data(request, packet, kPacketReply);
    EXPECT_EQ(d.rc, 0) << d.text;
    if (!realtime) continue;
    wait_for_worker_passes();
    t.partials.push_back(d.body.value("result", json()));
  }
  const Reply res = call(pev_get_result, session_request(tag, take_id), kBig);
  EXPECT_EQ(res.rc, 0) << res.text.substr(0, 600);
  t.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(tag, take_id)).rc, 0);
  return t;
}

CodedTake take_of(std::vector<CodedWord> words) {
  CodedTake t;
  t.words = std::move(words);
  return t;
}

// A Mandarin syllable, said as a word of its own.
CodedWord syllable(const char* initial, const char* final) {
  return initial[0] == 0 ? coded_word({final}) : coded_word({initial, final});
}

json words_of(const json& result, const std::string& tag) {
  return result.value(tag == kZh ? "characters" : "wordInfo", json::array());
}

std::string types_text(const json& words) {
  std::string out;
  for (const json& w : words) out += " " + w.value("refText", "?") + ":" + w.value("type", "?");
  return out;
}

// What each reference word must show: "n" read (on the next word said, in
// order), "r" said again ("repeat", English), "d" deleted.
struct Row {
  const char* name;
  const char* tag;
  const char* text;
  std::vector<CodedWord> said;
  const char* types;  // one letter per reference word
  // Words said that no reference word takes (an extra word, a second
  // saying), by index.
  std::vector<size_t> extra;
};

// The document against the row: types, each word read over the word said
// that it takes (the said words in order, the extra ones passed over),
// times running forward.
void expect_recited(const Row& row, const Take& t) {
  const json words = words_of(t.result, row.tag);
  const std::string types = row.types;
  ASSERT_EQ(words.size(), types.size()) << row.name << types_text(words);
  const char* name[] = {"normal", "repeat", "delete"};
  size_t said = 0;
  int last_end = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const json& w = words[i];
    const char want = types[i];
    const std::string type = want == 'n' ? name[0] : want == 'r' ? name[1] : name[2];
    const std::string where =
        std::string(row.name) + ": " + w.value("refText", "?") + " (word " + std::to_string(i) + ")";
    EXPECT_EQ(w.value("type", ""), type) << where << types_text(words);
    const int start = w.value("startTime", -1), end = w.value("endTime", -1);
    EXPECT_GE(start, last_end) << where << " starts before the word before it ends";
    last_end = std::max(last_end, end);
    if (want == 'd') {
      EXPECT_EQ(start, end) << where;
      continue;
    }
    while (std::find(row.extra.begin(), row.extra.end(), said) != row.extra.end()) ++said;
    ASSERT_LT(said, t.audio.words.size()) << where;
    // The word said: its last phone is the last one starting before its end.
    const CodedSpan& coded = t.audio.words[said];
    const CodedSpan* last = nullptr;
    for (const CodedSpan& p : t.audio.phones) {
      if (p.start < coded.end) last = &p;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_GE(end, last->start * 10 - kSpikeEarlyMs) << where << " ends before the word said";
    EXPECT_LE(end, last->start * 10 + kSpikeLateMs) << where << " ends after the word said";
    ++said;
  }
}

// The words of `parts`, one after the other.
std::vector<CodedWord> joined(std::initializer_list<std::vector<CodedWord>> parts) {
  std::vector<CodedWord> out;
  for (const std::vector<CodedWord>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 水很冷。我想喝水。 and 你好。: the third tones before a third tone are said
// second tones (水很冷 shui2 hen2 leng3, 我想 wo2, 你好 ni2).
std::vector<Row> rows() {
  const CodedWord wo = syllable("w", "o3"), men = syllable("m", "en0"), ni = syllable("n", "i3"),
                  hao = syllable("h", "ao3"), ta = syllable("t", "a1"), lai = syllable("l", "ai2"),
                  le = syllable("l", "e0"), qu = syllable("q", "v4"), shang = syllable("sh", "ang4"),
                  xue = syllable("x", "ve2"), lao = syllable("l", "ao3"), shi = syllable("sh", "i1");
  const std::vector<CodedWord> go_to_school = {wo, qu, shang, xue};  // 我去上学
  return {
      // A learner who starts at the second sentence of A。B。B。A。 and says
      // a syllable after the end: the syllable repeats the sentence read last
      // and goes to no character of the sentence left out (it went back to
      // it: 我 "normal" on the last syllable's audio, times running back).
      {"extra syllable after the end repeats the last sentence",
       kZh,
       "我们。你们好。你们好。我们。",
       {ni, men, hao, ni, men, hao, wo, men, wo},
       "ddnnnnnnnn",
       {8}},
      {"extra syllable after the end, the last one",
       kZh,
       "我们。你们好。你们好。我们。",
       {ni, men, hao, ni, men, hao, wo, men, men},
       "ddnnnnnnnn",
       {8}},
      {"extra syllable after the end, 他来了",
       kZh,
       "我们。他来了。他来了。我们。",
       {ta, lai, le, ta, lai, le, wo, men, wo},
       "ddnnnnnnnn",
       {8}},
      // A tone slip on a character the text holds again later stays on its
      // own character: the first 水 took the last one's audio and the other
      // way round, times running back.
      {"tone slip on a character said again later",
       kZh,
       "水很冷。我想喝水。",
       {syllable("sh", "ui3"), syllable("h", "en3"), syllable("l", "eng3"), syllable("w", "o2"), syllable("x", "iang3"),
        syllable("h", "e1"), syllable("sh", "ui3")},
       "nnnnnnn",
       {}},
      {"tone slip on 你 of 你好 said again in 你们好",
       kZh,
       "你好。中国。你们好。",
       {ni, hao, syllable("zh", "ong1"), syllable("g", "uo2"), ni, men, hao},
       "nnnnnnn",
       {}},
      // A further reading longer than its record: 一百 for the last 百 of
      // 100%, 零下 for the - of -5 (the record was "delete").
      {"100% said with yi bai",
       kZh,
       "学生100%。",
       {syllable("x", "ve2"), syllable("sh", "eng1"), syllable("b", "ai3"), syllable("f", "en1"), syllable("zh", "i1"),
        coded_word({"y", "i4", "b", "ai3"})},
       "nnnnnn",
       {}},
      {"-5 said ling xia",
       kZh,
       "今天-5度。",
       {syllable("j", "in1"), syllable("t", "ian1"), coded_word({"l", "ing2", "x", "ia4"}), syllable("w", "u3"),
        syllable("d", "u4")},
       "nnnnn",
       {}},
      // A skipped sentence whose words have several readings ("the" said dh
      // ax): the words read keep their own sentence (the read "the cat" was
      // "delete" and the skipped one's "normal" without the word branch).
      {"skipped sentence of words with several readings",
       kEn,
       "You see the cat. We see the cat. I go home.",
       {coded_word({"y", "uw"}), coded_word({"s", "iy"}), coded_word({"dh", "ax"}, {"the"}),
        coded_word({"k", "ae", "t"}, {"cat"}), coded_word({"ay"}), coded_word({"g", "aa"}),
        coded_word({"hh", "aa", "m", "eh"})},
       "nnnnddddnnn",
       {}},
      // The learner starts at the second sentence of A. B. B. A. and says an
      // extra word at the end.
      {"extra word after the end",
       kEn,
       "We go. You like it. You like it. We go.",
       {coded_word({"y", "uw"}), coded_word({"l", "ih", "k", "eh"}), coded_word({"ih", "t"}), coded_word({"y", "uw"}),
        coded_word({"l", "ih", "k", "eh"}), coded_word({"ih", "t"}), coded_word({"w", "eh"}), coded_word({"g", "aa"}),
        coded_word({"y", "uw"})},
       "ddnnnnnnnn",
       {8}},
      // Heard by their phones alone (the word branch hears no word): a
      // sentence skipped whose words the sentences around it hold.
      {"skipped sentence recited by sound",
       kEn,
       "The cat ran. The sun is hot. The dog sat. The sun is hot.",
       {coded_word({"dh", "ax"}), coded_word({"k", "ae", "t"}), coded_word({"r", "ae", "n"}), coded_word({"dh", "ax"}),
        coded_word({"d", "ao", "g"}), coded_word({"s", "ae", "t"}), coded_word({"dh", "ax"}),
        coded_word({"s", "ah", "n"}), coded_word({"ih", "z"}), coded_word({"hh", "aa", "t"})},
       "nnnddddnnnnnnn",
       {}},
      // A sentence said twice right after a word that ends as the sentence
      // does (home ... eh, then w eh ... m eh twice): the second saying is
      // said again as a whole, the first keeps its last phone (home ended
      // before its last phone, a stretch said again taken from it).
      {"sentence said twice after one that ends alike",
       kEn,
       "I go home. We go home. You like it.",
       {coded_word({"ay"}), coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"w", "eh"}),
        coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"w", "eh"}), coded_word({"g", "aa"}),
        coded_word({"hh", "aa", "m", "eh"}), coded_word({"y", "uw"}), coded_word({"l", "ih", "k", "eh"}),
        coded_word({"ih", "t"})},
       "nnnrrrnnn",
       {6, 7, 8}},
      // A sentence said twice, then one skipped and the next cut after the
      // word the twice said sentence starts with: the second saying is said
      // again where the sentence was said, not after the cut (the cut took
      // the second saying's first word, the rest said again after it).
      {"sentence said twice before a skip and a cut",
       kEn,
       "I go home. We go home. You like it. We like it.",
       {coded_word({"ay"}), coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"w", "eh"}),
        coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"w", "eh"}), coded_word({"g", "aa"}),
        coded_word({"hh", "aa", "m", "eh"}), coded_word({"w", "eh"})},
       "nnnrrrdddndd",
       {6, 7, 8}},
      // A sentence said twice, then a clause skipped and the next one cut
      // short: a comma ends a clause as a full stop ends a sentence, so the
      // clause skipped is one departure and 今天 are the cut clause's (他 took
      // the second 天 loosely, 今天 deleted).
      {"clause skipped before a clause cut short",
       kZh,
       "今天下雨。明天吃饭。他在家里，今天下雨。我爱中国。老师来了。",
       {syllable("j", "in1"), syllable("t", "ian1"), syllable("x", "ia4"), syllable("y", "v3"), syllable("m", "ing2"),
        syllable("t", "ian1"), syllable("ch", "i1"), syllable("f", "an4"), syllable("m", "ing2"), syllable("t", "ian1"),
        syllable("ch", "i1"), syllable("f", "an4"), syllable("j", "in1"), syllable("t", "ian1"), syllable("l", "ao3"),
        syllable("sh", "i1"), syllable("l", "ai2"), syllable("l", "e0")},
       "nnnnnnnnddddnnddddddnnnn",
       {8, 9, 10, 11}},
      // Syllables of no sentence before a sentence skipped, the first of
      // them sharing its initial with the skipped sentence's first
      // character: the sentence is left out, both syllables beside the text
      // (他 was "replace" on 天, a sentence cut after a character said
      // loosely).
      {"syllables of no sentence before a sentence skipped",
       kZh,
       "天气很热。他们喝茶。今天下雨。",
       {syllable("t", "ian1"), syllable("q", "i4"), syllable("h", "en3"), syllable("r", "e4"), syllable("t", "ian1"),
        syllable("q", "i4"), syllable("j", "in1"), syllable("t", "ian1"), syllable("x", "ia4"), syllable("y", "v3")},
       "nnnnddddnnnn",
       {4, 5}},
      // Syllables of no sentence at the start, before a sentence read, that
      // say most of a sentence after it: they go back to none (他来 took
      // the last sentence, its times before the sentence read).
      {"syllables of no sentence before the first sentence read",
       kZh,
       "天气很热。他在家里。他来了。",
       {syllable("t", "a1"), syllable("l", "ai2"), syllable("t", "a1"), syllable("z", "ai4"), syllable("j", "ia1"),
        syllable("l", "i3")},
       "ddddnnnnddd",
       {0, 1}},
      // Two clauses alike said three times, a sentence cut after its first
      // two characters, the next clause said twice: each saying again
      // repeats its clause (the two sayings after the cut and the 老师 after
      // them were taken as one stretch saying again the ten syllables before
      // it, inside the last sentence after its first two characters, and the
      // cut sentence was deleted).
      {"clauses said again around a sentence cut short",
       kZh,
       "我爱中国。我去上学，我去上学，老师喝茶。我去上学。老师喝茶。",
       joined({{wo, syllable("", "ai4"), syllable("zh", "ong1"), syllable("g", "uo2")},
               go_to_school,
               go_to_school,
               {syllable("w", "o1"), qu, shang, xue},
               {lao, shi},
               go_to_school,
               go_to_school,
               {lao, shi, syllable("h", "e1"), syllable("ch", "a2")}}),
       "nnnnnnnnnnnnnnddnnnnnnnn",
       {12, 13, 14, 15, 22, 23, 24, 25}},
      // A sentence begun again and left after its second word, before a
      // sentence that begins with another word and holds that word next:
      // the words begun again say the first ones again (the next sentence's
      // "go" was "normal", its "we" taken by "ay" loosely and let go).
      {"sentence begun again before one that holds its second word",
       kEn,
       "I go home. We go home.",
       {coded_word({"ay"}), coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"ay"}),
        coded_word({"g", "aa"})},
       "rrnddd",
       {3, 4}},
      // A sentence said twice, the second saying right after the first:
      // "repeat".
      {"sentence said twice",
       kEn,
       "I go home. You like it.",
       {coded_word({"ay"}), coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"ay"}),
        coded_word({"g", "aa"}), coded_word({"hh", "aa", "m", "eh"}), coded_word({"y", "uw"}),
        coded_word({"l", "ih", "k", "eh"}), coded_word({"ih", "t"})},
       "rrrnnn",
       {3, 4, 5}},
  };
}

class CodedRecite : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(CodedRecite, EachWordOnItsOwnSaying) {
  const Row row = rows()[std::get<0>(GetParam())];
  const Take t = run_take(row.tag, std::get<1>(GetParam()), row.text, take_of(row.said));
  expect_recited(row, t);
}

INSTANTIATE_TEST_SUITE_P(Rows, CodedRecite,
                         ::testing::Combine(::testing::Range<size_t>(0, rows().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           std::string name = std::string(rows()[std::get<0>(info.param)].tag) == kZh ? "zh_" : "en_";
                           for (char c : std::string(rows()[std::get<0>(info.param)].name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name + (std::get<1>(info.param) ? "_word_branch" : "_one_output");
                         });

// Sentences said twice. A sentence said twice word for word, then the text
// recited on after the two sentences that follow it, the second of which differs from the one
// said twice by one phone (a syllable's initial): the second saying is the
// sentence said again, and both sentences after it are left out. It used to
// recite the sentence that differs, that phone said loosely, as one
// sentence fewer left out.
std::vector<Row> said_twice_rows() {
  const CodedWord it = coded_word({"ih", "t"}), is = coded_word({"ih", "z"}), nine = coded_word({"n", "ay", "n"});
  const CodedWord this_word = coded_word({"dh", "ih", "s"}), cat = coded_word({"k", "ae", "t"});
  const CodedWord you = coded_word({"y", "uw"}), like = coded_word({"l", "ih", "k", "eh"});
  const CodedWord i = coded_word({"ay"}), am = coded_word({"ae", "m"}), two = coded_word({"t", "uw"});
  const CodedWord ta = syllable("t", "a1"), lai = syllable("l", "ai2"), le = syllable("l", "e0");
  const CodedWord ni = syllable("n", "i3"), men = syllable("m", "en0"), zou = syllable("z", "ou3");
  return {
      {"fine said nine",
       kEn,
       "It is nine. Good day. It is fine. I am two.",
       {it, is, nine, it, is, nine, i, am, two},
       "rrrdddddnnn",
       {3, 4, 5}},
      // 八 ba1 against 他 ta1.
      {"ba said ta",
       kZh,
       "他来了。我们。八来了。你们走。",
       {ta, lai, le, ta, lai, le, ni, men, zou},
       "nnndddddnnn",
       {3, 4, 5}},
      // A sentence the text holds twice said three times, before a sentence
      // begun as it is, left out, and one that ends as it does: the third
      // saying is said again. It used to go 他 to the sentence left out
      // (cut after it) and 来了 to the next one, its 老师 left out.
      {"third saying split over sentences left out",
       kZh,
       "他来了。他来了。他们喝茶。老师来了。老师来了。",
       {ta, lai, le, ta, lai, le, ta, lai, le, syllable("l", "ao3"), syllable("sh", "i1"), lai, le},
       "nnnnnnddddnnnndddd",
       {6, 7, 8}},
      // A sentence cut after its first character, then one said twice that
      // shares its other characters: the cut sentence keeps its first
      // character only. It used to take the next sentence's first saying,
      // a syllable loosely and one heard inside it.
      {"sentence cut before one said twice that ends alike",
       kZh,
       "学生来了。我们吃饭，明天吃饭。",
       {syllable("x", "ve2"), syllable("sh", "eng1"), lai, le, syllable("w", "o3"), syllable("m", "ing2"),
        syllable("t", "ian1"), syllable("ch", "i1"), syllable("f", "an4"), syllable("m", "ing2"), syllable("t", "ian1"),
        syllable("ch", "i1"), syllable("f", "an4")},
       "nnnnndddnnnn",
       {9, 10, 11, 12}},
      // A sentence said twice, the next read, then the sentence after it
      // (the first one's words) read and the last one left out: the take
      // ends on a sentence read, not on the start of the two sentences
      // before it said again (the second saying was the sentence after the
      // next, the next one left out).
      {"sentence said twice, the last sayings no stretch cut short",
       kZh,
       "老师来了。学生来了。老师来了，学生来了。",
       {syllable("l", "ao3"), syllable("sh", "i1"), syllable("l", "ai4"), le, syllable("l", "ao3"),
        syllable("sh", "i1"), lai, le, syllable("x", "ve4"), syllable("sh", "eng1"), lai, le, syllable("l", "ao3"),
        syllable("sh", "i2"), lai, le},
       "nnnnnnnnnnnndddd",
       {4, 5, 6, 7}},
      // A sentence said twice with "a" said ey, then ax: the second saying
      // is said again. It used to read the next sentence cut short, its
      // "the" said "dh ih s ax" (two phones of four heard right).
      {"sentence said twice read as a loose the",
       kEn,
       "This a cat. The cat sat. You like it.",
       {this_word, coded_word({"ey"}), cat, this_word, coded_word({"ax"}), cat, you, like, it},
       "rrrdddnnn",
       {3, 4, 5}},
  };
}

class CodedReciteSaidTwice : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(CodedReciteSaidTwice, SecondSayingIsSaidAgain) {
  const Row row = said_twice_rows()[std::get<0>(GetParam())];
  const Take t = run_take(row.tag, std::get<1>(GetParam()), row.text, take_of(row.said));
  expect_recited(row, t);
}

INSTANTIATE_TEST_SUITE_P(Rows, CodedReciteSaidTwice,
                         ::testing::Combine(::testing::Range<size_t>(0, said_twice_rows().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           const Row row = said_twice_rows()[std::get<0>(info.param)];
                           std::string name = std::string(row.tag) == kZh ? "zh_" : "en_";
                           for (char c : std::string(row.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + (std::get<1>(info.param) ? "_word_branch" : "_one_output");
                         });

// Real-time English "recite" without the word branch, a sentence left out:
// every partial lists as read only words read (the left-out sentence's "she"
// used to be listed, heard on "we"), and the words read after the skip are
// listed before the final result (they never were).
TEST(CodedReciteRealtime, PartialsFollowTheReadingAfterASkip) {
  for (bool two_output : {false, true}) {
    const Take t = run_take(
        kEn, two_output, "I drink tea. She reads books. We walk home.",
        take_of({coded_word({"ay"}), coded_word({"d", "r", "ih", "n", "k"}), coded_word({"t", "eh", "ae"}),
                 coded_word({"w", "eh"}), coded_word({"w", "ae", "l", "k"}), coded_word({"hh", "aa", "m", "eh"})}),
        true);
    const std::vector<std::string> skipped = {"She", "reads", "books"};
    bool after = false;
    for (size_t i = 0; i < t.partials.size(); ++i) {
      const json words = t.partials[i].value("wordInfo", json::array());
      for (const json& w : words) {
        const std::string ref = w.value("refText", "");
        const bool read = w.value("type", "") != "delete";
        if (!read) continue;
        EXPECT_EQ(std::find(skipped.begin(), skipped.end(), ref), skipped.end())
            << "partial " << i << " lists a word left out: " << types_text(words);
        after = after || ref == "walk";
      }
    }
    EXPECT_TRUE(after) << "no partial lists the words read after the skip";
    EXPECT_EQ(t.result.value("hypothesis", ""), "I drink tea we walk home");
  }
}

// Real-time takes: what the partials list (a partial lists the words read).
// `settled`: the types of the partial once every word
// is recognised (the packet before the last), as in the rows above (""
// not checked); `never`: reference words no partial may list as read (they
// are not said).
struct RealtimeRow {
  const char* name;
  const char* tag;
  const char* text;
  std::vector<CodedWord> said;
  const char* settled;
  std::vector<size_t> never;
};

std::vector<RealtimeRow> realtime_rows() {
  const CodedWord ta = syllable("t", "a1"), lai = syllable("l", "ai2"), le = syllable("l", "e0");
  const CodedWord xue = syllable("x", "ve2"), sheng = syllable("sh", "eng1"), qu = syllable("q", "v4"),
                  shang = syllable("sh", "ang4");
  const CodedWord we = coded_word({"w", "eh"}), go = coded_word({"g", "aa"}),
                  home = coded_word({"hh", "aa", "m", "eh"});
  const CodedWord this_ = coded_word({"dh", "ih", "s"}), a = coded_word({"ax"}), cat = coded_word({"k", "ae", "t"});
  const CodedWord it = coded_word({"ih", "t"}), is = coded_word({"ih", "z"}), good = coded_word({"g", "uh", "d"});
  const CodedWord the = coded_word({"dh", "ax"}), sat = coded_word({"s", "ae", "t"});
  const CodedWord she = coded_word({"sh", "iy"}), read = coded_word({"r", "iy", "d"}),
                  book = coded_word({"b", "uh", "k"});
  const std::vector<CodedWord> hot = {syllable("t", "ian1"), syllable("q", "i4"), syllable("h", "en3"),
                                      syllable("r", "e4")};
  const std::vector<CodedWord> came = {ta, lai, le}, students = {xue, sheng, lai, le};
  const std::vector<CodedWord> arrived = {ta, syllable("d", "ao4"), le};
  const std::vector<CodedWord> to_beijing = {syllable("w", "o3"), syllable("m", "en0"), qu, syllable("b", "ei3"),
                                             syllable("j", "ing1")};
  return {
      // The third sentence, begun like the second, is listed as begun (it
      // was held back as the second said again, though the final lists it).
      {"sentence begun like the one before",
       kEn,
       "We go home. We go home. We go home.",
       {we, go, home, we, go, home, we, go},
       "nnnnnnnn",
       {}},
      {"sentence begun like the one before",
       kZh,
       "他来了。他来了。他来了。",
       {ta, lai, le, ta, lai, le, ta, lai},
       "nnnnnnnn",
       {}},
      // A sentence begun after two left out is listed as the final result of
      // the audio so far lists it (it was held back: a reading under way
      // stopped at one departure, cheaper than the two sentences left out).
      {"sentence begun after two left out",
       kEn,
       "I drink tea. You like it. We go home. The cat.",
       {coded_word({"ay"}), coded_word({"d", "r", "ih", "n", "k"}), coded_word({"t", "eh", "ae"}),
        coded_word({"dh", "ax"})},
       "nnnn",
       {}},
      // A sentence said again under way: its words said so far ("dh ih s
      // ax") were read as the next sentence's "the" with "ih s" heard
      // inside it, two of its four phones right.
      {"sentence said again under way", kEn, "This a cat. The dog.", {this_, a, cat, this_, a, cat}, "", {3}},
      // A sentence said twice word for word before one that ends alike
      // ("It is good" twice, "You is good" two sentences on): the second
      // saying was read as the end of the later sentence, its first word
      // left out and "It" heard beside the text.
      {"sentence said twice before one that ends alike",
       kEn,
       "It is good. A cat. You is good.",
       {it, is, good, it, is, good},
       "",
       {6, 7}},
      // A sentence said twice after one read, before one that ends with its
      // first words: the second saying under way says it again (it was read
      // as the later sentence begun at its third word, the two before it
      // left out at one departure, as a sentence left out whole costs).
      {"sentence said twice before one that ends with its first words",
       kEn,
       "She read the book. The cat sat. You like the cat.",
       {she, read, the, book, the, cat, sat, the, cat, sat},
       "",
       {9, 10}},
      // The start of a sentence said again after it (学 of 学生来了) is no
      // later sentence's last character: the sentences between were not
      // reached, so putting it there left them out for nothing.
      {"start of a sentence said again after it",
       kZh,
       "学生来了。他来了。我去上学。",
       {xue, sheng, lai, le, xue, sheng, lai, le, xue},
       "",
       {10}},
      // A sentence said twice is said again, not the end of a sentence
      // further on (去上学 of 我去上学), the sentences between left out and
      // its 他 heard as the start of another (他来了).
      {"sentence said twice before one that begins alike further on",
       kZh,
       "他去上学。我们走。他来了。我去上学。",
       {ta, qu, shang, xue, ta, qu, shang, xue},
       "",
       {11, 12, 13}},
      // Four sentences read, then the next four of the text alike to them
      // (three sentences left out between), then a sentence further on
      // begun: all 32 characters said are listed as read (the second four,
      // as the first four said again at one departure, cost less than the
      // three sentences left out, and only the first 15 were listed).
      {"sentences read alike to the four before them",
       kZh,
       "天气很热。今天下雨。天气很热，他来了。天气很热。学生来了。天气很热。明天吃饭。我去上学。他来了。天气很热。明天"
       "吃饭。"
       "学生来了，我去上学，我爱中国。他在家里。",
       joined({hot, came, hot, students, hot, came, hot, students, {syllable("w", "o3"), syllable("", "ai4")}}),
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
       {}},
      // A sentence said twice after three left out is listed as read (its
      // first saying stood beside the text and the second was said again at
      // one departure, cheaper than the three sentences left out, which the
      // final result charges: the partial listed only the first sentence).
      {"sentence said twice after three left out",
       kZh,
       "他来了。学生来了。天气很热。我去上学。喝茶。",
       {ta, lai, le, syllable("h", "e1"), syllable("ch", "a2"), syllable("h", "e1"), syllable("ch", "a2")},
       "nnnnn",
       {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      // Syllables of no sentence at the start, before a sentence read, that
      // say most of a sentence after it: a partial sends them to none, as
      // the whole take does (他来 was listed on the last sentence).
      {"syllables of no sentence before the first sentence read",
       kZh,
       "天气很热。他在家里。他来了。",
       {ta, lai, ta, syllable("z", "ai4"), syllable("j", "ia1"), syllable("l", "i3")},
       "nnnn",
       {}},
      // A sentence said twice, then the first two characters of a sentence
      // two sentences on that begins alike: that sentence begun (they were
      // read as the sentence begun a third time, which cost one departure,
      // less than the two sentences left out).
      {"sentence said twice, then one two sentences on that begins alike",
       kZh,
       "我们去北京。他在家里。我爱中国。我们走。",
       joined({to_beijing, to_beijing, {syllable("w", "o3"), syllable("m", "en0")}}),
       "nnnnnnn",
       {}},
      // A sentence said twice, the first two characters of the next but one
      // and a sentence further on that begins as the one said twice: the
      // sentence cut and the later ones read (the second 他到了 他去 was
      // read as a stretch said again inside the cut sentence, which cost
      // half a departure more, less than the sentences left out after it).
      {"stretch said again inside a sentence cut short",
       kZh,
       "他到了。我们走。他去上学。今天下雨。我爱中国。他到了。他去上学。",
       joined({arrived, arrived, {ta, qu}, arrived, {ta, qu, shang, xue}}),
       "nnnnnnnnnnnn",
       {}},
  };
}

class CodedReciteRealtime : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(CodedReciteRealtime, PartialsListTheReadingSoFar) {
  const RealtimeRow row = realtime_rows()[std::get<0>(GetParam())];
  const Take t = run_take(row.tag, std::get<1>(GetParam()), row.text, take_of(row.said), true);
  ASSERT_GE(t.partials.size(), 2u);
  for (size_t p = 0; p < t.partials.size(); ++p) {
    const json words = t.partials[p].value("wordInfo", json::array());
    // A partial lists the words read, each with its reference index.
    for (const json& w : words) {
      const size_t k = w.value("index", size_t{999});
      if (std::find(row.never.begin(), row.never.end(), k) == row.never.end()) continue;
      EXPECT_EQ(w.value("type", ""), "delete") << row.name << ": partial " << p << types_text(words);
    }
  }
  if (row.settled[0] == 0) return;
  const json words = t.partials[t.partials.size() - 2].value("wordInfo", json::array());
  std::string types;
  for (const json& w : words) {
    const std::string type = w.value("type", "");
    types += type == "normal" ? 'n' : type == "repeat" ? 'r' : type == "delete" ? 'd' : '?';
  }
  EXPECT_EQ(types, row.settled) << row.name << types_text(words);
}

INSTANTIATE_TEST_SUITE_P(Rows, CodedReciteRealtime,
                         ::testing::Combine(::testing::Range<size_t>(0, realtime_rows().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           const RealtimeRow row = realtime_rows()[std::get<0>(info.param)];
                           std::string name = std::string(row.tag) == kZh ? "zh_" : "en_";
                           for (char c : std::string(row.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name + (std::get<1>(info.param) ? "_word_branch" : "_one_output");
                         });

}  // namespace
