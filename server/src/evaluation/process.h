// The evaluation driver of one session: the settings of the current take,
// the reference record that preprocessing fills and recognition aligns, the
// audio-quality record, the reference data of the answer modes (answers,
// keywords, key points, distractors, synonyms), hot words, partial and
// forced results and the passes of the final result over the records.
//
// Records: a word's token as written is `raw_text`, the word shown for the
// reference is `ref_text`, the label kept before recognition rewrote it is
// `raw_label`; a phone's reference phone is `ref_label`; a sentence's
// reference content is `ref_label` and its recognised text `label`.
//
// One driver per session; it is not thread-safe and the session runs at most
// one of its operations at a time. It never writes the language's shared
// objects (options, preprocessor, tables), which it only reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/option.h"
#include "core/record.h"
#include "pev/preprocess/preprocess.h"
#include "tools/common/common.h"

namespace d2azer {
class Aligner;
}  // namespace d2azer

namespace PPitcher {
class FrameStore;
}  // namespace PPitcher

namespace pev {

class PostPacket;
namespace post {
class PostProcess;
}  // namespace post

// Hot-word unit lists: per word of a word list, the strings the recogniser's
// hot-word builder receives for it (at least one, possibly empty).
using HotwordUnits = std::vector<std::vector<std::string>>;

// The language's shared objects the driver reads (not owned; they outlive
// every session of the language). A null table counts as empty.
struct EvalResources {
  const Option* option = nullptr;
  pre::PreProcess* pre = nullptr;
  Logger log;       // run logger
  Logger err_log;   // error logger
  Logger stat_log;  // statistics logger (out-of-vocabulary lines)
  // Whole tokens replaced in answer, keyword, point and distractor texts.
  const std::unordered_map<std::string, std::string>* advanced_replace = nullptr;
  // A Mandarin word's toneless pinyin to the recognised phone strings that
  // are accepted as a correct reading of it.
  const std::unordered_map<std::string, std::vector<std::string>>* fix_zh_phone = nullptr;
  // The language's scoring tables (English syllable alignment, stopwords of
  // the answer-mode hot words); the scorer reads them too.
  const PostPacket* post_packet = nullptr;
  // Dictionary handed to the preprocessor and the hot-word builder: the
  // pronunciation dictionary (English), the phone unit list (Mandarin), or
  // null.
  const void* dict = nullptr;
};

// What the final flow reads of the session's recogniser driver.
struct RecognitionView {
  const d2azer::Aligner* aligner = nullptr;         // lattice alignment of hit scoring
  const std::vector<std::string>* words = nullptr;  // recognised words of the take, in order
  int* detection_flag = nullptr;                    // profanity verdict; the English rewrite may clear it
};

// Settings of one take, as the session derived them from its request.
// Size bounds of a take's reference texts (bytes of UTF-8): "refText" by
// mode (one word, a sentence, anything longer), and the answer-mode lists
// ("answer", "keyword", "point", "distractor", "pronunciation",
// "clause_sign"): entries per list and the bytes of all their strings
// together. They keep every reset far below a tenth of a second.
constexpr size_t kMaxWordReferenceBytes = 1000;
constexpr size_t kMaxSentenceReferenceBytes = 4000;
constexpr size_t kMaxReferenceBytes = 10000;
constexpr size_t kMaxListEntries = 100;
constexpr size_t kMaxListBytes = 10000;

size_t max_reference_bytes(const std::string& mode);
// "The input text exceeds the maximum length limit: "<key>" holds <size>
// <unit>, at most <limit>."
std::string too_long_message(const std::string& key, size_t size, size_t limit, const char* unit = "bytes");
// The refusal message of the first key of a reset's params above its bound,
// or an empty text when every one is within.
std::string text_limit_breach(const std::string& mode, const nlohmann::json& params);
std::string text_limit_breach(const std::string& mode, const nlohmann::ordered_json& params);

// How a partial document of a real-time take is shaped for the host (none of
// it when `shaped` is false: the document as the writer left it). Outside
// "freedom": without `whole_reference` deleted entries leave, and in
// "wordspell" the entries lose their "type"; an entry whose "refText" is
// "***" shows the word of `reference` at its position as written ("wordspell"
// entries lose "refText"); with `whole_reference` every word of `reference`
// not reached yet follows as a deleted entry (not in "wordspell").
// With `as_text`, a document written into an empty result comes as its
// JSON text (vorozeruduv::common::json_text), which the reply writer splices
// in: a kept document is then given again without copying or dumping it.
struct PartialShape {
  bool shaped = false;
  bool whole_reference = false;
  const std::vector<WordInfo>* reference = nullptr;  // the recogniser's reference words; null: none
  bool as_text = false;
};

struct TakeConfig {
  std::string mode;
  std::string uuid;
  int looseness = 0;  // mapped looseness
  int scale = 100;
  float ratio = 1.0f;
  bool comparison = false;
  const nlohmann::json* comparison_ref = nullptr;  // not owned; null when absent or empty
  bool phonemes = false;
  bool enable_fluency_dict = false;
  int connti = 0;
  bool rhythm = false;
  double precision = 0.0;
  std::string dict_type = "IPA88";
  std::string dict_input = "CMU";
  int accent = 3;
  int symbol = 1;
  int pause_interval = 400;
};

class Process {
 public:
  explicit Process(const EvalResources& resources);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Settings form (read-aloud modes other than "elective"): stores the
  // settings and clears the take's records. Always 0.
  int reset(const TakeConfig& config);
  // Answer-mode form: the settings without comparison or fluency
  // dictionary, then the synonym pairs and the answers, keywords, points and
  // distractors of `params`. Always 0.
  int reset(const TakeConfig& config, const nlohmann::json& params);

