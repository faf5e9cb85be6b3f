// Coded audio: takes whose recognition is known in advance. Every unit of a
// generated model folder's unit lists gets a code, a pair of pure tones at
// the centre frequencies of two mel banks; a coded folder's network (written
// by hand, see coded_model.h) turns each pair back into its unit. A take is
// made of words; each word is a run of coded phones (the phone branch hears
// them) with its word pieces coded alongside (the word branch hears them),
// and silence lies between words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pev {
namespace testdata {

// Frames are the records' 10 ms frames (160 samples at 16 kHz).
constexpr int kCodedFrameSamples = 160;
// Every code ends with this many silent frames, so that no analysis window
// (25 ms) ever holds two codes of one branch at once.
constexpr int kCodedGapFrames = 3;
// Shortest unit a coded take accepts: at least one encoder frame (four
// feature frames) lies wholly inside the sounding part.
constexpr int kCodedMinUnitFrames = 8;
// The spike rule: the recogniser emits a coded unit's phone from 10 ms
// before to 30 ms after its coded start (the encoder's 40 ms grid).
constexpr int kCodedStepMs = 40;
constexpr int kSpikeEarlyMs = 10;
constexpr int kSpikeLateMs = kCodedStepMs - kSpikeEarlyMs;

// The bands and codes of a language's coded folder.
class CodePlan {
 public:
  // Plan of the unit lists that the model folder writer gives `tag`.
  explicit CodePlan(const std::string& tag);

  // Mel banks that carry codes: the phone branch's, then the word branch's.
  static const std::vector<int>& phone_banks();
  static const std::vector<int>& word_banks();
  // Centre frequency (Hz) of a mel bank of the engine's filterbank.
  static double bank_hz(int bank);

  const std::vector<std::string>& phone_units() const { return phone_units_; }
  const std::vector<std::string>& word_units() const { return word_units_; }
  // The two banks of a unit id (id 0, blank, has no code: {-1, -1}).
  std::pair<int, int> phone_code(size_t id) const;
  std::pair<int, int> word_code(size_t id) const;
  // Id of a unit string, or -1.
  int phone_id(const std::string& unit) const;
  int word_id(const std::string& unit) const;

 private:
  std::vector<std::string> phone_units_, word_units_;
};

struct CodedUnit {
  std::string unit;  // a phone unit ("hh", "ao3") or a word piece ("he@@")
  int frames = 12;   // duration in 10 ms frames (at least kCodedMinUnitFrames)
};

// One word: its phones, and the word pieces the word branch hears. Piece i of
// k covers phones [i*n/k, (i+1)*n/k) of the n phones; no pieces: the word
// branch hears nothing.
struct CodedWord {
  std::vector<CodedUnit> phones;
  std::vector<std::string> pieces;
};

struct CodedTake {
  std::vector<CodedWord> words;
  int lead_frames = 40;   // silence before the first word
  int pause_frames = 20;  // silence between words
  int tail_frames = 40;   // silence after the last word
  // Silence before word i (i >= 1) where it differs from pause_frames:
  // pauses[i - 1], for the words the list reaches (at least 0).
  std::vector<int> pauses;
};

// Where a unit lies in the take, in 10 ms frames: [start, end).
struct CodedSpan {
  std::string unit;
  int start = 0;
  int end = 0;
};

struct CodedAudio {
  std::vector<int16_t> samples;  // 16 kHz mono
  std::vector<CodedSpan> words;  // one per word; unit is the pieces joined
  std::vector<CodedSpan> phones;
  std::vector<CodedSpan> pieces;
  std::string error;  // non-empty: the take could not be made
};

// Writes the take for the folders of `tag`. On an unknown unit or a unit
// shorter than kCodedMinUnitFrames the result has no samples and says why.
CodedAudio coded_take(const std::string& tag, const CodedTake& take);

// One code bank's tone alone, as a take sounds it (without edges).
std::vector<int16_t> coded_tone(int bank, size_t samples);

// Shorthands: a word of phones of `frames` each, with its pieces.
CodedWord coded_word(const std::vector<std::string>& phones, const std::vector<std::string>& pieces = {},
                     int frames = 12);

// A take written as text: words separated by "|"; in a word its phones,
// then optionally ":" and its word pieces, all separated by blanks. A phone
// may give its frames as "unit*frames" (else `frames`). Example:
// "hh ax l ow : hello | w er*16 l d : wor@@ ld". False with `error` on text
// that is not of this form (units are checked by coded_take).
bool parse_coded_take(const std::string& text, CodedTake& take, std::string& error, int frames = 12);

}  // namespace testdata
}  // namespace pev
