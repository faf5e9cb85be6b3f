// The engine's fixed language vocabulary: language tags, evaluation-mode
// lists, English phone inventories and notation maps, contractions, and the
// words in which numbers, dates, units and roman numerals are read.
//
// Every table is built once while the library loads and never changes
// afterwards, so any thread may read them without a lock. Maps were filled
// from ordered row lists with the first row of a repeated key kept. Each key
// list holds exactly the keys of its map, so a reader that found a key in the
// list may use checked access on the map.
//
// Mandarin initials, finals, tone marks and kana live in a table header of
// their own beside this one.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pev {

using StringList = std::vector<std::string>;
using StringMap = std::unordered_map<std::string, std::string>;
using StringPairList = std::vector<std::pair<std::string, std::string>>;

// Language tags.
extern const std::string lang_en_us;           // "en-US"
extern const std::string lang_en_br;           // "en-BR"
extern const std::string lang_en_in;           // "en-IN"
extern const std::string lang_ja_jp;           // "ja-JP"
extern const std::string lang_ko_kr;           // "ko-KR"
extern const std::string lang_zh_cmn_hans_cn;  // "zh-cmn-Hans-CN"
extern const std::string lang_hi_in;           // "hi-IN"
extern const std::string lang_my_mm;           // "my-MM"
extern const std::string lang_bo_bod_cn;       // "bo-bod-CN"
extern const std::string lang_ug_cn;           // "ug-CN"

// Evaluation modes.
extern const StringList basic_modes;     // 7, "phoneme" .. "wordspell"
extern const StringList advanced_modes;  // 9, "qa" .. "freedom"

// English phone inventories (internal phone set).
extern const StringList en_vowels;      // 20
extern const StringList en_phones;      // 48
extern const StringList en_plosives;    // 6
extern const StringList en_consonants;  // 28
// Consonants by how a clitic "'s" sounds after them: "ih z" after a
// sibilant (8), "s" after the other voiceless ones (en_voiceless, 10, the
// sibilants "s" "sh" "ch" "ts" among them), "z" after any other sound.
extern const StringList en_sibilants;
extern const StringList en_voiceless;

// Internal phone -> notation symbol. A value may hold alternatives joined by
// "|", the preferred one first.
extern const StringMap phone_to_cmu;
extern const StringMap phone_to_kk;
extern const StringMap phone_to_ipa88;
// The order in which readers walk phone_to_kk and phone_to_ipa88 (48 phones).
extern const StringList notation_walk_order;

// KK / IPA symbol (and accepted look-alikes) -> internal phone.
extern const StringList notation_symbols;  // 74, the keys of notation_to_phone
extern const StringMap notation_to_phone;
extern const StringList non_notation_letters;  // "A".."Z", "c", "g", "q", "x", "y"

// Written clitic -> spoken suffix (a blank, then phones), e.g. "'s" -> " z".
// Words refer to a row by its position.
extern const StringPairList contractions;

// Currency and units.
extern const StringList currency_symbols;  // 7
extern const StringList unit_symbols;      // 79, the keys of unit_words
// Unit symbol -> readings: alternatives joined by "|", each "singular-plural".
extern const StringMap unit_words;
extern const StringMap decade_words;  // "10" -> "tens" .. "100" -> "hundreds"

// Roman numerals ("Ⅰ".."Ⅹ", "I".."X") -> readings joined by " | ".
extern const StringList roman_numerals;
extern const StringMap roman_numeral_words;

// Number words.
extern const StringMap cardinal_words;  // "0".."20", tens, powers of ten, "."
extern const StringList ordinal_keys;   // 29, the keys of ordinal_words
extern const StringMap ordinal_words;
extern const StringList ordinal_keys_large;  // 32, the keys of ordinal_words_large
extern const StringMap ordinal_words_large;

// Months and days.
extern const StringList month_short_names;        // 11, "Jan" .. "Dec" (no May)
extern const StringList month_abbreviations;      // 22, "Jan." .. "dec."
extern const StringMap month_abbreviation_words;  // "Jan." -> "january"
extern const StringList month_names;              // 44
extern const StringList month_day_keys;           // 62, "1st".."31st", "1".."31"
extern const StringMap month_day_words;           // "21st" and "21" -> "twenty first"

// Abbreviations written with a full stop of their own: the lower-case
// letters without the last stop -> the words they are said as, alternatives
// joined by "|". A title stands before a name ("Mr.", "Mt.", "e.g.") and
// ends no sentence unless it is the last word; any other ("Main St.",
// "etc.", "Inc.") ends one only before a word that begins with a capital.
// "st" is in both: "St. Paul" (saint) and "Main St." (street).
extern const StringMap title_abbreviations;
extern const StringMap other_abbreviations;

// Signs said as a word where they stand alone ("Tom & Jerry", "2 + 2"), and
// "&" also between letters ("Q&A", "AT&T").
extern const StringMap spoken_signs;
// Signs said before the number they are written before ("#1" "number one",
// "~5" "about five").
extern const StringMap number_signs;

// Membership test of a list (exact comparison).
bool in_list(const StringList& list, const std::string& text);

// The alternatives of a stored value, cut at every "|".
StringList value_alternatives(const std::string& value);

}  // namespace pev
