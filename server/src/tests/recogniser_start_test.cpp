// Start-up of the recogniser network through pev_init_model: every missing
// or mismatched file, tensor or setting gives its code and message and
// leaves the language unloaded; a good folder registers the network objects,
// which release removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine.h"
#include "testkit/api_fixture.h"
#include "testkit/weight_writer.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;
using vorozeruduv::nuvex::NamedTensor;
using Tensors = std::vector<NamedTensor>;

// Each test leaves nothing loaded for the next, since loaded languages sit in the shared
// pev::acoustic_models. The release is also expected to return 0 when nothing is loaded, as after
// a test that released everything itself.
class RecogniserStart : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }
};

// Weight edits: a tensor left out, or given another first dimension.
std::function<void(Tensors&, bool)> drop(const std::string& name, bool in_detection = false) {
  // The name and flag are captured by value because the edit runs later, when the folder is
  // written and drop has already returned.
  return [name, in_detection](Tensors& t, bool detection) {
    // The flag tells which model's tensors were passed in. The two models share tensor names, so
    // without this check a drop meant for one could also hit the other.
    if (detection != in_detection) return;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const NamedTensor& n) { return n.name == name; }), t.end());
  };
}
// Edits the recogniser's tensors only; the classifier's are skipped by the flag.
std::function<void(Tensors&, bool)> rows(const std::string& name, size_t first) {
  return [name, first](Tensors& t, bool detection) {
    for (NamedTensor& n : t) {
      if (detection || n.name != name) continue;
      // Values per row is the product of the remaining dimensions, so it has to be taken before
      // shape[0] is overwritten. A [n, 12] weight gives 12, and 16 rows then hold 192 values; a
      // bias gives 1.
      const size_t per_row = n.values.size() / n.shape[0];
      n.shape[0] = first;
      // Values are cut, or padded with zeros, to match the new shape. The tensor stays consistent
      // in itself and differs only from the shape the loader expects.
      n.values.resize(first * per_row);
    }
  };
}

// Gives "0.500000 1.500000 ..." with a space after each number, as the text of a statistics file
// with exactly n entries.
std::string numbers(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::to_string(0.5 + i) + " ";
  return s;
}

