// Streaming conformer encoder on tiny generated models: chunk-by-chunk with
// caches against one pass with the equivalent block mask, stable earlier
// rows, subsampling geometry, the attention intercept and every error code.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <sstream>

#include "recogniser/net/encoder.h"
#include "testkit/net_fixture.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace {

using d2azer::Encoder;
using d2azer::EncoderOptions;
using d2azer::EncoderState;
using pev::testdata::chunk_frames;
using pev::testdata::chunk_stride;
using pev::testdata::feature_chunk;
using pev::testdata::LoadedNetwork;
using vorozeruduv::nuvex::Tensor;

// One folder per subsampling kind, written once.
const LoadedNetwork& network(int subsampling) {
  // Indexed by the kind itself, so 8 is the largest kind that fits. The test of the unsupported
  // kind 5 changes only the options and still uses the folder of kind 4.
  static std::unique_ptr<LoadedNetwork> nets[9];
  if (!nets[subsampling]) {
    pev::testdata::ModelFolderSpec spec;
    spec.subsampling = subsampling;
    spec.language_models = false;
    std::string error;
    nets[subsampling] =
        pev::testdata::load_network(::testing::TempDir() + "net_sub" + std::to_string(subsampling), spec, error);
    EXPECT_TRUE(nets[subsampling]) << error;
  }
  return *nets[subsampling];
}

// Frames lie one after another in memory, so a run of them is one block to copy. `first + count`
// must not pass the end of `all`, and the batch size must be 1. It cuts both feature windows and
// layer caches.
Tensor slice_frames(const Tensor& all, size_t first, size_t count) {
  Tensor t(std::vector<size_t>{1, count, all.cols()});
  std::copy(all.data() + first * all.cols(), all.data() + (first + count) * all.cols(), t.data());
  return t;
}

void expect_near(const Tensor& a, const Tensor& b, float tolerance, const std::string& what) {
  // The shapes must agree before the loop, which indexes `b` by the size of `a`. A failed
  // assertion here leaves only this helper, and the calling test goes on.
  ASSERT_EQ(a.shape(), b.shape()) << what;
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a.data()[i], b.data()[i], tolerance) << what << " at " << i;
}

// One pass over every frame: the subsampled whole input, the layers without
// caches under a block mask that lets frames of chunk c see chunks
// c - context + 1 ... c, then the final norm.
Tensor block_mask_pass(const Encoder& enc, const LoadedNetwork& net, Tensor xs, size_t chunk, size_t context) {
  Tensor empty;
  EXPECT_EQ(enc.conv2d_subsampling4(&xs, &empty), 0);
  // `xs` now holds subsampled frames, so the mask and positions are sized in encoder frames, not
  // feature frames.
  const size_t t = xs.shape()[1];
  Tensor pe;
  EXPECT_EQ(enc.positional_embedding(&pe, 0, t), 0);
  Tensor mask(std::vector<size_t>{1, t, t});
  for (size_t q = 0; q < t; ++q) {
    for (size_t k = 0; k < t; ++k) {
      const size_t cq = q / chunk, ck = k / chunk;
      // With chunks of 4 and a context of 2, frame 9 is in chunk 2 and sees chunks 1 and 2, which
      // are frames 4 to 11. The context is added to `ck` rather than subtracted from `cq`, because
      // an unsigned difference would wrap for the first chunks.
      mask.data()[q * t + k] = (ck <= cq && ck + context > cq) ? 1.0f : 0.0f;
    }
  }
  for (size_t i = 0; i < net.shape.blocks; ++i) {
    // The convolution cache a layer hands back is dropped, since no later chunk follows in a
    // single pass.
    Tensor cnn;
    EXPECT_EQ(enc.conformer_encoder_layer(&xs, &cnn, &mask, &pe, &empty, &empty, i), 0);
  }
  // A layer called directly does not apply the model's final norm, while `encode` returns rows
  // that have it. Without this step the two results could not be compared.
  vorozeruduv::nuvex::layer_norm(&xs, net.weights["encoder.after_norm.weight"], net.weights["encoder.after_norm.bias"],
                                 1e-12f);
  return xs;
}

