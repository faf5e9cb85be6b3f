// English reference-text preprocessor: turns a reference text into the
// reference word list (tokens, spoken forms, dictionary phones, sub-word
// units for unknown words, prosody marks from punctuation).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pev/preprocess/preprocess.h"
#include "tools/bpe/bpe.h"

namespace pev {
namespace dict {
class ZipDict;
}  // namespace dict
}  // namespace pev

namespace pev {
namespace pre {

using hash_pair = vorozeruduv::bpe::hash_pair;
using BpeRanks = vorozeruduv::bpe::BpeRanks;

class EnPreProcess : public PreProcess {
 public:
  explicit EnPreProcess(pev::Option* opt);
  ~EnPreProcess() override;

  using PreProcess::process;

  // How a word without dictionary phones got its phones (fake_pron): from
  // the dictionary, from sub-word units, not at all, or from two words.
  static constexpr int kFakeNone = 0;
  static constexpr int kFakeSubword = 1;
  static constexpr int kFakeMissing = 2;
  static constexpr int kFakeCompound = 3;

  int parse(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict,
            const Pronunciations& pronunciations, const std::vector<std::string>& clause_signs,
            const std::string& dict_input, const int symbol) override;
  int check(std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict) override;

  // The English driver: appends the reference words of `text` to `words`.
  int process(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode,
              const pev::dict::ZipDict& dict, const Pronunciations& pronunciations,
              const std::vector<std::string>& clause_signs, const std::string& dict_input, const bool symbol) const;

  // Character positions of the words in `text`, found in reading order. A
  // word that cannot be located gets -1 for both and does not move the
  // search for the words after it.
  void locate_words(std::vector<pev::WordInfo>& words, const std::string& text) const;

  // Headwords of a pronunciation dictionary file.
  static int get_all_words(const std::string& path, std::unordered_set<std::string>& words);

  // Phone notations.
  void get_phoneme(std::vector<std::string>& symbols, const std::string& notation) const;
  void split_phoneme(const std::vector<std::string>& tokens, const std::vector<std::string>& symbols,
                     std::vector<std::string>& out) const;
  std::string normalize_phoneme(const std::vector<std::string>& symbols, const std::string& token,
                                const std::string& notation, bool to_internal) const;
  std::string generate_refphoneme(const std::vector<std::vector<std::string>>& parts) const;
  std::string phone_to_word(const std::string& text) const;

  // Sub-word units.
  std::vector<std::string> split_word2letters(const std::string& word) const;
  bool bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) const;
  void bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) const;

  // Word normalisation.
  std::string normalize_word(const std::string& word, const std::string& mode) const;
  bool is_value(std::string x) const;
  bool is_legal(const std::string& token) const;
  bool have_white_list(const std::string& token) const;
  int find_index_end(const std::string& item, const int& start, const std::vector<std::string>& chars) const;

  // Units and currency amounts.
  std::string reverse_legal_currency_symbols(const std::string& token) const;
  std::vector<std::string> reverse_white_list(const std::string& token, const std::vector<pev::WordInfo>& words,
                                              int index) const;

  // Sentence ends and token checks.
  bool has_stop(const std::string& token) const;
  bool is_sent_end(const std::string& word, const std::vector<std::string>& clause_signs,
                   const std::string& mode) const;
  bool need_single(const std::string& token) const;
  bool is_legal_by_number_with_alpha(const std::string& token, std::vector<std::string>& pieces) const;
  // The reference text shown for each word (ref_text): its notation in
  // "phoneme" mode, else its written form when it has one, else its label.
  void de_symbol(const std::vector<std::string>& phones, std::vector<pev::WordInfo>& words,
                 const std::string& mode) const;
  bool ends_with(const std::string& text, const std::string& suffix) const;

  // Numbers, dates and times.
  std::string out(int n, bool say_zero) const;
  std::string number_to_word(int n) const;
  std::vector<std::string> number_to_string(const std::string& number) const;
  std::vector<std::string> time_word(const std::string& time) const;
  bool is_fraction(const std::string& text) const;
  std::vector<std::string> fraction_to_word(const std::string& fraction) const;
  std::string decimal_word(const std::string& number) const;
  std::string number_to_word(const std::string& number) const;
  std::string convert_comma_number(const std::string& number) const;
  bool is_month(const std::string& text) const;
  bool is_month_day(const std::string& text) const;
  bool is_ordinal_number(const std::string& text) const;

