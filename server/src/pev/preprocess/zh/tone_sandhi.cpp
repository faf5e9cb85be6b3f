// Tone sandhi: a third tone before a third tone, the characters 一 and 不
// before other tones, and 一 or 不 between two copies of one syllable. The
// per-word rules (third tones) run as the driver finishes each segmented
// word; update_tone then runs the pair and triple rules once over the whole
// list, where the 一 and 不 rules see the characters around them.
#include <initializer_list>

#include "core/record.h"
#include "pev/preprocess/zh/anno_data.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// The character a record stands for: its label, or for a number read aloud
// the numeral said ("十" of the records of "12").
const std::string& spoken(const pev::WordInfo& w) { return w.alt_label.empty() ? w.label : w.alt_label; }

// Letters, a number, nothing or a word out of vocabulary: no tone rule
// touches such a record.
bool non_mandarin(const pev::WordInfo& w) {
  return cm::is_en(spoken(w)) || cm::is_number(spoken(w)) || w.err_type == pev::kErrOov;
}

// A numeral whose tone the number reader fixed (一 said as a number).
bool tone_kept(const pev::WordInfo& w) { return w.tone_given && !w.alt_label.empty(); }

bool one_of(const std::string& ch, std::initializer_list<const char*> list) {
  for (const char* c : list) {
    if (ch == c) return true;
  }
  return false;
}

// 一 said as a number keeps yi1 whatever follows: counting and digits read
// one by one (一二三, 一九九八), ordinals and the end of a number (第一, 十一,
// 星期一), dates (一月, 一号, 五月一日), decimals (一点五), 一年级, 一楼, 一等.
// Before 百, 千, 万 and 亿 it changes like any 一 (一百 yi4 bai3).
bool yi_is_number(const std::string& before, const std::string& next, const std::string& after) {
  if (one_of(next, {"百", "千", "万", "亿"})) return false;
  if (one_of(next, {"零", "〇", "二", "三", "四", "五", "六", "七", "八", "九", "十", "幺"})) return true;
  if (one_of(before, {"第", "初", "期", "拜", "零", "〇", "一", "二", "两", "三", "四",
                      "五", "六", "七", "八", "九", "十", "百", "千", "万", "亿"})) {
    return true;
  }
  if (one_of(next, {"月", "号", "楼", "等"})) return true;
  if (before == "月" && one_of(next, {"日", "号"})) return true;
  if (next == "年" && after == "级") return true;
  return next == "点" && one_of(after, {"零", "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"});
}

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
      // The 一 and 不 rules wait for the whole list, where the characters
      // after the word are known.
      pair_rules(words[n - offset - 2], words[n - offset - 1], nullptr);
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
  const Around none;
  pair_rules(x, y, &none);
}

void ZhPreProcess::change_tone_2_char(pev::WordInfo& x, pev::WordInfo& y, const Around& around) const {
  pair_rules(x, y, &around);
}

// The tone a syllable has when said on its own: its expected tone, or for a
// neutral tone the first full tone the dictionaries give its character (个
// ge0 -> 4), so that 一个 is yi2 ge0; 0 when they give none.
int ZhPreProcess::citation_tone(const pev::WordInfo& w) const {
  if (w.tone.reference != 0 || !anno_data) return w.tone.reference;
  std::vector<std::string> readings;
  const auto single = anno_data->single_word_dict.find(spoken(w));
  const auto poly = anno_data->poly_dict.find(spoken(w));
  if (single != anno_data->single_word_dict.end()) {
    readings.push_back(single->second);
  } else if (poly != anno_data->poly_dict.end()) {
    cm::split(cm::replace_str(cm::replace_str(poly->second, "{", ""), "}", ""), readings, ",", true);
  }
  for (const auto& r : readings) {
    if (!r.empty() && r.back() >= '1' && r.back() <= '4') return r.back() - '0';
  }
  return 0;
}

// The pair rules on X and the syllable Y after it. `around` gives the
// records before X and after Y (null ones where there are none); without it
// only the third-tone rule runs.
void ZhPreProcess::pair_rules(pev::WordInfo& x, pev::WordInfo& y, const Around* around) const {
  if (!x.ref_phoneme.empty() || tone_kept(x)) return;  // a user reading or a numeral's fixed tone
  const int tx = x.tone.reference, ty = y.tone.reference;
  const std::string& sx = spoken(x);
  if (tx == 3 && ty == 3) {
    set_tone(x, 2);
  } else if (around != nullptr && sx == "一" && x.chn_label == "yi" && tx == 1 && spoken(y) != "一") {
    const std::string before = around->before != nullptr ? spoken(*around->before) : std::string();
    const std::string after = around->after != nullptr ? spoken(*around->after) : std::string();
    const int t = citation_tone(y);
    if (yi_is_number(before, spoken(y), after)) {
      // said as a number: yi1 stays
    } else if (t == 4) {
      set_tone(x, 2);
    } else if (t >= 1 && t <= 3) {
      set_tone(x, 4);
    }
  } else if (around != nullptr && sx == "不" && x.chn_label == "bu" && tx == 4 && spoken(y) != "不" &&
             citation_tone(y) == 4) {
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
  // The records of a number share their written text: they compare by the
  // numerals said.
  if (x.raw_text == z.label && spoken(x) == spoken(z) && !tone_kept(y)) {
    // A reduplicated syllable with "yi" or "bu" between: the middle is neutral.
    if (spoken(y) == "一" && y.chn_label == "yi" && x.chn_label != "yi" && z.chn_label != "yi" && previous != "yi") {
      set_tone(y, 0);
      neutral = true;
    } else if (spoken(y) == "不" && y.chn_label == "bu" && x.chn_label != "bu" && z.chn_label != "bu" &&
               previous != "bu" && y.tone.reference == 4) {
      set_tone(y, 0);
      neutral = true;
    }
  }
  if (!neutral && !tone_kept(x) && x.tone.reference == 3 && y.tone.reference == 3 && z.tone.reference == 3) {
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
    // The neighbours written right next to the pair, for the 一 rule.
    Around around;
    if (i >= 2 && words[i - 2].raw_text == words[i - 2].label) around.before = &words[i - 2];
    if (i + 1 < n && b.raw_text == b.label) around.after = &words[i + 1];
    if (a.raw_text == a.label) change_tone_2_char(a, b, around);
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
