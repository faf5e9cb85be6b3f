// Value kinds of every produced document: times unsigned, scores floats even
// when integral, marks integers, texts strings; the exceptions the writing
// rules name are accepted only where a document is declared to carry them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/tests/fixtures.h"
#include "writers/writers.h"

namespace writers_test {
namespace {

using nlohmann::json;

// Exceptions a document may carry, named by the rule that allows them.
enum Exception {
  kSignedZeroTimes,     // syllable objects without phones: times integer 0
  kIntegerZeroFluency,  // deleted Mandarin or Japanese character
  kElectiveZeros,       // elective without a hit: toneScore and rhythm 0
  kNullRhythmMeans,     // chapter without sentences
  kNullHypothesis,      // languages other than English, Mandarin, Japanese
};

// Looked up only after the branches in check() that depend on the parent have had their turn, so a
// name may have another kind inside a block: "tone" is an integer here, but inside "rhythm"
// check_block() wants a float.
const std::set<std::string> kIntegerKeys = {
    "wpm",           "waveTime",        "wavTime",    "startIndex",  "endIndex",   "index",         "hitAnswer",
    "fakePron",      "accent",          "stressMark", "irphone",     "toneIndex",  "toneSoundLike", "phonemeOffset",
    "toneRef",       "erRef",           "erScore",    "senseRef",    "senseScore", "elongationRef", "elongationScore",
    "intonationRef", "intonationScore", "stressRef",  "stressScore", "liaisonRef", "liaisonScore",  "linkable",
    "linked",        "linkableType",    "duration",   "tone"};
// A float is required by JSON type, not by value: 80.0 passes, 80 is a fault.
const std::set<std::string> kFloatKeys = {"overall", "accuracy", "integrity", "score", "toneScore", "phn", "stress"};
const std::set<std::string> kStringKeys = {"refText",  "hypothesis",  "pinyin",   "rawPinyin", "tonePinyin", "phoneme",
                                           "pron",     "phid",        "ph2alpha", "syllable",  "prons",      "spell",
                                           "rearTone", "refPhonemes", "ref_tone", "tipId",     "text"};
// These keys hold arrays, and every element must be an integer; an empty array passes.
const std::set<std::string> kIntegerListKeys = {"toneConfidence", "len", "ref", "sim"};

// Recursive check of one document: walk() visits containers, check() picks the rule for a key and
// then hands the value back to walk(). Faults are collected instead of stopping at the first, so
// one run reports every wrong value.
struct Walker {
  std::set<Exception> allowed;
  std::vector<std::string> faults;

  // Gives entries such as "/startTime = -1", so a failed comparison of fault lists shows both
  // place and value.
  void fault(const std::string& path, const json& v) { faults.push_back(path + " = " + v.dump()); }

  // True for signed and unsigned numbers alike, since the JSON library counts unsigned as integer;
  // times need the stricter is_number_unsigned().
  bool integer(const json& v) const { return v.is_number_integer(); }

  // The value under `key` of an object that sits under `parent`.
  void check(const std::string& path, const std::string& parent, const std::string& key, const json& v) {
    // The order of the branches matters, as the first match decides. Times come first and so
    // follow the same rule under any parent. A signed 0 passes only with kSignedZeroTimes, and -1
    // is a fault in any case.
    if (key == "startTime" || key == "endTime") {
      if (!v.is_number_unsigned() && !(allowed.count(kSignedZeroTimes) && integer(v) && v == 0)) fault(path, v);
    } else if (parent == "audioInfo") {
      // Inside "audioInfo" everything but "tipId" must be a float, whatever the key tables below
      // say.
      if (key == "tipId" ? !v.is_string() : !v.is_number_float()) fault(path, v);
    } else if (parent == "rhythm" || parent == "fluency" || parent == "pause" || parent == "liaison") {
      // These four blocks must be caught before the key tables, because "stress", "tone" or "type"
      // mean another kind inside them.
      check_block(path, parent, key, v);
    } else if (key == "fluency") {
      // "fluency" is either a plain score or an object; the members of the object are checked when
      // walk() comes back with "fluency" as the parent.
      const bool zero = allowed.count(kIntegerZeroFluency) && integer(v) && v == 0;
      if (!v.is_number_float() && !v.is_object() && !zero) fault(path, v);
    } else if (key == "confidence") {
      // Two shapes share this key: a list of integers or a single float.
      if (v.is_array()) return check_list(path, v, &json::is_number_integer);
      if (!v.is_number_float()) fault(path, v);
    } else if (key == "toneScore" && allowed.count(kElectiveZeros) && integer(v) && v == 0) {
      // Without the exception the integer 0 falls through to kFloatKeys and is reported there.
      return;
    } else if (key == "hypothesis" && v.is_null()) {
      // Only null is handled here; any other value goes on to kStringKeys and must be a string.
      if (!allowed.count(kNullHypothesis)) fault(path, v);
    } else if (key == "type" || key == "syllables" || key == "speed" || key == "pause" || key == "volume" ||
               key == "pitch") {
      check_shaped(path, parent, key, v);
    } else if (kIntegerKeys.count(key)) {
      if (!integer(v)) fault(path, v);
    } else if (kFloatKeys.count(key)) {
      if (!v.is_number_float()) fault(path, v);
    } else if (kStringKeys.count(key)) {
      if (!v.is_string()) fault(path, v);
    } else if (kIntegerListKeys.count(key)) {
      check_list(path, v, &json::is_number_integer);
    } else if (key == "preInsert" || key == "postInsert") {
      // A key that no branch knows is not checked itself, only descended into. A new key in a
      // document therefore goes unverified until it is added to a table.
      check_list(path, v, &json::is_string);
    }
    // Runs after a fault as well, so the members of a misplaced object are still examined; for a
    // scalar it does nothing.
    walk(path, key, v);
  }

