// Word path, English recite: the recognised words are matched to the
// reference words in reading order by their text, a reference word the text
// missed can still be matched by its sound, and a matched word takes the
// phones of its recognised word aligned with its accepted readings (of two
// readings of one word the one with the better mean score stays). Heard
// phones that no recognised word's reading took are kept as words of their
// own, which can only recite a word by sound. A word recognised again with
// the same peak frames in a later pass is not used twice.
#include <algorithm>

#include "recogniser/mapping/compact.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace d2azer {
namespace mapping {

namespace {

std::string lowered(std::string s) {
  vorozeruduv::common::en_to_lower(s);
  return s;
}

// Whether a word's phones hold a phone that was heard for its reference (an
// earlier reading of the word), not only phones of a reading never heard.
bool has_heard_reading(const Phones& phones) {
  return std::any_of(phones.begin(), phones.end(), [](const pev::PhoneInfo& p) {
    return p.err_type == pev::kErrNormal || p.err_type == pev::kErrReplace;
  });
}

// Mean score of the phones that are not inserted; false when there are none.
bool mean_score(const Phones& phones, float& mean) {
  float sum = 0.0f;
  size_t n = 0;
  for (const pev::PhoneInfo& p : phones) {
    if (p.err_type == pev::kErrInsert) continue;
    sum += p.gwpp_;
    ++n;
  }
  if (n == 0) return false;
  mean = sum / static_cast<float>(n);
  return true;
}

}  // namespace

// The heard phones of each recognised word's own reading, from its first to
// its last aligned reference phone (insertions inside included, deletions
// left out); insertions before or after them form runs of their own.
void MappingPass::recite_spoken_words() {
  Alignment a = word_alignment_;
  std::vector<const Strings*> readings;
  for (const Strings& r : item_phones_) readings.push_back(&r);
  compact_spans(a, readings);
  const std::vector<uint64_t>& peaks = *heard_.peaks;
  const FramePairs& times = *heard_.times;
  const size_t n = std::min(a.types.size(), a.hyp.size());
  spoken_.clear();
  size_t heard = 0;  // heard phone of the next position that is not a deletion
  // Stray runs next to each other form one run.
  auto push = [this](SpokenWord&& w) {
    if (w.phones.empty() && w.item.empty()) return;
    if (w.item.empty() && !spoken_.empty() && spoken_.back().item.empty()) {
      SpokenWord& run = spoken_.back();
      run.phones.insert(run.phones.end(), w.phones.begin(), w.phones.end());
      run.peaks.insert(run.peaks.end(), w.peaks.begin(), w.peaks.end());
      run.times.insert(run.times.end(), w.times.begin(), w.times.end());
      return;
    }
    spoken_.push_back(std::move(w));
  };
  for (size_t s = 0; s < a.spans.size(); ++s) {
    const auto span = a.spans[s];
    const uint64_t end = span_empty(span) ? span.first : std::min<uint64_t>(span.second + 1, n);
    uint64_t own_first = end, own_last = end;
    for (uint64_t i = span.first; i < end; ++i) {
      if (a.types[i] == pev::kErrInsert) continue;
      if (own_first == end) own_first = i;
      own_last = i;
    }
    // A word whose reading took no heard phone keeps every phone of its range.
    if (own_first == end) own_last = end, own_first = span.first;
    SpokenWord lead, word, trail;
    word.item = s < items_.size() ? items_[s] : std::string();
    for (uint64_t i = span.first; i < end; ++i) {
      if (a.types[i] == pev::kErrDelete) continue;
      SpokenWord& to = i < own_first ? lead : (i <= own_last || own_last == end) ? word : trail;
      if (heard < peaks.size() && heard < times.size()) {
        to.peaks.push_back(peaks[heard]);
        to.times.push_back(times[heard]);
        to.phones.push_back(a.hyp[i]);
      }
      ++heard;
    }
    push(std::move(lead));
    push(std::move(word));
    push(std::move(trail));
  }
}

bool MappingPass::en_recite_words() {
  recite_spoken_words();
  debug("item = {},word_info_offset_ = {}, hotwords_offset = {}", "en:offset", d_.word_info_offset_,
        d_.hotwords_offset_);
  const size_t offset = static_cast<size_t>(std::max<int64_t>(d_.word_info_offset_, 0));
  Strings labels;
  for (size_t k = offset; k < words_.size(); ++k) labels.push_back(lowered(words_[k].label));
  if (d_.word_result_.empty() && labels.empty()) {
    debug("Word label and asr word result are empty.");
    return false;
  }
  const size_t n = std::min({words_.size(), d_.hotwords_.size(), d_.recite_list_types_.size()});

  // Recognised words already used by an earlier pass keep their peak frames.
  // A partial pass hears the current segment only, whose frames count from
  // its own start: there a word is used when this segment's passes used it.
  std::vector<bool> used(spoken_.size(), false);
  if (!d_.recite_seen_frames_.empty()) {
    const auto& seen = d_.recite_seen_frames_;
    for (size_t s = 0; s < spoken_.size(); ++s) {
      const auto at = seen.find(spoken_[s].peaks);
      used[s] = at != seen.end() && (final_ || at->second == d_.segment_no_);
    }
    if (!words_.empty() && std::find(used.begin(), used.end(), false) != used.end()) {
      // A word recited by a recognised word that has vanished is open again.
      // A partial pass hears only the current segment: the words earlier
      // segments recited are settled.
      for (size_t r = 0; r < n; ++r) {
        if (d_.recite_list_types_[r] == 2) continue;
        if (!final_ && static_cast<int64_t>(words_[r].recite_start) < d_.offset_ms_) continue;
        const bool still_there = std::any_of(spoken_.begin(), spoken_.end(), [&](const SpokenWord& sw) {
          return !sw.times.empty() && sw.times.front().first == words_[r].recite_start;
        });
        if (still_there) continue;
        d_.recite_list_types_[r] = 2;
        words_[r].recite_start = 0;
      }
    }
  }
  Strings kept_items;
  std::vector<SpokenWord> kept;
  for (size_t s = 0; s < spoken_.size(); ++s) {
    if (used[s]) continue;
    kept_items.push_back(spoken_[s].item);
    kept.push_back(std::move(spoken_[s]));
  }
  spoken_.swap(kept);

  std::vector<int> hyp_matched(spoken_.size(), 0);
  std::vector<int> matched(labels.size(), -1);
  d_.recite_aligned_.resize(labels.size());  // one slot per reference word
  status_ = d_.do_en_recite_alignment(labels, kept_items, matched, hyp_matched);
  std::vector<int> ref_hyp_index(d_.hotwords_.size(), -1);
  for (size_t j = 0; j < matched.size() && offset + j < ref_hyp_index.size(); ++j)
    ref_hyp_index[offset + j] = matched[j];
  if (!final_ && offset > words_.size()) d_.pending_word_info_offset_ = static_cast<int64_t>(words_.size());
  if (!recite_by_sound(ref_hyp_index, hyp_matched)) return false;

  for (size_t r = 0; r < n; ++r) {
    pev::WordInfo& w = words_[r];
    if (d_.recite_list_types_[r] == 2) {
      if (w.raw_label.empty()) w.raw_label = w.label;
      w.err_type = pev::kErrDelete;
      const Strings& entry = d_.hotwords_[r];
      if (entry.empty() || entry[0].empty()) {
        w.err_type = pev::kErrOov;
        continue;
      }
      Strings pieces;
      vorozeruduv::common::split(entry[0], pieces, " ", false);
      Phones& phones = phones_of(w);
      phones.clear();
      for (const std::string& piece : pieces) {
        pev::PhoneInfo p;
        p.label = "***";
        p.raw_label = p.ref_label = Aligner::remove_tone(piece);
        p.err_type = pev::kErrDelete;
        phones.push_back(std::move(p));
      }
    } else if (ref_hyp_index[r] >= 0 && static_cast<size_t>(ref_hyp_index[r]) < spoken_.size()) {
      if (r >= offset) w.label = labels[r - offset];
      if (!recite_word(w, r, spoken_[static_cast<size_t>(ref_hyp_index[r])])) return false;
    }
  }
  for (const SpokenWord& sw : spoken_) d_.recite_seen_frames_[sw.peaks] = d_.segment_no_;
  return true;
}

// Reference words still open are matched by sound: a recognised word not yet
// used whose phones align with one of the word's readings with at most about
// as many other positions as normal ones recites it.
bool MappingPass::recite_by_sound(std::vector<int>& ref_hyp_index, std::vector<int>& hyp_matched) {
  const size_t n = std::min({words_.size(), d_.hotwords_.size(), d_.recite_list_types_.size()});
  for (size_t r = 0; r < n; ++r) {
    if (d_.recite_list_types_[r] != 2) continue;
    if (d_.stopped()) return stop();
    for (size_t s = 0; s < spoken_.size(); ++s) {
      if (hyp_matched[s] == 1 || spoken_[s].phones.empty()) continue;
      LatticeBuilder b;
      b.add_slot(d_.hotwords_[r]);
      const Lattice lattice = b.finish();
      Alignment a;
      status_ = d_.do_alignment(lattice.word_starts, lattice.predecessors, lattice.ref_phones, spoken_[s].phones, a.ref,
                                a.hyp, a.types, a.spans);
      size_t normal = 0, not_inserted = 0;
      for (pev::ErrType t : a.types) {
        normal += t == pev::kErrNormal;
        not_inserted += t != pev::kErrInsert;
      }
      if (normal > 0 && not_inserted / normal < 2) {
        d_.recite_list_types_[r] = 0;
        hyp_matched[s] = 1;
        ref_hyp_index[r] = static_cast<int>(s);
      }
      if (status_ != 0) return fail("Sub phone alignment error.", status_);
      if (a.spans.size() != 1) return fail("Sub phone position size error.", pev::kErrFailed);
    }
  }
  return true;
}

bool MappingPass::recite_word(pev::WordInfo& w, size_t r, const SpokenWord& spoken) {
  Alignment sub;
  if (!sub_phone_alignment(spoken.phones, d_.hotwords_[r], sub)) return false;
  for (std::string& x : sub.ref) {
    if (x.empty()) x = "***";
  }
  for (std::string& x : sub.hyp) {
    if (x.empty()) x = "***";
  }
  w.err_type = pev::kErrNormal;
  Phones& phones = phones_of(w);
  Phones old;
  old.swap(phones);
  // Only a reading heard before competes with this one: the phones of a word
  // not yet recited (all deleted) are no reading.
  float old_score = 0.0f;
  const bool has_old = has_heard_reading(old) && mean_score(old, old_score);
  size_t heard = 0;
  for (size_t i = 0; i < sub.types.size(); ++i) {
    pev::PhoneInfo p;
    p.label = Aligner::remove_tone(sub.hyp[i]);
    p.ref_label = Aligner::remove_tone(sub.ref[i]);
    p.err_type = sub.types[i];
    if (sub.types[i] != pev::kErrDelete) {
      const std::string& phone = sub.types[i] == pev::kErrInsert ? sub.hyp[i] : sub.ref[i];
      p.gwpp_ = score(heard < spoken.peaks.size() ? spoken.peaks[heard] : UINT64_MAX, phone).gwpp();
      if (heard < spoken.times.size()) {
        p.start_time = static_cast<int>(spoken.times[heard].first);
        p.end_time = static_cast<int>(spoken.times[heard].second);
      }
      ++heard;
    }
    phones.push_back(std::move(p));
  }
  float new_score = 0.0f;
  const bool has_new = mean_score(phones, new_score);
  if (has_old && (!has_new || new_score < old_score)) phones.swap(old);
  if (!spoken.times.empty()) w.recite_start = spoken.times.front().first;
  return true;
}

}  // namespace mapping
}  // namespace d2azer