TEST(Encoder, ChunksWithCachesEqualOnePassWithTheBlockMask) {
  // Five chunks with a context of two make the oldest chunks fall out of the attention's view, so
  // the test covers the cut as well as the caches.
  const size_t chunk = 4, context = 2, chunks = 5;
  for (int kind : {4, 6, 8}) {
    const LoadedNetwork& net = network(kind);
    const Encoder enc(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net, context));
    ASSERT_TRUE(enc.problem().ok()) << enc.problem().text;
    // Windows start one stride apart, so the last begins after four strides and ends on the last
    // frame. The single pass must then give 4 * 5 = 20 frames, which the shape check below
    // confirms.
    const size_t frames = chunk_stride(kind, chunk) * (chunks - 1) + chunk_frames(kind, chunk);
    const Tensor all = feature_chunk(frames, 11);
    const Tensor reference = block_mask_pass(enc, net, all, chunk, context);
    ASSERT_EQ(reference.shape(), (std::vector<size_t>{1, chunk * chunks, net.shape.output_size})) << kind;

    // The two forms of `encode` keep their history in different places: the windowed form in
    // `state`, the plain form in `sub`, `outputs` and `cnn`. All of them must live across the
    // loop, and each form must see every chunk in order.
    EncoderState state;
    Tensor sub;
    std::vector<Tensor> outputs, cnn;
    Tensor windowed, plain;
    for (size_t c = 0; c < chunks; ++c) {
      windowed = slice_frames(all, c * chunk_stride(kind, chunk), chunk_frames(kind, chunk));
      // Both calls overwrite their input with the result, so each needs its own copy of the
      // window.
      plain = windowed;
      ASSERT_EQ(enc.encode(&windowed, state), 0) << kind << " chunk " << c;
      ASSERT_EQ(enc.encode(&plain, &sub, outputs, cnn), 0) << kind << " chunk " << c;
      // A call returns the whole utterance so far, not just the new chunk: 4 rows, then 8, up to
      // 20. That is why the last result alone can be compared with the reference after the loop.
      ASSERT_EQ(windowed.shape()[1], chunk * (c + 1));
    }
    expect_near(windowed, reference, 2e-4f, "windowed, subsampling " + std::to_string(kind));
    expect_near(plain, reference, 2e-4f, "plain caches, subsampling " + std::to_string(kind));
    ASSERT_EQ(outputs.size(), net.shape.blocks);
    // A causal filter over `kernel` frames needs the `kernel - 1` frames before the current one.
    // The cache is stored channels first, then time.
    EXPECT_EQ(cnn[0].shape(), (std::vector<size_t>{1, net.shape.output_size, net.shape.kernel - 1}));
    EXPECT_EQ(state.frames(), chunk * chunks);
  }
}

TEST(Encoder, UnevenChunksGiveTheResultOfThePlainCaches) {
  // Chunk sizes that shrink and grow make the windowed form rebuild its rows.
  const LoadedNetwork& net = network(4);
  const Encoder enc(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net, 3));
  EncoderState state;
  Tensor sub, windowed, plain;
  std::vector<Tensor> outputs, cnn;
  size_t start = 0;
  unsigned seed = 1;
  // The sizes add up to 25 frames. Each chunk has its own seed and is no window of a longer input,
  // so the two forms are compared with each other and not with a single pass.
  for (size_t n : {4, 2, 8, 4, 1, 6}) {
    const Tensor chunk = feature_chunk(chunk_frames(4, n), seed++);
    start += n;
    windowed = chunk;
    plain = chunk;
    ASSERT_EQ(enc.encode(&windowed, state), 0) << n;
    ASSERT_EQ(enc.encode(&plain, &sub, outputs, cnn), 0) << n;
    // Checked after every chunk, so a failure names the chunk size at which the two forms first
    // drift apart.
    expect_near(windowed, plain, 2e-4f, "after a chunk of " + std::to_string(n));
  }
  EXPECT_EQ(windowed.shape()[1], start);
}

TEST(Encoder, EarlierRowsNeverChange) {
  const LoadedNetwork& net = network(4);
  const Encoder enc(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net, 2));
  EncoderState state;
  Tensor sub, before_w, before_p;
  std::vector<Tensor> outputs, cnn;
  for (unsigned c = 0; c < 5; ++c) {
    // Both forms get the same three-frame chunk, and `p` is copied before `w` is overwritten.
    Tensor w = feature_chunk(chunk_frames(4, 3), c), p = w;
    ASSERT_EQ(enc.encode(&w, state), 0);
    ASSERT_EQ(enc.encode(&p, &sub, outputs, cnn), 0);
    // The session's rows are kept as they were; the plain form normalises
    // every row again, which may round a row differently in another batch.
    for (size_t i = 0; i < before_w.size(); ++i) {
      // `before_w` is empty in the first round, so comparison starts with the second chunk. It
      // covers only the older rows, which come first in the new result.
      ASSERT_EQ(w.data()[i], before_w.data()[i]) << "chunk " << c;
      ASSERT_NEAR(p.data()[i], before_p.data()[i], 1e-6) << "chunk " << c;
    }
    // Saved only after the comparison; saving earlier would compare the rows with themselves.
    before_w = w;
    before_p = p;
  }
  // A new utterance starts from empty caches.
  state.reset();
  Tensor again = feature_chunk(chunk_frames(4, 3), 0);
  ASSERT_EQ(enc.encode(&again, state), 0);
  // The five chunks before gave 15 frames, so history surviving the reset would make this 18.
  EXPECT_EQ(again.shape()[1], 3u);
}

TEST(Encoder, FramesAfterSubsampling) {
  // The convolutions have no padding, so a length n becomes (n - kernel) / stride + 1, rounded
  // down. For kind 4, 7 frames give 3 and then 1, while 6 give 2, too few for a kernel of 3. For
  // kind 8, 15 frames give 7, 3 and then 1.
  const struct {
    int kind;
    size_t frames;
    size_t outputs;  // time axis through the convolutions
    int code;
  } cases[] = {
      {4, 67, 16, 0},                                // 67 -> 33 -> 16
      {6, 67, 10, 0},                                // 67 -> 33 -> (33 - 5) / 3 + 1
      {8, 67, 7, 0},                                 // 67 -> 33 -> 16 -> 7
      {4, 7, 1, 0},                                  // the smallest chunk
      {8, 15, 1, 0},  {4, 6, 0, pev::kErrBadShape},  // too short for the second convolution
  };
  for (const auto& c : cases) {
    const LoadedNetwork& net = network(c.kind);
    const Encoder enc(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net));
    EncoderState state;
    Tensor x = feature_chunk(c.frames, 3);
    EXPECT_EQ(enc.encode(&x, state), c.code) << c.kind << " " << c.frames;
    if (c.code == 0) EXPECT_EQ(x.shape(), (std::vector<size_t>{1, c.outputs, net.shape.output_size}));
    // For the refused chunk `outputs` is 0, so this also checks that a failure adds no frames to
    // the state.
    EXPECT_EQ(state.frames(), c.outputs);
  }
}