  // Keys of the "rhythm", "fluency", "pause" and "liaison" objects.
  void check_block(const std::string& path, const std::string& parent, const std::string& key, const json& v) {
    // The size test must come first: the unsigned subtraction would wrap for a shorter key, and
    // compare() throws on a start beyond the end.
    auto ends_with = [&key](const std::string& end) {
      return key.size() >= end.size() && key.compare(key.size() - end.size(), end.size(), end) == 0;
    };
    const bool pair = ends_with("Ref") || ends_with("Score");
    // In "rhythm" the suffix separates the kinds: "stressRef" is an integer mark, "stress" a float
    // rate. In "fluency" only "overall" is a float; "pause" and "liaison" hold integers
    // throughout.
    const bool wants_integer = parent == "pause" || parent == "liaison" || (parent == "rhythm" && pair) ||
                               (parent == "fluency" && key != "overall");
    if (wants_integer) {
      if (!integer(v)) fault(path, v);
      return;
    }
    if (v.is_number_float()) return;
    // Reached only by float keys, so the two exceptions never loosen the rule for the integer
    // marks above.
    if (parent == "rhythm" && allowed.count(kElectiveZeros) && integer(v) && v == 0) return;
    if (parent == "rhythm" && allowed.count(kNullRhythmMeans) && v.is_null()) return;
    fault(path, v);
  }

  // Keys whose kind depends on the object holding them.
  void check_shaped(const std::string& path, const std::string& parent, const std::string& key, const json& v) {
    if (key == "type") {
      if (!v.is_string()) fault(path, v);
    } else if (key == "syllables") {
      // Under "phonetics" only a string passes. Elsewhere a string or an array does, so a number
      // or an object is the fault there.
      const bool text = parent == "phonetics" || v.is_string();
      if (text ? !v.is_string() : !v.is_array()) fault(path, v);
    } else if (key == "speed" || key == "pause" || key == "volume" || key == "pitch") {
      if (!v.is_object()) fault(path, v);
    }
  }

  // `kind` is the JSON type test applied to each element. Wrong elements are reported under the
  // path of the list, without their index: [1,2.5] gives one fault ending in " = 2.5".
  void check_list(const std::string& path, const json& v, bool (json::*kind)() const noexcept) {
    if (!v.is_array()) return fault(path, v);
    for (const json& e : v) {
      if (!(e.*kind)()) fault(path, e);
    }
  }

  void walk(const std::string& path, const std::string& key, const json& v) {
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) check(path + "/" + it.key(), key, it.key(), it.value());
    } else if (v.is_array()) {
      // Objects in an array keep the key of the array as their parent, so a member of
      // "wordInfo"[0] is checked with parent "wordInfo" and path "/wordInfo/0/...". Scalars and
      // nested arrays are skipped here; lists of scalars are the work of check_list().
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].is_object()) walk(path + "/" + std::to_string(i), key, v[i]);
      }
    }
  }
};

// The root has an empty key, so no parent rule applies to its members. An empty result means that
// no fault was found.
std::vector<std::string> kind_faults(const json& doc, std::set<Exception> allowed = {}) {
  Walker w;
  w.allowed = std::move(allowed);
  w.walk("", "", doc);
  return w.faults;
}

// Every document writer over the English, Mandarin and Japanese fixtures in
// their own language: no exception is needed.
TEST(ValueKinds, EveryWriterOverTheFixtures) {
  for (const DocumentWriter& w : document_writers()) {
    for (const auto& fixture : {std::make_pair(std::string("en-US"), en_sentence()),
                                std::make_pair(std::string("zh-cmn-Hans-CN"), zh_sentence()),
                                std::make_pair(std::string("ja-JP"), ja_sentence())}) {
      pev::SentInfo s = fixture.second;
      const json doc = w.write(s, fixture.first);
      EXPECT_EQ(kind_faults(doc), std::vector<std::string>()) << w.name << " " << fixture.first;
    }
  }
}

