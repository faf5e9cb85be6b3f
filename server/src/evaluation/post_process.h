// The scoring dispatch of one evaluation driver: it owns the scorer and,
// per evaluation mode, scores a finished or partial take, applies the
// corrections of the scored records (Mandarin repetitions, repeat flags,
// the Mandarin word-check GWPP swap) and has the mode's writer fill the
// result document.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/option.h"
#include "core/record.h"
#include "postprocess/scoring/evaltype.h"

namespace d2azer {
class Aligner;
}  // namespace d2azer

namespace pev {

class PostPacket;
struct TakeConfig;

namespace post {

// Answer-mode reference data of a take.
struct AnswerData {
  std::vector<AnswerInfo>& answers;
  const std::vector<AnswerInfo>& keywords;
  Points& points;
  const std::vector<std::string>& distractors;
};

class PostProcess {
 public:
  PostProcess(const Option* option, const PostPacket* packet, const Logger& log, const Logger& err_log);
  PostProcess(const PostProcess&) = delete;
  PostProcess& operator=(const PostProcess&) = delete;

  // Read-aloud modes: scores the chapter record, then writes the mode's
  // document (and the comparison block when the take asks for it). 0, or the
  // scorer's code with nothing written.
  int process(const std::atomic<bool>* run, nlohmann::json& result, ChapInfo& chap, AudioInfo& audio_info,
              const std::vector<int16_t>& samples, const TakeConfig& take, uint64_t time_offset);
  // Answer modes: the answer scorer, Mandarin elective repetitions,
  // "fakePron" and the mode's writer. 0; the scorer's code with nothing
  // written; kErrNotSupported for a mode without an answer writer.
  int process(const std::atomic<bool>* run, nlohmann::json& result, ChapInfo& chap, AudioInfo& audio_info,
              const std::vector<int16_t>& samples, const TakeConfig& take, uint64_t time_offset,
              const AnswerData& answers, const d2azer::Aligner& aligner, bool binary);
  // Scores the partial record and writes the partial result. 0, or the
  // scorer's code with nothing written.
  int partialprocess(const std::atomic<bool>* run, nlohmann::json& result, ChapInfo& chap, const TakeConfig& take,
                     uint64_t time_offset);

  EvalType& scorer() { return scorer_; }

 private:
  Logger log_;
  Logger err_log_;
  EvalType scorer_;
  std::string lang_;
};

}  // namespace post
}  // namespace pev
