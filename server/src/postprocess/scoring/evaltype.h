// The scorer of one evaluation session: calibration, the read-aloud scores
// and their flow, prosody detection gating, word similarity, answer matching
// and the answer modes. It writes only into the records it is given and
// reads the language's options and scoring packet, which other sessions
// share; one scorer serves one evaluation at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logging.h"
#include "core/record.h"
#include "postprocess/detection/classifier.h"

namespace PPitcher {
class FrameStore;
}  // namespace PPitcher

namespace d2azer {
class Aligner;
}

namespace pev {

class Option;
class PostPacket;

namespace post {

struct FluencySums;
struct WordDurations;

class EvalType {
 public:
  EvalType(const Option* option, const Logger& run_logger, const Logger& err_logger, const PostPacket* packet);
  EvalType(const EvalType&) = delete;
  EvalType& operator=(const EvalType&) = delete;

  // The pitch-frame analyses of the take's samples, made while they arrived
  // (null: none); the sentences' pitch tracks are taken from them.
  void set_pitch_frames(const PPitcher::FrameStore* frames) { pitch_frames_ = frames; }

  // Mode of the current evaluation (set by both process calls and by
  // partialprocess).
  const std::string& mode() const { return mode_; }
  void set_mode(const std::string& mode) { mode_ = mode; }

  // --- Calibration ---

  // Maps a raw score through a calibration table (keys -1 and 0..9). An
  // empty table, or one without a key the mapping needs, leaves it as it is.
  void update(float& score, const std::unordered_map<int, float>* table) const;
  // English: rewrites the words' ref_label texts that spell a key of the
  // upper-case table (longest keys first) with its replacement's letters.
  void update(SentInfo& sentence, const std::map<std::string, std::string>* toupper,
              const std::vector<std::string>* keys) const;

  // --- Read-aloud scores ---

  // Fluency, accuracy, integrity, the one-word penalty, the fluency
  // penalties, then the pause pass. 0.
  int calc_every_score(SentInfo& sentence, const int& looseness_score, const bool& rhythm, const bool& partial,
                       const int& pause_threshold_ms);
  void calc_flu_score(SentInfo& sentence);
  void calc_acc_score(SentInfo& sentence, const int& looseness_score, const bool& rhythm, const bool& partial);
  void calc_inte_score(SentInfo& sentence) const;
  void update_word_score(SentInfo& sentence, const bool& partial);
  void after_score_flu(SentInfo& sentence);
  // Overall score and calibration by mode. 0.
  int update_score(SentInfo& sentence);

  // --- Read-aloud flow ---

  // Scores a read-aloud evaluation in place. 0; kErrNoResult when the run
  // flag was cleared on the way (the records are then half scored).
  int process(const std::atomic<bool>* run, ChapInfo& chapter, AudioInfo& audio_info,
              const std::vector<int16_t>& samples, const std::string& mode, const int& looseness_score,
              const bool& comparison, const int& pause_threshold_ms);
  // Scores a streaming partial result. 0.
  int partialprocess(const std::atomic<bool>* run, ChapInfo& chapter, const std::string& mode,
                     const int& looseness_score, const int& pause_threshold_ms);
  void acc_score_filter(SentInfo& sentence) const;

  // --- Prosody detection gating ---

  bool need_eval_detectrion(const std::string& lang) const;
  bool get_need_evaldetection(const SentInfo& sentence, const bool& comparison) const;
  void get_eval_detection(SentInfo& sentence, const std::vector<int16_t>& samples,
                          const std::vector<int16_t>& amplified, const int16_t& peak, const bool& comparison);
  int eval_detection(SentInfo& sentence, const std::vector<float>& pitch, const std::vector<float>& energy,
                     const std::vector<int16_t>& samples);
  void get_max_volume(const std::vector<int16_t>& samples, const SentInfo& sentence, std::vector<float>& peaks) const;

  // --- Word similarity ---

  // 1 / (distance / |a| + 1) with the default edit costs; 0 for an empty
  // text or a failed distance.
  float calc_words_similarity(const std::string& a, const std::string& b) const;

  // --- Answer modes ---

  // Scores an answer-mode evaluation in place. 0; the word alignment's
  // status for English "elective"; kErrNoResult when the run flag was
  // cleared on the way.
  int process(const std::atomic<bool>* run, ChapInfo& chapter, AudioInfo& audio_info,
              const std::vector<int16_t>& samples, const std::string& mode, const int& looseness_score,
              std::vector<AnswerInfo>& answers, const std::vector<AnswerInfo>& keywords, Points& points,
              const std::vector<std::string>& distractors, const d2azer::Aligner& aligner, const bool& raise,
              const int& pause_threshold_ms);

  // Share (0..1) of the best candidate's words found among the recognised
  // words; `index` gets the best candidate (-1 when none scored above 0).
  // threshold, flag and weight do not change the result.
  float calc_1best_hit_ratio(const d2azer::Aligner& aligner, const std::vector<std::vector<WordInfo>>& candidates,
                             const std::vector<WordInfo>& recognised, int& index, float threshold = -3.0f,
                             bool flag = false, float weight = 1.0f) const;
  float calc_1best_hit_ratio(const d2azer::Aligner& aligner, const std::vector<AnswerInfo>& candidates,
                             const std::vector<WordInfo>& recognised, int& index, float threshold = -3.0f,
                             bool flag = false, float weight = 1.0f) const;
  float calc_1best_hit_ratio(const d2azer::Aligner& aligner, const std::vector<WordInfo>& candidate,
                             const std::vector<WordInfo>& recognised, int& index, float threshold = -3.0f,
                             bool flag = false, float weight = 1.0f) const;
  // Steps of the answer-mode pass on the first sentence: integrity,
  // accuracy and overall from the hit ratio (and the mode's choice and
  // elective rules); then distractors, key-point scores and the extchoice
  // pass mark.
  void mode_overall(SentInfo& s0, float hit_ratio, const std::vector<AnswerInfo>& answers, const Points& points);
  void after_overall(const d2azer::Aligner& aligner, SentInfo& s0, const std::vector<std::string>& distractors,
                     Points& points, bool raise) const;