TEST(ValueKinds, AudioBlockAndComparisonWithReference) {
  json audio = json::object();
  pev::to_json(audio, pev::AudioInfo());
  EXPECT_EQ(kind_faults(audio), std::vector<std::string>());
  pev::SentInfo s = en_sentence();
  const json reference = json::parse(R"({"details":[{"startIndex":0,"endIndex":2,"len":[1,1],"refText":"good"}],
      "speed":{"ref":[1,2]},"pitch":{"ref":[1,2]},"volume":{"ref":[1,2]}})");
  json compared = json::object();
  // Only the produced comparison is walked, not the parsed reference.
  pev::to_comparison_json(compared, reference, s, 80.0f, 100, 1.0f, "en-US", 1.0);
  EXPECT_EQ(kind_faults(compared), std::vector<std::string>());
}

TEST(ValueKinds, TheWalkerFindsWrongKinds) {
  // The six faults: "overall" 80, "startTime" -1, "stressRef" 1.0 in the word, "type" as text
  // inside "pause", "overall" 1 in "rhythm", and "refText" 3. The duration 3 and the "stressRef" 0
  // in "rhythm" are right and must not be counted.
  const json wrong = json::parse(R"({"overall":80,"startTime":-1,"wordInfo":[{"stressRef":1.0,
      "pause":{"type":"x","duration":3}}],"rhythm":{"overall":1,"stressRef":0},"refText":3})");
  EXPECT_EQ(kind_faults(wrong).size(), 6u);
}

// Each exception appears where its rule puts it, and only there.
struct ExceptionCase {
  const char* name;
  Exception exception;
  // Builds its own record on each call, so the cases do not affect one another.
  std::function<json()> write;
};

TEST(ValueKinds, ExceptionsTheRulesName) {
  const Session v;
  const ExceptionCase cases[] = {
      {"syllable_without_phones", kSignedZeroTimes,
       [v] {
         pev::SentInfo s = en_sentence();
         // The added syllable has no phones. It is written both as part of its word and on its
         // own, since the two go through different to_json overloads.
         s.words[0].syllables.push_back(pev::testkit::syllable({}));
         json out = json::object();
         pev::to_json(out, s.words[0], v.scale, v.time_offset, v.ratio, "en-US", v.precision, v.dict_type);
         json syllable = json::object();
         pev::to_json(syllable, s.words[0].syllables.back(), v.scale, v.time_offset, v.ratio, "en-US", v.precision,
                      v.dict_type);
         return json{{"word", out}, {"syllables", json::array({syllable})}};
       }},
      {"deleted_character", kIntegerZeroFluency,
       [v] {
         pev::SentInfo s = zh_sentence();
         s.words[1].err_type = pev::kErrDelete;
         json out = json::object();
         pev::to_sent_json(out, s, v.scale, v.time_offset, v.ratio, "zh-cmn-Hans-CN", false, v.precision, v.dict_type);
         return out;
       }},
      {"elective_without_hit", kElectiveZeros,
       [v] {
         pev::SentInfo s = zh_sentence();
         pev::Points points;
         points.point_list.resize(2);
         json out = json::object();
         pev::to_elective_json(out, s, v.scale, v.time_offset, v.ratio, points, "zh-cmn-Hans-CN", false, v.precision,
                               v.dict_type);
         return out;
       }},
      {"chapter_without_sentences", kNullRhythmMeans,
       [v] {
         pev::ChapInfo c;
         c.reset();
         json out = json::object();
         pev::to_json(out, c, v.scale, v.time_offset, v.ratio, "en-US", false, false, true, v.precision, v.dict_type);
         return out;
       }},
      {"other_language", kNullHypothesis,
       [v] {
         // A Japanese record written under a language tag that is none of the three.
         pev::SentInfo s = ja_sentence();
         json out = json::object();
         pev::to_sent_json(out, s, v.scale, v.time_offset, v.ratio, "ko-KR", false, v.precision, v.dict_type);
         return out;
       }},
  };
  for (const ExceptionCase& c : cases) {
    const json doc = c.write();
    // Checked both ways: the one named exception must be enough, and without it the document must
    // show a fault. A writer that stops producing the exception therefore fails here too.
    EXPECT_EQ(kind_faults(doc, {c.exception}), std::vector<std::string>()) << c.name;
    EXPECT_FALSE(kind_faults(doc).empty()) << c.name << " carries no exception";
  }
}

}  // namespace
}  // namespace writers_test
