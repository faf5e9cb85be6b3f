// The per-session streaming recogniser driver. It takes the session's PCM
// packets, searches the start of speech, cuts the queued audio into
// overlapping chunks, runs features, encoder and both CTC searches chunk by
// chunk, closes a segment at every end of speech (decoder rescoring, the
// segment's phones, times and posteriors added to the utterance's lists) and
// reports the silence limits. It builds on the alignments, which the result
// mapping and the scorer call through the same object.
//
// One driver per session, called from one thread at a time (the session
// serialises reset, packets and passes); it takes no lock. It never writes
// the language's shared objects: the filterbank, encoder, classifier,
// decoder, CTC search, post-processor, unit lists and unit maps are only
// read, and everything an utterance changes (search states, hot-word tries,
// encoder caches, feature buffers, BPE ranks, tables) is the driver's own.
//
// Times: every phone and record time the driver writes is in ms from the
// start of the utterance, audio dropped before a speech start and earlier
// segments included; voice-activity positions are 10 ms frames from the
// start of the current segment; audio lengths are bytes of 16-bit PCM.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "core/record.h"
#include "frontend/cut_vad.h"
#include "recogniser/align/aligner.h"
#include "recogniser/ctc/ctc_session.h"
#include "recogniser/driver/neighbours.h"
#include "recogniser/driver/score_tables.h"
#include "recogniser/driver/time_units.h"
#include "tools/bpe/bpe.h"
#include "tools/nuvex/tensor.h"

namespace pev {
class Option;
namespace dict {
class ZipDict;
}  // namespace dict
namespace pre {
class PreProcess;
}  // namespace pre
}  // namespace pev

namespace d2azer {

class Process;

// The result mapping of recognised phones and words onto the word list
// (update_word_info): words to fill, end of speech known, the request's
// "connti", final pass over the whole utterance. 0 or a status code.
using ResultMapping = std::function<int(Process& driver, std::vector<pev::WordInfo>& words, const bool& eos,
                                        const int& connti, const bool& final)>;

// Settings the driver reads from the language's options, checked once when
// it is built.
struct DriverOptions {
  std::string lang = "en-US";           // "lang"
  bool two_output = false;              // "two-output": the word branch runs beside the phone branch
  bool use_phone_hotwords = true;       // "use-phone-hotwords"
  bool use_word_hotwords = true;        // "use-word-hotwords"
  std::string vad_conf_path;            // "vad-conf-path": the voice-activity front end's settings file
  std::string bpe_path;                 // "bpe-path": BPE merges of the word hot words
  std::string asr_ctc_weight_path;      // "asr-ctc-weight-path"
  std::string asr_er_ctc_weight_path;   // "asr-er-ctc-weight-path"
  std::string force_score_path;         // "word-phone-force-improve-score_path"
  int stack_frames = 1;                 // "stack-frames": feature frames stacked into one encoder row (1..64)
  int decoding_chunk_size = 16;         // "decoding-chunk-size": encoder frames per chunk (1..10000)
  int encoder_subsampling = 4;          // "encoder-subsampling": feature frames per encoder frame (1..64)
  int right_context = 6;                // "encoder-subsampling-right-context": feature frames (0..10000)
  int vad_max_len_s = 20;               // "vad-max-len": a segment this long closes without an end of speech
  int decoder_max_len_s = 20;           // "decoder-max-len": only shorter segments are rescored
  int energy_threshold = 100;           // "energy-threshold": a packet is loud from this mean amplitude on
  float decoder_reverse_weight = 0.0f;  // "decoder-reverse-weight"

