/*
 * Adapters that put the shared recognition objects behind the driver's interfaces, and the
 * factories that build them. Each call is forwarded to the wrapped object, together with whatever
 * the session has to keep between calls, such as encoder caches or a detector handle. The wrapped
 * language objects are held as plain const pointers and never freed here, so they must outlive the
 * adapters. A missing object is handled in one of two ways: the factory returns null for the
 * classifier and the decoder, while the other adapters are built anyway and deal with null on each
 * call.
 */
#include "recogniser/driver/neighbours.h"

#include "asrpost/asr_post.h"
#include "frontend/asr_vad.h"
#include "frontend/cut_vad.h"
#include "recogniser/net/decoder.h"
#include "recogniser/net/detection.h"
#include "recogniser/net/encoder.h"
#include "recogniser/net/fbank.h"
#include "tools/common/status.h"

namespace d2azer {

namespace {

// Owns its front end outright, so nothing is shared between sessions. The object exists even when
// the path is empty, which lets the driver call it without a null check.
class FrontEndActivity : public VoiceActivity {
 public:
  FrontEndActivity(const std::string& conf_path, const pev::Logger& logger) : vad_(logger) {
    // Without settings there is no front end: no end of speech is found.
    if (conf_path.empty()) return;
    // The settings file's folder and name: split at the last '/'; without
    // one both are the whole value.
    const size_t slash = conf_path.rfind('/');
    // For example "conf/vad/front.conf" gives the folder "conf/vad" and the name "front.conf"; the
    // slash itself belongs to neither.
    const std::string dir = slash == std::string::npos ? conf_path : conf_path.substr(0, slash);
    const std::string name = slash == std::string::npos ? conf_path : conf_path.substr(slash + 1);
    vad_.init_frontend(dir, name);
  }
  void reset(int max_silence_ms) override { vad_.reset(max_silence_ms); }
  std::string set_wav_data(const int16_t* samples, int count, int packet) override {
    return vad_.set_wav_data(samples, count, packet);
  }

 private:
  asr::offline::AsrVad vad_;
};

// Sole owner of one detector handle, which is created in the constructor, replaced by every reset
// and released in the destructor.
class WebRtcDetector : public SpeechDetector {
 public:
  // On this first reset vad_ is still null, so simple_vad_free is relied on to accept a null
  // handle.
  WebRtcDetector() { reset(); }
  ~WebRtcDetector() override { asr::frontend::simple_vad_free(vad_); }
  // A copy would hold the same handle and both destructors would free it.
  WebRtcDetector(const WebRtcDetector&) = delete;
  WebRtcDetector& operator=(const WebRtcDetector&) = delete;
  void reset() override {
    // The old handle goes first because the assignment below overwrites the only pointer to it.
    // Recreating the detector, rather than reusing it, drops everything it had adapted to in
    // earlier audio.
    asr::frontend::simple_vad_free(vad_);
    vad_ = asr::frontend::simple_vad_create();
  }
  // A detector that could not be created answers -1 (an error, read as
  // silence by the cut tracker).
  int process(const int16_t* frame) override { return asr::frontend::process_vad(vad_, frame); }

 private:
  VadInst* vad_ = nullptr;
};

class Filterbank : public FeatureFrontEnd {
 public:
  explicit Filterbank(const TorchAudioFbank* fbank) : fbank_(fbank), work_(0) {}
  // This call has no return code. A missing filterbank therefore shows up as an empty tensor here
  // and as pev::kErrNotReady from cmvn.
  void fbank(const int16_t* samples, size_t n, Tensor* out) override {
    if (fbank_ != nullptr) {
      fbank_->fbank(samples, n, out, work_);
    } else {
      *out = Tensor();
    }
  }
  int cmvn(Tensor* feats) override { return fbank_ != nullptr ? fbank_->cmvn(feats) : pev::kErrNotReady; }

 private:
  const TorchAudioFbank* fbank_;
  FbankWorkspace work_;  // this session's FFT plan and frame buffers
};

// Splits the encoder into shared weights, which are only read, and state_, which changes with each
// chunk. Chunks must arrive in order, and reset has to come between segments, or the next one
// would be encoded with the caches of the last.
class StreamingEncoder : public ChunkEncoder {
 public:
  explicit StreamingEncoder(const Encoder* encoder) : encoder_(encoder) {}
  void reset() override { state_.reset(); }
  int encode(Tensor* chunk) override {
    return encoder_ != nullptr ? encoder_->encode(chunk, state_) : pev::kErrNotReady;
  }

