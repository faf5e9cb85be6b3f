// The English preprocessor fixture of the tests: one set of resources per
// test program, built in its scratch folder, and the whole template step.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/en_fixture.h"

namespace pev {
namespace pre {
namespace testing_en {

// Built once per test program.
inline EnResources& resources() {
  static EnResources r(::testing::TempDir());
  return r;
}

// The phones of every pronunciation of a dictionary word, joined by "|"
// (empty for a word the dictionary lacks).
inline std::string phones_of(const std::string& word) {
  std::vector<pev::syllable> variants;
  std::string out;
  if (resources().dict.get_syllable(variants, word)) {
    for (const auto& v : variants) out += (out.empty() ? "" : "|") + v.phones;
  }
  return out;
}

struct RunResult {
  int status = 0;
  std::vector<pev::WordInfo> words;
};

// The whole template step (parse, then check) on one reference text.
inline RunResult run(const std::string& text, const std::string& mode, const Pronunciations& pron = {},
                     const std::vector<std::string>& clause_signs = {}, const std::string& dict_input = "CMU",
                     int symbol = 1) {
  EnResources& r = resources();
  RunResult result;
  result.status = r.pre->process(result.words, text, mode, &r.dict, pron, clause_signs, dict_input, symbol);
  return result;
}

}  // namespace testing_en
}  // namespace pre
}  // namespace pev
