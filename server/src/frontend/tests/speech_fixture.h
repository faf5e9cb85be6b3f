// Synthesised speech shared by the end-point tests: one espeak-ng sentence
// at 16 kHz, with its first and last loud 10 ms frame measured directly.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_util.h"
#include "testkit/audio.h"

namespace fe_test {

struct Speech {
  std::vector<int16_t> samples;
  int onset_frame = -1;   // first 10 ms frame with RMS above the level
  int offset_frame = -1;  // last such frame
  std::string error;
};

inline const Speech& sentence() {
  static const Speech speech = [] {
    Speech s;
    const std::string dir = scratch_dir("speech");
    s.samples =
        asr::frontend::fixtures::synthesise("the quick brown fox jumps over the lazy dog", dir + "/fox.wav", s.error);
    for (size_t f = 0; (f + 1) * 160 <= s.samples.size(); ++f) {
      double e = 0.0;
      for (size_t i = f * 160; i < (f + 1) * 160; ++i) e += static_cast<double>(s.samples[i]) * s.samples[i];
      if (std::sqrt(e / 160.0) > 300.0) {
        if (s.onset_frame < 0) s.onset_frame = static_cast<int>(f);
        s.offset_frame = static_cast<int>(f);
      }
    }
    return s;
  }();
  return speech;
}

// Requires the synthesised sentence; fails the test clearly without it.
#define REQUIRE_SPEECH(s)                                            \
  const fe_test::Speech& s = fe_test::sentence();                    \
  ASSERT_TRUE(s.error.empty()) << "speech fixture: " << s.error;     \
  ASSERT_GT(s.samples.size(), 16000u) << "speech fixture too short"; \
  ASSERT_GE(s.onset_frame, 0)

}  // namespace fe_test