// Captures a logger's lines at debug level.
struct CapturedLog {
  // The sink keeps a reference to this stream, so it is declared before the logger: it is built
  // first and destroyed last. A copy of the struct would have a logger that still writes to the
  // stream of the original.
  std::ostringstream text;
  pev::Logger logger;
  CapturedLog() {
    logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
    // A new logger starts at info level and would drop the debug lines the tests look for.
    logger->set_level(spdlog::level::debug);
    // Only the message is written, without time or level, so the text can be compared exactly.
    logger->set_pattern("%v");
  }
};

TEST(Encoder, AttentionInterceptAtTheContextBoundary) {
  // Context 2 chunks of 4 frames: a layer input of 8 frames (4 cached) is
  // not cut; 12 frames (8 cached) are cut to the last 8. The output always
  // holds the whole cache and the chunk.
  const LoadedNetwork& net = network(4);
  const size_t d = net.shape.output_size;
  const struct {
    size_t cached;
    bool cut;
  } cases[] = {{4, false}, {8, true}, {20, true}};
  for (const auto& c : cases) {
    // Two separate captures, so the test can require the notice on the first logger and silence on
    // the second.
    CapturedLog debug, errors;
    const Encoder enc(&net.weights, debug.logger, errors.logger, pev::testdata::encoder_options(net, 2));
    // The layer input is the cached frames followed by a new chunk of 4, so 20 cached frames make
    // 24, well over the limit of 8.
    const size_t t = c.cached + 4;
    Tensor x = feature_chunk(t, 5);
    x.reshape(std::vector<size_t>{1, t, 80});
    Tensor input(std::vector<size_t>{1, t, d});
    for (size_t i = 0; i < input.size(); ++i) input.data()[i] = x.data()[i % x.size()];
    // The cache is a copy of the first frames of the input, with at least one frame left over as
    // the new part.
    Tensor cache = slice_frames(input, 0, c.cached);
    // A mask with a single row serves all queries. It covers the full length `t`, so the layer has
    // to shorten it along with the keys when it cuts.
    Tensor pe, cnn, mask(std::vector<size_t>{1, 1, t});
    vorozeruduv::nuvex::set_all(&mask, 1.0f);
    ASSERT_EQ(enc.positional_embedding(&pe, 0, t), 0);
    const Tensor empty;
    ASSERT_EQ(enc.conformer_encoder_layer(&input, &cnn, &mask, &pe, &cache, &empty, 0), 0);
    EXPECT_EQ(input.shape(), (std::vector<size_t>{1, t, d}));
    const std::string lines = debug.text.str();
    // The notice gives the length before the cut, so 8 cached frames report 12, and 20 report 24.
    const std::string expected = "Intercept strategy triggered\nThe original length is " + std::to_string(t) +
                                 ", and the length after intercept is 8\n";
    EXPECT_EQ(lines, c.cut ? expected : "") << c.cached;
    // The layer shortens the caller's positional rows in place. Code that reuses `pe` after a cut
    // gets the short version.
    EXPECT_EQ(pe.shape()[1], c.cut ? 8u : t);
    EXPECT_EQ(errors.text.str(), "");
  }
}

