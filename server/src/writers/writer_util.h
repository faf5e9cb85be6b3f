// Pieces shared by the writers of every mode (internal to the writers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pev {
namespace writer {

using json = nlohmann::json;

// Language branch of a writer.
enum class LangClass { kEnglish, kMandarin, kJapanese, kOther };
LangClass lang_class(const std::string& lang);

// The session values a writer hands down to the writers it calls, with the
// presentation steps over them.
struct Ctx {
  Ctx(unsigned long scale, unsigned long time_offset, float ratio, const std::string& lang, double precision,
      const std::string& dict_type);

  // Presented score (transform, clamp, scaling, rounding) widened to double.
  double present(float raw) const;
  // Transform, clamp and scaling without the rounding.
  float scaled(float raw) const;
  // Precision rounding alone, widened to double.
  double round(float value) const;
  // time_offset + 10 x frame, in 64-bit unsigned arithmetic.
  uint64_t time(int frame) const;

  const unsigned long scale;
  const unsigned long time_offset;
  const float ratio;
  const std::string& lang;  // the caller's text, which outlives every writer call
  const double precision;
  const std::string& dict_type;
  const LangClass cls;
};

// The value under `key` of an object written by these writers; null when the
// object has no such key (null iterates as an empty list).
const json& member(const json& object, const char* key);
// A number read back from a written object; 0 when absent or not a number.
double number_member(const json& object, const char* key);

// "startTime" and "endTime" of a record, unsigned.
void put_times(json& out, const InfoType& record, const Ctx& ctx);

// "startTime" and "endTime" of a syllable from its first and last phone; 0
// for a syllable without phones.
void put_syllable_times(json& out, const SyllableInfo& syllable, const Ctx& ctx);

// The head of the sentence and sentence-check documents: the "fluency"
// object, "overall", "accuracy", "integrity", the times and "refText".
void put_sentence_head(json& out, const SentInfo& sentence, const Ctx& ctx);

// Error-type text ("normal" .. "repeat", else "unknown").
std::string type_name(int err_type);

// The holder syllable (element 0); a record without one reads as a word
// without phones.
const SyllableInfo& holder(const WordInfo& word);

// sum / n, or 0 when nothing was counted.
float mean_or_zero(float sum, size_t n);

// Concatenated labels of the words of type normal, replace and repeat whose
// label is not "***" (trimmed after each). With `skip_spans`, a word that
// opens a span passes over the entries its span covers (inserted entries
// uncounted), never past the end of the list.
std::string merged_hypothesis(const std::vector<WordInfo>& words, bool skip_spans);

// Reference tokens of the words, a span's members after its first left out.
std::string joined_reference(const std::vector<WordInfo>& words);

// Mandarin pinyin of a sentence: the reference phones of each word that is
// neither inserted nor out of vocabulary, its tone digit, a blank; trimmed
// and with ü written as u after j, q, x and y.
std::string sentence_pinyin(const std::vector<WordInfo>& words);

// "rawPinyin", "pinyin" and "tonePinyin" of a character from its pinyin.
void put_pinyin_keys(json& out, const std::string& pinyin, int tone_reference);

// Index 0..4 of the largest detection value (the lower index wins a tie);
// -1 when no value is above 0 (no tone evidence).
int max_detection_index(const ProsodicInfo& verdict);

// 1 when the last phone of the holder that is not inserted scored 40 or
// more, else 0.
int er_score(const WordInfo& word);

// "<name>Ref"/"<name>Score" as a match pair: both 0 without a reference,
// else the reference and whether the detection agrees. `flag_zeroes` makes
// a set flag byte count as no reference.
void put_match_pair(json& out, const std::string& name, const ProsodicInfo& verdict, bool flag_zeroes);

// English rhythm object with the four pairs stress, tone, sense and liaison:
// Ref is the reference (-1 written 0); Score is 1 when the word's type is not
// one of `zero_types`, there is a reference and the detection agrees. With
// `tone_flag_zeroes`, a set tone flag byte makes both tone values 0.
json en_rhythm_object(const WordInfo& word, const std::vector<int>& zero_types, bool tone_flag_zeroes);

// "liaison" of word i and the next one; with `skip_inserted` a boundary next
// to an inserted word does not link.
json liaison_object(const std::vector<WordInfo>& words, size_t i, bool skip_inserted);

// Letter marks of English phones. Spelling: with a hyphen in the display
// spelling or the label, the one holding it (display first) without hyphens;
// else the display spelling when set, else the label.
std::string spelling_hyphen_first(const WordInfo& word);
// Spelling: the display spelling when set, else the label, without hyphens.
std::string spelling_display_first(const WordInfo& word);
// Word types whose phones take letter marks: normal, delete, replace, repeat.
bool takes_letter_marks(int err_type);
// Phones without a `phid` get "1" and the spelling's first letter (a digit
// 1-9 or an ASCII letter), else the whole spelling.
void fill_letter_marks(std::vector<PhoneInfo>& phones, const std::string& spelling);

// "phonetics" {"prons", "syllables"} over the phoneme objects of syllable
// objects whose "phoneme" is not "***" (nor empty with `skip_empty`).
json phonetics_object(const json& syllables, bool skip_empty);
// The same over a plain list of phoneme objects.
json phoneme_list_phonetics(const json& phonemes, bool skip_empty);

// Words of a label: split at blanks, each trimmed and lower-cased, joined by
// single blanks.
std::string lower_words(const std::string& label);

// Lower-cases (upper-cases) the bytes A-Z (a-z) in place; every other byte,
// UTF-8 or not, stays as it is.
void ascii_lower(std::string& text);
void ascii_upper(std::string& text);

// Capitalises the first byte when it is a lower-case ASCII letter.
void capitalise_first(std::string& text);

// The Mandarin respelling walk shared by the phone lists: after j, q, x or y
// the next phone's "v" is written "u".
class JqxyRespeller {
 public:
  // Right after j, q, x or y: `text` with every "v" written "u". Otherwise
  // `plain`, which sets the mark when it is exactly "j", "q", "x" or "y".
  std::string show(const std::string& text, const std::string& plain);

 private:
  bool after_jqxy_ = false;
};

// Folds inserted phone objects into the regular ones (at the positions
// `regular`): each regular object lists the heard texts of the insertions
// before it as "preInsert", the last one also those after it as
// "postInsert", and either makes its "type" "insert".
json fold_insertions(const json& objects, const std::vector<size_t>& regular);

// Adds the byte length of the previous initial to "toneIndex" (unsigned).
void shift_tone_index(json& object, const std::string& previous);

}  // namespace writer
}  // namespace pev
