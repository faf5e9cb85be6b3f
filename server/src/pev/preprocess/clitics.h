// How an English clitic split off a word sounds after the word's stem.
#pragma once

#include <cstddef>
#include <string>

namespace pev {
namespace pre {

// A stem said `stem_phones` followed by the clitic of row `row` of the
// contractions table: "'ve", "'d" and "'ll" after a consonant take a weak
// vowel ("ax v"), "'s" takes the voice of the sound before it ("s" after a
// voiceless consonant, "ih z" after a sibilant, "z" otherwise; a final "t s"
// or "d z" is the one phone "ts" or "dz"). A row outside the table leaves
// the stem as it is.
std::string clitic_after(const std::string& stem_phones, size_t row);

}  // namespace pre
}  // namespace pev
