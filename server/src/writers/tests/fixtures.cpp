/*
 * Builds small English, Mandarin and Japanese sentence records for the writer tests and gives the
 * document writers one common call shape. document_writers() joins two tables of lambdas; each
 * takes a record by reference, calls its pev writer on an empty JSON object with the captured
 * Session settings, and returns the document. Writers that need a chapter get the sentence wrapped
 * by as_chapter(), which treats a record without words separately. golden() reads expected text
 * from the source tree, so its result depends on PEV_SOURCE_DIR or the working directory.
 */
#include "writers/tests/fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testkit/records.h"
#include "writers/writers.h"

namespace writers_test {

using pev::testkit::phone;
using pev::testkit::syllable;

namespace {

// Runs after testkit::sentence() and sets the sentence-level values the three fixtures share. The
// scores go in the order overall, accuracy, fluency, integrity.
void sentence_values(pev::SentInfo& s) {
  pev::testkit::set_scores(s, 80.0f, 72.5f, 80.0f, 72.5f);
  s.pause_count = 1;
  s.speed = 1.0f;
  s.wave_time = 1000;
}

}  // namespace

pev::SentInfo en_sentence() {
  // The phone times join end to end, from 12 to 24 for "good". "apple" starts at 26, which leaves
  // a gap of 2 between the words.
  pev::SyllableInfo good_syllable = syllable({phone("g", 12, 15, 80), phone("uh", 15, 20, 80), phone("d", 20, 24, 80)});
  good_syllable.spell = "good";
  pev::WordInfo good = pev::testkit::en_word("good", {good_syllable}, 80.0f);
  good.stress.reference = 1;
  good.stress.detection[0] = 1;
  good.pause_duration = 20;
  good.start_index = 0;
  // The end index is exclusive and counts from the start of "good apple": 0 to 4 is "good", the
  // space is at 4, and "apple" runs from 5 to 10.
  good.end_index = 4;

  pev::SyllableInfo ap = syllable({phone("ae", 26, 30, 72.5f), phone("p", 30, 33, 72.5f)});
  ap.spell = "ap";
  ap.lexcial_stress.reference = 1;
  ap.lexcial_stress.detection[0] = 1;
  pev::SyllableInfo ple = syllable({phone("ax", 33, 36, 72.5f), phone("l", 36, 40, 72.5f)});
  ple.spell = "ple";
  // "ap" has two phones, so the first phone of "ple" is number 2 in the word. This must change if
  // phones are added to "ap".
  ple.phoneme_offset = 2;
  pev::WordInfo apple = pev::testkit::en_word("apple", {ap, ple}, 72.5f);
  apple.tone.reference = 0;
  apple.tone.detection[0] = 0;
  apple.sense.reference = 1;
  // Reference 1 against detection 0 is a deliberate mismatch, next to the matching stress of
  // "good", so that the fixture has both outcomes.
  apple.sense.detection[0] = 0;
  apple.accent = 1;
  apple.start_index = 5;
  apple.end_index = 10;

  pev::SentInfo s = pev::testkit::sentence({good, apple}, "good apple", "good apple", 80.0f);
  sentence_values(s);
  return s;
}

pev::SentInfo zh_sentence() {
  pev::WordInfo ni = pev::testkit::zh_word("你", "ni", 3, {phone("n", 12, 15, 80), phone("i", 15, 24, 80)}, 80.0f);
  ni.phn = 80.0f;
  ni.tone.confidence = 80.0f;
  // The five values add up to 100, and the largest, 65, is at index 3, the same number as the tone
  // given to zh_word. The values for the second word follow the same pattern with 70.
  const int ni_detection[5] = {10, 5, 15, 65, 5};
  std::copy(ni_detection, ni_detection + 5, ni.tone.detection);
  // The indexes count characters and not bytes: each of these characters takes three bytes in
  // UTF-8 but advances the index by one.
  ni.start_index = 0;
  ni.end_index = 1;
  pev::WordInfo hao =
      pev::testkit::zh_word("好", "hao", 3, {phone("h", 26, 30, 72.5f), phone("ao", 30, 40, 72.5f)}, 72.5f);
  hao.phn = 72.5f;
  hao.tone.confidence = 72.5f;
  const int hao_detection[5] = {5, 5, 20, 70, 0};
  std::copy(hao_detection, hao_detection + 5, hao.tone.detection);
  hao.start_index = 1;
  hao.end_index = 2;
  pev::SentInfo s = pev::testkit::sentence({ni, hao}, "你好", "你好", 80.0f);
  sentence_values(s);
  return s;
}

pev::SentInfo ja_sentence() {
  // The morae go straight into the holder, with no syllables after it. Tests that read the pitch
  // flags therefore look in syllables[0].
  pev::WordInfo kasa = pev::testkit::holder_word("かさ", {phone("か", 12, 20, 80), phone("さ", 20, 30, 80)}, 80.0f);
  kasa.ref_tone = "1";
  pev::SentInfo s = pev::testkit::sentence({kasa}, "かさ", "かさ", 80.0f);
  sentence_values(s);
  return s;
}

// The first entry of the chapter gets the sentence's own scores, pause count and wave time.
// Without this step the chapter would not carry the sentence's accuracy of 72.5 into that entry.
pev::ChapInfo chapter_of(const pev::SentInfo& sentence) {
  pev::ChapInfo c = pev::testkit::chapter({sentence}, 80.0f);
  pev::SentInfo& whole = c.sentences[0];
  pev::testkit::set_scores(whole, sentence.score, sentence.accuracy, sentence.fluency, sentence.integrity);
  whole.pause_count = sentence.pause_count;
  whole.wave_time = sentence.wave_time;
  return c;
}

namespace {

pev::ChapInfo as_chapter(const pev::SentInfo& s) {
  if (s.words.empty()) {
    pev::ChapInfo c;
    // reset() has to come first: the next line assigns to sentences[0] without resizing, so the
    // list must already have an entry.
    c.reset();
    c.sentences[0] = s;
    return c;
  }
  return chapter_of(s);
}

// The writers of the sentence, word, phoneme and chapter documents.
std::vector<DocumentWriter> reading_writers() {
  // The lambdas capture the session by value because they are called after this function has
  // returned; a reference to v would be dangling by then.
  const Session v;
  return {
      {"sentence",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_sent_json(o, s, v.scale, v.time_offset, v.ratio, l, true, v.precision, v.dict_type);
         return o;
       }},
      {"word",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_json(o, s, v.scale, v.time_offset, v.ratio, l, v.precision, v.dict_type);
         return o;
       }},
      {"phoneme",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_phoneme_json(o, s, v.scale, v.time_offset, v.ratio, l, v.precision, v.dict_type, "");
         return o;
       }},
      {"chapter",
       [v](pev::SentInfo& s, const std::string& l) {
         pev::ChapInfo c = as_chapter(s);
         nlohmann::json o = nlohmann::json::object();
         pev::to_json(o, c, v.scale, v.time_offset, v.ratio, l, true, true, true, v.precision, v.dict_type);
         // The writer worked on the chapter's copy of the sentence. Copying the last entry back
         // lets the caller see changes made to the record, as with the writers that take s
         // directly.
         s = c.sentences.back();
         return o;
       }},
  };
}

