// Construction and destruction of the driver, its settings and the result
// mapping hook.
#include "recogniser/driver/process.h"

#include "core/option.h"

namespace d2azer {

// Sets up a session's driver and connects it to the result mapping. Settings flow one way: they
// are copied from the language's options into a plain struct, out-of-range numbers are replaced by
// defaults, and only then does the constructor derive anything from them. The constructor next
// wraps the shared objects in this session's adapters, starts the voice-activity parts and loads
// the merge ranks and score tables into the driver's own members. Later word mapping goes through
// a hook that is empty until a caller connects one.
DriverOptions DriverOptions::from_option(const pev::Option* option) {
  DriverOptions o;
  if (option == nullptr) return o;
  o.lang = option->lang;
  o.two_output = option->two_output;
  o.use_phone_hotwords = option->use_phone_hotwords;
  o.use_word_hotwords = option->use_word_hotwords;
  o.vad_conf_path = option->vad_conf_path;
  o.bpe_path = option->bpe_path;
  o.asr_ctc_weight_path = option->asr_ctc_weight_path;
  o.asr_er_ctc_weight_path = option->asr_er_ctc_weight_path;
  o.force_score_path = option->word_phone_force_improve_score_path;
  o.stack_frames = option->stack_frames;
  o.decoding_chunk_size = option->decoding_chunk_size;
  o.encoder_subsampling = option->encoder_subsampling;
  o.right_context = option->encoder_subsampling_right_context;
  o.vad_max_len_s = option->vad_max_len;
  o.decoder_max_len_s = option->decoder_max_len;
  o.energy_threshold = option->energy_threshold;
  o.decoder_reverse_weight = option->decoder_reverse_weight;
  return o;
}

std::vector<std::string> DriverOptions::validate() {
  std::vector<std::string> lines;
  // A default-built object supplies the fallbacks, so the member initialisers in the header are
  // the single place where defaults are defined.
  const DriverOptions d;
  // Takes the setting by reference and corrects it in place; both limits are allowed values. The
  // message is built before the overwrite so that it shows the rejected number: stack-frames 0
  // gives "stack-frames 0 is outside 1..64, using 1".
  auto bound = [&lines](int& value, int lo, int hi, int fallback, const char* key) {
    if (value >= lo && value <= hi) return;
    lines.push_back(std::string(key) + " " + std::to_string(value) + " is outside " + std::to_string(lo) + ".." +
                    std::to_string(hi) + ", using " + std::to_string(fallback));
    value = fallback;
  };
  // The geometry values are bounded one by one before they are combined below, which also keeps
  // the product there well inside an int: at most 10000 + 9999 * 64 - 2 = 649934.
  bound(stack_frames, 1, 64, d.stack_frames, "stack-frames");
  bound(decoding_chunk_size, 1, 10000, d.decoding_chunk_size, "decoding-chunk-size");
  bound(encoder_subsampling, 1, 64, d.encoder_subsampling, "encoder-subsampling");
  bound(right_context, 0, 10000, d.right_context, "encoder-subsampling-right-context");
  // The queue advances by the chunk's frames less the stacked overlap; a
  // step of no frames would never consume audio.
  if (right_context + (decoding_chunk_size - 1) * encoder_subsampling - 2 <= 0) {
    lines.push_back("chunk geometry without a positive step, using the default geometry");
    // All four go back together, since mixing defaults with the configured values could again give
    // a step that is not positive. The caller gets one line for the whole group.
    stack_frames = d.stack_frames;
    decoding_chunk_size = d.decoding_chunk_size;
    encoder_subsampling = d.encoder_subsampling;
    right_context = d.right_context;
  }
  bound(vad_max_len_s, 1, 36000, d.vad_max_len_s, "vad-max-len");
  bound(decoder_max_len_s, 0, 36000, d.decoder_max_len_s, "decoder-max-len");
  // Its square is compared with mean sample energies (at most 2^30).
  bound(energy_threshold, -46340, 46340, d.energy_threshold, "energy-threshold");
  return lines;
}

// The pointers are stored or wrapped, not owned, so the language's objects must outlive the
// driver. The Aligner base is built first and holds the error logger, which is why the body can
// already report through err_logger_.
Process::Process(pev::Option* option, const TorchAudioFbank* fbank, const Encoder* encoder,
                 const Profanity_detection* detection, const Decoder* decoder, const CTC* ctc,
                 const asr::offline::AsrPost* post, const std::vector<std::string>* phone_units,
                 const std::map<std::string, std::string>* phone_unit_map, const std::vector<std::string>* word_units,
                 const std::map<std::string, std::string>* word_unit_map, pev::dict::ZipDict* dict,
                 const std::string& model_name, pev::pre::PreProcess* pre, pev::Logger logger, pev::Logger err_logger,
                 const std::string& /*tag*/)
    : Aligner("", err_logger, nullptr, phone_unit_map),
      option_(option),
      options_(DriverOptions::from_option(option)),
      phone_units_(phone_units),
      word_units_(word_units),
      word_unit_map_(word_unit_map),
      dict_(dict),
      pre_(pre),
      logger_(std::move(logger)),
      model_name_(model_name) {
  // Must come before any other use of options_, as the steps below read the corrected values.
  for (const std::string& line : options_.validate()) {
    if (err_logger_) err_logger_->error("[asr::process] {}", line);
  }
  units_.subsampling = options_.encoder_subsampling;
  fbank_ = make_feature_front_end(fbank);
  encoder_ = make_chunk_encoder(encoder);
  // This adapter and the decoder's stay null when their object is null; the other members built
  // here are always set.
  detection_model_ = make_profanity_model(detection);
  decoder_ = make_rescorer(decoder);
  ctc_ = make_search_model(ctc);
  post_ = make_text_post(post);

  consonants_ = {"b", "d", "g", "v", "z", "dh", "zh", "jh", "m",  "n",  "ng", "l",  "r",  "y",
                 "w", "p", "t", "k", "f", "s",  "th", "sh", "ch", "hh", "tr", "ts", "dr", "dz"};
  vowels_ = {"aa", "ae", "ah", "ao", "ar", "aw", "ax", "ay", "eh", "er",
             "ey", "ih", "ir", "iy", "oo", "ow", "oy", "uh", "ur", "uw"};
  // Each stop is also in consonants_, so the two lists overlap and a phone can match both.
  stops_ = {"p", "b", "t", "d", "k", "g"};
  all_ctc_probs_ = std::make_unique<Tensor>();
  two_output_ = options_.two_output;

  // Uses the member logger_, because the parameter was moved from in the initialiser list.
  vad_ = make_voice_activity(options_.vad_conf_path, logger_);
  // max_sentence_silence_ still has its initial 0 here; the limit of an utterance is only known
  // once one is started.
  vad_->reset(max_sentence_silence_);
  webrtc_vad_ = make_speech_detector();
  webrtc_vad_cut_ = asr::frontend::cut_info_t{};

  use_phone_hotwords_ = options_.use_phone_hotwords;
  use_word_hotwords_ = options_.use_word_hotwords;
  search_.reset();
  lang_ = options_.lang;
  // A missing merge file leaves the ranks empty: English hot words then go
  // into the word trie letter by letter.
  vorozeruduv::bpe::load_bpe_ranks(options_.bpe_path, bpe_ranks_);

  load_asr_ctc_weight_file(options_.asr_ctc_weight_path, asr_ctc_weights_, err_logger_);
  load_asr_er_ctc_weight_file(options_.asr_er_ctc_weight_path, asr_er_ctc_weight_table_, err_logger_);
  load_word_phone_force_score_file(options_.force_score_path, force_scores_, err_logger_);
  // Points into this same object, which is one reason the driver must not be copied: a copy's
  // pointer would still refer to the first driver's table.
  asr_er_ctc_weights_ = &asr_er_ctc_weight_table_;
}

Process::~Process() = default;

int Process::update_word_info(std::vector<pev::WordInfo>& words, const bool& eos, const int& connti,
                              const bool& final) {
  // Calling an empty std::function throws std::bad_function_call, so the hook is tested first.
  if (!result_mapping_) return 0;
  return result_mapping_(*this, words, eos, connti, final);
}

}  // namespace d2azer
