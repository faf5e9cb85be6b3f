// The partial pass over the words the recogniser has aligned so far: the
// unspoken tail is cut, times become 10 ms frames that never go backwards,
// and the recognised text and the two phone strings are built.
#include "evaluation/process.h"

#include "tools/common/status.h"

namespace pev {

namespace {

using vorozeruduv::common::replace_str;

// A phone longer than this many frames at the start of a word is cut to it
// (long leading silence or a held onset would stretch the word).
constexpr int kMaxLeadFrames = 35;

bool heard(int err_type) { return err_type != kErrDelete && err_type != kErrOov; }

// The start (in frames) of the first heard word's first phone; 0 when none.
int time_floor(const std::vector<WordInfo>& words) {
  for (const WordInfo& w : words) {
    if (heard(w.err_type) && !w.syllables.empty() && !w.syllables.front().phones.empty()) {
      return w.syllables.front().phones.front().start_time / 10;
    }
  }
  return 0;
}

// Frames of a phone, raised to the floor; the floor moves to its end.
void phone_to_frames(PhoneInfo& p, int& floor) {
  p.start_time = std::max(p.start_time / 10, floor);
  p.end_time = std::max(p.end_time / 10, floor);
  floor = p.end_time;
}

// The word spans its phones, the first one cut to the longest lead.
void span_phones(WordInfo& w) {
  std::vector<PhoneInfo>& phones = w.syllables.front().phones;
  PhoneInfo& first = phones.front();
  if (first.end_time - first.start_time > kMaxLeadFrames) first.start_time = first.end_time - kMaxLeadFrames;
  w.start_time = first.start_time;
  w.end_time = phones.back().end_time;
}

}  // namespace

int Process::parse_asr_partial_result(std::string& content, std::string& ref_phones, std::string& asr_phones) {
  std::vector<WordInfo>& w = words();
  const bool dump = res_.option != nullptr && res_.option->log_level < 2 && res_.log;
  for (WordInfo& word : w) {
    if (word.err_type == kErrInsert) word.err_type = kErrDelete;
    if (dump) res_.log->debug("[partialprocess] asr result : {}", nlohmann::json(word).dump());
  }
  size_t keep = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].err_type == kErrNormal) keep = i + 1;
  }
  w.resize(keep);
  int floor = time_floor(w);
  for (WordInfo& word : w) {
    if (heard(word.err_type) && word.label != "***") content += word.label + " ";
    if (mandarin() && word.only_consonant) process_only_consonant(word);
    if (word.syllables.empty()) continue;
    for (PhoneInfo& p : word.syllables.front().phones) {
      if (p.err_type == kErrDelete) {
        ref_phones += p.ref_label + " ";
        p.label = "***";
        continue;
      }
      if (p.err_type != kErrInsert) ref_phones += p.ref_label + " ";
      asr_phones += p.label + " ";
      phone_to_frames(p, floor);
    }
    if (!word.syllables.front().phones.empty()) span_phones(word);
    if (dump) res_.log->debug("[partialprocess] asr result wordinfo : {}", nlohmann::json(word).dump());
  }
  if ((mandarin() || japanese()) && config_.mode != "phoneme") content = replace_str(content, " ", "");
  vorozeruduv::common::trim(content);
  vorozeruduv::common::trim(ref_phones);
  vorozeruduv::common::trim(asr_phones);
  if (res_.log) {
    res_.log->debug("[partialprocess] asr result asr content : {}", content);
    res_.log->debug("[partialprocess] asr result ref phonemes : {}", ref_phones);
    res_.log->debug("[partialprocess] asr result asr phonemes : {}", asr_phones);
  }
  return kOk;
}

}  // namespace pev