// The check, poem, freedom, elective, recite, partial, spelling and
// comparison writers.
std::vector<DocumentWriter> other_writers() {
  const Session v;
  pev::Points points;  // one key point, hit
  points.point_list.resize(1);
  points.point_list[0].score = 80.0f;
  // The list has one entry, so 0 is the only valid index. The elective lambda captures points by
  // value for the same reason as the session.
  points.index = 0;
  return {
      {"wordcheck",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_word_check_json(o, s, v.scale, v.time_offset, v.ratio, l, v.precision, v.dict_type);
         return o;
       }},
      {"sentencecheck",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_sent_check_json(o, s, v.scale, v.time_offset, v.ratio, l, v.precision, v.dict_type);
         return o;
       }},
      {"poem",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_poem_json(o, as_chapter(s), v.scale, v.time_offset, v.ratio, l, true, v.precision, v.dict_type);
         return o;
       }},
      {"freedom",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_freedom_json(o, as_chapter(s), v.scale, v.time_offset, v.ratio, l, v.precision, true, v.dict_type);
         return o;
       }},
      {"elective",
       [v, points](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_elective_json(o, s, v.scale, v.time_offset, v.ratio, points, l, true, v.precision, v.dict_type);
         return o;
       }},
      {"recite",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_recite_json(o, s, v.scale, v.time_offset, v.ratio, l, true, true, v.precision, v.dict_type);
         return o;
       }},
      {"partial",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_partial_json(o, s, v.scale, v.time_offset, v.ratio, l, "recite", v.precision);
         return o;
       }},
      {"freedom_partial",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_freedom_partial_json(o, s, v.scale, v.time_offset, v.ratio, l, v.precision);
         return o;
       }},
      {"wordspell",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         pev::to_word_spell_json(o, s, v.scale, v.time_offset, v.ratio, l, v.precision, v.dict_type);
         return o;
       }},
      {"comparison",
       [v](pev::SentInfo& s, const std::string& l) {
         nlohmann::json o = nlohmann::json::object();
         // This overload takes no reference document, so it is not the call that fills empty
         // contours with zeros.
         pev::to_comparison_json(o, s, v.scale, v.ratio, l, v.precision);
         return o;
       }},
  };
}

}  // namespace

std::vector<DocumentWriter> document_writers() {
  std::vector<DocumentWriter> all = reading_writers();
  // The temporary vector lives until the loop ends, so its elements can be moved out instead of
  // copied. The reading writers stay first in the result.
  for (DocumentWriter& w : other_writers()) all.push_back(std::move(w));
  return all;
}

std::string golden(const std::string& name) {
  // getenv returns null when the variable is not set; the path then starts at the working
  // directory, which must be the source root.
  const char* root = std::getenv("PEV_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/server/src/writers/tests/golden/" + name + ".json";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened gives an empty string here, with no error. Line ends at the end
  // of the file are dropped, because dump() writes none.
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace writers_test
