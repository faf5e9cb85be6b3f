// Rules of the result mapping that work on word records alone: word error
// types from phone counts, the split of inserted words, the English linking
// rules, the common tail's word repairs and the per-mode finishing steps.
// The driver's passes call them; they keep no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/record.h"
#include "recogniser/driver/score_tables.h"

namespace d2azer {
namespace mapping {

using Phones = std::vector<pev::PhoneInfo>;
using Words = std::vector<pev::WordInfo>;
using Strings = std::vector<std::string>;

// The phones of a word: the phone list of its first syllable. A word without
// syllables has none (the const form then gives an empty list; the other
// form gives the word one syllable first).
const Phones& phones_of(const pev::WordInfo& word);
Phones& phones_of(pev::WordInfo& word);

// --- Word error types -------------------------------------------------------

// Phone counts of one word: reference phones met (deleted, normal and
// replaced), normal, replaced, deleted, inserted, and (English) the number
// of reference phones of the word's span.
struct PhoneCounts {
  uint64_t met = 0;
  uint64_t normal = 0;
  uint64_t replaced = 0;
  uint64_t deleted = 0;
  uint64_t inserted = 0;
  uint64_t sum = 0;
};

// Mandarin and Japanese verdict of word `index` (previous word's type
// `previous`; ignored for the first word).
int zh_word_type(const PhoneCounts& c, const Phones& phones, size_t index, int previous);
// English verdict; `word_count` is the length of the whole word list.
int en_word_type(const PhoneCounts& c, const Phones& phones, size_t index, int previous, size_t word_count);
// Elective verdict, written into the word (a deleted word keeps its label in
// the base label and shows "***").
void apply_elective_type(pev::WordInfo& word, const PhoneCounts& c);

// Phones heard before a word's first or after its last reference phone (an
// extra or repeated word said next to it) belong to no reference word: they
// leave the word's list. Inserted phones between its reference phones stay.
void drop_outer_insertions(Phones& phones);

// A final's tone shares (percent of tones 0 to 4) as whole percents: the
// first four truncated, the fifth what they leave of 100. A final that gave
// no tone evidence (no unit of the model, so every share 0) has none: all
// five 0, not tone 4 at 100.
void tone_percents(const float shares[5], int out[5]);

// Every word of type insert from `from` on becomes an inserted word followed
// by a deleted word that carries the reference.
void split_inserted_words(Words& words, size_t from);

// --- English linking rules --------------------------------------------------

struct PhoneSets {
  const Strings& consonants;  // 28 consonants
  const Strings& vowels;      // 20 vowels
  const Strings& stops;       // 6 stops
};
// The three English phone sets in their fixed order (the driver holds the
// same sets).
const PhoneSets& english_phone_sets();

// One rule over every junction of the list, in order. `connti` is the
// request's value (1 makes an unmarked junction expected to link).
enum class LinkRule {
  kSameConsonant,        // 1
  kConsonantBeforeHh,    // 2
  kPalatal,              // 3
  kStopBeforeConsonant,  // 4
  kWeakH,                // 5
  kLinkingR,             // 6
  kGlide,                // 7
  kIngBeforeVowel,       // 8
  kTBeforeVowel,         // 9
  kWrittenR,             // 10
  kConsonantBeforeVowel  // 11
};
void apply_link_rule(LinkRule rule, Words& words, int connti, const PhoneSets& sets);
// The whole chain in its fixed order.
void apply_link_rules(Words& words, int connti, const PhoneSets& sets);

// --- Common tail ------------------------------------------------------------

// Words of type delete with an empty base label keep their label there and
// show "***".
void mark_deleted_words(Words& words);
// Deleted phones of fully unheard deleted words take their reference phones
// from the last accepted phone string of the word's hot-word list. The lists
// must be one per word (the caller checks).
void repair_deleted_phones(Words& words, const std::vector<Strings>& hotwords);
// Recite: the words one written token became are merged back into one word.
void regroup_expanded_words(Words& words);

// --- Repeats and finishing --------------------------------------------------

// Marks words whose heard phone sequence occurs in the recognised phones more
// often than the reference holds it. A word already marked (the alignment
// heard it said twice in a row) stands for one extra occurrence of its
// sequence.
void detect_repeats(Words& words, const Strings& phones);

// The forced-score table: word -> lines of reference phones, recognised
// phones and score, in file order.
using ForceTable = std::unordered_map<std::string, std::vector<pev::force_data>>;

void finish_repeated_words(Words& words);                                      // F1
void finish_zh_phoneme_words(Words& words);                                    // F2
void finish_zh_recite_readings(Words& words, const std::vector<Strings>& hw);  // F3
void finish_zh_long_reading_end(Words& words);                                 // F4
void apply_forced_scores(Words& words, const ForceTable& table);               // F5
void finish_en_vowel_pairs(Words& words);                                      // F6

}  // namespace mapping
}  // namespace d2azer