  // Fills the reference word list from the content's "refText" (with its
  // pronunciations and clause signs). The preprocessor's code; kErrBadInput
  // for content that is not an object with a string "refText".
  int preprocess(const std::string& content);
  // The second entry for the other basic modes: refText and pronunciations,
  // then apostrophe tokens joined to the word before them.
  int parse_content(const std::string& content);

  // Answers, keywords, points and distractors of the request params; the
  // code of the last preprocessor call (0 when none ran).
  int set_ref_label(const nlohmann::json& params);
  // Reads the synonym pair file (two tab-separated fields a line).
  void load_synonym_substitution_files(const std::string& path);
  // Strips trailing two-character escape texts, then replaces whole tokens.
  void special_string_process(std::string& text) const;
  void update_advanced_reftext(std::string& text) const;
  // The words heard pass the same replace map as the answers they are
  // matched against.
  void replace_heard_words(std::vector<WordInfo>& words) const;

  // Hot words: the words of an answer, keyword or point join the reference
  // word list; one unit list per word of `words`.
  void update_hotwords(const std::vector<WordInfo>& words);
  void process_word_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words);

  // Partial result pass over `words`, a copy of the aligned words: unspoken
  // tail cut, times in frames, the three texts. Always 0.
  int parse_asr_partial_result(std::vector<WordInfo>& words, std::string& content, std::string& ref_phones,
                               std::string& asr_phones) const;
  // Recognition result pass of the final result. Always 0.
  int parse_asr_result(std::string& content, std::string& ref_phones, std::string& asr_phones);

  // Partial result of a real-time take into `result`: the aligned words so
  // far, scored on a copy (the partial record) and written, then shaped as
  // `shape` asks. The aligned words themselves are never changed, so the
  // partial of an unchanged alignment is the partial before it; a document
  // written into an empty `result` is kept and given again, without a new
  // pass, until the record may have changed. The scorer's code, 0 when `run`
  // reads false.
  int partialprocess(const std::atomic<bool>* run, nlohmann::json& result, uint64_t time_offset,
                     const PartialShape& shape = PartialShape());
  // The record the last partial pass scored (sentence 0: its words with
  // times in frames, the recognised text as `label`, in "freedom" the words'
  // text as `ref_label`).
  const ChapInfo& partial_record() const { return partial_record_; }
  // Words the last partial pass parsed, scored and wrote (in "freedom" the
  // words from the first one that changed since the pass before).
  size_t partial_words_written() const { return partial_words_written_; }
  // The shortest take that is evaluated: 3840 samples, 240 ms at 16 kHz.
  // Every mode answers a shorter take with kErrAudioTooShort.
  static constexpr size_t kMinEvaluableSamples = 3840;
  static bool evaluable(const std::vector<int16_t>& samples) { return samples.size() >= kMinEvaluableSamples; }

  // The final result: recognition result pass, times, length check, hit
  // scoring, the mode's scoring and writer, per-language rewrites, score
  // change and "audioInfo". The dispatch's code; kErrAudioTooShort for a
  // take that is not `evaluable` (forced result written); 0 when `run`
  // reads false (nothing written).
  int postprocess(const std::atomic<bool>* run, nlohmann::json& result, const std::vector<int16_t>& samples,
                  uint64_t wave_time, uint64_t time_offset, const std::string& content, const RecognitionView& asr,
                  bool binary);

  // Hit ratios of answers, keywords (or choices) against the recognition.
  void get_hit_score(const RecognitionView& asr, const std::string& asr_phones);
  // Hit ratio of one answer: hits over counted aligned positions; -1 on a
  // failed alignment; 0 with nothing to count.
  float from_d2azer_align(const d2azer::Aligner& aligner, const HotwordUnits& units,
                          const std::vector<std::string>& tokens) const;

