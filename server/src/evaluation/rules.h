// Record rules of the evaluation driver that need no driver state: the
// consonant-only reduction, Mandarin syllable-group merges, the repetition
// tests over a character's phones, and the Mandarin word-check GWPP swap.
// A word's phones are the phones of its first syllable throughout.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/record.h"
#include "pev/dict/zipdict.h"

namespace pev {
namespace eval {

// The dictionary variants an English word offers as hot words under the
// session's accent (1 or 2 names one; any other value takes every variant).
// In the read-aloud modes the variants tagged for both accents (3) or for
// the session's are preferred; otherwise, or when none is, untagged ones
// (0); when neither exists, every variant.
std::vector<syllable> accent_variants(const std::vector<syllable>& all, const std::string& mode, int accent);

// GWPP of a phone that was never scored; also the mean over no phone.
constexpr float kNoGwpp = -10.0f;

// Mean of the scores; kNoGwpp for none.
float mean_gwpp(const std::vector<float>& scores);

// A word that is a consonant alone keeps one phone: the first normal,
// deleted or replaced one (the first phone when there is none); the word
// takes its error type. Words with fewer than two phones are left alone.
void only_consonant(WordInfo& word);

// Size of the Mandarin syllable group that word `k` opens (it and the words
// after it whose merge_status is above 1; merge_status above 0 opens one).
size_t zh_group_size(const std::vector<WordInfo>& words, size_t k);

// Recognition result: a group of three or more words becomes its last word,
// with the first word's first phone and one phone for the middle of the
// group in front of its own phones. Returns the group size; smaller groups
// are left alone.
size_t merge_recognised_group(std::vector<WordInfo>& words, size_t k);
// Forced result: a group of three or more words becomes its last word with
// two phones, the first word's first phone and an unheard phone timed like
// the middle of the group. Returns the group size; smaller groups are left
// alone.
size_t merge_forced_group(std::vector<WordInfo>& words, size_t k);

// Repetition tests over the phones P of a character whose block P[s..e] of
// normal phones (length L) is surrounded by inserted phones.
struct Block {
  size_t s = 0;
  size_t e = 0;
  size_t length() const { return e - s + 1; }
};
// The L phones before the block repeat its labels with other reference
// phones and are inserted.
bool copy_before(const std::vector<PhoneInfo>& p, const Block& b);
// The L phones after the block do the same.
bool copy_after(const std::vector<PhoneInfo>& p, const Block& b);
// The block's reference phones occur among the phones heard before it.
bool inserted_reference(const std::vector<PhoneInfo>& p, const Block& b);
// The previous character ends with the block's labels over other reference
// phones.
bool previous_word_copy(const std::vector<PhoneInfo>& previous, const std::vector<PhoneInfo>& p, const Block& b);

// Which tests mark a repeated character.
enum class RepeatTests {
  kReadAloud,  // copy before, copy after, inserted reference, previous word
  kElective,   // copy before, copy after, previous word
};
// Marks repeated characters (error type 7) among normal words with phones.
// Read-aloud takes the block of normal phones when every phone between the
// first and the last non-inserted phone is normal; elective takes the last
// run of normal phones.
void mark_zh_repeats(SentInfo& sentence, RepeatTests tests);

// Mandarin word check: in a character that shows a second copy of its
// phones, larger GWPP values move onto the earlier normal phones.
void change_wordcheck_zh_gwpp(SentInfo& sentence);

}  // namespace eval
}  // namespace pev