TEST(Encoder, ErrorCodes) {
  const LoadedNetwork& net = network(4);
  EncoderOptions five = pev::testdata::encoder_options(net);
  five.subsampling = 5;
  EncoderOptions short_limit = pev::testdata::encoder_options(net);
  // Reaching the limit is already an error. 67 feature frames give 16 encoder frames and are
  // refused; 63 give 31 and then 15, and pass.
  short_limit.max_len = 16;
  const Encoder enc(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net));
  const Encoder unsupported(&net.weights, nullptr, nullptr, five);
  const Encoder limited(&net.weights, nullptr, nullptr, short_limit);
  // The constructor records the unsupported kind, and one of the cases below checks that `encode`
  // returns the same code.
  EXPECT_EQ(unsupported.problem().code, pev::kErrUnsupported);
  const size_t d = net.shape.output_size;
  // Each case has one thing wrong, except the last, which must pass. The encoders are held by
  // pointer because two cases need other options than the rest.
  const struct {
    const char* name;
    const Encoder* encoder;
    Tensor input;
    bool stale_subsampling_cache;  // a subsampling cache without layer caches
    size_t layer_caches;           // output and convolution caches passed
    int code;
  } cases[] = {
      {"empty input", &enc, Tensor(), false, 0, pev::kErrUnsupported},
      {"batch of two", &enc, Tensor(std::vector<size_t>{2, 67, 80}), false, 0, pev::kErrDimMismatch},
      {"two dimensions", &enc, Tensor(std::vector<size_t>{1, 80}), false, 0, pev::kErrDimMismatch},
      {"subsampling cache without layer caches", &enc, feature_chunk(67, 1), true, 0, pev::kErrNoLayerCache},
      {"layer caches of another block count", &enc, feature_chunk(67, 1), false, 1, pev::kErrBadShape},
      {"subsampling 5", &unsupported, feature_chunk(67, 1), false, 0, pev::kErrUnsupported},
      {"16 frames at a limit of 16", &limited, feature_chunk(67, 1), false, 0, pev::kErrTooManyFrames},
      {"15 frames at a limit of 16", &limited, feature_chunk(63, 1), false, 0, pev::kOk},
  };
  for (const auto& c : cases) {
    Tensor x = c.input, sub;
    // Subsampled history without any layer outputs is not a state that a run of chunks leaves
    // behind, and it must be refused rather than taken for a first chunk.
    if (c.stale_subsampling_cache) sub = Tensor(std::vector<size_t>{1, 4, d});
    // One cache is passed although the model has more than one block, so the count itself is wrong
    // while the cache's shape is plausible.
    std::vector<Tensor> outputs(c.layer_caches, Tensor(std::vector<size_t>{1, 4, d})), cnn;
    EXPECT_EQ(c.encoder->encode(&x, &sub, outputs, cnn), c.code) << c.name;
    // The windowed form keeps its caches inside `EncoderState`, so the cases with made-up caches
    // have no counterpart there.
    if (!c.stale_subsampling_cache && c.layer_caches == 0) {
      Tensor y = c.input;
      EncoderState state;
      EXPECT_EQ(c.encoder->encode(&y, state), c.code) << c.name << " (windowed)";
      // A refused chunk leaves the utterance as it was.
      if (c.code != 0) EXPECT_EQ(state.frames(), 0u) << c.name;
    }
  }
  // The length limit counts the whole utterance.
  EncoderState state;
  // Each chunk gives 8 frames and fits on its own. Together they reach 16, so the second is
  // refused and the count stays at the 8 already accepted.
  Tensor first = feature_chunk(chunk_frames(4, 8), 1), second = feature_chunk(chunk_frames(4, 8), 2);
  ASSERT_EQ(limited.encode(&first, state), 0);
  EXPECT_EQ(limited.encode(&second, state), pev::kErrTooManyFrames);
  EXPECT_EQ(state.frames(), 8u);
}

TEST(Encoder, LayerCacheChecks) {
  const LoadedNetwork& net = network(4);
  const Encoder enc(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net));
  // `lorder` is the length of the convolution history. It equals the depthwise kernel size less
  // one, so the kernel of 3 used here gives 2.
  const size_t d = net.shape.output_size, lorder = enc.lorder();
  const struct {
    const char* name;
    // An empty list stands for an empty tensor, which is how a first chunk is passed. The input is
    // 8 frames in every case, so a cache of 4 leaves 4 new frames, while a cache of 8 leaves none
    // and is an error.
    std::vector<size_t> output_cache;
    std::vector<size_t> cnn_cache;
    int code;
  } cases[] = {
      {"first chunk", {}, {}, pev::kOk},
      {"cached", {1, 4, d}, {1, d, lorder}, pev::kOk},
      {"cache of another batch", {2, 4, d}, {}, pev::kErrBadShape},
      {"cache of another width", {1, 4, d + 1}, {}, pev::kErrRankMismatch},
      {"cache as long as the input", {1, 8, d}, {}, pev::kErrCacheLength},
      {"convolution cache of other channels", {1, 4, d}, {1, d + 2, lorder}, pev::kErrBadShape},
      {"convolution cache shorter than the history", {}, {1, d, 0}, pev::kOk},
  };
  for (const auto& c : cases) {
    Tensor x = Tensor(std::vector<size_t>{1, 8, d}), pe, cnn, mask(std::vector<size_t>{1, 1, 8});
    for (size_t i = 0; i < x.size(); ++i) x.data()[i] = std::sin(0.1f * static_cast<float>(i));
    vorozeruduv::nuvex::set_all(&mask, 1.0f);
    enc.positional_embedding(&pe, 0, 8);
    Tensor oc = c.output_cache.empty() ? Tensor() : Tensor(c.output_cache);
    Tensor cc = c.cnn_cache.empty() ? Tensor() : Tensor(c.cnn_cache);
    // The contents play no part in the checks, but the caches that are accepted are used in the
    // computation and need defined, finite values.
    for (Tensor* t : {&oc, &cc}) {
      for (size_t i = 0; i < t->size(); ++i) t->data()[i] = 0.5f;
    }
    EXPECT_EQ(enc.conformer_encoder_layer(&x, &cnn, &mask, &pe, &oc, &cc, 0), c.code) << c.name;
    if (c.code == 0) {
      // The output has 8 frames with or without a cache, because the cached part is returned
      // together with the new one.
      EXPECT_EQ(x.shape(), (std::vector<size_t>{1, 8, d})) << c.name;
      // The returned history is full length even for the case whose incoming cache has no columns,
      // so the next chunk can rely on its size.
      EXPECT_EQ(cnn.shape(), (std::vector<size_t>{1, d, lorder})) << c.name;
    }
  }
}

