// Start-up of a language's recogniser network: filterbank,
// encoder, profanity classifier and attention decoder. Each object is built
// once from the language's options and weight models, checked against every
// tensor it will read, and then only read by the sessions.
#include <cstdint>

#include "core/lang.h"
#include "engine.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace pev {

namespace {

// Highest layer count accepted from an option (a model never has more).
constexpr int kMaxBlocks = 4096;

// Borrowed pointers into the two global maps, which keep ownership. A null pointer means that the
// language has no entry there.
struct LoadingLanguage {
  Option* option = nullptr;
  AcousticModel* am = nullptr;
};

// Looks up with find rather than operator[], so an unknown tag does not create an empty entry in
// either map.
LoadingLanguage find_language(const std::string& tag) {
  LoadingLanguage l;
  auto o = g_pev_m_option.find(tag);
  if (o != g_pev_m_option.end()) l.option = o->second.get();
  auto a = acoustic_models.find(tag);
  if (a != acoustic_models.end()) l.am = a->second.get();
  return l;
}

// Returns the code it was given, so a caller can log, fill the optional message and leave in one
// statement.
int fail(const AcousticModel& am, std::string* message, int code, const std::string& text) {
  if (message != nullptr) *message = text;
  if (am.err_log) am.err_log->error("[init] {} : {}", text, code);
  return code;
}

// Encoder settings from the options (the "-detection" keys for the
// classifier); false when a value cannot be a size.
bool encoder_options(const Option& o, bool detection, d2azer::EncoderOptions& out) {
  const int causal = detection ? o.encoder_causal_detection : o.encoder_causal;
  const int sub = detection ? o.encoder_subsampling_detection : o.encoder_subsampling;
  const int heads = detection ? o.encoder_attention_heads_detection : o.encoder_attention_heads;
  const int blocks = detection ? o.encoder_num_blocks_detection : o.encoder_num_blocks;
  const int max_len = detection ? o.encoder_max_len_detection : o.encoder_max_len;
  const int size = detection ? o.encoder_output_size_detection : o.encoder_output_size;
  const int forward = detection ? o.encoder_cache_forward_size_detection : o.encoder_cache_forward_size;
  // The ranges are tested while the values are still signed, since a cast of -1 to size_t would
  // give a huge size. The limit on stacked frames also bounds input_dim, at 80 * 64 = 5120.
  if (sub < 0 || heads <= 0 || blocks < 0 || blocks > kMaxBlocks || max_len <= 0 || size <= 0 || forward < 0 ||
      o.stack_frames > 64) {
    return false;
  }
  out.causal = causal;
  out.subsampling = static_cast<size_t>(sub);
  out.attention_dropout_rate =
      detection ? o.encoder_attention_dropout_rate_detection : o.encoder_attention_dropout_rate;
  out.attention_heads = static_cast<size_t>(heads);
  out.dropout_rate = detection ? o.encoder_dropout_rate_detection : o.encoder_dropout_rate;
  out.num_blocks = static_cast<size_t>(blocks);
  out.max_len = static_cast<size_t>(max_len);
  out.output_size = static_cast<size_t>(size);
  // One more than the cached chunk count, so a setting of 0 gives 1. The sum is formed in 64 bits
  // because adding 1 to the largest int would overflow.
  out.context_chunks = static_cast<size_t>(static_cast<int64_t>(forward) + 1);
  // Each frame contributes 80 values, so 3 stacked frames give 240; settings of 1 or below count
  // as a single frame. initFbank derives the size of its statistics in the same way, and the two
  // must stay equal.
  out.input_dim = 80 * static_cast<size_t>(o.stack_frames > 1 ? o.stack_frames : 1);
  out.after_norm = !detection;
  return true;
}

// The CTC heads project the encoder output onto the unit lists.
d2azer::NetProblem check_ctc_heads(const AcousticModel& am, const Option& o) {
  // The results of the single lookups are not looked at here; the table is asked once at the end
  // whether there was a problem.
  d2azer::WeightTable table(am.model.get());
  const size_t d = static_cast<size_t>(o.encoder_output_size);
  const size_t phones = am.phone_units.size();
  table.get("ctc.ctc_lo.weight", {phones, d});
  table.get("ctc.ctc_lo.bias", {phones});
  if (o.two_output) {
    const size_t words = am.word_units.size();
    table.get("ctc_word.ctc_lo.weight", {words, d});
    table.get("ctc_word.ctc_lo.bias", {words});
  }
  return table.problem();
}

}  // namespace

// Reports kErrNotReady until the option and the model are there, and returns at once when the
// filterbank exists. The new object is stored after its check has passed, so a failed call can be
// repeated.
int initFbank(const std::string& tag, std::string* message) {
  LoadingLanguage l = find_language(tag);
  if (l.option == nullptr || l.am == nullptr || !l.am->model) return kErrNotReady;
  if (l.am->fbank) return kOk;
  // file_exist returns 0 for a file that is present, so any other value takes the error path.
  if (vorozeruduv::common::file_exist(l.option->global_cmvn) != 0) {
    return fail(*l.am, message, kErrFileMissing, msg::kCmvnMissing);
  }
  auto fbank = std::make_unique<d2azer::TorchAudioFbank>(l.option->global_cmvn, d2azer::FbankOptions());
  // The statistics must cover the features the encoder receives (stacked
  // frames included).
  const size_t stack = l.option->stack_frames > 1 ? static_cast<size_t>(l.option->stack_frames) : 1;
  const d2azer::NetProblem problem = fbank->check(80 * stack);
  if (!problem.ok()) return fail(*l.am, message, problem.code, problem.text);
  l.am->fbank = std::move(fbank);
  return kOk;
}

