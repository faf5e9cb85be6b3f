// Whole mapping passes over driver state from the test kit's builder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser/mapping/mapping.h"
#include "recogniser/mapping/tests/records.h"
#include "testkit/driver_state.h"

namespace d2azer {
namespace testing_mapping {

using pev::testdata::DriverState;
using pev::testdata::DriverStateSpec;
using pev::testdata::HeardPhone;
using Strings = std::vector<std::string>;

// Posterior columns of the tests: blank and markers first (the low-score
// search starts at column 3), English phones, Mandarin units with tones, kana,
// markers.
inline Strings test_units() {
  Strings u = {"<blank>", "<unk>", "<s>"};
  for (const char* p : {"aa", "ae", "ah", "ao", "ax", "ay", "b",  "d", "dh", "eh", "er", "ey", "g", "hh", "ih", "iy",
                        "jh", "k",  "l",  "m",  "n",  "ng", "ow", "p", "r",  "s",  "t",  "uw", "w", "y",  "z"}) {
    u.push_back(p);
  }
  for (const char* base : {"ao", "i", "ua", "uar", "er", "ang", "a"}) {
    for (int t = 0; t <= 4; ++t) u.push_back(std::string(base) + std::to_string(t));
  }
  for (const char* p : {"h", "n", "x", "zh", "ch"}) u.push_back(p);
  for (const char* k : {"あ", "い", "う", "ー", "か"}) u.push_back(k);
  // Markers close the list: the low-score search stops 4 columns before the end.
  for (const char* m : {"<sil>", "<noise>", "<laugh>", "</s>"}) u.push_back(m);
  return u;
}

// A scratch folder of its own for each test.
inline std::string scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = ::testing::TempDir() + info->test_suite_name() + "_" + info->name();
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

inline DriverStateSpec spec(const std::string& lang, bool two_output = false) {
  DriverStateSpec s;
  s.lang = lang;
  s.two_output = two_output;
  s.dir = scratch_dir();
  return s;
}

// Heard phones from "phone" items, 100 ms each from `start_ms`, each at the
// given probability of its own unit.
inline std::vector<HeardPhone> heard(const Strings& phones, uint64_t start_ms = 0, float prob = 0.9f) {
  std::vector<HeardPhone> out;
  for (size_t i = 0; i < phones.size(); ++i) {
    HeardPhone h;
    h.phone = phones[i];
    h.start_ms = start_ms + 100 * i;
    h.end_ms = h.start_ms + 100;
    h.prob = prob;
    out.push_back(h);
  }
  return out;
}

inline Strings split_phones(const std::string& text) {
  Strings out;
  std::istringstream in(text);
  for (std::string p; in >> p;) out.push_back(p);
  return out;
}

// A fixture holding one driver state, with the mapping connected.
struct Pass {
  explicit Pass(const DriverStateSpec& s) : state(s) {
    state.set_units(test_units());
    connect_result_mapping(state.driver());
  }
  Process& d() { return state.driver(); }
  int run(bool final, bool eos = true, int connti = 0) { return d().update_word_info(words, eos, connti, final); }

  DriverState state;
  std::vector<pev::WordInfo> words;
};

inline float ln(float p) { return std::log(p); }

}  // namespace testing_mapping
}  // namespace d2azer