  // The settings of a language's options (the defaults for null).
  static DriverOptions from_option(const pev::Option* option);
  // Replaces values the driver cannot work with by their defaults (a chunk
  // geometry whose step is not positive resets the four geometry values);
  // returns one line per replacement.
  std::vector<std::string> validate();
};

// Where a streaming pass stands when it stops before its end
// (Process::recognise and Process::finish_pass).
struct StreamPass {
  enum class Left {
    kNothing,     // the pass has ended
    kChunks,      // chunks the one-chunk limit left
    kSegmentEnd,  // the segment end the chunk loop stopped at
  };
  bool last = false;         // last packet of the utterance
  bool eos_pending = false;  // the end of speech lies in the chunk just recognised
  bool over_max = false;     // the segment reached vad-max-len
  bool last_done = false;    // the last chunk is recognised
  bool final = false;        // the last verdict's end of speech
  int eos_position = 0;      // the last verdict's position (10 ms frames of the segment)
  int rc = 0;
  int mapping_rc = 0;       // the segment end's result mapping, when it failed
  int chunks_allowed = -1;  // chunks the loop may still recognise (-1: any)
  Left left = Left::kNothing;
};

class Process : public Aligner {
 public:
  Process(pev::Option* option, const TorchAudioFbank* fbank, const Encoder* encoder,
          const Profanity_detection* detection, const Decoder* decoder, const CTC* ctc,
          const asr::offline::AsrPost* post, const std::vector<std::string>* phone_units,
          const std::map<std::string, std::string>* phone_unit_map, const std::vector<std::string>* word_units,
          const std::map<std::string, std::string>* word_unit_map, pev::dict::ZipDict* dict,
          const std::string& model_name, pev::pre::PreProcess* pre, pev::Logger logger, pev::Logger err_logger,
          const std::string& tag);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts an utterance. Always 0.
  int reset(const std::string& uuid, const std::string& tag, const std::string& tag2,
            const std::vector<pev::WordInfo>& words, const std::vector<std::vector<std::string>>& hotwords,
            float hotwords_weight, int sample_rate, int max_sentence_silence, int max_suffix_silence_ms,
            int max_prefix_silence_ms, const std::string& mode, int symbol);

  // Packet intake and speech-start search: 0, pev::kErrSilenceAfterSpeech,
  // pev::kErrSilenceSuffix, pev::kErrSilencePrefix or pev::kErrNotReady
  // (no speech by the last packet).
  int preprocess(const std::string& tag, const int& sample_rate, const bool& last, const std::vector<uint8_t>& audio);

  // Streaming recognition pass over the queued audio; `audio` is every
  // sample of the utterance so far (read by the profanity check). 0, the
  // first failing step's code, or a silence-limit code.
  int process(std::vector<pev::WordInfo>& words, const std::string& tag, const std::vector<int16_t>& audio,
              const bool& last, const int& connti);
  // The same pass in parts, for a caller that keeps each call within a
  // packet's time: recognise() with `one_chunk` stops before a second chunk
  // and before a segment end (the attention rescoring and the segment's
  // mapping cost far more than a chunk); pass_unfinished() then tells, and
  // finish_pass() runs the rest. Without `one_chunk` recognise() still stops
  // before a segment end. Results and codes are those of process().
  int recognise(std::vector<pev::WordInfo>& words, const std::vector<int16_t>& audio, bool last, int connti,
                bool one_chunk = false);
  bool pass_unfinished() const { return pass_.left != StreamPass::Left::kNothing; }
  int finish_pass(std::vector<pev::WordInfo>& words, const std::vector<int16_t>& audio, int connti);

  // The result mapping through the connected hook; without one the word list
  // is left as it is and the result is 0.
  int update_word_info(std::vector<pev::WordInfo>& words, const bool& eos, const int& connti, const bool& final);
  void set_result_mapping(ResultMapping mapping) { result_mapping_ = std::move(mapping); }

  // Per-chunk CTC passes.
  int phone_ctc_process();
  int word_ctc_process();
  // Removes "<UNK>", "<unk>", "<", ">" and "@@ " (each everywhere, in this
  // order) from a recognised text. Always 0.
  static int replace_process(std::string& text);

