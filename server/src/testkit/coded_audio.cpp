/*
 * Turns a written description of words, phones and pieces into 16 kHz audio whose recognition is
 * known, along with the frame span of each unit. Text is parsed into a take, the take is laid out
 * word by word into spans and tones, and the tones are then summed into one buffer and rounded to
 * 16 bits. A unit's code follows from its position in the unit list and the order of the bank
 * list, so changing either changes the audio. Failures come back as an error text, with no
 * samples.
 */
#include "testkit/coded_audio.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "testkit/model_folder.h"

namespace pev {
namespace testdata {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 16000.0;
constexpr double kAmplitude = 3000.0;  // per tone; four tones at most sound at once
constexpr int kRampSamples = 80;       // 5 ms raised-cosine edges keep clicks out of the bands

// The i-th pair (a < b) of n bands, pairs in lexicographic order.
std::pair<int, int> nth_pair(size_t i, size_t n) {
  // Row a holds the n - 1 - a pairs that start with a. For n = 7 and i = 6, row 0 uses up six,
  // leaving i = 0 in row 1, the pair (1, 2). An index past the last pair falls through to {-1,
  // -1}.
  for (size_t a = 0; a + 1 < n; ++a) {
    const size_t row = n - 1 - a;
    if (i < row) return {static_cast<int>(a), static_cast<int>(a + 1 + i)};
    i -= row;
  }
  return {-1, -1};
}

std::pair<int, int> code_of(size_t id, size_t units, const std::vector<int>& banks) {
  // Id 0 is the blank, so codes start at id 1 with pair 0. Word id 7 takes pair 6, banks 60 and
  // 63.
  if (id == 0 || id >= units) return {-1, -1};
  const std::pair<int, int> p = nth_pair(id - 1, banks.size());
  if (p.first < 0) return p;
  return {banks[static_cast<size_t>(p.first)], banks[static_cast<size_t>(p.second)]};
}

int index_of(const std::vector<std::string>& units, const std::string& unit) {
  const auto it = std::find(units.begin(), units.end(), unit);
  return it == units.end() ? -1 : static_cast<int>(it - units.begin());
}

// One sounding stretch: the two banks of a code over [first, last) samples.
struct Tone {
  std::pair<int, int> banks;
  size_t first, last;
};

void render(const Tone& t, std::vector<double>& out) {
  for (int bank : {t.banks.first, t.banks.second}) {
    const double w = 2.0 * kPi * CodePlan::bank_hz(bank) / kRate;
    const size_t length = t.last - t.first;
    for (size_t n = t.first; n < t.last; ++n) {
      // Distance to the nearer end, so the gain is 0 at the first and last sample and 0.5 at
      // distance 40. Stretches of 160 samples or fewer get no ramps, as the two would overlap.
      const size_t edge = std::min(n - t.first, t.last - 1 - n);
      double gain = 1.0;
      if (edge < kRampSamples && length > 2 * kRampSamples) {
        gain = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(edge) / kRampSamples);
      }
      // Adds to the buffer, because phone and piece tones sound at the same time.
      out[n] += kAmplitude * gain * std::sin(w * static_cast<double>(n));
    }
  }
}

size_t samples_of(int frames) { return static_cast<size_t>(frames) * kCodedFrameSamples; }

}  // namespace

CodePlan::CodePlan(const std::string& tag)
    : phone_units_(testdata::phone_units(tag)), word_units_(testdata::word_units(tag)) {}

// Banks 6 to 75 are the ones the coded network reads; neighbouring codes lie
// at least two banks apart (three below 1 kHz, bank 27, where banks are
// narrower than the spread of a windowed tone). 22 phone banks give 231
// codes, enough for the Mandarin units (initials, toned and r-coloured finals).
const std::vector<int>& CodePlan::phone_banks() {
  static const std::vector<int> banks = {6,  9,  12, 15, 18, 21, 24, 27, 29, 31, 33,
                                         35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55};
  return banks;
}

const std::vector<int>& CodePlan::word_banks() {
  // Shares no bank with the phone list, so the two branches can sound together. Seven banks give
  // 21 pairs; word units with an id above 21 have no code.
  static const std::vector<int> banks = {57, 60, 63, 66, 69, 72, 75};
  return banks;
}

double CodePlan::bank_hz(int bank) {
  // The engine's banks: 80 triangles evenly spaced in mel between 20 Hz and
  // the Nyquist frequency, mel(f) = 1127 ln(1 + f / 700).
  const double low = 1127.0 * std::log(1.0 + 20.0 / 700.0), high = 1127.0 * std::log(1.0 + 8000.0 / 700.0);
  // The 80 centres split the mel range into 81 steps, hence bank + 1. Bank 27 lies 28 steps of
  // about 34.7 mel above the low end, near 1004 Hz.
  const double centre = low + (bank + 1) * (high - low) / 81.0;
  return 700.0 * (std::exp(centre / 1127.0) - 1.0);
}

std::pair<int, int> CodePlan::phone_code(size_t id) const { return code_of(id, phone_units_.size(), phone_banks()); }
std::pair<int, int> CodePlan::word_code(size_t id) const { return code_of(id, word_units_.size(), word_banks()); }
int CodePlan::phone_id(const std::string& unit) const { return index_of(phone_units_, unit); }
int CodePlan::word_id(const std::string& unit) const { return index_of(word_units_, unit); }