  // Tokens and annotations.
  void add_token(std::vector<pev::WordInfo>& words, const std::string& token, const pev::dict::ZipDict& dict,
                 const std::string& mode) const;
  void process_sub_con(std::vector<pev::WordInfo>& words, const std::string& content, const std::string& mode) const;

  // The splitter keeps no state; it is mutable so that const members can use it.
  mutable vorozeruduv::common::Utf8Spliter utf8_spliter;
  std::vector<std::string> sent_end_punctuations;
  BpeRanks bpe_ranks;
  std::vector<std::string> common_words;
  std::unordered_set<std::string> all_words;
  std::unordered_map<std::string, std::string> pre_bpe_table;

 private:
  // The common words as a set, for the compound search.
  std::unordered_set<std::string> common_word_set;
  // Roman numerals and unit symbols, the non-alphanumeric values.
  std::unordered_set<std::string> value_symbols;

  // UTF-8 characters of `text`; empty for empty or invalid text.
  std::vector<std::string> chars_of(const std::string& text) const;
  // The phones of a word's stem said `stem_phones` followed by the clitic
  // split off the word ("k ae t" of "cat's" -> "k ae ts"); `stem_phones`
  // for a word without one.
  static std::string with_clitic(const pev::WordInfo& word, const std::string& stem_phones);
  // Phones of a word's stem: the dictionary's, those of a stem with a
  // clitic of its own ("they'd" of "they'd've", "couldn't"), or of two
  // dictionary words (`fake` then becomes kFakeCompound).
  std::vector<std::string> stem_phones(const pev::dict::ZipDict& zip, const std::string& stem, int& fake,
                                       int depth) const;
  // Phones of every pronunciation variant of `word` (empty when unknown).
  static std::vector<std::string> variant_phones(const pev::dict::ZipDict& dict, const std::string& word,
                                                 bool* found = nullptr);

  // Steps of check: phoneme mode (false when no word is a phone), then the
  // passes of the other modes: a word made of two dictionary words (the
  // length of the right-hand word, 0 for none), a word with a clitic read as
  // its stem and the clitic's sound, and sub-word units of the words still
  // unknown.
  bool check_phones(std::vector<pev::WordInfo>& words) const;
  void find_compounds(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& zip) const;
  size_t compound_split(const std::string& w) const;
  void read_clitics(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& zip) const;
  void read_subwords(std::vector<pev::WordInfo>& words) const;
  // Phones of the sub-word units of a word; empty when a unit has none, not
  // even letter by letter.
  std::string subword_phones(const std::string& word) const;

  // Steps of process_sub_con: one stress, tone, linking or sense item
  // (false when malformed), and one phone item ("z:" internal phones, "p:" a
  // phonetic alphabet) with the phones of one of its readings.
  bool apply_prosody_item(pev::WordInfo& word, const std::string& item) const;
  void apply_phone_item(pev::WordInfo& word, char kind, const std::string& body) const;
  std::vector<std::string> internal_phones_of(const std::string& reading, bool& known) const;
  std::vector<std::string> notation_phones_of(const std::string& reading, bool& known) const;

  // Steps of normalize_word: the first character of the word in a token,
  // the end of the word from there, whether the separator at i continues
  // it (the index to go on from, or -1), and the word in front of the first
  // annotation item.
  int word_start(const std::string& word, const std::vector<std::string>& chars) const;
  int word_end(const std::vector<std::string>& chars, int start) const;
  int separator_continues(const std::vector<std::string>& chars, int i) const;
  std::string annotated_word_front(const std::string& word, const std::string& text,
                                   const std::vector<std::string>& chars, int start, const std::string& mode) const;