  // Segment end and decoder rescoring.
  int final_process(bool is_final, int eos_position);
  // The segment's end: the words of the last mapping pass become the next
  // segment's reference words.
  void settle_segment_words();
  int word_decoder_process();
  int phone_decoder_process();

  // Answer grammar score of the English answer modes into grammar_score_,
  // from the caller's answer list.
  void answer_grammar_score(const std::vector<pev::WordInfo>& words);
  // The perplexity curve: 100 up to 20, 112 - 0.6 p up to 120, 4800 / p above.
  static float grammar_curve(float perplexity);

  // --- Alignment state made public: the result mapping and the session
  // read it through the driver. ---
  using Aligner::asr_er_ctc_weights_;  // points at asr_er_ctc_weight_table_
  using Aligner::err_logger_;
  using Aligner::lang_;            // option "lang"
  using Aligner::phone_unit_map_;  // phone unit map of the acoustic model (read with find only)

  // --- Parts of the language and this session's neighbours over them ---
  pev::Option* option_ = nullptr;
  DriverOptions options_;                            // the options the driver reads, checked
  std::unique_ptr<FeatureFrontEnd> fbank_;           // filterbank and CMVN (shared filterbank, own buffers)
  std::unique_ptr<ChunkEncoder> encoder_;            // streaming encoder (shared weights, own caches)
  std::unique_ptr<Rescorer> decoder_;                // attention rescoring; null: none
  std::unique_ptr<ProfanityModel> detection_model_;  // profanity classifier; null: no check
  std::unique_ptr<SearchModel> ctc_;                 // CTC search and language-model scoring
  std::unique_ptr<TextPost> post_;                   // recognised-text post-processor
  std::unique_ptr<VoiceActivity> vad_;               // this session's voice-activity front end
  const std::vector<std::string>* phone_units_ = nullptr;
  const std::vector<std::string>* word_units_ = nullptr;
  const std::map<std::string, std::string>* word_unit_map_ = nullptr;
  pev::dict::ZipDict* dict_ = nullptr;
  vorozeruduv::bpe::BpeRanks bpe_ranks_;  // BPE merge ranks of the word hot words (own copy)
  pev::pre::PreProcess* pre_ = nullptr;
  pev::Logger logger_;

  // --- Per-utterance settings ---
  std::string uuid_;
  bool two_output_ = false;
  std::string model_name_;
  float hotwords_weight_ = 1.0f;
  int sample_rate_ = 16000;
  std::string mode_;
  int segment_no_ = 1;  // 1-based number of the current speech segment
  int64_t pending_word_info_offset_ = 0;
  // The last partial pass's word ends a segment may close after: per word
  // read, the offset after it and the segment's heard phones before its
  // first one (a segment closed before that keeps an earlier end).
  std::vector<std::pair<int64_t, size_t>> pending_word_ends_;
  // Where a finished segment with phones began: the word list its passes
  // started from, their first reference word and its first phone in
  // phones_ (`set` false: none).
  struct SegmentStart {
    bool set = false;
    std::vector<pev::WordInfo> words;
    int64_t word_offset = 0;
    size_t phones = 0;
  };
  // The finished segments a read-aloud partial pass maps again with the
  // current one's: a second saying of a sentence alone in its segment may
  // be read as the text's later sentence of the same words, and only the
  // audio of a few segments after it may show the sentences after the
  // first saying follow. Five segments (a sentence said again, then up to
  // four segments whose words fit both readings); the window is bounded, so
  // a pass's cost does not grow with the take.
  static constexpr size_t kRevisedSegments = 5;
  // The window's segment starts, oldest first (at most kRevisedSegments).
  // A pass maps the phones from the oldest on again, from the word its
  // passes started at, so that what the later audio shows revises their
  // words.
  std::deque<SegmentStart> window_starts_;
  // The last pass that mapped the window again: the word after the last one
  // it read on the finished segments' phones, where the current segment's
  // reading starts (-1: no such pass).
  int64_t pending_resume_offset_ = -1;
  // That pass's word after the last one it read before the window's second
  // segment (-1: none, or the window holds one segment), where that
  // segment's reading starts. When the window is full and a segment closes,
  // the second segment becomes the oldest and begins there; the readings
  // before the later segments are not kept, as every pass of the next
  // segment maps them again.
  int64_t pending_second_resume_ = -1;
  // The grid of the last partial pass's alignment of the window, whose
  // columns of the finished segments' phones the next pass takes again.
  AlignmentGrid window_grid_;
  int64_t hotwords_offset_ = 0;
  int64_t pending_hotwords_offset_ = 0;
  int64_t offset_ms_ = 0;            // time base of the current segment
  uint64_t processed_data_len_ = 0;  // bytes of the current segment recognised
  uint64_t duration_ms_ = 0;         // the same in ms
  // Audio the speech-start search dropped while the segment already held
  // audio: (byte position in the segment's audio, ms dropped there), in
  // order. Times after a position are shifted by what was dropped before it;
  // a drop at the segment's very start moves offset_ms_ instead.
  std::vector<std::pair<uint64_t, int64_t>> segment_gaps_;
  // The segment goes on from one closed for its length inside the speech:
  // no pause lies before its first phone, which starts where the phone
  // before it (the earlier segment's last) ended.
  bool continues_speech_ = false;
  TimeUnits units_;

