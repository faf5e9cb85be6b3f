// Small scored record trees of the writer tests and the session values they
// are written with. Scores are exact in binary (80, 72.5) so that every
// presented value can be derived by hand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace writers_test {

// Session values of the golden documents: full mark 100, 1500 ms offset,
// no strictness, rounding to quarters (80 and 72.5 stay as they are) and
// the KK notation.
struct Session {
  unsigned long scale = 100;
  unsigned long time_offset = 1500;
  float ratio = 1.0f;
  double precision = 0.25;
  std::string dict_type = "KK";
};

// English "good apple":
//   good  frames 12-24, scores 80; one syllable g(12-15) uh(15-20) d(20-24);
//         stress reference 1 detected 1; pause 20 ms (flag 0); accent 0;
//         indexes 0-4.
//   apple frames 26-40, scores 72.5; syllables "ap" ae(26-30) p(30-33) with
//         lexical stress 1 detected 1, and "ple" (offset 2) ax(33-36)
//         l(36-40); tone reference 0 detected 0; sense reference 1 detected
//         0; accent 1; indexes 5-10.
//   sentence: score 80, accuracy 72.5, fluency 80, integrity 72.5, pause
//         count 1, speed 1, wave time 1000, reference and heard text
//         "good apple".
pev::SentInfo en_sentence();

// Mandarin "你好":
//   你 pinyin ni tone 3, frames 12-24, scores and phn 80; phones n(12-15)
//      i(15-24); tone detection 10 5 15 65 5, confidence 80; indexes 0-1.
//   好 pinyin hao tone 3, frames 26-40, scores and phn 72.5; phones h(26-30)
//      ao(30-40); tone detection 5 5 20 70 0, confidence 72.5; indexes 1-2.
//   sentence as the English one, reference and heard text "你好".
pev::SentInfo zh_sentence();

// Japanese "かさ": one word of two morae か(12-20) さ(20-30), accent "1",
// scores 80; sentence scores as the English one, texts "かさ".
pev::SentInfo ja_sentence();

// A chapter of the sentence: sentence 0 holds its words and texts, the
// sentence follows as sentence 1.
pev::ChapInfo chapter_of(const pev::SentInfo& sentence);

// One entry per document writer, each writing its document of a sentence
// record with the session values above (chapter, poem and freedom get the
// sentence as sentence 0 and, when it has words, as sentence 1; the phoneme
// and fluency flags are on).
struct DocumentWriter {
  const char* name;
  std::function<nlohmann::json(pev::SentInfo&, const std::string&)> write;
};
std::vector<DocumentWriter> document_writers();

// Reads the golden document `name` (compact text, one line) beside the
// tests.
std::string golden(const std::string& name);

}  // namespace writers_test
