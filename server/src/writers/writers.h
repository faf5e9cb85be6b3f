// Result writers: turn scored records into the result document of each
// evaluation mode.
//
// Every writer is a free function that writes keys into a JSON object owned
// by the caller (the default JSON type: object keys come out sorted and a
// second write of a key replaces the first). Writers log nothing, throw
// nothing of their own and return nothing. The session values follow the
// output and the record, as a rule in this order:
//   scale       full mark (e.g. 100): every score is multiplied by scale/100
//   time_offset milliseconds added to every time ("startTime", "endTime")
//   ratio       strictness factor of the score presentation (1 = none)
//   lang        language tag: English, Mandarin, Japanese or any other
//   flags       "phonemes", "enable_fluency_dict", "rhythm" where used
//   precision   1, 0.5, 0.25 or 0.1; anything else disables rounding
//   dict_type   phone notation of English phones ("CMU", "KK", else IPA88)
//
// A few writers change the records they are given: English letter marks
// (`phid`, `ph2alpha` of phones without one), Japanese pitch flags (`tone`
// of the morae) and the comparison writer's zero contours. Nothing else in
// a record is changed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"
#include "writers/presentation.h"
#include "writers/text_helpers.h"

namespace pev {

// ---- Linking and rhythm ----------------------------------------------------

// English linking type -1..7 of the boundary between `word` and `next`; sets
// `linked` when the link was realised (left as it was on an early -1).
int get_lian_type(const WordInfo& word, const WordInfo& next, bool& linked);
// "rhythm" keys of one sentence: English "overall", "sense", "stress",
// "tone"; Mandarin also "er", "intonation", "elongation". Other languages
// write nothing. `er_weighting` selects the Mandarin weights with "er".
void get_sent_rhythm(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale, const float& ratio,
                     const std::string& lang, bool er_weighting, const double& precision);
// Mandarin "rhythm" of a chapter over the words of sentences 1 on.
void get_sents_rhythm(nlohmann::json& out, const ChapInfo& chapter, const unsigned long& scale, const float& ratio,
                      const std::string& lang, bool er_weighting, const double& precision);

// ---- Phoneme and syllable objects ------------------------------------------

void to_json(nlohmann::json& out, const PhoneInfo& phone, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const double& precision, const std::string& dict_type);
void to_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
             const unsigned long& time_offset, const float& ratio, const std::string& lang, const double& precision,
             const std::string& dict_type);
// Syllable objects with "stressRef" 1 over the "syllables" of word objects.
int count_syllable_stress_size(nlohmann::json& words);

// ---- Sentence mode ---------------------------------------------------------

void to_sent_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const double& precision,
                  const std::string& dict_type);
void to_sent_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const double& precision,
                  const std::string& dict_type);
void to_sent_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                  const unsigned long& time_offset, const float& ratio, const std::string& lang,
                  const double& precision, const std::string& dict_type);

// ---- Word mode -------------------------------------------------------------

void to_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const double& precision, const std::string& dict_type);
void to_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const double& precision, const std::string& dict_type);

// ---- Phoneme mode ----------------------------------------------------------

// `dict_input` is passed on to the entries and not used.
void to_phoneme_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type, const std::string& dict_input);
void to_phoneme_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type, const std::string& dict_input);

// ---- Chapter mode ----------------------------------------------------------

void to_json(nlohmann::json& out, ChapInfo& chapter, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const bool& phonemes, const bool& enable_fluency_dict,
             const bool& rhythm, const double& precision, const std::string& dict_type);
void to_chap_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const bool& rhythm,
                  const double& precision, const std::string& dict_type);
void to_chap_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const bool& rhythm,
                  const double& precision, const std::string& dict_type);

// ---- Word-check mode -------------------------------------------------------

void to_word_check_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
void to_word_check_json(nlohmann::json& out, const PhoneInfo& phone, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
// Replaces `out` with the phoneme objects of the syllable (Mandarin folds
// inserted phones into their neighbours).
void to_word_check_json(nlohmann::json& out, SyllableInfo& syllable, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
// Corrects a Mandarin word's type ("", "insert", "replace", "delete") and raw
// score (unchanged, halved or 0) from its phones.
void get_type_with_score(WordInfo& word, std::string& type, float& score);

// ---- Sentence-check mode ---------------------------------------------------

void to_sent_check_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
void to_sent_check_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
// English: one syllable object into `out`. Mandarin: replaces `out` with the
// phoneme list. Other languages: `out` is left as it is.
void to_sent_check_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);

// ---- Elective mode ---------------------------------------------------------

void to_elective_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const Points& points,
                      const std::string& lang, const bool& phonemes, const double& precision,
                      const std::string& dict_type);
void to_elective_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
                      const float& ratio, const std::string& lang, const bool& phonemes, const double& precision,
                      const std::string& dict_type);