  // --- Encoder state (the attention and convolution caches and the
  // encoder's scratch live in encoder_) ---
  Tensor encoder_out_;                    // the chunk's features, replaced by the encoder output
  Tensor word_encoder_out_;               // copy for the word search and the grammar score (two-output)
  std::vector<uint8_t> pend_wav_data_;    // accepted PCM waiting for recognition
  std::vector<uint8_t> stored_wav_data_;  // recognised PCM of the segment (re-queued after an end of speech)

  // --- Both branches' search states and hot-word tries. For each branch
  // the state holds what the search keeps from chunk to chunk: frames
  // searched (phone_offset_ / word_offset_ = .consumed), the beam with its
  // language-model contexts and hot-word positions (*_cur_hyps_, prefix
  // caches, hot-word state), the N-best prefixes, scores and unit frames
  // (*_hyps_, *_scores_, *_times_) and the frame counter
  // (*_search_count_ = .time_step); the tries are phone_tree() and
  // word_tree() with their root ids (*_hotword_index_). ---
  CtcSession search_;
  Tensor* ctc_probs_ = &search_.phone.posteriors;  // phone posteriors of the segment, (1, frames, units)
  std::unique_ptr<Tensor> all_ctc_probs_;          // phone posteriors of the finished segments with phones

  // --- Phone branch results ---
  std::string phone_result_;
  std::vector<std::vector<std::string>> asr_word_phones_;
  std::vector<uint64_t> timestamp_;      // CTC frame of each phone of the segment
  std::vector<uint64_t> all_timestamp_;  // the same over the finished segments (rows of all_ctc_probs_)
  std::vector<std::pair<uint64_t, uint64_t>> chunk_phone_times_;  // start, end (ms) of each phone of the segment
  std::vector<std::pair<uint64_t, uint64_t>> phone_times_all_;    // the same over the finished segments
  std::vector<std::string> chunk_phones_;
  std::vector<std::string> phones_;
  // Per finished segment, where it ends in the utterance's lists: the bytes
  // of all_word_result_ and the phones of phones_ up to its end. The final
  // mapping aligns the words of each segment with that segment's phones.
  struct SegmentEnd {
    uint64_t text_end = 0;
    uint64_t phones_end = 0;
  };
  std::vector<SegmentEnd> segment_ends_;
  bool use_phone_hotwords_ = true;

