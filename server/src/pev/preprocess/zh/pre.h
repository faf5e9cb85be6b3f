// Mandarin reference-text preprocessor: turns a reference text into one
// record per syllable (normally one Chinese character) with its pinyin
// initial and final, its expected tone after tone sandhi, the text as written
// with the punctuation after it, its place in the text and the pause and
// sentence-end marks that punctuation gives.
//
// Front end: the word segmenter, the polyphone tagger (with its polyphone
// list) and the annotation dictionaries; tables: char-phone tables for
// Latin letters and digits, user readings, and fixed readings of whole
// references.
//
// One preprocessor serves every session of the language: after init its
// tables are only read, and every call keeps its working data in locals.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pev/preprocess/preprocess.h"

namespace tts {
class Segment;
class SeqData;
namespace pre {
class GopData;
class AnnoData;
}  // namespace pre
}  // namespace tts

namespace pev {
struct WordInfo;
}  // namespace pev

namespace pev {
namespace pre {

class ZhPreProcess : public PreProcess {
 public:
  using CharMap = std::unordered_map<std::string, std::vector<std::string>>;
  using Records = std::vector<pev::WordInfo>;

  explicit ZhPreProcess(pev::Option* opt);
  ~ZhPreProcess() override;

  // Loads every Mandarin resource named by the option. The segmentation
  // model, the polyphone list, the tagger's weights and alphabets and the
  // four annotation dictionaries are required: 0, or -10000 (missing or
  // unreadable) / -11001 (malformed) for the first that fails, with
  // init_error naming the file. The char-phone, char-phoneme, char-specify
  // and fix tables are optional.
  int init(pev::Option* opt, std::shared_ptr<spdlog::logger>& run_logger,
           std::shared_ptr<spdlog::logger>& error_logger) override;
  int fini() override;
  // Alternative readings of a word, each "initial final" ("h ang2") or the
  // final alone.
  int get_multi_reading_method(std::vector<std::string>& readings, const std::string& text, const bool flag) override;

  using PreProcess::process;
  int parse(const std::string& text, Records& words, const std::string& mode, const void* dict,
            const Pronunciations& pronunciations, const std::vector<std::string>& clause_signs,
            const std::string& dict_input, const int symbol) override;
  // `dict` is null or the recogniser's phone symbols (vector of strings).
  int check(Records& words, const std::string& mode, const void* dict) override;

  // The driver: appends the syllable records of `text` to `words`. 0, -11000
  // when the front end is not loaded, -11003 when user pronunciations make
  // the text too long. `units`: the recogniser's phone units, or null.
  int process(const std::string& text, Records& words, const std::string& mode, const Pronunciations& pronunciations,
              const std::vector<std::string>& clause_signs, const std::string& dict_input,
              const std::vector<std::string>* units = nullptr) const;

  // True when all four front-end parts are loaded.
  bool ready() const;

  // ---- syllable records and token tests ----
  void add_token(Records& words, const std::string& text, const std::vector<std::string>& phones) const;
  void add_token(Records& words, const std::string& text, const std::string& reading) const;
  static void set_oov_word_info(pev::WordInfo& word);
  static int pause(const std::string& token);
  static bool is_sent_end(const std::string& token, const std::vector<std::string>& clause_signs);
  static bool is_legal_ph(const std::string& text);
  static bool is_special_punc(const std::string& token);
  static bool is_legal_sign(const std::string& token);
  static bool need_re_write(const std::string& text);
  // The front end over normalised text: one pinyin item per character read.
  // An erhua syllable ("nar3" of 哪儿) is split into the syllable and er2
  // unless `units`, the recogniser's phone units, hold its r-coloured final
  // with the tone ("ar3"): then it stays one item for both characters.
  void get_tts_pre_result(std::string& pinyin_line, std::vector<std::string>& words,
                          std::vector<std::string>& unknown_chars, const std::string& text,
                          const std::vector<std::string>* units = nullptr) const;

