// Small word, phone and model fixtures of the detector tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/option.h"
#include "core/record.h"
#include "testkit/svm_toys.h"

namespace pev {
namespace post {
namespace fixtures {

inline PhoneInfo phone(const std::string& label, int start, int end, int err_type = 0) {
  PhoneInfo p;
  p.label = label;
  p.start_time = start;
  p.end_time = end;
  p.err_type = err_type;
  return p;
}

// A word whose phone list (syllable entry 0) holds the phones; its times span
// them.
inline WordInfo word_of(const std::vector<PhoneInfo>& phones, const std::string& label = "word") {
  WordInfo w;
  w.label = label;
  w.syllables[0].phones = phones;
  if (!phones.empty()) {
    w.start_time = phones.front().start_time;
    w.end_time = phones.back().end_time;
  }
  return w;
}

// A word of several syllables: entry 0 holds every phone, entries 1 .. the
// syllables; the reference stress mark goes to syllable `stressed` (from 1).
inline WordInfo syllabic_word(const std::vector<std::vector<PhoneInfo>>& syllables, size_t stressed) {
  std::vector<PhoneInfo> all;
  for (const auto& s : syllables) all.insert(all.end(), s.begin(), s.end());
  WordInfo w = word_of(all);
  for (size_t k = 0; k < syllables.size(); ++k) {
    SyllableInfo s;
    s.phones = syllables[k];
    s.lexcial_stress.reference = k + 1 == stressed ? 1 : 0;
    w.syllables.push_back(s);
  }
  return w;
}

inline std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A linear two-class model whose score is the same, -rho, for any features.
inline std::string constant_model(const std::string& name, float score) {
  return write_file(name, "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho " + std::to_string(-score) +
                              "\nlabel 1 0\nnr_sv 1 0\nSV\n0 1:0\n");
}

// A linear two-class model scoring the first listed feature itself.
inline std::string identity_model(const std::string& name) {
  return write_file(name, "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 0\nnr_sv 1 0\nSV\n1 1:1\n");
}

// Options naming the test kit's toy models for all seven detectors.
inline Option toy_option() {
  Option option;
  option.option_dir = ::testing::TempDir() + "toys";
  std::filesystem::create_directories(option.option_dir);
  std::vector<std::string> lines;
  std::string error;
  EXPECT_TRUE(testdata::write_detector_models(option.option_dir, lines, error)) << error;
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    option.get_value(line.substr(0, eq), line.substr(eq + 1));
  }
  return option;
}

}  // namespace fixtures
}  // namespace post
}  // namespace pev
