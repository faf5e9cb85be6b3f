// Random read-aloud takes whose right answer is known by construction. From
// a seed, a take draws a text of sentences from a small vocabulary of its
// language (few words, many repeats, words of several readings), a reading
// plan (each sentence read, skipped, read twice or cut short; now and then a
// word said with another of its readings or, in Mandarin, a tone slip;
// pauses of random length), the coded audio of what was said, and what a
// read-aloud document must show for every reference word.
//
// What is right, per reference word, in reading order:
// - a word of a sentence read (or of the part of a cut sentence that was
//   said) is read: heard right and timed over the audio of its saying. A
//   word said with another of its readings is as right as one said with the
//   first; a Mandarin character said with a slip of its tone is read (its
//   initial and final heard) but scores below full marks on its tone;
// - a word of a sentence skipped, or of the part of a cut sentence that was
//   not said, is "delete": none of the audio is its;
// - a sentence read twice in a row: each word is read, timed over one of its
//   two sayings, and marked as said twice (the document shows "repeat"
//   where its mode marks repeats); so is one read three or four times in a
//   row, a reading of the text (two or three departures) though never
//   drawn; and so is
//   each word said again of a sentence read, then begun again and left (a
//   reading of the text, never drawn: said again and cut, two departures);
// - the words read take their audio in the text's order.
// Where several readings of the text give the same words said (a skipped
// sentence that the text holds twice in a row, a sentence said twice whose
// next sentence is the same), every reading with the fewest departures from
// the text is right, and the take lists each of them as an answer: a
// sentence skipped, said twice or cut counts one departure (said three
// times two, four times three), and so does
// each word said that belongs to no sentence (such a word is no reference
// word's), also after the last sentence. The draw keeps only plans that are among the readings with the
// fewest departures, and never cuts a sentence short where the words said
// of it start the next sentence said (a cut or a fresh start?).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testkit/coded_audio.h"

namespace pev {
namespace testdata {

// How a sentence of the text was read.
enum class SentenceRead {
  kRead,        // every word once
  kSkip,        // not at all
  kTwice,       // every word, then every word again
  kCut,         // its first words only
  kThrice,      // every word three times: never drawn, but a reading of the text (said again twice)
  kFourTimes,   // every word four times: never drawn, but a reading of the text (said again three times)
  kBegunAgain,  // every word, then its first words again: never drawn, but a reading of the text (said
                // again, and that saying cut)
};

struct PlannedSentence {
  SentenceRead how = SentenceRead::kRead;
  size_t said = 0;   // words said of a cut sentence, or said again of one begun again (at least one, fewer than all)
  size_t extra = 0;  // words said before this sentence's that belong to no sentence of the text
  size_t after = 0;  // the last sentence: words said after it that belong to no sentence
};

// Where a word's audio lies in the take, in milliseconds: its first phone's
// start, its last phone's start (the recogniser emits the word's end there)
// and its end, and the last phone's start of the word said before it (0:
// none; no part of the word lies before it); and whether it was said with a
// tone slip.
struct SaidSpan {
  int start = 0;
  int last_phone = 0;
  int end = 0;
  int before = 0;
  bool slipped = false;
};

// What a read-aloud document must show for one reference word.
struct ExpectedWord {
  std::string text;             // lower case without marks (a Mandarin character)
  size_t sentence = 0;          // its sentence in the text
  bool read = false;            // false: "delete"
  bool twice = false;           // of a sentence said twice (or three or four times)
  std::vector<SaidSpan> spans;  // its sayings: one, or one a saying of a sentence said again
};

// One right answer: an entry per reference word, in reading order.
using Answer = std::vector<ExpectedWord>;

// One word as the take said it.
struct SaidWord {
  size_t sentence = 0;  // of the text
  size_t word = 0;      // in its sentence
  size_t reading = 0;   // which of the word's readings (0: the first)
  std::vector<std::string> phones;
  SaidSpan span;
};

// How the generator draws (defaults: a few sentences, every shape now and
// then).
struct RandomTakeRules {
  size_t fewest_sentences = 2;    // sentences of a text
  size_t most_sentences = 7;      //
  unsigned long_text_in = 8;      // one text in this many holds 10 to 12 sentences (0: never)
  unsigned reuse_in = 3;          // one sentence in this many is one the text already holds
  unsigned skip_in = 4;           // one sentence in this many is skipped
  unsigned twice_in = 8;          // one in this many is said twice
  unsigned cut_in = 8;            // one in this many is cut short
  unsigned other_reading_in = 3;  // one word of several readings in this many is said with another
  unsigned slip_in = 10;          // one Mandarin character of tone 1 to 4 in this many is said with a tone slip
  unsigned continuous_in = 8;     // one take in this many reads 16 to 20 sentences with no pause of 200 ms
};

struct RandomTake {
  uint64_t seed = 0;
  std::string tag;
  std::string text;                                 // the reference text
  std::vector<std::vector<std::string>> sentences;  // the words of each sentence (as in ExpectedWord)
  std::vector<PlannedSentence> plan;
  bool continuous = false;  // read with no pause of 200 ms
  std::vector<SaidWord> said;
  CodedTake take;                                      // what was said
  CodedAudio audio;                                    // its audio (no samples and an error when it could not be made)
  std::vector<Answer> answers;                         // every right answer (at least one)
  std::vector<std::vector<PlannedSentence>> readings;  // the reading of the text of each answer

  // The seed, the text, the plan and the words said with their times, for
  // a failure's message.
  std::string describe() const;
};

// English only: the ARPAbet word list ("WORD  PH1 PH2 ...", "WORD(2)" for a
// further reading) of the generator's words, for ModelFolderSpec::word_list,
// so that a coded folder's dictionary reads every word with the readings
// the generator says.
std::string random_take_word_list();

// The take of `seed` in the language of `tag` ("en-US" or
// "zh-cmn-Hans-CN").
RandomTake random_take(const std::string& tag, uint64_t seed, const RandomTakeRules& rules = RandomTakeRules());

// Whether a reading of a text may read sentence `sentence` as `how`.
using SentenceFits = std::function<bool(size_t sentence, const PlannedSentence& how)>;

// The right answers of the take (the readings with the fewest departures)
// whose reading of every sentence `fits` accepts. RandomTake::answers lists
// the first few dozen right readings only, where many sentences alike give
// hundreds; this finds those of a given shape among all of them.
std::vector<Answer> answers_where(const RandomTake& take, const SentenceFits& fits);

// The right answers of the take cut after its first `said` words said: what
// the final result of the audio up to there shows, by the same rules (the
// sentences not reached yet are not read), and the readings of the take as
// under way: there the sentences not reached and the cut of the one the
// last word said ends in are no departures, so a reading that leaves out
// text to put the words said on a later sentence gains nothing by it.
// With `fits`, only the readings whose reading of every sentence it accepts
// (as answers_where: the first few dozen of all of them would miss a shape
// where many sentences alike tie).
std::vector<Answer> prefix_answers(const RandomTake& take, size_t said, const SentenceFits& fits = nullptr);

}  // namespace testdata
}  // namespace pev
