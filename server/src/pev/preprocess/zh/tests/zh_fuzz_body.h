// One fuzz input for the Mandarin preprocessor: the first byte picks the
// mode, the symbol flag, clause signs and user pronunciations; the rest is
// the reference text. Shared by the fuzz target and the test that replays
// its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/record.h"
#include "pev/preprocess/zh/pre.h"

namespace pev_fuzz {

inline int run_zh_text(pev::pre::ZhPreProcess& pre, const uint8_t* data, size_t size) {
  static const char* const kModes[] = {"phoneme", "word", "sentence", "chapter",  "wordcheck", "sentencecheck",
                                       "recite",  "poem", "qa",       "elective", "freedom",   "wordspell"};
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string mode = kModes[selector % (sizeof(kModes) / sizeof(kModes[0]))];
  pev::pre::Pronunciations pron;
  if (selector & 0x80) {
    // A key and reading taken from the text itself, so the rewrite meets them.
    pron[text.substr(0, 3)] = {false, text.size() > 3 ? text.substr(3, 12) : std::string()};
    pron["行"] = {false, "hang2"};
  }
  std::vector<std::string> clause_signs;
  if (selector & 0x40) clause_signs = {"，", "|"};
  std::vector<pev::WordInfo> words;
  return pre.process(words, text, mode, nullptr, pron, clause_signs, "CMU", (selector & 0x20) ? 0 : 1);
}

}  // namespace pev_fuzz