  // Steps of the English driver (process), in the order it runs them.
  // Phoneme mode: the phone pieces of the text, cut after their
  // punctuation; `phones` gets the notation's symbols and `not_found` marks
  // the pieces that are no phone of it.
  std::vector<std::string> phone_pieces(const std::string& prepared, const std::string& dict_input,
                                        std::vector<std::string>& phones, std::vector<bool>& not_found) const;
  std::vector<std::string> cut_phone_pieces(const std::string& prepared) const;
  // The tokenizer: every token keeps its leading punctuation and its
  // trailing punctuation and blanks.
  void tokenize(const std::vector<std::string>& chars, std::vector<std::string>& tokens) const;
  // Whether character i continues the token `cur` instead of ending it.
  bool joins_token(const std::vector<std::string>& chars, size_t i, const std::string& cur) const;
  // Tokens split inside an annotation are joined again.
  void join_annotation_tokens(std::vector<std::string>& tokens) const;
  // One word record per token (annotations, compounds, the written text and
  // the prosody marks of its punctuation).
  void add_word_records(std::vector<std::string>& tokens, std::vector<pev::WordInfo>& words,
                        const std::vector<std::string>& phones, const pev::dict::ZipDict& dict, const std::string& mode,
                        const std::string& dict_input) const;
  bool is_punctuation_only(const std::string& tok) const;
  std::string token_label(const std::string& token, const std::string& tok, const std::vector<std::string>& phones,
                          const std::string& mode, const std::string& dict_input) const;
  // Adds the word of an annotated token and applies its annotation; true
  // when the annotation was rejected and `token` now holds the word alone.
  // `own_text` gets the token's text without its annotation.
  bool add_annotated_token(std::vector<pev::WordInfo>& words, std::string& token, const std::string& w,
                           const pev::dict::ZipDict& dict, const std::string& mode, std::string& own_text) const;
  // Reading of a hyphenated or underscored token: digits one by one, or the
  // phones of its parts.
  void read_compound(pev::WordInfo& last, const std::string& tok, const std::string& w, const std::string& split_on,
                     const pev::dict::ZipDict& dict, const std::string& mode) const;
  // The words and phone alternatives one part of such a token is said with:
  // a dictionary word as itself, a number or an ordinal as its readings;
  // false for a part that is none of these.
  // The phones and readings of a word said part by part: false (the word
  // unchanged) when a part has no phones.
  bool read_parts(pev::WordInfo& last, const std::vector<std::string>& parts, const pev::dict::ZipDict& dict) const;
  bool part_readings(const pev::dict::ZipDict& dict, const std::string& part,
                     std::vector<std::vector<std::string>>& spoken, std::vector<std::string>& phones) const;
  // Readings of a word of letters and digits ("5G", "mp3", "A380", "10K"):
  // its digit runs as numbers, its letter runs as dictionary words or
  // letter by letter; empty when a run has no reading.
  std::vector<std::vector<std::string>> mixed_readings(const std::string& written) const;
  // A token of digits followed by letters or a unit sign: the decade or
  // plural reading ("1990s"), or the unit reading where the letters stand
  // for a unit as written ("5kg", "10 s"). True when it gave the readings.
  // A currency amount with a short scale ("$5m", "£3bn"): true when it gave
  // the readings.
  bool read_short_scaled_amount(pev::WordInfo& word, const std::string& L) const;
  // A clock time followed by "am" or "pm" ("10:30am"): true when it gave
  // the readings.
  bool read_clock_time(pev::WordInfo& word, const std::string& L) const;
  // A Roman numeral beyond the table after a name or a word that numbers
  // things ("Louis XIV", "Chapter XIV"): true when it gave the readings.
  bool read_roman_numeral(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const;
  bool read_number_with_letters(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i,
                                const std::string& cur) const;
  // Ranges and codes: the readings of two amounts joined by a dash
  // ("10-20", "1990–1995", "10-20%", "$10-$20", "9:00-17:00"), empty for
  // any other label; the readings of one amount with its unit (at most two);
  // digits joined by hyphens said one by one ("555-0123", also with "oh");
  // a number before a spaced dash and another number ("10 – 20"): true when
  // it got the readings of the range's start.
  std::vector<std::string> dash_range_readings(const std::string& label) const;
  std::vector<std::string> amount_readings(const std::string& amount) const;
  std::vector<std::string> digit_code_readings(const std::string& label) const;
  bool read_spaced_range(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const;
  // Words spelled by their letters and signs said as words: an acronym the
  // dictionary lacks ("FAQ", "WWF", "www", "FAQs"), true when it got the
  // letters as its reading (and, for one also said as a word, the phones
  // of both outside mode "recite"); words joined by "&" ("Q&A", "AT&T"),
  // true when it got their reading with "and".
  bool read_acronym(pev::WordInfo& word, const std::string& written, const pev::dict::ZipDict& dict,
                    const std::string& mode) const;
  bool read_joined_by_sign(pev::WordInfo& word, const std::string& written) const;
  // Whether a sign or mark at chars[j] begins the next word rather than
  // ending the token before it: ".5", "'em", "'90s", a lone "&".
  bool begins_word(const std::vector<std::string>& chars, size_t j) const;
  bool is_lone_sign(const std::vector<std::string>& chars, size_t j) const;
  // Readings of a number label, with the sign written before it said first
  // ("#1" "number one", "~5" "about five").
  std::vector<std::string> signed_number_readings(const pev::WordInfo& word, const std::string& L) const;
  // Phones of a reading, combinations joined by "|"; empty when one of its
  // words has no dictionary phones.
  std::string reading_phones(const pev::dict::ZipDict& dict, const std::vector<std::string>& reading) const;
  // Sense and tone marks from the punctuation after a word (`text`, its
  // written token as stop_text gives it), for every word.
  void mark_stop_prosody(pev::WordInfo& last, const std::string& text) const;
  void mark_stops(std::vector<pev::WordInfo>& words, const std::string& mode) const;
  // Abbreviations with a stop of their own ("Mr.", "St.", "U.S.", "etc."):
  // the kind of words[k] (`key`: its letters in lower case without the last
  // stop, `stop_at`: the byte of that stop in its written token); the token
  // as its punctuation counts for stops and sentence ends (the own stop left
  // out where it ends no sentence; `abbreviation` tells whether words[k] is
  // one); and the words it is said as where the dictionary lacks it.
  static constexpr int kNoAbbreviation = 0;
  static constexpr int kTitleAbbreviation = 1;
  static constexpr int kOtherAbbreviation = 2;
  int abbreviation_kind(const std::vector<pev::WordInfo>& words, size_t k, std::string& key, size_t& stop_at) const;
  std::string stop_text(const std::vector<pev::WordInfo>& words, size_t k, const std::string& mode,
                        bool* abbreviation = nullptr) const;
  bool read_abbreviation(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const;
  bool begins_with_capital(const std::string& text) const;
  // Pronunciations given by the request, in plain phones or in IPA.
  void apply_user_pronunciations(std::vector<pev::WordInfo>& words, const Pronunciations& pronunciations) const;
  std::vector<std::string> plain_user_phones(std::string alt) const;
  std::vector<std::string> ipa_user_phones(std::string alt) const;
  // Spoken forms of numbers, times, dates, units and abbreviations.
  void add_spoken_forms(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& dict,
                        const std::string& mode) const;
  // Adds the readings of words[i] to `word` (its copy); true when the word
  // was replaced by the pieces it appended to `spoken` instead.
  bool read_aloud(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i,
                  const pev::dict::ZipDict& dict, const std::string& mode, std::vector<pev::WordInfo>& spoken) const;
  // A currency amount before a scale word, or the scale word after one:
  // true when `word` got the readings of that pair.
  bool read_scaled_amount(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const;
  void read_month_day(pev::WordInfo& word, const std::string& L, bool next_is_month) const;
  // Whether words[k] names the month of the day number words[day] beside
  // it: a month name, or "may" where it cannot be the verb ("May 3", "3
  // May", "on may 3", "may 3, 2020"; not "May 3 of us go?", "the 3 may go").
  bool names_month(const std::vector<pev::WordInfo>& words, size_t k, size_t day) const;
  void read_ordinal(pev::WordInfo& word, const std::string& L) const;
  void split_dotted(const pev::WordInfo& word, const pev::dict::ZipDict& dict, const std::string& mode,
                    std::vector<pev::WordInfo>& spoken) const;
  // Normalised written text, and the phones of spoken forms.
  void add_reading_phones(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& dict,
                          const std::string& mode) const;
  // The phones of every reading of `word` whose words all have phones,
  // combinations joined by "|" (empty when none has).
  std::string readings_phones(const pev::dict::ZipDict& dict, const pev::WordInfo& word) const;
  void mark_sentence_ends(std::vector<pev::WordInfo>& words, const std::vector<std::string>& clause_signs,
                          const std::string& mode) const;
  // Mode "recite": one record per word of a token's reading with the
  // fewest words (the first record carrying the phones of every reading),
  // then the parts of compounds that are all dictionary words.
  void expand_readings(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& dict) const;
  void split_known_compounds(std::vector<pev::WordInfo>& words) const;
  // Phoneme mode: unknown pieces are marked; when known ones remain, every
  // piece gets its stretch of the text and punctuation pieces are folded
  // into their neighbours.
  void mark_unknown_pieces(std::vector<pev::WordInfo>& words, const std::vector<bool>& not_found,
                           const std::string& text) const;
  void give_pieces_their_text(std::vector<pev::WordInfo>& words, const std::string& text) const;
  void fold_punctuation_pieces(std::vector<pev::WordInfo>& words) const;
  // Mode "wordspell": the first word letter by letter.
  void spell_first_word(std::vector<pev::WordInfo>& words) const;
};

}  // namespace pre
}  // namespace pev
