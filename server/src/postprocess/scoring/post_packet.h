// The scoring packet of one loaded language: every scoring table and word
// list its options name, and the prosody detectors of the language. Built
// once at start-up and read, never written, by all sessions of the language
// afterwards (every look-up is a find, never an insert), so any number of
// threads may score against one packet at once.
//
// The English syllable alignment and the pronunciation matching it relies
// on are members too: they read the dictionary, the dictionary word set and
// the common word list.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "core/record.h"
#include "postprocess/detection/detectors.h"
#include "postprocess/scoring/table_files.h"

namespace pev {

class Option;
namespace dict {
class ZipDict;
}

// Per syllable, letter-index tokens ("3", "2_4") or the letters they name.
using SyllableTokens = std::vector<std::vector<std::string>>;

class PostPacket {
 public:
  // Loads every table the options name and creates the language's
  // detectors. Never fails: a missing or unreadable file costs one error
  // line (its path) on the error logger and leaves its table empty. The
  // dictionary is not owned and may be filled after construction.
  PostPacket(const Option* option, const dict::ZipDict* dict, const Logger& run_logger, const Logger& err_logger);
  ~PostPacket();
  PostPacket(const PostPacket&) = delete;
  PostPacket& operator=(const PostPacket&) = delete;

  // Headwords of a pronunciation dictionary file into `words`.
  void get_all_words(const std::string& path, std::unordered_set<std::string>& words) const;
  // a and b are equal, or one is listed as a synonym of the other (exact,
  // case-sensitive; not transitive).
  bool are_synonym(const std::string& a, const std::string& b) const;

  // --- English syllable alignment ---

  // Splits every word's holder phones into real syllables with letter
  // indexes, letters and stress marks (English), or writes the phone and
  // phone-plus-tone strings of every word (Mandarin). 0, or
  // kErrWordOutOfVocabulary when an English word was outside the vocabulary.
  int align_syl(SentInfo& sentence) const;

  // --- Pronunciation matching (used by align_syl) ---

  // Phones per syllable, the letter-index string and the stressed syllable
  // of the first dictionary entry of the word that fits its holder phones.
  void syllabicate_word(const WordInfo& word, std::vector<unsigned>& sizes, std::string& index, int& stressed) const;
  // Whether the reference phones `ref` are the concatenated pronunciations
  // of the word's parts (hyphen parts, a two-word composition, or the word
  // itself); fills per-syllable letter-index tokens and letters and the
  // spelling on success.
  bool need_do_align(const WordInfo& word, const std::string& ref, SyllableTokens& index_lists,
                     SyllableTokens& letter_lists, std::string& spelling) const;
  // Every combination of one alternative per part, in odometer order:
  // "alt1 alt2 ... | index:i1 i2 ...".
  static void generate_refphoneme(const std::vector<std::vector<std::string>>& alternatives,
                                  std::vector<std::string>& candidates);
  // Letter-index tokens widened so that together they cover every letter.
  static std::vector<std::string> corrected_corner_markers(const std::vector<std::string>& tokens,
                                                           const std::string& word);
  static bool is_legal_index(const std::string& word, const std::vector<std::string>& tokens);
  static bool is_same_phone(const std::string& a, const std::string& b);
  // Re-splits the holder phones into one real syllable per "-" chunk.
  static void correct_syllables(WordInfo& word, const std::string& phones);
  // Gives the real syllables the letters of `spelling` that their index
  // lists end at.
  static void change_syllabel_spell(WordInfo& word, const SyllableTokens& index_lists, const std::string& spelling);
  static bool has_mulity_vowel(const std::string& phones);

  // --- Tables (read directly by the scorer) ---

  const dict::ZipDict* dictionary;  // not owned
  std::unordered_set<std::string> dict_words;

  // Detectors; a slot the language does not use stays null.
  std::unique_ptr<post::EvalTone> tone;
  std::unique_ptr<post::Eval_Zh_Tone> zh_tone;
  std::unique_ptr<post::EvalStress> word_stress;  // over the word duration table
  std::unique_ptr<post::EvalStress> sent_stress;  // over the sentence duration table
  std::unique_ptr<post::EvalLexicalStress> lexical_stress;
  std::unique_ptr<post::EvalSense> sense;
  std::unique_ptr<post::EvalLinking> linking;
  std::unique_ptr<post::EvalExtend> extend;

  tables::WeightTable word_gwpp_weight;
  std::vector<std::string> common_words;
  tables::WeightTable chn_phoneme_weight;
  tables::GopTable word_phone_gop;
  tables::GopTable sent_phone_gop;
  tables::GopTable advanced_phone_gop;
  PhoneDurationTable word_phone_duration;
  PhoneDurationTable sent_phone_duration;
  PhoneDurationTable advanced_phone_duration;
  std::vector<float> word_tone_gop;
  std::vector<float> sent_tone_gop;
  std::map<std::string, std::string> word_tone_weight;
  std::vector<std::string> personal_place_words;

  tables::CalibrationTable phoneme_overall_update;
  tables::CalibrationTable word_overall_update;
  tables::CalibrationTable sent_overall_update;
  tables::CalibrationTable sent_fluency_update;
  tables::CalibrationTable sent_accuracy_update;
  tables::CalibrationTable sent_integrity_update;
  tables::CalibrationTable chap_overall_update;
  tables::CalibrationTable chap_fluency_update;
  tables::CalibrationTable chap_accuracy_update;
  tables::CalibrationTable chap_integrity_update;
  tables::CalibrationTable qa_overall_update;
  tables::CalibrationTable qa_fluency_update;
  tables::CalibrationTable qa_accuracy_update;
  tables::CalibrationTable qa_integrity_update;
  tables::CalibrationTable advanced_overall_update;
  tables::CalibrationTable advanced_fluency_update;
  tables::CalibrationTable advanced_accuracy_update;
  tables::CalibrationTable advanced_integrity_update;

  std::map<std::string, std::string> freedom_toupper;
  std::vector<std::string> freedom_toupper_keys;  // longest first

  const Option* option;  // not owned
  Logger run_logger;
  Logger err_logger;

  std::unordered_map<std::string, std::vector<std::string>> synonyms;
  std::unordered_map<std::string, float> stopwords;
  std::unordered_map<std::string, std::string> stemmer;

  // Language class of the options' tag.
  bool english() const { return english_; }
  bool mandarin() const { return mandarin_; }

 private:
  void load_phone_gop();
  void load_phone_duration();
  void load_update();
  void load_common_date();
  void load_word_synonym();
  void load_word_stopwords();
  void load_word_stemmer();
  void create_detectors();
  void log_missing(const char* step, const std::string& path) const;

  // English words, one path each (align_syl).
  void align_given(WordInfo& word) const;
  void align_dictionary(WordInfo& word) const;
  void rebuild_given(WordInfo& word, const SyllableTokens& index_lists, const SyllableTokens& letter_lists,
                     const std::string& spelling) const;
  bool correct_from_dictionary(WordInfo& word, std::string& entry_phones, SyllableTokens& index_lists,
                               std::string& spelling) const;
  void fill_dictionary_ranges(WordInfo& word, const std::vector<unsigned>& sizes, const std::string& index) const;

  bool english_ = false;
  bool mandarin_ = false;
};

}  // namespace pev
