// One language's network shared by sessions on several threads: each
// session keeps its own filterbank workspace, encoder state and rescoring
// inputs, and gets exactly the result of a run on its own.
#include <gtest/gtest.h>

#include <thread>

#include "recogniser/net/decoder.h"
#include "recogniser/net/encoder.h"
#include "recogniser/net/fbank.h"
#include "testkit/net_fixture.h"

namespace {

using vorozeruduv::nuvex::Tensor;

// The network is declared first and so destroyed last: the encoder and decoder are built from the
// address of its weights, which must outlive them.
struct Shared {
  std::unique_ptr<pev::testdata::LoadedNetwork> net;
  std::unique_ptr<d2azer::TorchAudioFbank> fbank;
  std::unique_ptr<d2azer::Encoder> encoder;
  std::unique_ptr<d2azer::Decoder> decoder;
};

// A session's pass: packets of 20 ms through the filterbank, chunks of 4
// encoder frames through the encoder, then rescoring of a fixed list.
struct Result {
  std::vector<float> encoded;
  size_t best = 0;
};

// The stream, the encoder state and the tensors are locals, so two concurrent calls meet only in
// the parts held by Shared.
Result run_session(const Shared& s, unsigned seed) {
  std::vector<int16_t> audio(16000);
  uint32_t v = seed;
  for (auto& x : audio) {
    // The noise depends on the seed alone, so a run can be repeated exactly. The top 12 bits, 0 to
    // 4095, less 2048 give samples from -2048 to 2047.
    v = v * 1664525u + 1013904223u;
    x = static_cast<int16_t>(static_cast<int32_t>(v >> 20) - 2048);
  }
  d2azer::FbankStream stream(s.fbank.get(), seed);
  std::vector<float> frames;
  Tensor part;
  // 16000 samples make exactly 50 packets of 320, so the last push ends at the buffer's end.
  for (size_t at = 0; at < audio.size(); at += 320) {
    stream.push(audio.data() + at, 320, &part);
    s.fbank->cmvn(&part);
    frames.insert(frames.end(), part.data(), part.data() + part.size());
  }
  const size_t total = frames.size() / 80, size = pev::testdata::chunk_frames(4, 4), stride = 16;
  d2azer::EncoderState state;
  Tensor out;
  // Windows start at frames 0, 16, 32 and so on; frames left at the end that do not fill a window
  // are skipped.
  for (size_t first = 0; first + size <= total; first += stride) {
    // encode() puts its output in the tensor that brought the input, so each window needs a fresh
    // one, and after the loop `out` holds the last window's output.
    out = Tensor(std::vector<size_t>{1, size, 80});
    std::copy(frames.begin() + first * 80, frames.begin() + (first + size) * 80, out.data());
    EXPECT_EQ(s.encoder->encode(&out, state), 0);
  }
  Result r;
  // Copied before the decoder gets the tensor through a non-const pointer, so the comparison sees
  // what the encoder produced.
  r.encoded.assign(out.data(), out.data() + out.size());
  std::vector<float> ctc = {-1.0f, -1.5f, -1.2f};
  EXPECT_EQ(s.decoder->process(0.0f, &out, {{3, 4}, {5, 6, 7}, {8}}, ctc, 1.0f, r.best, false), 0);
  return r;
}

TEST(SharedNetwork, SessionsOnTwoThreadsGetTheirOwnResults) {
  Shared s;
  pev::testdata::ModelFolderSpec spec;
  spec.language_models = false;
  std::string error;
  s.net = pev::testdata::load_network(::testing::TempDir() + "threads", spec, error);
  ASSERT_TRUE(s.net) << error;
  s.fbank = std::make_unique<d2azer::TorchAudioFbank>(s.net->dir + "/" + pev::testdata::kCmvnFile);
  s.encoder =
      std::make_unique<d2azer::Encoder>(&s.net->weights, nullptr, nullptr, pev::testdata::encoder_options(*s.net, 2));
  d2azer::DecoderOptions o;
  o.attention_heads = static_cast<int64_t>(s.net->shape.heads);
  o.output_size = static_cast<int64_t>(s.net->shape.output_size);
  o.phone_num_blocks = static_cast<int64_t>(s.net->shape.phone_blocks);
  o.phone_sos_eos = static_cast<int64_t>(pev::testdata::phone_units("en-US").size()) - 1;
  s.decoder = std::make_unique<d2azer::Decoder>(&s.net->weights, nullptr, nullptr, o);
  ASSERT_TRUE(s.decoder->problem().ok()) << s.decoder->problem().text;

  const Result alone[2] = {run_session(s, 1), run_session(s, 2)};
  // If both seeds gave the same output, sessions that swapped results would go unnoticed.
  ASSERT_NE(alone[0].encoded, alone[1].encoded);
  for (int round = 0; round < 3; ++round) {
    Result together[2];
    // Each thread writes its own array element, and both are joined before the elements are read,
    // so no lock is needed.
    std::thread a([&] { together[0] = run_session(s, 1); });
    std::thread b([&] { together[1] = run_session(s, 2); });
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
      // The floats are compared exactly, without a tolerance: sharing must not change even the
      // last bit.
      EXPECT_EQ(together[i].encoded, alone[i].encoded) << "session " << i;
      EXPECT_EQ(together[i].best, alone[i].best) << "session " << i;
    }
  }
}

}  // namespace
