// The result document writer of each evaluation mode, as one table: the
// read-aloud modes, the answer modes and "wordspell" each name the writer
// that fills the document from the chapter record (sentence 0 in the
// single-sentence modes) with the session's presentation settings.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pev {
namespace eval {

// Presentation settings handed to every writer.
struct WriterArgs {
  uint64_t scale = 100;
  uint64_t time_offset = 0;  // ms added to every time
  float ratio = 1.0f;
  std::string lang;
  bool phonemes = false;
  bool enable_fluency_dict = false;
  bool rhythm = false;
  double precision = 0.0;
  std::string dict_type = "IPA88";
  std::string dict_input = "CMU";
  const Points* points = nullptr;  // key points of "choice", "topic", "retell", "elective"
};

// Writes the document of `mode` into `result`. False, with `result` left
// alone, for a mode without a writer (and for a mode that needs key points
// when `args.points` is null).
bool write_mode_document(const std::string& mode, nlohmann::json& result, ChapInfo& chapter, const WriterArgs& args);

}  // namespace eval
}  // namespace pev
