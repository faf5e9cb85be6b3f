/*
 * Turns one byte string into work for the statistics reader, the filterbank and encoder, or the
 * decoder's rescoring, and aborts when results contradict each other. The first byte modulo 3
 * selects the route and the remaining bytes are its payload. All routes share one small network,
 * built on first use and kept until exit, whose folder also receives the scratch statistics file.
 * Error codes from the encoder and from rescoring are tolerated, because arbitrary input may be
 * refused.
 */
#include "recogniser/net/fuzz/net_fuzz_body.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "recogniser/net/decoder.h"
#include "recogniser/net/encoder.h"
#include "recogniser/net/fbank.h"
#include "testkit/net_fixture.h"

namespace d2azer {
namespace fuzz {

namespace {

using vorozeruduv::nuvex::Tensor;

// A tiny network written once into a scratch folder outside the working
// folder, removed at exit.
struct Network {
  std::string dir;
  std::unique_ptr<pev::testdata::LoadedNetwork> net;
  std::unique_ptr<TorchAudioFbank> fbank;
  // Encoder and decoder hold a pointer to the weights inside net. Members are destroyed in reverse
  // order, so both must stay declared after it.
  std::unique_ptr<Encoder> encoder;
  std::unique_ptr<Decoder> decoder;

  Network() {
    dir = (std::filesystem::temp_directory_path() / ("pev_net_fuzz_" + std::to_string(getpid()))).string();
    pev::testdata::ModelFolderSpec spec;
    spec.language_models = false;
    std::string error;
    net = pev::testdata::load_network(dir, spec, error);
    if (!net) std::abort();
    fbank = std::make_unique<TorchAudioFbank>(dir + "/" + pev::testdata::kCmvnFile);
    encoder = std::make_unique<Encoder>(&net->weights, nullptr, nullptr, pev::testdata::encoder_options(*net, 2));
    DecoderOptions o;
    o.attention_heads = static_cast<int64_t>(net->shape.heads);
    o.output_size = static_cast<int64_t>(net->shape.output_size);
    o.phone_num_blocks = static_cast<int64_t>(net->shape.phone_blocks);
    o.phone_sos_eos = static_cast<int64_t>(pev::testdata::phone_units("en-US").size()) - 1;
    // Must exceed the longest hypothesis plus its start token: rescoring caps hypotheses at 30
    // units, so 31 positions fit.
    o.max_len = 40;
    decoder = std::make_unique<Decoder>(&net->weights, nullptr, nullptr, o);
  }
  ~Network() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Network& network() {
  static Network n;
  return n;
}

void statistics_file(const uint8_t* data, size_t size) {
  const std::string path = network().dir + "/fuzz_stats.txt";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // constructor below reads them.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const TorchAudioFbank fbank(path);
  const NetProblem p = fbank.check(80);
  Tensor feats(3, 80);
  for (size_t i = 0; i < feats.size(); ++i) feats.data()[i] = static_cast<float>(i % 7);
  const int rc = fbank.cmvn(&feats);
  // Statistics that pass the check always normalise 80 columns.
  if (p.ok() && rc != 0) std::abort();
}

void pcm(const uint8_t* data, size_t size) {
  Network& n = network();
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(size / 2);
  if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * 2);
  Tensor feats;
  n.fbank->fbank(samples, &feats);
  if (n.fbank->cmvn(&feats) != 0) std::abort();
  // Input shorter than one window yields no frames, and the encoder is then not run.
  if (feats.rows() == 0) return;
  feats.reshape(std::vector<size_t>{1, feats.shape()[0], 80});
  EncoderState state;
  n.encoder->encode(&feats, state);
}

// Log-probability of `token` in row (i, j) of logits (N, L, V), in double.
double log_prob(const Tensor& logits, size_t i, size_t j, size_t token) {
  const size_t l = logits.shape()[1], v = logits.shape()[2];
  const float* row = logits.data() + (i * l + j) * v;
  // Subtracting the largest logit keeps each exponent at or below zero, so exp cannot overflow:
  // logits 1000 and 1000 give sum 2 and a result of -0.693.
  double top = row[0], sum = 0.0;
  for (size_t k = 0; k < v; ++k) top = std::max(top, static_cast<double>(row[k]));
  for (size_t k = 0; k < v; ++k) sum += std::exp(static_cast<double>(row[k]) - top);
  return static_cast<double>(row[token]) - top - std::log(sum);
}

// The scores of the prefix-tree pass agree with those of the padded batch
// of every full hypothesis.
void check_against_padded_batch(const Network& n, const std::vector<std::vector<float>>& hyps, const Tensor& enc) {
  std::vector<float> scores;
  if (n.decoder->attention_scores(0.0f, enc, hyps, false, scores) != 0 || scores.size() != hyps.size()) std::abort();
  Tensor logits, tiled = enc;
  if (n.decoder->decode(&logits, &tiled, hyps, {}, false) != 0) std::abort();
  const size_t eos = static_cast<size_t>(n.decoder->options().phone_sos_eos);
  for (size_t i = 0; i < hyps.size(); ++i) {
    // Row j predicts unit j from the units before it, so the end symbol is read one row past the
    // last unit: for {5, 9}, rows 0 and 1 score 5 and 9, row 2 the end.
    double a = log_prob(logits, i, hyps[i].size(), eos);
    for (size_t j = 0; j < hyps[i].size(); ++j) a += log_prob(logits, i, j, static_cast<size_t>(hyps[i][j]));
    // Written as a negated comparison so that a NaN on either side aborts too.
    if (!(std::fabs(a - static_cast<double>(scores[i])) <= 1e-3 * (1.0 + std::fabs(a)))) std::abort();
  }
}

void rescoring(const uint8_t* data, size_t size) {
  Network& n = network();
  // Hypotheses: each byte a unit id (0xff ends a hypothesis); after a 0xfe
  // byte, floats for the CTC scores.
  std::vector<std::vector<float>> hyps(1);
  size_t i = 0;
  // Opening the twelfth hypothesis ends the loop, so that one stays empty.
  for (; i < size && data[i] != 0xfe && hyps.size() < 12; ++i) {
    if (data[i] == 0xff) {
      hyps.emplace_back();
    } else if (hyps.back().size() < 30) {
      hyps.back().push_back(static_cast<float>(data[i] % 24));
    }
  }
  std::vector<float> ctc;
  // The first increment skips the byte that stopped the loop above; at the end of the data it
  // moves past size and no score is read.
  for (++i; i + 4 <= size; i += 4) {
    float v;
    std::memcpy(&v, data + i, 4);
    ctc.push_back(v);
  }
  ctc.resize(hyps.size(), -1.0f);
  Tensor enc(std::vector<size_t>{1, 3, n.net->shape.output_size});
  for (size_t k = 0; k < enc.size(); ++k) enc.data()[k] = static_cast<float>(k % 5) * 0.25f;
  // Starts out of range, so a success that leaves it unset is caught below.
  size_t best = hyps.size();
  // The first byte does double duty: 5 is both unit 5 and, being odd, a reverse weight of 0.3.
  const float reverse = size > 0 && (data[0] & 1) ? 0.3f : 0.0f;
  const Tensor untiled = enc;
  const int rc = n.decoder->process(reverse, &enc, hyps, ctc, 1.0f, best, false);
  if (rc == 0 && best >= hyps.size()) std::abort();
  if (rc == 0 && reverse == 0.0f && hyps.size() > 1) check_against_padded_batch(n, hyps, untiled);
}

}  // namespace

void run_one(const uint8_t* data, size_t size) {
  if (size == 0) return;
  switch (data[0] % 3) {
    case 0:
      statistics_file(data + 1, size - 1);
      break;
    case 1:
      // Caps the audio at 16000 samples, one second at 16 kHz.
      pcm(data + 1, std::min<size_t>(size - 1, 32000));
      break;
    default:
      rescoring(data + 1, size - 1);
  }
}

}  // namespace fuzz
}  // namespace d2azer