// The syllable detail object (also the English recite syllable object).
void to_elective_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const std::string& lang,
                      const bool& phonemes, const double& precision, const std::string& dict_type);
// One integer percentage per key point: all 0 without a hit, else the
// softmax of the scores truncated, the last entry making the sum 100.
void calc_points_confidence(std::vector<int>& out, const Points& points);

// ---- Poem, recite and advanced-answer characters ---------------------------

void to_poem_json(nlohmann::json& out, const ChapInfo& chapter, const unsigned long& scale,
                  const unsigned long& time_offset, const float& ratio, const std::string& lang, const bool& phonemes,
                  const double& precision, const std::string& dict_type);
void to_poem_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                  const unsigned long& time_offset, const float& ratio, const std::string& lang, const bool& phonemes,
                  const double& precision, const std::string& dict_type);
// One character object of a Mandarin poem or recite result.
void to_advanced_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const std::string& lang,
                      const bool& phonemes, const double& precision, const std::string& dict_type);
void to_recite_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                    const unsigned long& time_offset, const float& ratio, const std::string& lang, const bool& phonemes,
                    const bool& enable_fluency_dict, const double& precision, const std::string& dict_type);
void to_en_recite_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale,
                       const unsigned long& time_offset, const float& ratio, const std::string& lang,
                       const bool& phonemes, const double& precision, const std::string& dict_type);
void to_en_recite_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                       const unsigned long& time_offset, const float& ratio, const std::string& lang,
                       const bool& phonemes, const double& precision, const std::string& dict_type);

// ---- Freedom mode (note: `precision` comes before `phonemes`) --------------

void to_freedom_json(nlohmann::json& out, const ChapInfo& chapter, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const bool& phonemes, const std::string& dict_type);
void to_freedom_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const bool& phonemes, const std::string& dict_type);
void to_freedom_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const bool& phonemes, const std::string& dict_type);
void to_freedom_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type);
void to_freedom_json(nlohmann::json& out, const PhoneInfo& phone, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type);

// ---- Partial results -------------------------------------------------------

void to_partial_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const std::string& mode, const double& precision);
void to_partial_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang, std::string mode,
                     const double& precision);
void to_freedom_partial_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                             const unsigned long& time_offset, const float& ratio, const std::string& lang,
                             const double& precision);
void to_freedom_partial_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                             const unsigned long& time_offset, const float& ratio, const std::string& lang,
                             const double& precision);
// The free-speech partial document a word at a time: the entry of one word
// (`first`: the document's first word; `after_end`: the word before it ends
// a sentence) and, in `text_part`, what the word adds to the document's
// English text. The document's "hypothesis" is then
// freedom_partial_hypothesis of the parts joined in order and of the
// sentence's text; false for a language that writes none.
void to_freedom_partial_entry(nlohmann::json& out, std::string& text_part, const WordInfo& word, bool first,
                              bool after_end, const unsigned long& scale, const unsigned long& time_offset,
                              const float& ratio, const std::string& lang, const double& precision);
bool freedom_partial_hypothesis(std::string& out, const std::string& text_parts, const std::string& sentence_text,
                                const std::string& lang);

// ---- Wordspell mode --------------------------------------------------------

void to_word_spell_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
void to_word_spell_json(nlohmann::json& out, const WordInfo& letter, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type);
// The letter a spoken letter name stands for ("double" -> "w"); empty when
// the text is not in the letter-name table.
std::string letter_of_name(const std::string& name);

// ---- Answer modes ----------------------------------------------------------

void to_choice_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                    const unsigned long& time_offset, const float& ratio, const Points& points, const std::string& lang,
                    const double& precision);
// "qa" and "extchoice".
void to_qa_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                const unsigned long& time_offset, const float& ratio, const std::string& lang, const double& precision);
// "topic" and "retell": one "hitPoint" entry per key point and its variants.
void to_advanced_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const Points& points,
                      const std::string& lang, const double& precision);
// Appends, without repeats, the labels of answer, keyword and key-point words
// whose pronunciation was generated or not found (`fake_pron` not 0 or 3).
void get_oov_words(const std::vector<AnswerInfo>& answers, const std::vector<AnswerInfo>& keywords,
                   const Points& points, std::vector<std::string>& out);

// ---- Comparison result -----------------------------------------------------

// Writes "comparisonResult" describing the reading itself.
void to_comparison_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale, const float& ratio,
                        const std::string& lang, const double& precision);
// Writes "comparisonResult" against a reference of the shape the writer
// above produces; a reference of any other shape is treated as absent. Fills
// an empty pitch or volume contour of the sentence with zeros.
void to_comparison_json(nlohmann::json& out, const nlohmann::json& reference, SentInfo& sentence,
                        const float& sentence_score, const unsigned long& scale, const float& ratio,
                        const std::string& lang, const double& precision);

}  // namespace pev