// Builds the encoder aside and moves it into the language once both its own tensors and the CTC
// heads have been accepted. On failure the language keeps no encoder.
int initEncoder(const std::string& tag, std::string* message) {
  LoadingLanguage l = find_language(tag);
  if (l.option == nullptr || l.am == nullptr || !l.am->model) return kErrNotReady;
  if (l.am->encoder) return kOk;
  d2azer::EncoderOptions options;
  if (!encoder_options(*l.option, false, options)) {
    return fail(*l.am, message, kErrUnsupported, std::string(msg::kNetworkSetting) + "encoder options");
  }
  auto encoder = std::make_unique<d2azer::Encoder>(l.am->model.get(), l.am->log, l.am->err_log, options);
  // Taken as a copy because the next line may replace it with the result of the CTC head check,
  // which runs only if the encoder itself had no problem.
  d2azer::NetProblem problem = encoder->problem();
  if (problem.ok()) problem = check_ctc_heads(*l.am, *l.option);
  if (!problem.ok()) return fail(*l.am, message, problem.code, problem.text + " in model-path");
  l.am->encoder = std::move(encoder);
  return kOk;
}

// The classifier is optional: an empty model path is success without an object. That test comes
// before the test for the loaded model, since a language without a classifier has no such model to
// wait for.
int initDetection(const std::string& tag, std::string* message) {
  LoadingLanguage l = find_language(tag);
  if (l.option == nullptr || l.am == nullptr) return kErrNotReady;
  if (l.am->detection || l.option->model_path_detection.empty()) return kOk;
  if (!l.am->detection_model) return kErrNotReady;
  d2azer::EncoderOptions options;
  // The true argument selects the detection settings, which also turns after_norm off.
  if (!encoder_options(*l.option, true, options)) {
    return fail(*l.am, message, kErrUnsupported, std::string(msg::kNetworkSetting) + "detection encoder options");
  }
  auto detection =
      std::make_unique<d2azer::Profanity_detection>(l.am->detection_model.get(), l.am->log, l.am->err_log, options);
  const d2azer::NetProblem& problem = detection->problem();
  if (!problem.ok()) return fail(*l.am, message, problem.code, problem.text + " in model-path-detection");
  l.am->detection = std::move(detection);
  return kOk;
}

// Must run after the step that sets the sentence markers, because an id of 0 is taken as not yet
// set. English tags need the word marker as well as the phone one.
int initDecoder(const std::string& tag, std::string* message) {
  const double start = vorozeruduv::common::now_ms();
  LoadingLanguage l = find_language(tag);
  if (l.option == nullptr || l.am == nullptr || !l.am->model || l.am->sos_eos == 0 ||
      (util::Lang::is_en(tag) && l.am->word_eos == 0)) {
    return kErrNotReady;
  }
  if (!l.am->decoder) {
    const Option& o = *l.option;
    // Bounds the work of building the decoder before any object is created, with the same limit as
    // the encoder blocks.
    if (o.decoder_phone_num_blocks > kMaxBlocks || o.decoder_word_num_blocks > kMaxBlocks) {
      return fail(*l.am, message, kErrUnsupported, std::string(msg::kNetworkSetting) + "decoder block counts");
    }
    d2azer::DecoderOptions d;
    d.beam_size = o.model_beam_size;
    d.attention_heads = o.decoder_attention_heads;
    d.dropout_rate = o.decoder_dropout_rate;
    d.phone_num_blocks = o.decoder_phone_num_blocks;
    d.word_num_blocks = o.decoder_word_num_blocks;
    d.positional_dropout_rate = o.decoder_positional_dropout_rate;
    d.self_attention_dropout_rate = o.decoder_self_attention_dropout_rate;
    d.src_attention_dropout_rate = o.decoder_src_attention_dropout_rate;
    // The length limit and the width come from the encoder settings, because the decoder attends
    // to the encoder output and must agree with it.
    d.max_len = o.encoder_max_len;
    d.output_size = o.encoder_output_size;
    d.phone_sos_eos = l.am->sos_eos;
    d.word_sos_eos = l.am->word_eos;
    d.ctc_weight = o.model_ctc_weight;
    d.reverse_weight = o.decoder_reverse_weight;
    d.phone_lm_weight = o.phone_lm_weight;
    d.word_lm_weight = o.word_lm_weight;
    d.max_audio_seconds = o.decoder_max_len;
    // The unit counts are taken from the loaded lists, so those lists must be filled before this
    // runs and must not change size afterwards.
    d.phone_units = l.am->phone_units.size();
    d.word_units = l.am->word_units.size();
    auto decoder = std::make_unique<d2azer::Decoder>(l.am->model.get(), l.am->log, l.am->err_log, d);
    const d2azer::NetProblem& problem = decoder->problem();
    if (!problem.ok()) return fail(*l.am, message, problem.code, problem.text + " in model-path");
    l.am->decoder = std::move(decoder);
  }
  // Also logged when the decoder already existed; the time then covers little more than the
  // lookup.
  if (l.am->log) l.am->log->info("[init_decoder] cost time : {}", vorozeruduv::common::now_ms() - start);
  return kOk;
}

}  // namespace pev
