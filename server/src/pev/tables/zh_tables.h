// Mandarin pinyin vocabulary and the kana table.
//
// Pinyin is lower-case ASCII with "v" for ü; a syllable is an initial (one
// of zh_consonants) followed by a final, or a final alone, and the final
// carries the tone as a trailing digit (1 to 4, 0 for the neutral tone).
//
// Like the other language tables these are built while the library loads
// and never change, so any thread may read them without a lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pev/tables/lang_tables.h"

namespace pev {

// The 23 initials, "y" and "w" included, in reverse alphabetical order so
// that every two-letter initial comes before the one-letter initial it starts
// with: a front-to-back prefix scan finds the longest initial.
extern const StringList zh_consonants;
// Finals that are never written as a syllable of their own (12).
extern const StringList zh_bound_finals;
// Syllables read as a whole, and finals that form a syllable without an
// initial (28).
extern const StringList zh_whole_syllables;
// Finals that begin with the medial i or u (9).
extern const StringList zh_medial_finals;
// Initials completed with "o" (b p m f) and with "e" (d t n l g k h) when a
// syllable holds nothing else.
extern const StringList zh_initials_with_o;
extern const StringList zh_initials_with_e;

// Vowel letter + tone digit ("a0".."v4", 30 rows) -> the vowel with its tone
// mark; tone 0 is the bare vowel and "v" becomes "ü".
extern const std::map<std::string, std::string> pinyin_tone_marks;

// Katakana letter (U+30A1..U+30F4 without U+30EE) -> the hiragana letter
// 0x60 code points lower; the prolonged sound mark U+30FC maps to itself.
extern const std::map<std::string, std::string> katakana_to_hiragana;

// ---- Number words (the Mandarin reader of digits) ----

// One spoken syllable: the character said and its reading ("十", "shi2").
struct ZhSyllable {
  std::string character;
  std::string reading;
};

// Number words by key: "zero".."nine", "two_liang" (两), "one_yao" (幺, the 1
// of a digit string read aloud), the units "ten", "hundred", "thousand",
// "ten_thousand", "hundred_million", the point "spot" (点), "percent"
// (百分之), "permille" (千分之), "of" (之, between a fraction's denominator
// and numerator), "minute_of" (分, before 之), "minute", "second", "negative"
// (负), "below_zero" (零下), "degree" (度), "half" (半, thirty minutes past an
// hour), "to" (到), "plus" (加), and the currencies
// said after an amount: "yuan" (元), "dollar" (美元), "euro" (欧元), "pound"
// (英镑).
extern const std::map<std::string, std::vector<ZhSyllable>> zh_number_words;

// Words that count what a number before them counts (个, 本, 岁, 公里, ...):
// "2" before them is said 两, and "1" before them takes the tone change of 一.
// Each entry is one word; a reader matches the text after the number against
// them, longest first.
extern const StringList zh_measure_words;
// Words after which a number names a place in an order, a date or a time of
// day (月, 号, 日, 楼, 年级, 点, ...): "1" before them keeps yi1, and "2" is
// said 二 (before 点, a time of day, 两).
extern const StringList zh_ordinal_words;
// Words that name a code a speaker reads digit by digit (电话, 邮编, 号码,
// 密码, ...): a number of three or more digits right after one of them, a
// colon or 是 between allowed, is read digit by digit.
extern const StringList zh_code_words;

// The aspect particles and the reading each has as a particle (了 le0, 着
// zhe0, 过 guo0). They follow a verb and may end a clause, where a
// two-character dictionary word they end may read them otherwise (睡着 shuì
// zháo "fall asleep" against 睡着 shuì zhe "sleeping").
extern const std::map<std::string, std::string> zh_aspect_particles;
// Two-character dictionary words of a verb and an aspect particle whose
// dictionary reading of the particle is the rare one (到了 dào liǎo "in the
// end"): speakers say the particle (我们到了北京 dào le), so its reading is
// the one expected, in a clause and at its end alike, and the dictionary's
// is accepted too.
extern const StringList zh_particle_words;

// True when `text`, trimmed of blanks, tabs, CR and LF, is exactly one of
// zh_consonants (case-sensitive). Alignment, scoring and the result writers
// use it to tell the initial of a syllable from its final.
bool is_zh_consonant(const std::string& text);

// The first entry of zh_consonants that `syllable` begins with ("zh" for
// "zhong1", "sh" for "shi4"), or the empty string.
std::string zh_initial_of(const std::string& syllable);

// A reading with ü after j, q, x and y written "v", the one spelling of
// every reading the engine makes (the polyphone list, the fix table and the
// accepted readings write it "u" as pinyin does): "j u4" -> "j v4", "x uan3"
// -> "x van3", and joined "qu" -> "qv", "yun" -> "yvn". Other readings are
// returned as they are.
std::string zh_spell_v(const std::string& reading);

}  // namespace pev