// A copy of a model with one tensor left out or reshaped.
std::unique_ptr<vorozeruduv::nuvex::Model> edited(const vorozeruduv::nuvex::Model& m, const std::string& name,
                                                  const std::vector<size_t>& shape) {
  auto out = std::make_unique<vorozeruduv::nuvex::Model>();
  for (const auto& kv : m.weights()) {
    // An empty shape drops the named tensor. An empty name drops nothing and gives a full copy,
    // which the plain-loop test uses to get weights it may change.
    if (!name.empty() && kv.first == name && shape.empty()) continue;
    auto* t = new Tensor(*kv.second);
    // Only this copy changes shape, so the network shared between tests stays whole.
    if (kv.first == name) t->resize(shape);
    out->add(kv.first, t);
  }
  return out;
}

TEST(Encoder, MissingOrMisshapenWeightsAreNamed) {
  const LoadedNetwork& net = network(4);
  const size_t d = net.shape.output_size;
  // The expected shapes follow from the model: `pos_bias_u` is heads by head size, 2 by 6 for 12
  // channels. The projection takes 12 channels times 19 bins, 228 inputs, since two convolutions
  // reduce 80 bins to 39 and then 19.
  const struct {
    std::string tensor;
    std::vector<size_t> shape;  // empty: left out
    int code;
    std::string text;
  } cases[] = {
      {"encoder.encoders.1.norm_mha.weight",
       {},
       pev::kErrNoResult,
       "Model tensor missing: encoder.encoders.1.norm_mha.weight"},
      {"encoder.encoders.0.self_attn.pos_bias_u",
       {d},
       pev::kErrBadShape,
       "Model tensor shape error: encoder.encoders.0.self_attn.pos_bias_u is [12], expected [2, 6]"},
      {"encoder.encoders.1.conv_module.depthwise_conv.weight",
       {d, 1, 5},
       pev::kErrBadShape,
       "Model tensor shape error: encoder.encoders.1.conv_module.depthwise_conv.weight is [12, 1, 5], expected "
       "[12, 1, 3]"},
      {"encoder.embed.out.0.weight",
       {d, 100},
       pev::kErrBadShape,
       "Model tensor shape error: encoder.embed.out.0.weight is [12, 100], expected [12, 228]"},
      {"encoder.after_norm.bias", {}, pev::kErrNoResult, "Model tensor missing: encoder.after_norm.bias"},
  };
  for (const auto& c : cases) {
    auto model = edited(net.weights, c.tensor, c.shape);
    const Encoder enc(model.get(), nullptr, nullptr, pev::testdata::encoder_options(net));
    // The constructor checks the weights without being given any audio, and the text names the
    // tensor at fault.
    EXPECT_EQ(enc.problem().code, c.code) << c.tensor;
    EXPECT_EQ(enc.problem().text, c.text);
    Tensor x = feature_chunk(67, 1);
    EncoderState state;
    // The input is valid here, so the code can only come from the problem found at construction. A
    // caller that skips `problem()` still gets it from the first chunk.
    EXPECT_EQ(enc.encode(&x, state), c.code) << c.tensor;
  }
}

TEST(Encoder, EightBitWeightsEncodeLikeTheirFloatSource) {
  pev::testdata::ModelFolderSpec spec;
  spec.int8_weights = true;
  spec.language_models = false;
  std::string error;
  // This folder has its own name, so it does not overwrite the float one that `network(4)` may
  // already have written.
  auto int8 = pev::testdata::load_network(::testing::TempDir() + "net_int8", spec, error);
  ASSERT_TRUE(int8) << error;
  const LoadedNetwork& net = network(4);
  const Encoder a(&net.weights, nullptr, nullptr, pev::testdata::encoder_options(net));
  const Encoder b(&int8->weights, nullptr, nullptr, pev::testdata::encoder_options(*int8));
  ASSERT_TRUE(b.problem().ok()) << b.problem().text;
  EncoderState sa, sb;
  Tensor xa = feature_chunk(67, 9), xb = xa;
  ASSERT_EQ(a.encode(&xa, sa), 0);
  ASSERT_EQ(b.encode(&xb, sb), 0);
  // Quantisation moves the normalised outputs a little, not their pattern.
  double diff = 0.0, norm = 0.0;
  // The sums compare the total deviation with the total size of the outputs. A limit on each value
  // would be too strict for values near zero, where a small shift is large in proportion.
  for (size_t i = 0; i < xa.size(); ++i) {
    diff += std::fabs(xa.data()[i] - xb.data()[i]);
    norm += std::fabs(xa.data()[i]);
  }
  EXPECT_LT(diff, 0.15 * norm);
}

}  // namespace

// ---- One block and the front end against plain double-precision loops.