  // A failed result over a low-scored English read-aloud document.
  void change_score(nlohmann::json& result, int scale) const;
  // Per-language rewrite of the written document: inserted entries leave
  // the lists, the hypothesis is rebuilt from the kept entries, and English
  // documents of a take flagged by the profanity classifier may get the
  // failed result (`detection_flag` may be cleared by a word that shows
  // several clearly heard syllables; null counts as not flagged).
  void rewrite_document(nlohmann::json& result, int* detection_flag) const;

  // The complete document of the mode with every reference word unspoken:
  // what the recogniser added to the records (words that stand for no
  // written token of the reference, inserted phones) is left out, and the sentences of a chapter are built anew from
  // sentence 0, so forcing again gives the same document. Always 0.
  int force_result(nlohmann::json& result, const std::vector<int16_t>& samples, uint64_t wave_time,
                   const std::string& reference_text);

  // Keeps one phone of a word that is a consonant alone.
  void process_only_consonant(WordInfo& word) const;

  // The pitch-frame analyses of the take's samples, made while they arrive
  // (null: none); the scorer takes the sentences' pitch tracks from them.
  void set_pitch_frames(const PPitcher::FrameStore* frames);

  // The take's records. A mutable access counts as a change of the record
  // (the kept partial document is then written again).
  ChapInfo& chap_info() {
    touch();
    return chap_info_;
  }
  std::vector<WordInfo>& words() {
    touch();
    return chap_info_.sentences.front().words;
  }
  const ChapInfo& chap_info() const { return chap_info_; }
  const std::vector<WordInfo>& words() const { return chap_info_.sentences.front().words; }
  AudioInfo& audio_info() { return audio_info_; }
  std::vector<AnswerInfo>& answers() { return answers_; }
  std::vector<AnswerInfo>& keywords() { return keywords_; }
  Points& points() { return points_; }
  const std::vector<std::string>& distractors() const { return distractors_; }
  const std::multimap<std::string, std::string>& synonyms() const { return synonyms_; }
  const std::vector<std::string>& synonym_words() const { return synonym_words_; }
  const TakeConfig& config() const { return config_; }
  const EvalResources& resources() const { return res_; }
  const std::string& lang() const { return lang_; }

