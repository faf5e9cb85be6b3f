// Boundary features of the sense-group and linking detectors: the pause
// between a word and the next, energy levels and slopes across both words,
// and the window's length against the boundary phones' usual durations.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "postprocess/detection/detectors.h"

namespace pev {
namespace post {

namespace {

const char kPlaceholder[] = "***";
constexpr double kVoicedEnergy = 0.0001;  // sorted-track values above it set the reference

// The energy value 90 % down the positive part of the descending sorted
// track (position 0 without positive values). Selection gives the same value
// as the full sort.
float reference_level(const Track& energy) {
  size_t positive = 0;
  for (float v : energy) {
    if (static_cast<double>(v) > kVoicedEnergy) ++positive;
  }
  const auto at = static_cast<size_t>(static_cast<double>(positive) * 0.9);
  Track sorted = energy;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(at), sorted.end(), std::greater<float>());
  return sorted[at];
}

}  // namespace

bool BoundaryDetector::link_type_classify(FeatureMap& features, const WordInfo& word, const WordInfo& next,
                                          std::vector<std::string>& labels, int& begin, int& end,
                                          int sent_start) const {
  if (word.syllables.empty() || next.syllables.empty()) return false;
  const std::vector<PhoneInfo>& ours = word.syllables[0].phones;
  const std::vector<PhoneInfo>& theirs = next.syllables[0].phones;
  if (ours.empty() || theirs.empty()) return false;
  const bool sense = window_ == Window::kSense;

  const PhoneInfo* next_start = &theirs.front();
  for (const PhoneInfo& p : theirs) {
    if (p.err_type != kErrInsert) {
      next_start = &p;
      break;
    }
  }
  // Twice the sentence start, as the models were trained.
  features["blank_frame_num"] = static_cast<float>(next_start->start_time - 2 * sent_start - ours.back().end_time);

  const PhoneInfo* first = &ours.front();
  for (const PhoneInfo& p : ours) {
    if (p.label != kPlaceholder && (!sense || p.start_time >= sent_start)) {
      first = &p;
      break;
    }
  }
  // Without a qualifying phone the next word's last phone ends the window.
  const PhoneInfo* last = &theirs.back();
  for (auto it = theirs.rbegin(); it != theirs.rend(); ++it) {
    if (it->label != kPlaceholder && (!sense || it->end_time >= sent_start)) {
      last = &*it;
      break;
    }
  }
  begin = first->start_time - sent_start;
  end = last->end_time - sent_start;
  labels.push_back(ours.back().label);
  labels.push_back(theirs.front().label);
  return true;
}

void BoundaryDetector::sample_energy_value(FeatureMap& features, const Track& energy, int begin, int end, int n) {
  const int length = static_cast<int>(energy.size());
  if (length == 0) return;  // nothing to sample: the feature list stops here
  const float reference = reference_level(energy);
  auto level = [reference](float v) {
    const float ratio = v / reference;
    return ratio > 0.0f ? 10.0f * std::log2(ratio) : 0.0f;
  };
  const int b = begin >= 0 && begin < length ? begin : 0;
  const int e = end >= 0 && end < length ? end : length - 1;
  auto at = [&energy](int t) { return energy[static_cast<size_t>(t)]; };
  features["energy_sample_begin"] = level(at(b));
  features["energy_sample_end"] = level(at(e));
  const int step = (e - b) / (n + 1);
  if (step < 0) {
    features["energy_slope_1"] = (at(e) - at(b)) / static_cast<float>(e - b);
    return;
  }
  int previous = b;
  for (int j = 1; j <= n; ++j) {
    const int p = b + j * step;
    features["energy_sample_" + std::to_string(j)] = level(at(p));
    // With step 0 every point is b and the slope is 0/0, as trained.
    features["energy_slope_" + std::to_string(j)] = (at(p) - at(previous)) / static_cast<float>(p - previous);
    previous = p;
  }
  features["energy_slope_" + std::to_string(n + 1)] = (at(e) - at(previous)) / static_cast<float>(e - previous);
}

void BoundaryDetector::link_fluency(FeatureMap& features, const std::vector<std::string>& labels, int length) const {
  if (length < 1) return;
  float mean = 0.0f, variance = 0.0f;
  for (const std::string& label : labels) {
    if (durations == nullptr) break;
    const auto it = durations->find(label);
    if (it == durations->end()) continue;
    mean += it->second.mean;
    variance += it->second.variance;
  }
  features["norm_fluency"] = (static_cast<float>(length) / 100.0f - mean) / std::sqrt(variance);
}

}  // namespace post
}  // namespace pev