  // Share of the answer's words not said out of order.
  float calc_sent_similarity(const std::string& answer, const std::string& recognised) const;
  // Whether every word of some distractor was recognised (Mandarin: its
  // characters in a row).
  bool hit_distractor_refs(const std::vector<std::string>& distractors, const std::vector<WordInfo>& recognised) const;
  static bool mandarin_distractor_said(const std::vector<std::string>& distractors,
                                       const std::vector<WordInfo>& recognised);

  // Language class of the options' tag.
  bool english() const { return english_; }
  bool mandarin() const { return mandarin_; }
  bool japanese() const { return japanese_; }

 private:
  // What the steps of one answer-mode pass share.
  struct AnswerPass {
    const std::atomic<bool>* run;
    const std::vector<int16_t>& samples;
    std::vector<int16_t> amplified;  // amplified copy for detection; empty when none is wanted
    int16_t peak;
    int looseness;
    int pause_threshold_ms;
  };

  // Fluency and accuracy steps.
  bool time_phones(WordInfo& word, const PhoneDurationTable& table, bool zh_phoneme, FluencySums& sums,
                   WordDurations& dur) const;
  float score_phone(PhoneInfo& phone, const std::string& en_key, const std::string& zh_key, int looseness) const;
  void english_insertion_run(SentInfo& sentence, WordInfo& word, float& sum, int n, bool& single_penalty) const;
  void english_word_score(WordInfo& word, const std::string& en_key, float normal_sum, float& sum) const;
  void mandarin_word_score(WordInfo& word, int looseness, bool rhythm, bool partial) const;
  void mandarin_tone_weight(WordInfo& word, float raw_confidence, int looseness) const;
  float tone_confidence(const WordInfo& word, float confidence, int looseness) const;
  void english_sentence_penalties(SentInfo& sentence, bool single_penalty) const;
  void english_rejection(SentInfo& sentence) const;
  void pause_pass(SentInfo& sentence, int pause_threshold_ms) const;
  void calibrate_by_mode(SentInfo& sentence) const;

  // Flow steps.
  bool keep_running(const std::atomic<bool>* run) const;
  bool score_split_sentences(const std::atomic<bool>* run, ChapInfo& chapter, const std::vector<int16_t>& samples,
                             const std::vector<int16_t>& amplified, int16_t peak, int looseness, bool comparison,
                             int pause_threshold_ms);
  void ratio_filter(SentInfo& sentence) const;
  void fill_audio_info(AudioInfo& audio_info, const SentInfo& sentence, const std::vector<int16_t>& samples,
                       const std::string& step) const;

  // Detection dispatch per language and mode.
  int detect_english_scored(SentInfo& sentence, const std::vector<float>& pitch, const std::vector<float>& energy,
                            const std::vector<float>& peaks, const std::vector<int16_t>& samples);
  int detect_english_other(SentInfo& sentence, const std::vector<float>& pitch, const std::vector<float>& energy,
                           const std::vector<int16_t>& samples);
  int detect_mandarin(SentInfo& sentence, const std::vector<float>& pitch, const std::vector<float>& energy,
                      const std::vector<float>& peaks);

  // Answer-mode steps.
  float hit_ratio_of(const d2azer::Aligner& aligner, const std::vector<WordInfo>& candidate,
                     const std::vector<WordInfo>& recognised, const std::vector<std::string>& input_phones) const;
  void said_span(SentInfo& sentence) const;
  bool word_answer_pass(const AnswerPass& pass, SentInfo& s0, std::vector<AnswerInfo>& answers,
                        const std::vector<AnswerInfo>& keywords, Points& points,
                        const std::vector<std::string>& distractors, const d2azer::Aligner& aligner, bool raise,
                        int& status);
  bool elective_mandarin(const AnswerPass& pass, ChapInfo& chapter, const std::vector<AnswerInfo>& answers,
                         Points& points);
  float answer_ratios(const d2azer::Aligner& aligner, SentInfo& s0, const std::vector<AnswerInfo>& answers,
                      const std::vector<AnswerInfo>& keywords, int& answer_hit_index);
  void phone_fallbacks(float& hit_ratio, float& keyword_ratio, const std::vector<AnswerInfo>& answers,
                       const std::vector<AnswerInfo>& keywords) const;
  float choose_option(const d2azer::Aligner& aligner, const SentInfo& s0, float hit_ratio, Points& points) const;
  int rebuild_elective(const d2azer::Aligner& aligner, SentInfo& s0, const AnswerInfo& answer, const AnswerPass& pass);
  void deleted_dictionary_phones(SentInfo& s0) const;
  void close_answer_pass(ChapInfo& chapter, AudioInfo& audio_info, const std::vector<int16_t>& samples) const;

  void debug(const std::string& line) const;
  void abort_line(const char* step) const;

  const Option* option_;
  Logger run_logger_;
  Logger err_logger_;
  const PostPacket* packet_;
  const PPitcher::FrameStore* pitch_frames_ = nullptr;
  std::string mode_;
  FeatureMap features_;
  bool english_ = false;
  bool mandarin_ = false;
  bool japanese_ = false;
};

}  // namespace post
}  // namespace pev
