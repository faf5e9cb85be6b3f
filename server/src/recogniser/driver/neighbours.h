// What the recogniser driver uses of its neighbours, each behind a small
// interface: the voice-activity front end and the speech-start detector, the
// filterbank, the streaming encoder, the profanity classifier, the CTC
// search, the attention rescoring and the text post-processor. The real
// implementations wrap the language's shared objects (only read) together
// with the per-session state they need; a test replaces one of them to force
// a verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "recogniser/ctc/ctc.h"
#include "tools/nuvex/tensor.h"

namespace asr {
namespace offline {
class AsrPost;
}  // namespace offline
}  // namespace asr

namespace d2azer {

class TorchAudioFbank;
class Encoder;
class Profanity_detection;
class Decoder;
class CTC;

using vorozeruduv::nuvex::Tensor;

// Voice-activity front end of one session: reports where speech ends.
class VoiceActivity {
 public:
  virtual ~VoiceActivity() = default;
  // Starts afresh; a pause longer than `max_silence_ms` ends speech.
  virtual void reset(int max_silence_ms) = 0;
  // Verdict after `count` more samples: {"final": bool, "eos_position": int}
  // with the position in 10 ms frames since the reset, or an error text.
  virtual std::string set_wav_data(const int16_t* samples, int count, int packet) = 0;
};

// Speech detector of the speech-start search, one 10 ms frame at a time.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // A fresh detector.
  virtual void reset() = 0;
  // 1 speech, 0 silence, a negative value on error; `frame` holds 160
  // samples at 16 kHz.
  virtual int process(const int16_t* frame) = 0;
};

// Filterbank features of one session and their global normalisation.
class FeatureFrontEnd {
 public:
  virtual ~FeatureFrontEnd() = default;
  // (frames, bins) features of the samples; no frames for too few samples.
  virtual void fbank(const int16_t* samples, size_t n, Tensor* out) = 0;
  // Normalises a (frames, columns) matrix in place; 0 or a negative code.
  virtual int cmvn(Tensor* feats) = 0;
};

// Streaming encoder with the caches of one segment.
class ChunkEncoder {
 public:
  virtual ~ChunkEncoder() = default;
  // Start of a segment: every cache empty.
  virtual void reset() = 0;
  // (1, F, dim) normalised features of one chunk become (1, T, D): the
  // encoder frames of the whole segment so far, the chunk's last. 0 or a
  // negative code.
  virtual int encode(Tensor* chunk) = 0;
};

// Profanity classifier over a whole utterance.
class ProfanityModel {
 public:
  virtual ~ProfanityModel() = default;
  // One pass over (1, F, dim) features with empty caches; 0 or a negative
  // code.
  virtual int encode(Tensor* feats) = 0;
  // Probability that the encoded utterance holds profanity; 0 or a code.
  virtual int classify(Tensor* encoded, double& probability) = 0;
};

// CTC prefix beam search of both branches and the grammar perplexity.
class SearchModel {
 public:
  virtual ~SearchModel() = default;
  // Searches the frames of `encoder_out` after `state.consumed`; 0 or a
  // negative code (state unchanged).
  virtual int process(const Tensor* encoder_out, CtcState& state, const CtcCall& call) = 0;
  // Perplexity of a text under the keyed word n-gram model.
  virtual float get_grammer_rscore(const Tensor* encoder_out, size_t frames, const std::string& text,
                                   const std::string& key, const std::string& lang, const std::string& mode,
                                   bool word_branch) = 0;
};

// Attention rescoring of a branch's N-best list.
class Rescorer {
 public:
  virtual ~Rescorer() = default;
  // `best` receives the index of the preferred hypothesis (left as it is when
  // none scores); 0 or a negative code.
  virtual int process(float reverse_weight, Tensor* encoder_out, const std::vector<std::vector<float>>& hyps,
                      std::vector<float>& scores, float hotwords_weight, size_t& best, bool word_branch) = 0;
};

// Recognised-text post-processing.
class TextPost {
 public:
  virtual ~TextPost() = default;
  // Runs the chain over `in` into `out`: sub-word joining and clean-up with
  // `do_post`, punctuation with `do_punc`, number normalisation with `do_itn`.
  virtual int process(const std::string& in, std::string& out, bool do_post, bool do_punc, bool do_itn) = 0;
};

// The real neighbours over the language's objects (null objects give
// neighbours that fail with pev::kErrNotReady, or none where the driver
// treats absence as "not used": no classifier, no decoder).
std::unique_ptr<VoiceActivity> make_voice_activity(const std::string& conf_path, const pev::Logger& logger);
std::unique_ptr<SpeechDetector> make_speech_detector();
std::unique_ptr<FeatureFrontEnd> make_feature_front_end(const TorchAudioFbank* fbank);
std::unique_ptr<ChunkEncoder> make_chunk_encoder(const Encoder* encoder);
std::unique_ptr<ProfanityModel> make_profanity_model(const Profanity_detection* detection);
std::unique_ptr<SearchModel> make_search_model(const CTC* ctc);
std::unique_ptr<Rescorer> make_rescorer(const Decoder* decoder);
std::unique_ptr<TextPost> make_text_post(const asr::offline::AsrPost* post);

}  // namespace d2azer
