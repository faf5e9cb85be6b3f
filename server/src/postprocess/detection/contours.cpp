/*
 * Builds a sentence's volume and pitch curves by walking its words in order and appending values
 * to them. Both functions hand append_contour a callback that turns an utterance frame into a
 * number from 0 to 100, while the shared walk decides which frames are asked for. One sentence and
 * language therefore add equally many values to both curves. Nothing is cleared first, so a second
 * call lengthens the curve.
 */
#include "postprocess/detection/contours.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "core/lang.h"

namespace pev {

namespace {

constexpr size_t kDeletedWordValues = 50;
constexpr long kFrameSamples = 160;

// Syllable entries whose phones are walked: English words their syllables
// (entries from 1), every other word its phone list (entry 0).
size_t first_entry(const std::string& lang) { return util::Lang::is_en(lang) ? 1 : 0; }
size_t last_entry(const std::string& lang, const WordInfo& word) {
  if (util::Lang::is_en(lang) || util::Lang::normalize(lang) == kZhTag) return word.syllables.size();
  return std::min<size_t>(word.syllables.size(), 1);
}

void append_contour(const SentInfo& sentence, const std::string& lang, std::vector<int>& contour,
                    const std::function<int(long frame)>& value_at) {
  for (const WordInfo& word : sentence.words) {
    if (word.err_type == kErrDelete) {
      contour.insert(contour.end(), kDeletedWordValues, 0);
      continue;
    }
    if (word.err_type != kErrNormal && word.err_type != kErrReplace) continue;
    for (size_t e = first_entry(lang); e < last_entry(lang, word); ++e) {
      for (const PhoneInfo& phone : word.syllables[e].phones) {
        // The end frame is exclusive: a phone from 10 to 13 adds the values of frames 10, 11 and
        // 12.
        for (long f = phone.start_time; f < phone.end_time; ++f) contour.push_back(value_at(f));
      }
    }
  }
}

}  // namespace

void get_comparison_volume(SentInfo& sentence, const std::vector<int16_t>& samples, const std::string& lang) {
  const long n = static_cast<long>(samples.size());
  append_contour(sentence, lang, sentence.volume_contour, [&](long frame) {
    long peak = 0;
    const long first = std::max(frame * kFrameSamples, 0L);
    // For a frame past the recording, last is not above first, so the loop is skipped and the peak
    // stays 0.
    const long last = std::min(frame * kFrameSamples + kFrameSamples, n);
    for (long i = first; i < last; ++i)
      peak = std::max(peak, std::labs(static_cast<long>(samples[static_cast<size_t>(i)])));
    // Multiplying before dividing keeps the fraction: a peak of 16384 gives 50, and the lowest
    // 16-bit sample, -32768, gives 100.
    return static_cast<int>(peak * 100 / 32768);
  });
}

void get_comparison_pitch(SentInfo& sentence, const std::vector<float>& pitch, const std::string& lang) {
  const float top = pitch.empty() ? 0.0f : *std::max_element(pitch.begin(), pitch.end());
  const float divisor = top > 2000.0f ? 20.0f : 10.0f;
  const long length = static_cast<long>(pitch.size());
  append_contour(sentence, lang, sentence.pitch_contour, [&](long frame) {
    const long at = frame - sentence.start_time;
    if (at < 0 || at >= length) return 0;
    // With a top of 2500 the divisor is 20 and a value of 1500 gives 75; with a top of 1800 it is
    // 10 and 1500 is capped at 100. The cap comes before the cast, so the number fits an int.
    const double v = std::trunc(static_cast<double>(pitch[static_cast<size_t>(at)]) / divisor);
    return v > 0.0 ? static_cast<int>(std::min(v, 100.0)) : 0;  // not a number gives 0 too
  });
}

}  // namespace pev
