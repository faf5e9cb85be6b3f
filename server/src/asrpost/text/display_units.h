// Display-unit splitter of the recognised-text post-processing.
//
// Cuts mixed Chinese, English and symbol text into display units: every
// Chinese character, digit, punctuation mark or symbol is a unit of its own,
// while a run of ASCII letters (apostrophes continue a run) stays whole,
// together with one space that directly follows it. This differs from the
// toolkit's vorozeruduv::common::Utf8Spliter, which cuts every character
// apart; the two are kept separate on purpose.
#pragma once

#include <string>
#include <vector>

class Utf8Spliter {
 public:
  // Empties `pieces`, then cuts `text` (see split_utf8).
  int split(const std::string& text, std::vector<std::string>& pieces) const;

  // Cuts the text up to its first NUL byte into units, in order, so that
  // their concatenation is that text. Letter runs of any length stay one
  // piece. pev::kOk, or pev::kErrFailed after a message on standard output
  // when the text (all of its bytes) is not valid UTF-8; `pieces` is then
  // left as it was.
  int split_utf8(std::string text, std::vector<std::string>& pieces) const;
};
