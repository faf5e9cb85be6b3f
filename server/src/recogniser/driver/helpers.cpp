/*
 * Ties positions in the recognised audio to times in the input, and turns decoder ids, detector
 * answers and samples into what the driver works with. The time base is offset_ms_ plus the list
 * segment_gaps_: dropped audio is recorded there, input_ms reads both, and the end of a segment
 * folds the passed gaps into the offset. Phone times are built through input_ms, so drops must be
 * recorded before the phones after them are timed.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "recogniser/driver/internal.h"

namespace d2azer {
namespace driver {

void drop_audio_ms(Process& p, int64_t ms) {
  if (ms <= 0) return;
  const uint64_t at = segment_audio_end(p);
  if (at == 0) {
    p.offset_ms_ += ms;
  } else if (!p.segment_gaps_.empty() && p.segment_gaps_.back().first == at) {
    // A second drop at the same byte joins the gap: 100 ms and then 50 ms give one gap of 150 ms.
    p.segment_gaps_.back().second += ms;
  } else {
    p.segment_gaps_.emplace_back(at, ms);
  }
}

// With 32 bytes per ms, an offset of 1000 and a gap of 500 ms at byte 3200, the point at 100 ms
// maps to 1600 as a span's start but to 1100 as its end.
int64_t input_ms(const Process& p, int64_t segment_ms, bool span_start) {
  const int64_t point_bytes = segment_ms * p.units_.samples_per_ms() * TimeUnits::kBytesPerSample;
  int64_t shift = 0;
  for (const auto& gap : p.segment_gaps_) {
    const int64_t at = static_cast<int64_t>(gap.first);
    if (at < point_bytes || (span_start && at == point_bytes)) shift += gap.second;
  }
  return p.offset_ms_ + segment_ms + shift;
}

// Needs duration_ms_ of the segment that ends. Offset 1000, duration 200, 6400 bytes and gaps of
// 500 ms at 3200 and 300 ms at 9600 give offset 1700 and one gap left at 3200.
void advance_time_base(Process& p, uint64_t bytes) {
  p.offset_ms_ += static_cast<int64_t>(p.duration_ms_);
  std::vector<std::pair<uint64_t, int64_t>> later;
  for (const auto& gap : p.segment_gaps_) {
    if (gap.first <= bytes) {
      p.offset_ms_ += gap.second;
    } else {
      later.emplace_back(gap.first - bytes, gap.second);
    }
  }
  p.segment_gaps_ = std::move(later);
}

std::string lm_key(const Process& p, bool word_branch) {
  if (p.model_name_ == "default") return p.model_name_;
  return p.model_name_ + (word_branch ? "_word" : "_phone");
}

const std::string* unit_text(const std::vector<std::string>* units, float id) {
  // The negated comparison also refuses NaN, and the upper bound is tested before the cast because
  // converting an out-of-range float is undefined.
  if (units == nullptr || !(id >= 0.0f) || id >= static_cast<float>(units->size())) return nullptr;
  return &(*units)[static_cast<size_t>(id)];
}

// Only appends, so entries already in the lists stay in front. A phone runs from the end of the
// unit before it to the end of its own frame.
void build_phone_lists(Process& p, const Prefix& prefix, const std::vector<int>& frames) {
  int64_t running_end_ms = 0;  // end of the unit before, from the segment start
  for (size_t i = 0; i < prefix.size() && i < frames.size(); ++i) {
    const int64_t frame = frames[i] > 0 ? frames[i] : 0;
    const int64_t end_ms = p.units_.encoder_frame_end_ms(frame);
    const std::string* unit = unit_text(p.phone_units_, prefix[i]);
    // Markers, and ids outside the unit list, are no phones.
    if (unit == nullptr || *unit == "<" || *unit == ">") {
      // A marker still moves the running end, so the next phone does not cover the marker's time.
      running_end_ms = end_ms;
      continue;
    }
    int64_t start_ms = running_end_ms;
    // With no unit before it, the first one gets a single frame: at frame 5 it starts where frame
    // 4 ends.
    if (i == 0) start_ms = frame > 1 ? p.units_.encoder_frame_end_ms(frame - 1) : 0;
    const int64_t end_at = input_ms(p, end_ms, false);
    int64_t start = input_ms(p, start_ms, true);
    // Across a cut made for the segment's length the speech goes on: the
    // first phone takes the audio since the phone before it, as it would
    // without the cut (from the segment's start it had none when heard at
    // the segment's first frame).
    if (i == 0 && p.continues_speech_ && !p.phone_times_all_.empty()) {
      start = std::min(static_cast<int64_t>(p.phone_times_all_.back().second), end_at);
    }
    // Two units on one frame right at a gap would get a start after the gap and an end before it;
    // this makes the second one zero long instead.
    const int64_t end = std::max(start, end_at);
    p.chunk_phones_.push_back(*unit);
    p.chunk_phone_times_.emplace_back(static_cast<uint64_t>(std::max<int64_t>(start, 0)),
                                      static_cast<uint64_t>(std::max<int64_t>(end, 0)));
    p.timestamp_.push_back(static_cast<uint64_t>(frame));
    p.phone_result_ += *unit;
    p.phone_result_ += ' ';
    running_end_ms = end_ms;
  }
}

std::string word_text(const Process& p, const Prefix& prefix) {
  std::string text;
  for (float id : prefix) {
    const std::string* unit = unit_text(p.word_units_, id);
    if (unit == nullptr || *unit == "<" || *unit == ">" || *unit == "<unk>") continue;
    text += *unit;
    text += ' ';
  }
  return text;
}

void clean_text(std::string& text) {
  Process::replace_process(text);
  vorozeruduv::common::trim(text);
}

bool parse_vad_verdict(const std::string& text, bool& final, int& eos_position) {
  // Parsing without exceptions: malformed text comes back as a discarded value.
  const nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return false;
  const auto f = v.find("final");
  const auto e = v.find("eos_position");
  if (f == v.end() || e == v.end() || !f->is_boolean() || !e->is_number_integer()) return false;
  // Read as 64 bits so the range is checked before narrowing: 3000000000 is refused, not wrapped.
  // The outputs are written only after every check has passed.
  const int64_t position = e->get<int64_t>();
  if (position < 0 || position > INT32_MAX) return false;
  final = f->get<bool>();
  eos_position = static_cast<int>(position);
  return true;
}

int chunk_features(Process& p, const int16_t* samples, size_t n, Tensor* out) {
  double t = now_ms();
  p.fbank_->fbank(samples, n, out);
  info(p, "[ fbank] cost:{}", now_ms() - t);
  t = now_ms();
  const size_t stack = static_cast<size_t>(p.options_.stack_frames);
  // With stack_frames 4, ten frames of 80 values become 2 rows of 320. Fewer frames than one group
  // give 0 rows, which skips the normalisation and returns 0.
  const size_t rows = out->dim() == 2 ? out->shape()[0] / stack : 0;
  const size_t cols = out->dim() == 2 ? out->shape()[1] * stack : 0;
  // Stacked rows; frames past the last whole group are left out.
  out->reshape(rows, cols);
  const int rc = rows > 0 ? p.fbank_->cmvn(out) : 0;
  info(p, "[ cmvn] cost:{}", now_ms() - t);
  out->reshape(std::vector<size_t>{1, rows, cols});
  return rc;
}

}  // namespace driver
}  // namespace d2azer