  // --- Recite preparation (the unit and list types, the aligned units and
  // the next slot are the alignment's) ---
  std::vector<std::string> recite_units_;
  std::vector<std::pair<uint64_t, uint64_t>> recite_spans_;
  // Peak frames of the recognised words recite passes used, each with the
  // segment of the last pass that used it (looked up once per word).
  std::map<std::vector<uint64_t>, int> recite_seen_frames_;
  std::vector<pev::WordInfo> recite_words_;
  // English recite with the word branch maps the whole take heard so far on
  // every partial pass. The lattice alignments of a pass are kept by their
  // input (readings and heard phones): the next pass looks up what did not
  // change (the finished segments, the words already said) and keeps only
  // what it used. Emptied at every reset and final pass.
  struct KeptAlignment {
    std::vector<std::string> ref, hyp;
    std::vector<pev::ErrType> types;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
  };
  std::unordered_map<std::string, KeptAlignment> alignments_before_, alignments_now_;

  // --- Word branch (two-output only) ---
  std::string word_result_;
  size_t word_choice_ = 0;  // the word search's hypothesis word_result_ was read from (n-best index)
  std::string committed_word_result_;
  std::string last_word_result_;
  std::string all_word_result_;
  std::vector<std::string> asr_words_;
  bool use_word_hotwords_ = true;

  // --- Reference, results and limits ---
  std::vector<pev::WordInfo> ref_words_;
  std::vector<std::string> asr_phones_;
  int detection_ = 0;
  int max_suffix_silence_ms_ = 0;
  float grammar_score_ = 0.0f;
  int suffix_silence_ms_ = 0;
  int symbol_ = 1;
  std::vector<pev::WordInfo> ref_words_copy_;
  // The word list of the last mapping pass, that the segment's end makes the
  // next segment's reference words. With `last_words_appended_` it holds
  // only the words after ref_words_copy_ (an open mode's partial pass lists
  // the earlier segments' words, then the segment's own): the segment's end
  // appends them instead of copying every word again.
  std::vector<pev::WordInfo> last_words_;
  bool last_words_appended_ = false;
  // Changes whenever ref_words_copy_ is replaced or grown.
  uint64_t ref_copy_version_ = 0;
  // The caller's list that the last open-mode partial pass filled (null:
  // none): it began with ref_words_copy_ as of `version`, so that the next
  // pass over the same list keeps that prefix and drops the rest instead of
  // copying the earlier segments' words again. Any other pass clears it.
  struct PartialBase {
    const void* list = nullptr;
    uint64_t version = 0;
  };
  PartialBase partial_base_;
  // Whether the caller reads the word list of every partial pass (a
  // real-time take's partial results). When it does not, a partial pass of
  // an open mode lists only the words of the current segment, so that its
  // cost does not grow with what was heard before; the final pass lists
  // every word either way.
  bool partial_lists_read_ = true;
  std::vector<pev::WordInfo> recite_result_;
  std::vector<std::vector<std::string>> hotwords_;
  std::string post_text_;
  int max_sentence_silence_ = 0;
  int vad_packet_count_ = 0;
  int max_prefix_silence_ms_ = 0;
  int prefix_silence_ms_ = 0;
  int speech_end_ms_ = 0;
  std::unique_ptr<SpeechDetector> webrtc_vad_;
  asr::frontend::cut_info_t webrtc_vad_cut_{};
  std::vector<int16_t> vad_pend_wav_data_;
  int vad_pos_ = 0;
  int vad_frame_len_ = 160;
  bool searching_start_ = true;
  int cut_frame_ = 0;
  int chunk_frames_ = 0;
  int min_tail_samples_ = 0;
  CtcWeightTable asr_ctc_weights_;
  SimilarPhoneTable asr_er_ctc_weight_table_;
  ForceScoreTable force_scores_;
  std::vector<std::string> consonants_;
  std::vector<std::string> vowels_;
  std::vector<std::string> stops_;
  int chunk_bytes_ = 0;

  ResultMapping result_mapping_;
  StreamPass pass_;  // the pass under way (see recognise)
};

}  // namespace d2azer