 private:
  // A partial document kept for the record version it was written from.
  struct KeptPartial {
    bool valid = false;
    uint64_t version = 0;
    uint64_t time_offset = 0;
    bool shaped = false;
    bool whole_reference = false;
    int code = 0;
    nlohmann::json document;  // null while only the text was made (read from it when asked for)
    std::string text;         // its compact text; empty when it is not UTF-8 throughout
  };
  // Texts made of one part per word, cut back to the first n words in
  // constant time.
  struct PartText {
    std::string text;
    std::vector<size_t> ends;  // end of each word's part
    void cut(size_t n);
    void add(const std::string& part);
  };
  // Free speech: what the last partial pass kept of each word, so that the
  // next pass parses, scores and writes only the words from the first one
  // that changed (see free_speech_partial).
  struct FreeSpeechMemo {
    bool valid = false;
    std::vector<WordInfo> aligned;             // the aligned words the pass read
    size_t first_heard = SIZE_MAX;             // the first kept word that gave the time floor
    size_t first_scored = SIZE_MAX;            // English: the first kept word scored 1 or more
    std::vector<int> floors;                   // per kept word: the time floor after it
    std::vector<size_t> phones;                // per kept word: the phones of the words up to it
    PartText content, ref_phones, asr_phones;  // the three texts of the partial result pass
    PartText entries;                          // the words' entries as JSON text, each with its comma
    PartText english, written;                 // parts of the English text and of the sentence text
  };
  void touch() { ++record_version_; }
  // The aligned words up to the last normal one (the partial result pass
  // cuts the unspoken tail after it).
  size_t spoken_words() const;
  // The partial record: sentence 0 of the record with its first n words.
  void start_partial_record(size_t n);
  // The partial pass proper: copy, partial result pass, scoring, writer.
  int partial_document(const std::atomic<bool>* run, nlohmann::json& result, uint64_t time_offset);
  // The same for "freedom", written straight as text; words before the
  // first that changed since the last pass keep what it made of them. False
  // when the text could not be written (the words then take the pass above).
  bool free_speech_partial(const std::atomic<bool>* run, std::string& text, int& code);
  size_t reusable_words(const std::vector<WordInfo>& aligned, size_t kept) const;
  // Its steps: the partial record keeps its first `from` words and takes
  // the aligned words from there up to `kept`, parsed; the words from
  // `from` on are scored on their own (false: an English part scored as
  // unheard, to be taken whole); the document of all kept words.
  void free_speech_words(const std::vector<WordInfo>& aligned, size_t kept, size_t from);
  bool free_speech_scores(size_t from);
  bool free_speech_document(size_t from, std::string& text);
  // One word of the partial result pass: its error type, only-consonant
  // form, times in frames from `floor` on (which moves to its end) and its
  // parts of the three texts.
  void parse_partial_word(WordInfo& word, int& floor, std::string& content, std::string& ref_phones,
                          std::string& asr_phones) const;
  // The time floor of the partial result pass over the first n words (the
  // start, in frames, of the first heard word's first phone; 0 when none),
  // and the index of that word (SIZE_MAX when none).
  static int partial_time_floor(const std::vector<WordInfo>& words, size_t n, size_t& index);
  // A word's part of a free-speech partial record's text: its token as
  // written, or, for a word the recogniser heard (which has none), the word
  // it shows; then a blank (no blanks at all for Mandarin).
  static std::string written_part(const WordInfo& word, bool mandarin);
  // The three texts of the partial result pass as they are logged and kept.
  void finish_partial_texts(std::string& content, std::string& ref_phones, std::string& asr_phones) const;
  void shape_partial(nlohmann::json& result, const PartialShape& shape) const;
  // Language tests of the option's tag.
  bool english() const;
  bool mandarin() const;
  bool japanese() const;
  // A preprocessor run over `text` into `words` (emptied first).
  int run_pre(std::vector<WordInfo>& words, const std::string& text, const pre::Pronunciations& pronunciations,
              const std::vector<std::string>& clause_signs);
  // The pronunciation map of a "pronunciation" array.
  pre::Pronunciations pronunciation_map(const nlohmann::json& entries) const;
  void join_apostrophe_tokens();
  // set_ref_label sections.
  int read_answers(const nlohmann::json& entries, bool keywords, const pre::Pronunciations& prons);
  int read_choices(const nlohmann::json& entries, const pre::Pronunciations& prons);
  int read_points(const nlohmann::json& entries, const pre::Pronunciations& prons);
  void read_distractors(const nlohmann::json& entries);
  // Positions of the synonym words that may stand whole in a text.
  std::vector<size_t> synonym_candidates(const std::string& text) const;
  // Synonym variants of an item's words, by the kind's message; the code of
  // the last preprocessor call (`last` unchanged when none ran).
  std::vector<std::pair<std::string, std::vector<WordInfo>>> synonym_variants(const std::vector<WordInfo>& words,
                                                                              const char* kind,
                                                                              const pre::Pronunciations& prons,
                                                                              int& last);
  // Hot-word paths per language.
  void english_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words) const;
  void mandarin_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words);
  void japanese_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words) const;
  // Steps of the recognition result pass.
  void accept_zh_variants(std::vector<WordInfo>& words) const;
  void result_main_pass(std::vector<WordInfo>& words, size_t n0, int& prev, std::string& content,
                        std::string& ref_phones, std::string& asr_phones);
  void take_word_times(WordInfo& word, int& prev, std::string& content, std::string& ref_phones,
                       std::string& asr_phones) const;
  void adopt_reference_times(std::vector<WordInfo>& words, const std::vector<WordInfo>& mapped) const;
  void english_rewrite(nlohmann::json& result, int* detection_flag) const;
  // Final-flow steps.
  void pass_repeat_flags();
  void frame_sentence(uint64_t wave_time);
  int dispatch(const std::atomic<bool>* run, nlohmann::json& result, const std::vector<int16_t>& samples,
               uint64_t time_offset, const std::string& asr_phones, const RecognitionView& asr, bool binary);
  // Forced-result steps.
  void keep_reference(SentInfo& s0) const;
  void mark_unrecognised(SentInfo& s0) const;
  void merge_zh_phoneme_groups(SentInfo& s0) const;
  void collapse_phoneme_words(SentInfo& s0) const;
  void prepare_elective(SentInfo& s0);
  void build_sentences();
  void write_forced_document(nlohmann::json& result, const std::string& reference_text);
  void rewrite_forced_types(nlohmann::json& result) const;

  EvalResources res_;
  std::string lang_;
  TakeConfig config_;
  ChapInfo chap_info_;
  // Counts the changes chap_info_ may have had; see words().
  uint64_t record_version_ = 0;
  ChapInfo partial_record_;
  KeptPartial kept_partial_;
  FreeSpeechMemo free_speech_;
  size_t partial_words_written_ = 0;
  AudioInfo audio_info_;
  std::vector<AnswerInfo> answers_;
  std::vector<AnswerInfo> keywords_;
  Points points_;
  std::vector<std::string> distractors_;  // each framed by one space on both sides
  std::multimap<std::string, std::string> synonyms_;
  std::vector<std::string> synonym_words_;
  // Positions in synonym_words_ by the word's text up to its first blank:
  // only a word whose first piece is a piece of an answer can stand in it.
  std::unordered_map<std::string, std::vector<size_t>> synonym_heads_;
  vorozeruduv::common::Utf8Spliter utf8_spliter_;
  std::unique_ptr<post::PostProcess> post_process_;
};

}  // namespace pev
