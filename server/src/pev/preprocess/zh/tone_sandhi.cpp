// Tone sandhi: a third tone before a third tone, "yi" and "bu" before other
// tones, and "yi" or "bu" between two copies of one syllable. The per-word
// rules run as the driver finishes each segmented word; update_tone then runs
// the pair and triple rules once over the whole list.
#include "core/record.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// Letters or a number (or nothing): no tone rule touches such a record.
bool non_mandarin(const pev::WordInfo& w) { return cm::is_en(w.label) || cm::is_number(w.label); }

// Sets the expected tone and rewrites the tone digit of the reading: the
// first of its first two pieces that ends with a digit gets the new one.
void set_tone(pev::WordInfo& w, int tone) {
  w.tone.reference = tone;
  std::vector<std::string> pieces;
  cm::split(w.chn_ref_label, pieces, " ", true);
  for (size_t i = 0; i < pieces.size() && i < 2; ++i) {
    if (zh::ends_with_digit(pieces[i])) {
      pieces[i].back() = static_cast<char>('0' + tone);
      break;
    }
  }
  w.chn_ref_label = cm::merge_vec(pieces, " ");
}

std::string shown(const pev::WordInfo& w) { return w.raw_text + "[" + std::to_string(w.tone.reference) + "]"; }

}  // namespace

void ZhPreProcess::change_tone(Records& words, size_t length, size_t offset, bool cut) const {
  const size_t n = words.size();
  const size_t k = length + offset > n ? n : length;
  if (k == 3) {
    change_tone_3_char(words, offset);
  } else if (k == 2) {
    if (n >= offset + 2 && !non_mandarin(words[n - offset - 2]) && !non_mandarin(words[n - offset - 1])) {
      change_tone_2_char(words[n - offset - 2], words[n - offset - 1]);
    }
  } else if (k == 1 && !cut) {
    change_tone_1_char(words, offset);
  }
}

void ZhPreProcess::change_tone_1_char(Records& words, size_t offset) const {
  const size_t n = words.size();
  if (n < offset + 3) return;
  pev::WordInfo& x = words[n - offset - 3];
  pev::WordInfo& y = words[n - offset - 2];
  pev::WordInfo& z = words[n - offset - 1];
  if (non_mandarin(x) || non_mandarin(y) || non_mandarin(z)) return;
  // 2-3 left by the pair rule on a two-syllable word, then a third-tone
  // monosyllable: 2-2-3, when nothing is attached to the pair.
  if (z.tone.reference == 3 && x.tone.reference == 2 && y.tone.reference == 3 &&
      zh::chars_of(x.raw_text + y.raw_text).size() == 2) {
    set_tone(y, 2);
  }
  if (logger) logger->trace("[pre::ZhPreProcess::change_tone_1_char] {} {} {}", shown(x), shown(y), shown(z));
}

void ZhPreProcess::change_tone_2_char(pev::WordInfo& x, pev::WordInfo& y) const {
  if (!x.ref_phoneme.empty()) return;  // a user reading is left alone
  const int tx = x.tone.reference, ty = y.tone.reference;
  if (tx == 3 && ty == 3) {
    set_tone(x, 2);
  } else if (x.chn_label == "yi" && tx == 1 && y.chn_label != "yi") {
    if (ty == 4) {
      set_tone(x, 2);
    } else if (ty >= 1 && ty <= 3) {
      set_tone(x, 4);
    }
  } else if (x.chn_label == "bu" && tx == 4 && y.chn_label != "bu" && ty == 4) {
    set_tone(x, 2);
  }
  if (logger) logger->trace("[pre::ZhPreProcess::change_tone_2_char] {} {}", shown(x), shown(y));
}

void ZhPreProcess::change_tone_3_char(Records& words, size_t offset) const {
  const size_t n = words.size();
  if (n < offset + 3) return;
  pev::WordInfo& x = words[n - offset - 3];
  pev::WordInfo& y = words[n - offset - 2];
  pev::WordInfo& z = words[n - offset - 1];
  if (non_mandarin(x) || non_mandarin(y) || non_mandarin(z)) return;
  std::string previous;
  if (n > offset + 3 && !zh::ends_with(words[n - offset - 4].raw_text, " ")) {
    previous = words[n - offset - 4].chn_label;
  }
  change_tone_3_char(x, y, z, previous);
}

void ZhPreProcess::change_tone_3_char(pev::WordInfo& x, pev::WordInfo& y, pev::WordInfo& z,
                                      const std::string& previous) const {
  bool neutral = false;
  if (x.raw_text == z.label) {
    // A reduplicated syllable with "yi" or "bu" between: the middle is neutral.
    if (y.chn_label == "yi" && x.chn_label != "yi" && z.chn_label != "yi" && previous != "yi") {
      set_tone(y, 0);
      neutral = true;
    } else if (y.chn_label == "bu" && x.chn_label != "bu" && z.chn_label != "bu" && previous != "bu" &&
               y.tone.reference == 4) {
      set_tone(y, 0);
      neutral = true;
    }
  }
  if (!neutral && x.tone.reference == 3 && y.tone.reference == 3 && z.tone.reference == 3) {
    set_tone(x, 2);
    set_tone(y, 2);
  }
  if (logger) {
    logger->trace("[pre::ZhPreProcess::change_tone_3_char] {} {} {}", shown(x), shown(y), shown(z));
  }
}

void ZhPreProcess::update_tone(Records& words) const {
  const size_t n = words.size();
  for (size_t i = 1; i < n; ++i) {
    pev::WordInfo& a = words[i - 1];
    pev::WordInfo& b = words[i];
    if (non_mandarin(a) || non_mandarin(b)) continue;
    if (a.raw_text == a.label) change_tone_2_char(a, b);
    if (logger) logger->trace("[pre::ZhPreProcess::update_change_tone] {} {}", shown(a), shown(b));
  }
  if (n <= 2) return;
  for (size_t i = 2; i < n; ++i) {
    pev::WordInfo& a = words[i - 2];
    pev::WordInfo& b = words[i - 1];
    pev::WordInfo& c = words[i];
    if (non_mandarin(a) || non_mandarin(b) || non_mandarin(c)) continue;
    std::string previous;
    if (i > 2 && !zh::ends_with(words[i - 3].raw_text, " ")) previous = words[i - 3].chn_label;
    if (a.raw_text == a.label && b.raw_text == b.label) change_tone_3_char(a, b, c, previous);
    if (logger) logger->trace("[pre::ZhPreProcess::update_change_tone] {} {} {}", shown(a), shown(b), shown(c));
  }
}

}  // namespace pre
}  // namespace pev
