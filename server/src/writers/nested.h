// Writers of nested objects as the document writers call them, with the
// session values already gathered (internal to the writers).
#pragma once

#include "core/record.h"
#include "writers/writer_util.h"

namespace pev {
namespace writer {

// Phoneme object: times, the language's phone keys, "score", and the heard
// substitute as "hypothesis" when the score is below 60 % of the full mark.
json phoneme_object(const PhoneInfo& phone, const Ctx& ctx);
// Syllable object of the English, Mandarin and Japanese word objects.
void syllable_object(json& out, const SyllableInfo& syllable, const Ctx& ctx);

// Sentence-mode word (English) or character object.
void sent_word_object(json& out, WordInfo& word, const Ctx& ctx, bool phonemes);
// Sentence-mode syllable keys: English placeholder keys with the phoneme
// objects, or the Mandarin or Japanese "phonemes".
void sent_syllable_object(json& out, const SyllableInfo& syllable, const Ctx& ctx);

// Character object of the Mandarin poem and recite results.
void advanced_word_object(json& out, const WordInfo& word, const Ctx& ctx, bool phonemes);
// Syllable detail object of the elective and English recite words.
void detail_syllable_object(json& out, const SyllableInfo& syllable, const Ctx& ctx);

}  // namespace writer
}  // namespace pev