 private:
  const Encoder* encoder_;
  EncoderState state_;  // this session's caches and scratch
};

// Dereferences detection_ without a check; make_profanity_model keeps that valid by never building
// this class over null.
class Classifier : public ProfanityModel {
 public:
  explicit Classifier(const Profanity_detection* detection) : detection_(detection) {}
  int encode(Tensor* feats) override {
    // The caches are locals and vanish on return, so no context passes from one call to the next:
    // an utterance has to be given whole, not in chunks.
    Tensor subsampling_cache;
    std::vector<Tensor> output_caches, cnn_caches;
    return detection_->encode(feats, &subsampling_cache, output_caches, cnn_caches);
  }
  int classify(Tensor* encoded, double& probability) override { return detection_->classify(encoded, probability); }

 private:
  const Profanity_detection* detection_;
};

// Keeps no search state of its own. The beam and the frame position live in the caller's CtcState,
// so one adapter can serve both branches.
class PrefixSearch : public SearchModel {
 public:
  explicit PrefixSearch(const CTC* ctc) : ctc_(ctc) {}
  int process(const Tensor* encoder_out, CtcState& state, const CtcCall& call) override {
    return ctc_ != nullptr ? ctc_->process(encoder_out, state, call) : pev::kErrNotReady;
  }
  float get_grammer_rscore(const Tensor* encoder_out, size_t frames, const std::string& text, const std::string& key,
                           const std::string& lang, const std::string& mode, bool word_branch) override {
    // A float result leaves no room for a status code, so a null search object gives 0.0f here
    // instead of pev::kErrNotReady.
    return ctc_ != nullptr ? ctc_->get_grammer_rscore(encoder_out, frames, text, key, lang, mode, word_branch) : 0.0f;
  }

 private:
  const CTC* ctc_;
};

// Relies on make_rescorer for a non-null decoder, as process uses it unchecked.
class AttentionRescorer : public Rescorer {
 public:
  explicit AttentionRescorer(const Decoder* decoder) : decoder_(decoder) {}
  int process(float reverse_weight, Tensor* encoder_out, const std::vector<std::vector<float>>& hyps,
              std::vector<float>& scores, float hotwords_weight, size_t& best, bool word_branch) override {
    return decoder_->process(reverse_weight, encoder_out, hyps, scores, hotwords_weight, best, word_branch);
  }

 private:
  const Decoder* decoder_;
};

// Hands post_ on as it is, null included, so run_post decides the outcome in that case.
class PostChain : public TextPost {
 public:
  explicit PostChain(const asr::offline::AsrPost* post) : post_(post) {}
  int process(const std::string& in, std::string& out, bool do_post, bool do_punc, bool do_itn) override {
    return asr::offline::run_post(post_, in, out, do_post, do_punc, do_itn);
  }

 private:
  const asr::offline::AsrPost* post_;
};

}  // namespace

std::unique_ptr<VoiceActivity> make_voice_activity(const std::string& conf_path, const pev::Logger& logger) {
  return std::make_unique<FrontEndActivity>(conf_path, logger);
}

std::unique_ptr<SpeechDetector> make_speech_detector() { return std::make_unique<WebRtcDetector>(); }

std::unique_ptr<FeatureFrontEnd> make_feature_front_end(const TorchAudioFbank* fbank) {
  return std::make_unique<Filterbank>(fbank);
}

std::unique_ptr<ChunkEncoder> make_chunk_encoder(const Encoder* encoder) {
  return std::make_unique<StreamingEncoder>(encoder);
}

std::unique_ptr<ProfanityModel> make_profanity_model(const Profanity_detection* detection) {
  // Null tells the driver that there is no classifier, so it must test the pointer before use.
  if (detection == nullptr) return nullptr;
  return std::make_unique<Classifier>(detection);
}

// The result is never null, even for a null ctc; the failure appears when the search is called.
std::unique_ptr<SearchModel> make_search_model(const CTC* ctc) { return std::make_unique<PrefixSearch>(ctc); }

std::unique_ptr<Rescorer> make_rescorer(const Decoder* decoder) {
  if (decoder == nullptr) return nullptr;
  return std::make_unique<AttentionRescorer>(decoder);
}

std::unique_ptr<TextPost> make_text_post(const asr::offline::AsrPost* post) {
  return std::make_unique<PostChain>(post);
}

}  // namespace d2azer