namespace plain {

using Matrix = std::vector<std::vector<double>>;  // [time][channel]

// The pointer leads into the model's own tensor, so it is valid only while the model lives and
// must not be used after its weights are replaced.
const float* w(const vorozeruduv::nuvex::Model& m, const std::string& name) {
  const Tensor* t = m[name];
  EXPECT_NE(t, nullptr) << name;
  return t->data();
}
// Both linear and convolution weights have the output count as their first axis, so this serves
// the two kinds alike.
size_t rows_of(const vorozeruduv::nuvex::Model& m, const std::string& name) { return m[name]->shape()[0]; }

// Each frame is normalised over its channels, independent of the other frames. The variance
// divides by n, not n - 1, and epsilon is added inside the root: a row of 1 and 3 has mean 2 and
// variance 1, giving about -1 and 1 before gain `g` and offset `b`.
Matrix layer_norm(const Matrix& x, const float* g, const float* b, double eps) {
  Matrix y = x;
  for (auto& row : y) {
    double mean = 0, var = 0;
    for (double v : row) mean += v;
    mean /= row.size();
    for (double v : row) var += (v - mean) * (v - mean);
    var /= row.size();
    for (size_t c = 0; c < row.size(); ++c) row[c] = (row[c] - mean) / std::sqrt(var + eps) * g[c] + b[c];
  }
  return y;
}
// y = x W^T + b with W [out, in].
Matrix linear(const Matrix& x, const float* weight, const float* bias, size_t out) {
  Matrix y(x.size(), std::vector<double>(out));
  for (size_t t = 0; t < x.size(); ++t) {
    for (size_t o = 0; o < out; ++o) {
      // A null bias means none, as for the projection of the positions.
      double s = bias ? bias[o] : 0.0;
      // The weight is stored row by row, one row per output, so output `o` starts at `o` times the
      // input width.
      for (size_t i = 0; i < x[t].size(); ++i) s += weight[o * x[t].size() + i] * x[t][i];
      y[t][o] = s;
    }
  }
  return y;
}
// The value times its logistic, so large negatives fade to 0 and large positives pass almost
// unchanged; 2 gives 2 / 1.135335 = 1.7616.
double swish(double v) { return v / (1.0 + std::exp(-v)); }
// Adds a module's result to its input. `scale_b` is 0.5 for the two feed-forward modules, which
// count as half steps.
Matrix add(const Matrix& a, const Matrix& b, double scale_b = 1.0) {
  Matrix y = a;
  for (size_t t = 0; t < y.size(); ++t) {
    for (size_t c = 0; c < y[t].size(); ++c) y[t][c] += scale_b * b[t][c];
  }
  return y;
}
Matrix feed_forward(const vorozeruduv::nuvex::Model& m, const std::string& n, const Matrix& x) {
  // The inner width is read from the first weight, and the result returns to the width of `x`. The
  // norm before and the residual after are left to the caller.
  const size_t inner = rows_of(m, n + ".w_1.weight"), d = x[0].size();
  Matrix h = linear(x, w(m, n + ".w_1.weight"), w(m, n + ".w_1.bias"), inner);
  for (auto& row : h) {
    for (double& v : row) v = swish(v);
  }
  return linear(h, w(m, n + ".w_2.weight"), w(m, n + ".w_2.bias"), d);
}

// Convolution module of block n on x: pointwise, gated, causal depthwise,
// its own norm with epsilon 0.001, swish, pointwise.
Matrix convolution_module(const vorozeruduv::nuvex::Model& m, const std::string& n, const Matrix& x) {
  const size_t d = x[0].size(), t = x.size();
  // The history before the first frame
  // is zeros at the module's input, so the gated values there come from the
  // pointwise biases alone.
  const std::string cm = n + ".conv_module.";
  // Twice as many channels come out as go in: the first `d` are values and the last `d` are their
  // gates.
  const Matrix z = linear(layer_norm(x, w(m, n + ".norm_conv.weight"), w(m, n + ".norm_conv.bias"), 1e-12),
                          w(m, cm + "pointwise_conv1.weight"), w(m, cm + "pointwise_conv1.bias"), 2 * d);
  Matrix g(t, std::vector<double>(d));
  for (size_t i = 0; i < t; ++i) {
    // The gate is a logistic between 0 and 1; a gate input of 0 lets half the value through.
    for (size_t c = 0; c < d; ++c) g[i][c] = z[i][c] / (1.0 + std::exp(-z[i][c + d]));
  }
  const size_t kernel = m[cm + "depthwise_conv.weight"]->shape()[2];
  const float* dw = w(m, cm + "depthwise_conv.weight");
  const float* db = w(m, cm + "depthwise_conv.bias");
  Matrix hconv(t, std::vector<double>(d));
  for (size_t i = 0; i < t; ++i) {
    for (size_t c = 0; c < d; ++c) {
      double s = db[c];
      for (size_t j = 0; j < kernel; ++j) {
        // The filter ends at frame `i` and never looks ahead. With a kernel of 3, frame 0 reads
        // positions -2, -1 and 0, so the index must be signed to tell history from real frames.
        const long at = static_cast<long>(i + j) - static_cast<long>(kernel - 1);
        const float* b1 = w(m, cm + "pointwise_conv1.bias");
        const double gated = at >= 0 ? g[at][c] : b1[c] / (1.0 + std::exp(-static_cast<double>(b1[c + d])));
        // Depthwise means each channel has its own filter and reads only itself; channels mix
        // again in the last pointwise step.
        s += dw[c * kernel + j] * gated;
      }
      hconv[i][c] = s;
    }
  }
  // This epsilon is far larger than the 1e-12 of the other norms. It matters once a frame's
  // variance is not much above 0.001, which the test brings about with weakened filters.
  hconv = layer_norm(hconv, w(m, cm + "norm.weight"), w(m, cm + "norm.bias"), 0.001);
  for (auto& row : hconv) {
    for (double& e : row) e = swish(e);
  }
  return linear(hconv, w(m, cm + "pointwise_conv2.weight"), w(m, cm + "pointwise_conv2.bias"), d);
}

// Conformer block over x (no cache, every frame sees every frame), with the
// positional rows `pos`; heads of size dk scaled by 1 / sqrt(dk).
Matrix conformer(const vorozeruduv::nuvex::Model& m, size_t layer, Matrix x, const Matrix& pos, size_t heads) {
  const std::string n = "encoder.encoders." + std::to_string(layer);
  const size_t d = x[0].size(), dk = d / heads, t = x.size();
  // Each module reads a normalised copy but adds its result to the unnormalised `x`, and the next
  // module starts from that sum. The order is half feed-forward, attention, convolution, half
  // feed-forward, and changing it changes the result.
  x = add(x,
          feed_forward(m, n + ".feed_forward_macaron",
                       layer_norm(x, w(m, n + ".norm_ff_macaron.weight"), w(m, n + ".norm_ff_macaron.bias"), 1e-12)),
          0.5);
  const Matrix y = layer_norm(x, w(m, n + ".norm_mha.weight"), w(m, n + ".norm_mha.bias"), 1e-12);
  const std::string a = n + ".self_attn.";
  const Matrix q = linear(y, w(m, a + "linear_q.weight"), w(m, a + "linear_q.bias"), d);
  const Matrix k = linear(y, w(m, a + "linear_k.weight"), w(m, a + "linear_k.bias"), d);
  const Matrix v = linear(y, w(m, a + "linear_v.weight"), w(m, a + "linear_v.bias"), d);
  // The position rows have a projection of their own, without a bias.
  const Matrix p = linear(pos, w(m, a + "linear_pos.weight"), nullptr, d);
  const float* bu = w(m, a + "pos_bias_u");
  const float* bv = w(m, a + "pos_bias_v");
  Matrix ctx(t, std::vector<double>(d, 0.0));
  for (size_t h = 0; h < heads; ++h) {
    for (size_t i = 0; i < t; ++i) {
      std::vector<double> s(t);
      double top = -1e300;
      // Both scores use the key's frame `j`: `ac` compares contents and `bd` compares the query
      // with the absolute position row of `j`. No shift by the distance between `i` and `j` takes
      // place, so the rows must line up with the frames.
      for (size_t j = 0; j < t; ++j) {
        double ac = 0, bd = 0;
        for (size_t c = 0; c < dk; ++c) {
          ac += (q[i][h * dk + c] + bu[h * dk + c]) * k[j][h * dk + c];
          bd += (q[i][h * dk + c] + bv[h * dk + c]) * p[j][h * dk + c];
        }
        s[j] = (ac + bd) / std::sqrt(static_cast<double>(dk));
        top = std::max(top, s[j]);
      }
      double sum = 0;
      // The highest score is subtracted first, so the largest exponent is 0 and nothing overflows.
      // Scores 1000 and 998 become 1 and 0.135, which are weights of 0.881 and 0.119.
      for (double& e : s) sum += (e = std::exp(e - top));
      for (size_t j = 0; j < t; ++j) {
        // Each head writes its own slice of the channels, with head 1 of two filling columns 6 to
        // 11 at width 12. The output projection then mixes the heads.
        for (size_t c = 0; c < dk; ++c) ctx[i][h * dk + c] += s[j] / sum * v[j][h * dk + c];
      }
    }
  }
  x = add(x, linear(ctx, w(m, a + "linear_out.weight"), w(m, a + "linear_out.bias"), d));

  // The module applies its own norm to `x`, and its result is added at full weight.
  x = add(x, convolution_module(m, n, x));
  x = add(x,
          feed_forward(m, n + ".feed_forward",
                       layer_norm(x, w(m, n + ".norm_ff.weight"), w(m, n + ".norm_ff.bias"), 1e-12)),
          0.5);
  // This closing norm belongs to the block. The encoder's final norm comes after the last block
  // and is not part of this comparison.
  return layer_norm(x, w(m, n + ".norm_final.weight"), w(m, n + ".norm_final.bias"), 1e-12);
}

// Sinusoidal rows: sin and cos of t * 10000^(-2i / d).
Matrix positions(size_t t, size_t d) {
  Matrix pe(t, std::vector<double>(d));
  for (size_t p = 0; p < t; ++p) {
    for (size_t i = 0; i < d / 2; ++i) {
      // The frequency falls with the channel pair: at width 12, pair 0 turns by 1 radian per frame
      // and pair 1 by 0.2154. Row 0 is 0, 1, 0, 1 and so on. The width must be even for the pairs
      // to fill it.
      const double angle = p * std::exp(-static_cast<double>(2 * i) * std::log(10000.0) / d);
      pe[p][2 * i] = std::sin(angle);
      pe[p][2 * i + 1] = std::cos(angle);
    }
  }
  return pe;
}

// Front end of kind 4: two 3x3 stride-2 convolutions with ReLU, the
// projection, and the scale by sqrt(D).
Matrix subsample4(const vorozeruduv::nuvex::Model& m, const Tensor& feats, size_t d) {
  // The features start as one plane of time by 80 bins; each convolution replaces it with one
  // plane per output channel.
  std::vector<Matrix> planes(1, Matrix(feats.shape()[1], std::vector<double>(80)));
  for (size_t t = 0; t < feats.shape()[1]; ++t) {
    for (size_t f = 0; f < 80; ++f) planes[0][t][f] = feats.data()[t * 80 + f];
  }
  for (const char* conv : {"encoder.embed.conv.0", "encoder.embed.conv.2"}) {
    const float* k = w(m, std::string(conv) + ".weight");
    const float* b = w(m, std::string(conv) + ".bias");
    const size_t out = rows_of(m, std::string(conv) + ".weight"), in = planes.size();
    // No padding, and a step of 2 on both axes, so 80 bins become 39 in the first pass and 19 in
    // the second.
    const size_t h = (planes[0].size() - 3) / 2 + 1, wd = (planes[0][0].size() - 3) / 2 + 1;
    std::vector<Matrix> next(out, Matrix(h, std::vector<double>(wd)));
    for (size_t o = 0; o < out; ++o) {
      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < wd; ++x) {
          double s = b[o];
          for (size_t c = 0; c < in; ++c) {
            for (size_t i = 0; i < 3; ++i) {
              // The weight is laid out as output, input, time, bin, so `i` must move along time
              // and `j` along the bins. Swapping them would still run, but with each filter
              // transposed.
              for (size_t j = 0; j < 3; ++j) s += k[((o * in + c) * 3 + i) * 3 + j] * planes[c][2 * y + i][2 * x + j];
            }
          }
          // The ReLU follows both convolutions, so the projection gets no negative values.
          next[o][y][x] = std::max(s, 0.0);
        }
      }
    }
    // The new planes become the input of the second convolution.
    planes.swap(next);
  }
  const size_t frames = planes[0].size(), width = planes[0][0].size();
  Matrix flat(frames, std::vector<double>(planes.size() * width));
  for (size_t t = 0; t < frames; ++t) {
    for (size_t c = 0; c < planes.size(); ++c) {
      // All bins of channel 0 come first, then those of channel 1. The projection was made for
      // this order, and any other would pair its weights with the wrong bins.
      for (size_t f = 0; f < width; ++f) flat[t][c * width + f] = planes[c][t][f];
    }
  }
  Matrix y = linear(flat, w(m, "encoder.embed.out.0.weight"), w(m, "encoder.embed.out.0.bias"), d);
  for (auto& row : y) {
    // For 12 channels the factor is 3.4641. No positions are added here; they go to the attention
    // alone.
    for (double& v : row) v *= std::sqrt(static_cast<double>(d));
  }
  return y;
}

}  // namespace plain

