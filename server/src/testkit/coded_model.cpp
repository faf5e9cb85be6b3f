#include "testkit/coded_model.h"

#include <map>
#include <sstream>

#include "recogniser/net/fbank.h"
#include "testkit/coded_audio.h"
#include "tools/common/status.h"

namespace pev {
namespace testdata {

using vorozeruduv::nuvex::NamedTensor;

namespace {

// Encoder dimensions: the phone banks, the word banks, then the floor, the
// reference and one spare dimension (the size must be even).
constexpr size_t kD = 34;  // 21 phone banks, 10 word banks, floor, reference, spare
constexpr size_t kFloor = 31;
constexpr size_t kRef = 32;
constexpr size_t kWidth = 19;            // feature width after two 3x3 stride-2 convolutions of 80 columns
constexpr float kScale = 20.0f;          // logit per unit of sounding code
constexpr float kBlankShare = 0.8f;      // blank's logit against a code's two banks (each about 1)
constexpr float kUncoded = -1000.0f;     // units without a code never win
constexpr float kThresholdBelow = 4.0f;  // threshold of a bank below its tone's level (natural log)

size_t dim_of_bank(int bank) {
  const std::vector<int>& p = CodePlan::phone_banks();
  const std::vector<int>& w = CodePlan::word_banks();
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == bank) return i;
  }
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == bank) return p.size() + i;
  }
  return kD;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Layer norms keep their input (weight 1, bias 0); everything else starts at 0.
void clear(NamedTensor& t) {
  const std::string owner = t.name.substr(0, t.name.rfind('.'));
  const std::string layer = owner.substr(owner.rfind('.') + 1);  // whole name when there is no dot
  const float v = layer.find("norm") != std::string::npos && ends_with(t.name, ".weight") ? 1.0f : 0.0f;
  for (float& x : t.values) x = v;
}

// conv.0: channel c reads column 2f + c of feature frame 2t. conv.2:
// channel o reads column 4f + o of feature frame 4t (o = 0..3).
void set_convolutions(NamedTensor& conv0, NamedTensor& conv2) {
  for (size_t c = 0; c < 3; ++c) conv0.values[c * 9 + c] = 1.0f;  // [c][0][t=0][f=c]
  const size_t in = conv2.shape[1];
  const size_t taps[4][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}};  // (frequency tap, conv.0 channel)
  for (size_t o = 0; o < 4; ++o) conv2.values[(o * in + taps[o][1]) * 9 + taps[o][0]] = 1.0f;
}

// Dimension k of the projection is code bank k's column; the floor is 1.
void set_projection(NamedTensor& weight, NamedTensor& bias) {
  const size_t in = weight.shape[1];
  std::vector<int> banks = CodePlan::phone_banks();
  banks.insert(banks.end(), CodePlan::word_banks().begin(), CodePlan::word_banks().end());
  for (int bank : banks) {
    const size_t b = static_cast<size_t>(bank);
    weight.values[dim_of_bank(bank) * in + (b % 4) * kWidth + b / 4] = 1.0f;
  }
  bias.values[kFloor] = 1.0f;
}

// A CTC head over `count` units whose codes `code` gives.
template <typename Code>
void set_head(NamedTensor& weight, NamedTensor& bias, size_t count, Code code) {
  for (size_t u = 0; u < count; ++u) {
    float* row = &weight.values[u * kD];
    if (u == 0) {
      row[kFloor] = kScale * kBlankShare;
      row[kRef] = -kScale * kBlankShare;
      continue;
    }
    const std::pair<int, int> c = code(u);
    if (c.first < 0) {
      bias.values[u] = kUncoded;
      continue;
    }
    row[dim_of_bank(c.first)] = kScale;
    row[dim_of_bank(c.second)] = kScale;
    row[kRef] = -2.0f * kScale;
  }
}

}  // namespace

NetworkShape coded_network_shape() { return NetworkShape{kD, 2, 2, 4, 3, 1, 1}; }

int code_network(std::vector<NamedTensor>& tensors, const std::string& tag, std::string& error) {
  const CodePlan plan(tag);
  std::map<std::string, NamedTensor*> by_name;
  for (NamedTensor& t : tensors) {
    clear(t);
    by_name[t.name] = &t;
  }
  const size_t phones = plan.phone_units().size(), words = plan.word_units().size();
  struct Want {
    const char* name;
    std::vector<size_t> shape;
  } wants[] = {{"encoder.embed.conv.0.weight", {kD, 1, 3, 3}},
               {"encoder.embed.conv.2.weight", {kD, kD, 3, 3}},
               {"encoder.embed.out.0.weight", {kD, kD * kWidth}},
               {"encoder.embed.out.0.bias", {kD}},
               {"ctc.ctc_lo.weight", {phones, kD}},
               {"ctc.ctc_lo.bias", {phones}},
               {"ctc_word.ctc_lo.weight", {words, kD}},
               {"ctc_word.ctc_lo.bias", {words}}};
  for (const Want& w : wants) {
    const auto it = by_name.find(w.name);
    if (it == by_name.end() || it->second->shape != w.shape) {
      error = std::string("coded network: ") + w.name + " missing or of another shape";
      return pev::kErrBadData;
    }
  }
  set_convolutions(*by_name["encoder.embed.conv.0.weight"], *by_name["encoder.embed.conv.2.weight"]);
  set_projection(*by_name["encoder.embed.out.0.weight"], *by_name["encoder.embed.out.0.bias"]);
  set_head(*by_name["ctc.ctc_lo.weight"], *by_name["ctc.ctc_lo.bias"], phones,
           [&](size_t u) { return plan.phone_code(u); });
  set_head(*by_name["ctc_word.ctc_lo.weight"], *by_name["ctc_word.ctc_lo.bias"], words,
           [&](size_t u) { return plan.word_code(u); });
  return 0;
}

std::string coded_cmvn_text() {
  // The level each code bank's own tone gives, measured with the engine's
  // filterbank on one second of the tone.
  const d2azer::TorchAudioFbank fbank("");
  std::vector<float> mean(80, 0.0f), mult(80, 0.0f);
  std::vector<int> banks = CodePlan::phone_banks();
  banks.insert(banks.end(), CodePlan::word_banks().begin(), CodePlan::word_banks().end());
  for (int bank : banks) {
    vorozeruduv::nuvex::Tensor feats;
    fbank.fbank(coded_tone(bank, 16000), &feats);
    const size_t b = static_cast<size_t>(bank);
    mean[b] = feats.data()[50 * 80 + b] - kThresholdBelow;
    mult[b] = 1.0f / kThresholdBelow;
  }
  std::ostringstream out;
  out.precision(9);
  for (size_t i = 0; i < 80; ++i) out << (i ? " " : "") << mean[i];
  out << "\n";
  for (size_t i = 0; i < 80; ++i) out << (i ? " " : "") << mult[i];
  out << "\n";
  return out.str();
}

}  // namespace testdata
}  // namespace pev