namespace {

// Lays out one word from `at` (frames): its phones, its pieces and their
// tones. Returns the frame after the word, or -1 with `error`.
int lay_word(const CodePlan& plan, const CodedWord& word, int at, CodedAudio& out, std::vector<Tone>& tones) {
  if (word.phones.empty()) return out.error = "a word without phones", -1;
  // With no more pieces than phones, each piece covers at least one phone and so has room for its
  // tone. The comma returns -1 after setting the error.
  if (word.pieces.size() > word.phones.size()) return out.error = "more pieces than phones", -1;
  std::vector<int> starts;
  int cursor = at;
  for (const CodedUnit& u : word.phones) {
    const int id = plan.phone_id(u.unit);
    // Rejects unknown units (-1), the blank (0) and units beyond the last available pair.
    if (id <= 0 || plan.phone_code(static_cast<size_t>(id)).first < 0) return out.error = "no code for " + u.unit, -1;
    if (u.frames < kCodedMinUnitFrames) return out.error = u.unit + " is shorter than the shortest unit", -1;
    starts.push_back(cursor);
    out.phones.push_back({u.unit, cursor, cursor + u.frames});
    // The tone stops kCodedGapFrames before the span does: 12 frames from frame 40 give the span
    // 40 to 52 but sound only up to frame 49, sample 7840.
    tones.push_back({plan.phone_code(static_cast<size_t>(id)), samples_of(cursor),
                     samples_of(cursor + u.frames - kCodedGapFrames)});
    cursor += u.frames;
  }
  // The end of the word closes the list, so that starts[n] exists for the last piece.
  starts.push_back(cursor);
  std::string text;
  const size_t n = word.phones.size(), k = word.pieces.size();
  for (size_t i = 0; i < k; ++i) {
    const int id = plan.word_id(word.pieces[i]);
    if (id <= 0 || plan.word_code(static_cast<size_t>(id)).first < 0) {
      return out.error = "no code for " + word.pieces[i], -1;
    }
    // Integer division spreads the phones: with starts 0, 12, 28, 40, 52 (four phones) and two
    // pieces, the first covers frames 0 to 28 and the second 28 to 52.
    const int from = starts[i * n / k], to = starts[(i + 1) * n / k];
    out.pieces.push_back({word.pieces[i], from, to});
    tones.push_back({plan.word_code(static_cast<size_t>(id)), samples_of(from), samples_of(to - kCodedGapFrames)});
    text += word.pieces[i];
  }
  out.words.push_back({text, at, cursor});
  return cursor;
}

}  // namespace

CodedAudio coded_take(const std::string& tag, const CodedTake& take) {
  const CodePlan plan(tag);
  CodedAudio out;
  std::vector<Tone> tones;
  int cursor = take.lead_frames;
  for (size_t w = 0; w < take.words.size(); ++w) {
    // With pauses {5}, word 1 follows after 5 frames and word 2 after pause_frames. Negative list
    // entries count as 0.
    if (w > 0) cursor += w - 1 < take.pauses.size() ? std::max(take.pauses[w - 1], 0) : take.pause_frames;
    cursor = lay_word(plan, take.words[w], cursor, out, tones);
    // Drops the spans laid out so far, so a failed take carries nothing but its error.
    if (cursor < 0) return CodedAudio{{}, {}, {}, {}, out.error};
  }
  cursor += take.tail_frames;
  std::vector<double> mix(samples_of(std::max(cursor, 0)), 0.0);
  for (const Tone& t : tones) render(t, mix);
  out.samples.resize(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) {
    out.samples[i] = static_cast<int16_t>(std::lround(std::max(-32767.0, std::min(32767.0, mix[i]))));
  }
  return out;
}

// Uses the amplitude and sine of render without its ramps. coded_cmvn_text measures bank levels on
// this tone, so the two must stay equally loud.
std::vector<int16_t> coded_tone(int bank, size_t samples) {
  const double w = 2.0 * kPi * CodePlan::bank_hz(bank) / kRate;
  std::vector<int16_t> s(samples);
  for (size_t n = 0; n < samples; ++n) {
    s[n] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(w * static_cast<double>(n))));
  }
  return s;
}

namespace {

std::vector<std::string> split_blanks(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// One word "phones [: pieces]".
bool parse_word(const std::string& text, CodedWord& word, std::string& error, int frames) {
  const size_t colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
    return error = "more than one ':' in a word", false;
  }
  for (const std::string& p : split_blanks(text.substr(0, colon))) {
    const size_t star = p.find('*');
    CodedUnit u{p.substr(0, star), frames};
    if (star != std::string::npos) {
      const std::string n = p.substr(star + 1);
      // At most four digits keeps std::stoi in range. A count such as er*3 passes here and is
      // rejected by coded_take as too short.
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos || star == 0) {
        return error = "bad phone " + p, false;
      }
      u.frames = std::stoi(n);
    }
    word.phones.push_back(u);
  }
  if (word.phones.empty()) return error = "a word without phones", false;
  if (colon != std::string::npos) word.pieces = split_blanks(text.substr(colon + 1));
  return true;
}

}  // namespace

bool parse_coded_take(const std::string& text, CodedTake& take, std::string& error, int frames) {
  // Clears the words only; the lead, tail and pause settings of the caller's take stay in force.
  // After a failure, the words parsed before the bad one remain.
  take.words.clear();
  if (split_blanks(text).empty()) return true;  // silence
  size_t from = 0;
  while (true) {
    const size_t bar = text.find('|', from);
    CodedWord w;
    if (!parse_word(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from), w, error, frames)) {
      return false;
    }
    take.words.push_back(std::move(w));
    if (bar == std::string::npos) return true;
    // Text after a bar must hold another word, so a trailing bar fails as a word without phones.
    from = bar + 1;
  }
}

// Checks nothing itself; unknown units, short frames and surplus pieces come to light in
// coded_take.
CodedWord coded_word(const std::vector<std::string>& phones, const std::vector<std::string>& pieces, int frames) {
  CodedWord w;
  for (const std::string& p : phones) w.phones.push_back({p, frames});
  w.pieces = pieces;
  return w;
}

}  // namespace testdata
}  // namespace pev