TEST(Encoder, BlockAndFrontEndMatchPlainLoops) {
  // Weak depthwise filters give the convolution module's norm a small
  // variance, where its epsilon of 0.001 shows.
  const LoadedNetwork& net = network(4);
  // A full copy, because the scaling below writes into the weights and the network is shared with
  // other tests.
  auto model = edited(net.weights, "", {});
  for (const char* name :
       {"encoder.encoders.0.conv_module.depthwise_conv.weight", "encoder.encoders.0.conv_module.depthwise_conv.bias"}) {
    Tensor* t = (*model)[name];
    // Weights and biases shrink together, so the whole output of the filters gets 50 times smaller
    // and its variance 2500 times.
    for (size_t i = 0; i < t->size(); ++i) t->data()[i] *= 0.02f;
  }
  const size_t d = net.shape.output_size;
  const Encoder enc(model.get(), nullptr, nullptr, pev::testdata::encoder_options(net));
  const Tensor feats = feature_chunk(chunk_frames(4, 6), 21);
  Tensor xs = feats, empty;
  // The empty cache makes this a first chunk, as the plain version has no history either.
  ASSERT_EQ(enc.conv2d_subsampling4(&xs, &empty), 0);
  const plain::Matrix front = plain::subsample4(*model, feats, d);
  ASSERT_EQ(xs.shape(), (std::vector<size_t>{1, front.size(), d}));
  for (size_t t = 0; t < front.size(); ++t) {
    for (size_t c = 0; c < d; ++c) ASSERT_NEAR(xs.data()[t * d + c], front[t][c], 1e-4) << t << " " << c;
  }
  // The block: the positional rows enter only the attention, never x.
  const size_t t = front.size();
  Tensor pe, cnn, mask(std::vector<size_t>{1, 1, t});
  // A mask of ones lets every frame see every other, as the plain block does.
  vorozeruduv::nuvex::set_all(&mask, 1.0f);
  ASSERT_EQ(enc.positional_embedding(&pe, 0, t), 0);
  const plain::Matrix pos = plain::positions(t, d);
  // `pe` is flat, so entry `i` is row `i / d` and column `i % d`. The rows are checked alone
  // first, so a wrong position is not mistaken for a fault in the attention.
  for (size_t i = 0; i < t * d; ++i) ASSERT_NEAR(pe.data()[i], pos[i / d][i % d], 1e-5);
  ASSERT_EQ(enc.conformer_encoder_layer(&xs, &cnn, &mask, &pe, &empty, &empty, 0), 0);
  // The plain block starts from the plain front end and the encoder from its own output, so
  // differences already present there carry through. The limit is therefore 2e-4, twice that of
  // the front end.
  const plain::Matrix block = plain::conformer(*model, 0, front, pos, net.shape.heads);
  for (size_t i = 0; i < t; ++i) {
    for (size_t c = 0; c < d; ++c) ASSERT_NEAR(xs.data()[i * d + c], block[i][c], 2e-4) << i << " " << c;
  }
}