// Each row spoils an otherwise good folder in one place, so the code and the full message can be
// tied to that one change.
TEST_F(RecogniserStart, EveryProblemHasItsCodeAndMessage) {
  struct Case {
    const char* name;
    std::function<void(pev::testdata::ModelFolderSpec&)> change;
    // Empty means that no such file is written.
    std::string extra_file;  // written into the folder as "extra.txt"
    int rc;
    std::string message;
  };
  auto lines = [](std::vector<std::string> l) {
    return [l](pev::testdata::ModelFolderSpec& s) { s.extra_option_lines = l; };
  };
  // Rows that edit the classifier pass true, so that the folder has a classifier to spoil.
  auto weights = [](std::function<void(Tensors&, bool)> edit, bool detection = false) {
    return [edit, detection](pev::testdata::ModelFolderSpec& s) {
      s.edit_weights = edit;
      s.detection_model = detection;
    };
  };
  // Well-formed JSON that is still refused: the row using it expects "no statistics" rather than a
  // count.
  const std::string json_cmvn = "{\"mean_stat\": [0.0], \"var_stat\": [1.0], \"frame_num\": 1}\n";
  // Unit counts of the test folder's lists: the heads written have one row
  // per unit.
  const std::string phones = std::to_string(pev::testdata::phone_units("en-US").size());
  const std::string words = std::to_string(pev::testdata::word_units("en-US").size());
  // The statistics number twice the 80 values of a frame, 160, so 159 is one short and two stacked
  // frames need 320. The written encoder has 12 outputs, which 5 heads cannot share evenly.
  const Case cases[] = {
      {"no statistics file", lines({"global-cmvn=missing.txt"}), "", pev::kErrFileMissing,
       "Global cmvn file not exist."},
      {"159 statistics", lines({"global-cmvn=extra.txt"}), numbers(159), pev::kErrBadData,
       "Global cmvn file format error. 159 numbers, 160 needed"},
      {"statistics in another format", lines({"global-cmvn=extra.txt"}), json_cmvn, pev::kErrBadData,
       "Global cmvn file format error. no statistics"},
      {"stacked frames need wider statistics", lines({"stack-frames=2"}), "", pev::kErrBadData,
       "Global cmvn file format error. 160 numbers, 320 needed"},
      {"encoder tensor missing", weights(drop("encoder.encoders.1.norm_mha.weight")), "", pev::kErrNoResult,
       "Model tensor missing: encoder.encoders.1.norm_mha.weight in model-path"},
      {"phone CTC head of another vocabulary", weights(rows("ctc.ctc_lo.weight", 16)), "", pev::kErrBadShape,
       "Model tensor shape error: ctc.ctc_lo.weight is [16, 12], expected [" + phones + ", 12] in model-path"},
      {"word CTC head missing", weights(drop("ctc_word.ctc_lo.bias")), "", pev::kErrNoResult,
       "Model tensor missing: ctc_word.ctc_lo.bias in model-path"},
      {"word decoder of another vocabulary", weights(rows("decoder_word.output_layer.weight", 8)), "",
       pev::kErrBadShape,
       "Model tensor shape error: decoder_word.output_layer.weight is [8, 12], expected [" + words +
           ", 12] in model-path"},
      {"decoder tensor missing", weights(drop("decoder.decoders.0.src_attn.linear_k.bias")), "", pev::kErrNoResult,
       "Model tensor missing: decoder.decoders.0.src_attn.linear_k.bias in model-path"},
      {"classifier output layer missing", weights(drop("encoder.output_layer.weight", true), true), "",
       pev::kErrNoResult, "Model tensor missing: encoder.output_layer.weight in model-path-detection"},
      {"classifier without a block", weights(drop("encoder.encoders.1.norm_ff.bias", true), true), "",
       pev::kErrNoResult, "Model tensor missing: encoder.encoders.1.norm_ff.bias in model-path-detection"},
      {"subsampling 5", lines({"encoder-subsampling=5"}), "", pev::kErrUnsupported,
       "Network setting error: encoder subsampling 5 not supported in model-path"},
      {"output size of another model", lines({"encoder-output-size=16"}), "", pev::kErrBadShape,
       "Model tensor shape error: encoder.embed.out.0.weight is [12, 228], expected [16, 228] in model-path"},
      {"heads that do not divide the output", lines({"encoder-attention-heads=5"}), "", pev::kErrUnsupported,
       "Network setting error: encoder attention heads must divide the output size in model-path"},
      {"negative block count", lines({"encoder-num-blocks=-1"}), "", pev::kErrUnsupported,
       "Network setting error: encoder options"},
      {"reverse weight without the stack pairs", lines({"decoder-reverse-weight=0.3"}), "", pev::kErrNoResult,
       "Model tensor missing: decoder.left_decoder.embed.0.weight in model-path"},
  };
  for (const Case& c : cases) {
    auto spec = spec_for("en-US");
    // Language models are left out, so that the outcome rests on the network and its settings.
    spec.language_models = false;
    c.change(spec);
    const std::string conf = model_folder("start_case", spec);
    // Written after model_folder, which gives the path, and before the load. The temporary stream
    // closes at the end of the statement, so the load reads the complete text.
    if (!c.extra_file.empty()) std::ofstream(folder_of(conf) + "/extra.txt") << c.extra_file;
    const Reply r = call(pev_init_model, load_request("en-US", conf));
    EXPECT_EQ(r.rc, c.rc) << c.name << " " << r.text;
    EXPECT_EQ(r.body["message"], c.message) << c.name;
    // A failed load must not leave a half-loaded language that sessions could open.
    EXPECT_EQ(call(pev_init_session, session_request("en-US", "s")).rc, pev::kErrNotReady) << c.name;
    EXPECT_EQ(pev_release_all(), 0);
  }
}

TEST_F(RecogniserStart, GoodFoldersRegisterTheNetwork) {
  struct Case {
    const char* name;
    std::string tag;
    std::function<void(pev::testdata::ModelFolderSpec&)> change;
    // Whether the loaded language should hold a classifier and, below, a decoder.
    bool detection;
    bool decoder;
  };
  const Case cases[] = {
      {"as written", "en-US", [](pev::testdata::ModelFolderSpec&) {}, false, true},
      {"with the classifier", "en-US", [](pev::testdata::ModelFolderSpec& s) { s.detection_model = true; }, true, true},
      {"subsampling 6", "en-US", [](pev::testdata::ModelFolderSpec& s) { s.subsampling = 6; }, false, true},
      {"subsampling 8", "zh-cmn-Hans-CN", [](pev::testdata::ModelFolderSpec& s) { s.subsampling = 8; }, false, true},
      {"8-bit weights", "en-US",
       [](pev::testdata::ModelFolderSpec& s) {
         s.int8_weights = true;
         s.detection_model = true;
       },
       true, true},
      {"reverse weight with the stack pairs", "en-US",
       [](pev::testdata::ModelFolderSpec& s) {
         // The counterpart of the failing row with decoder-reverse-weight=0.3: with the pairs
         // written, the same weight loads.
         s.decoder_pairs = true;
         s.reverse_weight = 0.3f;
       },
       false, true},
      // English needs word units for a decoder; it loads without one.
      {"English without word units", "en-US", [](pev::testdata::ModelFolderSpec& s) { s.two_output = false; }, false,
       false},
      // Mandarin keeps a decoder of the phone branch.
      {"Mandarin without word units", "zh-cmn-Hans-CN", [](pev::testdata::ModelFolderSpec& s) { s.two_output = false; },
       false, true},
  };
  for (const Case& c : cases) {
    auto spec = spec_for(c.tag);
    spec.language_models = false;
    c.change(spec);
    const Reply r = call(pev_init_model, load_request(c.tag, model_folder("start_good", spec)));
    // Stops the test on failure, because at() below would throw for a language that did not load.
    ASSERT_EQ(r.rc, 0) << c.name << " " << r.text;
    // Refers into the loaded language, so it must not be used after the release below.
    const pev::AcousticModel& am = *pev::acoustic_models.at(c.tag);
    EXPECT_TRUE(am.fbank && am.encoder) << c.name;
    EXPECT_EQ(static_cast<bool>(am.detection), c.detection) << c.name;
    EXPECT_EQ(static_cast<bool>(am.decoder), c.decoder) << c.name;
    if (am.decoder) {
      // The word stack exists only with two_output. Mandarin without word units therefore has a
      // decoder but expects false here.
      EXPECT_EQ(am.decoder->has_stack(true, d2azer::Direction::kSingle), spec.two_output) << c.name;
    }
    // A language without a decoder or classifier still accepts sessions.
    EXPECT_EQ(call(pev_init_session, session_request(c.tag, "s")).rc, 0) << c.name;
    ASSERT_EQ(call(pev_release_model, {{"lang", c.tag}}).rc, 0);
    // The entry itself must be gone, as later rows load the same tag again.
    EXPECT_EQ(pev::acoustic_models.count(c.tag), 0u);
  }
}

