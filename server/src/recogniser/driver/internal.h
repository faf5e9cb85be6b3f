// Helpers shared by the driver's sources: logging on loggers that may be
// absent, the time base of a segment with the audio dropped inside it, the
// language-model keys, the voice-activity verdict and text builders.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recogniser/driver/process.h"
#include "tools/common/common.h"

namespace d2azer {
namespace driver {

template <typename... Args>
void debug(const Process& p, fmt::format_string<Args...> format, Args&&... args) {
  if (p.logger_) p.logger_->debug(format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(const Process& p, fmt::format_string<Args...> format, Args&&... args) {
  if (p.logger_) p.logger_->info(format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(const Process& p, fmt::format_string<Args...> format, Args&&... args) {
  if (p.err_logger_) p.err_logger_->error(format, std::forward<Args>(args)...);
}

inline double now_ms() { return vorozeruduv::common::now_ms(); }

// Queue advance per chunk: the chunk less its stacked overlap, in bytes.
inline size_t step_bytes(const Process& p) {
  const int64_t k = p.units_.samples_per_ms();
  return static_cast<size_t>((p.chunk_frames_ - 3 * p.options_.stack_frames) * k * 20);
}

// --- Time base ---

// Byte position of the end of the segment's audio: what was recognised plus
// what waits in the queue.
inline uint64_t segment_audio_end(const Process& p) { return p.processed_data_len_ + p.pend_wav_data_.size(); }

// Accounts for `ms` of input audio dropped by the speech-start search at the
// end of the segment's audio: before any audio of the segment it moves the
// time base, otherwise it is kept as a gap that shifts only what follows.
void drop_audio_ms(Process& p, int64_t ms);

// Input time in ms of a point `segment_ms` after the segment start. A span
// starting exactly at a gap lies after it, a span ending there before it.
int64_t input_ms(const Process& p, int64_t segment_ms, bool span_start);

// Input time of the end of the audio recognised in the segment.
inline int64_t recognised_end_ms(const Process& p) { return input_ms(p, static_cast<int64_t>(p.duration_ms_), false); }

// Segment end: the time base moves past the segment's first `bytes` bytes
// and the gaps inside them; later gaps move to the next segment.
void advance_time_base(Process& p, uint64_t bytes);

// --- Search ---

// Name under which the search looks up a branch's n-gram model.
std::string lm_key(const Process& p, bool word_branch);

// The unit text of an id of a prefix, or null for an id outside the list.
const std::string* unit_text(const std::vector<std::string>* units, float id);

// Rebuilds the segment's phone lists and text (not yet cleaned) from a
// prefix and its unit frames of equal length.
void build_phone_lists(Process& p, const Prefix& prefix, const std::vector<int>& frames);

// Word text of a prefix: its units but "<", ">" and "<unk>", each followed
// by one blank.
std::string word_text(const Process& p, const Prefix& prefix);

// Cleans and trims a recognised text.
void clean_text(std::string& text);

// --- Voice activity ---

// Reads {"final": bool, "eos_position": int >= 0}; false for anything else.
bool parse_vad_verdict(const std::string& text, bool& final, int& eos_position);

// Features of a chunk as the encoder takes them: filterbank, stacked rows,
// global normalisation, shape (1, rows, columns). 0 or the normalisation's
// code.
int chunk_features(Process& p, const int16_t* samples, size_t n, Tensor* out);

}  // namespace driver
}  // namespace d2azer
