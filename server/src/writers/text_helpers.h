// Text helpers of the result writers: English phone notations, Mandarin
// pinyin forms and Japanese pitch and kana.
#pragma once

#include <string>
#include <vector>

#include "core/record.h"

namespace pev {

// The internal English phone in the notation `dict_type` names: "CMU", "KK",
// anything else IPA88 (first of the alternatives); "***" for a text that is
// not an English phone.
std::string converse_phoneme_by_type(const std::string& phone, const std::string& dict_type);

// Writes ü as u after j, q, x and y ("jv" -> "ju"); "lv" and "nv" stay.
std::string v_to_u(const std::string& pinyin);

// Byte index of the vowel that carries the tone mark; 0 without a vowel.
int get_tone_index(const std::string& pinyin);

// Tone-marked pinyin of a syllable and tone 0..4 ("hao", 3 -> "hǎo"); the
// input unchanged for another tone or without a vowel; "***" for three or
// more blank-separated parts.
std::string get_hand_written(const std::string& pinyin, const int& tone);

// Sets the pitch flag (`tone`, 1 high, 0 low) of the morae that are not
// insertions from the accent number; accent numbers outside 0..6 make every
// mora low.
void get_tone_jp(const std::string& accent, std::vector<PhoneInfo>& morae);

// The katakana of a single hiragana (or "ー"); any other text comes back
// trimmed.
std::string hiragana_to_katakana(const std::string& text);

}  // namespace pev
