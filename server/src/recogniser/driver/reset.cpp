// Start of an utterance: settings, reference copies, hot-word tries and the
// recite preparation, search and encoder state, voice activity, chunk
// geometry.
#include "core/lang.h"
#include "recogniser/driver/internal.h"

namespace d2azer {

namespace {

const std::map<std::string, std::string>& map_or_empty(const std::map<std::string, std::string>* map) {
  static const std::map<std::string, std::string>& kEmpty = *new std::map<std::string, std::string>();
  return map != nullptr ? *map : kEmpty;
}

// Every unit of every phrase of the hot-word lists, each list's span of
// units, and fresh types and aligned slots.
void prepare_recite(Process& p) {
  for (const std::vector<std::string>& list : p.hotwords_) {
    const uint64_t first = p.recite_units_.size();
    for (const std::string& phrase : list) {
      std::vector<std::string> pieces;
      vorozeruduv::common::split(phrase, pieces, " ", true);
      p.recite_units_.insert(p.recite_units_.end(), pieces.begin(), pieces.end());
    }
    // A list without units ends one below its start.
    p.recite_spans_.emplace_back(first, static_cast<uint64_t>(p.recite_units_.size()) - 1);
  }
  p.recite_unit_types_.assign(p.recite_units_.size(), 2);
  p.recite_list_types_.assign(p.hotwords_.size(), 2);
  p.recite_aligned_.assign(p.recite_units_.size(), std::string());
}

void clear_recite(Process& p) {
  p.recite_unit_types_.clear();
  p.recite_list_types_.clear();
  p.recite_units_.clear();
  p.recite_aligned_.clear();
  p.recite_spans_.clear();
  p.recite_next_slot_ = 0;
}

// Hot-word lists of the phone trie without the word branch: a Mandarin word
// read without erhua and in vocabulary, or an English word with reference
// phones.
std::vector<std::vector<std::string>> kept_hotwords(const Process& p, const std::vector<pev::WordInfo>& words) {
  const bool zh = pev::util::Lang::normalize(p.lang_) == pev::kZhTag;
  const bool en = pev::util::Lang::is_en(p.lang_);
  std::vector<std::vector<std::string>> kept;
  for (size_t u = 0; u < words.size() && u < p.hotwords_.size(); ++u) {
    const pev::WordInfo& w = words[u];
    if ((zh && w.er.reference != 1 && w.err_type != pev::kErrOov) || (en && !w.no_ref_phones)) {
      kept.push_back(p.hotwords_[u]);
    }
  }
  return kept;
}

void build_hotwords(Process& p, const std::vector<pev::WordInfo>& words) {
  const double start = driver::now_ms();
  p.asr_phones_.clear();
  p.committed_word_result_.clear();
  p.last_word_result_.clear();
  if (p.two_output_) {
    p.search_.set_hotwords(p.lang_, words, p.hotwords_, p.bpe_ranks_, map_or_empty(p.word_unit_map_),
                           map_or_empty(p.phone_unit_map_), p.err_logger_);
    clear_recite(p);
    p.recite_seen_frames_.clear();
    p.recite_words_.clear();
    p.alignments_before_.clear();
    p.alignments_now_.clear();
    // Recite in any language: Mandarin recite is mapped by the recite
    // alignment of the phone path, English recite by the word path.
    if (p.mode_ == "recite") {
      if (pev::util::Lang::is_en(p.lang_)) p.recite_words_ = words;
      prepare_recite(p);
    }
  } else {
    clear_recite(p);
    if (p.mode_ == "recite") prepare_recite(p);
    p.search_.set_phone_hotwords(kept_hotwords(p, words), map_or_empty(p.phone_unit_map_), p.err_logger_);
  }
  driver::debug(p, "init word hotwords cost time is : {}", driver::now_ms() - start);
}

// Search, encoder and result lists of a fresh utterance.
void clear_recognition(Process& p) {
  p.pend_wav_data_.clear();
  p.stored_wav_data_.clear();
  p.encoder_->reset();
  p.search_.reset();  // both beams seeded at their trie roots, posteriors emptied
  p.chunk_phone_times_.clear();
  p.chunk_phones_.clear();  // read by the silence checks of the next take's first pass
  p.timestamp_.clear();
  p.all_timestamp_.clear();
  p.phones_.clear();
  p.segment_ends_.clear();
  p.phone_times_all_.clear();
  p.all_word_result_.clear();
  p.asr_words_.clear();
  p.asr_word_phones_.clear();
  *p.all_ctc_probs_ = Tensor();
  p.last_words_.clear();
  p.last_words_appended_ = false;
  p.partial_base_ = Process::PartialBase();
  ++p.ref_copy_version_;
  p.recite_result_.clear();
  p.segment_no_ = 1;
  p.vad_packet_count_ = 0;
  p.word_info_offset_ = p.pending_word_info_offset_ = 0;
  p.pending_word_ends_.clear();
  p.window_starts_.clear();
  p.pending_resume_offset_ = p.pending_second_resume_ = -1;
  p.window_grid_ = AlignmentGrid();
  p.hotwords_offset_ = p.pending_hotwords_offset_ = 0;
  p.offset_ms_ = 0;
  p.processed_data_len_ = 0;
  p.duration_ms_ = 0;
  p.segment_gaps_.clear();
  p.continues_speech_ = false;
}

void restart_voice_activity(Process& p) {
  p.vad_->reset(p.max_sentence_silence_);
  p.webrtc_vad_->reset();
  p.webrtc_vad_cut_ = asr::frontend::cut_info_t{};
  p.searching_start_ = true;
  p.vad_pend_wav_data_.clear();
  p.vad_pos_ = 0;
  p.cut_frame_ = 0;
}

// Chunk geometry with k samples per ms: the chunk's feature frames, its
// bytes (20 ms per frame plus the 30 ms of the last window, 2 bytes per
// sample) and the shortest chunk in samples.
void set_geometry(Process& p) {
  const DriverOptions& o = p.options_;
  const int k = p.sample_rate_ / 1000;
  p.chunk_frames_ = o.right_context + 3 * o.stack_frames + (o.decoding_chunk_size - 1) * o.encoder_subsampling - 2;
  p.chunk_bytes_ = (p.chunk_frames_ * 20 + 30) * k;
  p.min_tail_samples_ = (o.encoder_subsampling * 40 - 20) * o.stack_frames * k;
}

}  // namespace

int Process::reset(const std::string& uuid, const std::string& /*tag*/, const std::string& /*tag2*/,
                   const std::vector<pev::WordInfo>& words, const std::vector<std::vector<std::string>>& hotwords,
                   float hotwords_weight, int /*sample_rate*/, int max_sentence_silence, int max_suffix_silence_ms,
                   int max_prefix_silence_ms, const std::string& mode, int symbol) {
  uuid_ = uuid;
  hotwords_weight_ = hotwords_weight;
  mode_ = mode;
  symbol_ = symbol;
  post_text_.clear();
  ref_words_ = ref_words_copy_ = words;
  hotwords_ = hotwords;
  max_suffix_silence_ms_ = max_suffix_silence_ms;
  max_prefix_silence_ms_ = max_prefix_silence_ms;
  prefix_silence_ms_ = speech_end_ms_ = detection_ = suffix_silence_ms_ = 0;
  grammar_score_ = 0.0f;

  build_hotwords(*this, words);

  sample_rate_ = 16000;
  units_.sample_rate = sample_rate_;
  max_sentence_silence_ = max_sentence_silence;
  if (pev::is_advanced_type(mode_, &lang_)) {
    ref_words_.clear();
    ref_words_copy_.clear();
  }
  clear_recognition(*this);
  restart_voice_activity(*this);
  set_geometry(*this);
  pass_ = StreamPass();
  return 0;
}

}  // namespace d2azer