  // ---- tone sandhi ----
  // The records written right before and after a pair (null where none).
  struct Around {
    const pev::WordInfo* before = nullptr;
    const pev::WordInfo* after = nullptr;
  };
  void change_tone(Records& words, size_t length, size_t offset, bool cut) const;
  void change_tone_1_char(Records& words, size_t offset) const;
  // Every pair rule: third tones, and 一 and 不 (with no neighbours known).
  void change_tone_2_char(pev::WordInfo& first, pev::WordInfo& second) const;
  void change_tone_2_char(pev::WordInfo& first, pev::WordInfo& second, const Around& around) const;
  int citation_tone(const pev::WordInfo& word) const;
  void change_tone_3_char(Records& words, size_t offset) const;
  void change_tone_3_char(pev::WordInfo& first, pev::WordInfo& second, pev::WordInfo& third,
                          const std::string& previous) const;
  void update_tone(Records& words) const;

  // ---- annotations, user readings, fixed readings ----
  void process_sub_con(Records& words, const std::string& content, const std::string& mode,
                       std::deque<std::string>& brackets, const Pronunciations& pronunciations,
                       const std::vector<std::string>& clause_signs, const std::string& dict_input) const;
  void specify_reading_method(Records& words, const std::string& reading, bool multi) const;
  static void process_double_rhyming_part(pev::WordInfo& word);
  void update_phones(Records& words) const;
  // "hǎo" -> "hao3": tone-marked vowels to plain letters and a tone digit.
  std::string tone_marks_to_digits(const std::string& value) const;

  // ---- user pronunciations ----
  // Rewrites every occurrence of a key as "[key](reading)", leaving existing
  // annotations alone.
  std::string apply_pronunciations(const std::string& text, const Pronunciations& pronunciations) const;

  std::unique_ptr<tts::Segment> segment;
  std::unique_ptr<tts::SeqData> seq_data;
  std::unique_ptr<tts::pre::GopData> gop_data;
  std::unique_ptr<tts::pre::AnnoData> anno_data;
  CharMap char_phones;
  CharMap char_phonemes;
  std::unordered_map<std::string, std::string> char_specify;
  std::vector<std::string> fix_phone_keys;  // longest first
  std::map<std::string, std::string> fix_phones;
  // Tone-marked vowel -> (plain letter, tone).
  std::unordered_map<std::string, std::pair<char, int>> tone_vowels;

 private:
  struct Call;
  int load_front_end(pev::Option* opt);
  void load_tables(pev::Option* opt);
  void load_fix_table(const std::string& path);
  // Records why init failed (logged on the error logger) and returns `code`.
  int fail_init(int code, const std::string& message);

  // The pair rules; without `around` only the third-tone rule runs.
  void pair_rules(pev::WordInfo& first, pev::WordInfo& second, const Around* around) const;

  // Driver steps (one call's state in Call).
  static std::string half_width_letters_and_digits(const std::string& text);
  size_t take_special_token(Call& call, const std::vector<std::string>& chars, size_t i) const;
  void tokenize(Call& call) const;
  void run_front_end(Call& call) const;
  bool take_pause(Call& call, size_t t) const;
  bool take_unknown(Call& call, size_t t) const;
  void add_placeholder(Call& call, const std::string& token) const;
  bool take_number(Call& call, size_t t) const;
  bool take_foreign(Call& call, size_t t) const;
  void take_tone_vowel(Call& call, const std::string& token, bool merge) const;
  bool take_user_reading(Call& call, size_t& t) const;
  bool take_bracket(Call& call, size_t t) const;
  bool take_char_map(Call& call, size_t t) const;
  bool take_blank_or_digit(Call& call, size_t t) const;
  bool take_punctuation(Call& call, size_t t) const;
  void take_other(Call& call, size_t& t) const;
  bool take_erhua(Call& call, size_t& t) const;
  bool yi_ends_word(const Call& call, size_t t) const;
  void offer_particle_reading(Call& call, size_t t) const;
  void end_of_token(Call& call, size_t t) const;
  void finish_groups_and_blanks(Call& call) const;
  void locate(Call& call) const;
  void finish_phoneme_tones(Records& words) const;
  void mark_clause_ends(Call& call) const;
};

}  // namespace pre
}  // namespace pev