TEST_F(RecogniserStart, DecoderMaxLenWithoutAValueKeepsItsDefault) {
  const struct {
    const char* line;
    // The limit itself is refused: with 5, a length of 4.9 passes and 5.0 does not. An option
    // without a value must still allow 19.5 and refuse 20.0.
    double allowed;  // seconds still rescored
    double refused;
  } cases[] = {{"decoder-max-len=", 19.5, 20.0}, {"decoder-max-len=5", 4.9, 5.0}};
  for (const auto& c : cases) {
    auto spec = spec_for("en-US");
    spec.language_models = false;
    spec.extra_option_lines = {c.line};
    ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("start_max_len", spec))).rc, 0);
    // Valid until pev_release_all at the end of the pass.
    const d2azer::Decoder& dec = *pev::acoustic_models.at("en-US")->decoder;
    EXPECT_TRUE(dec.rescoring_allowed(c.allowed)) << c.line;
    EXPECT_FALSE(dec.rescoring_allowed(c.refused)) << c.line;
    EXPECT_EQ(pev_release_all(), 0);
  }
}

// Runs one buffer through features, encoder, decoder and classifier, checking shapes and ranges
// rather than exact scores, since the weights are test data.
TEST_F(RecogniserStart, LoadedNetworkEncodesAndRescores) {
  auto spec = spec_for("en-US");
  spec.language_models = false;
  spec.detection_model = true;
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("start_run", spec))).rc, 0);
  const pev::AcousticModel& am = *pev::acoustic_models.at("en-US");
  std::vector<int16_t> audio(16000);
  // A repeatable ramp from -2000 to at most 1999: sample 108 is 1996, and sample 109 wraps to
  // -1967.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>((i * 37) % 4000) - 2000;
  vorozeruduv::nuvex::Tensor feats;
  am.fbank->fbank(audio, &feats);
  ASSERT_EQ(am.fbank->cmvn(&feats), 0);
  // Adds a leading batch dimension of 1 after normalisation, the layout passed to the encoder.
  feats.reshape(std::vector<size_t>{1, feats.shape()[0], 80});
  d2azer::EncoderState state;
  ASSERT_EQ(am.encoder->encode(&feats, state), 0);
  // The encoder replaces the features in place. Each halving step gives (n - 1) / 2 rounded down:
  // 97 / 2 is 48, then 47 / 2 is 23.
  EXPECT_EQ(feats.shape(), (std::vector<size_t>{1, 23, 12}));  // 98 frames -> 48 -> 23
  // One score for each of the two hypotheses passed below.
  std::vector<float> ctc = {-1.0f, -2.0f};
  // Starts outside the valid indices 0 and 1, so the check below fails if process leaves it unset.
  size_t best = 9;
  ASSERT_EQ(am.decoder->process(0.0f, &feats, {{3, 4}, {5}}, ctc, 1.0f, best, false), 0);
  EXPECT_LT(best, 2u);
  // Starts at 0.0, which the strict lower bound rejects, so detect has to write a value.
  double p = 0.0;
  ASSERT_EQ(am.detection->detect(*am.fbank, audio, p), 0);
  EXPECT_GT(p, 0.0);
  EXPECT_LT(p, 1.0);
}

}  // namespace
