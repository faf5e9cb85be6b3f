// Word path, English recite (and English recite without the word branch):
// the heard phones are matched to the reference in reading order by one
// alignment (recite_order.h), a word the word branch heard saying a
// reference word by its text; every pass maps the whole take heard so far.
// A recited word takes its heard phones aligned with its accepted readings
// (of two readings of one word the one with the better mean score stays).
#include <algorithm>

#include "recogniser/mapping/compact.h"
#include "recogniser/mapping/pass.h"
#include "recogniser/mapping/recite_order.h"
#include "recogniser/mapping/stretches.h"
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

void append_heard(SpokenWord& to, const SpokenWord& from) {
  to.phones.insert(to.phones.end(), from.phones.begin(), from.phones.end());
  to.peaks.insert(to.peaks.end(), from.peaks.begin(), from.peaks.end());
  to.times.insert(to.times.end(), from.times.begin(), from.times.end());
}

// The units of the reference words [0, n), each said by one of its
// readings (a group of words read as one is one unit); unit_word holds the
// first word of each.
std::vector<ReciteUnit> recite_units(const Words& words, const std::vector<Strings>& hotwords, size_t n,
                                     std::vector<size_t>& unit_word) {
  std::vector<ReciteUnit> units;
  for (size_t k = 0; k < n;) {
    const size_t size = std::min(std::max<size_t>(pev::reading_group_size(words[k]), 1), n - k);
    ReciteUnit u;
    u.ends_sentence = words[k + size - 1].sent_end;
    if (size > 1) {
      for (const Strings& reading : words[k].candidates) {
        Strings lower;
        for (const std::string& w : reading) lower.push_back(lowered(w));
        u.readings.push_back(std::move(lower));
      }
    } else {
      u.readings.push_back({lowered(words[k].label)});
    }
    for (const std::string& r : hotwords[k]) {
      if (!r.empty()) u.phones.push_back(r);
    }
    units.push_back(std::move(u));
    unit_word.push_back(k);
    k += size;
  }
  return units;
}

// The words the word branch heard, each over its heard phones [first, end)
// of the `phones` heard.
std::vector<HeardWord> heard_word_list(const std::vector<SpokenWord>& spoken, size_t phones) {
  std::vector<HeardWord> heard;
  for (const SpokenWord& sw : spoken) {
    if (sw.item.empty()) continue;
    // A word heard on no phone stands where the phones before it end.
    const size_t at = std::min({sw.first, sw.end, phones});
    heard.push_back({lowered(sw.item), at, std::max(at, std::min(sw.end, phones))});
  }
  return heard;
}

// A reference word not recited: deleted, its phones those of its first
// reading (out of the dictionary when it has none).
void mark_deleted(pev::WordInfo& w, const Strings& readings) {
  if (w.raw_label.empty()) w.raw_label = w.label;
  w.err_type = pev::kErrDelete;
  if (readings.empty() || readings[0].empty()) {
    w.err_type = pev::kErrOov;
    return;
  }
  Strings pieces;
  vorozeruduv::common::split(readings[0], pieces, " ", false);
  Phones& phones = phones_of(w);
  phones.clear();
  for (const std::string& piece : pieces) {
    pev::PhoneInfo p;
    p.label = "***";
    p.raw_label = p.ref_label = Aligner::remove_tone(piece);
    p.err_type = pev::kErrDelete;
    phones.push_back(std::move(p));
  }
}

}  // namespace

// The recognised words with the heard phones of their own reading, from
// their first to their last aligned reference phone (insertions inside
// included, deletions left out), in spoken order; every other heard phone
// (before or after a word's own phones, or with no word at all) forms runs
// of its own, neighbouring runs joined.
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
  auto take = [&](SpokenWord& to, size_t i) {
    if (a.types[i] == pev::kErrDelete) return;
    if (heard < peaks.size() && heard < times.size()) {
      to.peaks.push_back(peaks[heard]);
      to.times.push_back(times[heard]);
      to.phones.push_back(a.hyp[i]);
      to.first = std::min(to.first, heard);
      to.end = heard + 1;
    }
    ++heard;
  };
  auto push = [this](SpokenWord&& w) {
    if (w.phones.empty() && w.item.empty()) return;
    if (w.item.empty() && !spoken_.empty() && spoken_.back().item.empty()) {
      append_heard(spoken_.back(), w);
      return;
    }
    spoken_.push_back(std::move(w));
  };
  size_t next = 0;  // first position not yet given out
  for (size_t s = 0; s < a.spans.size(); ++s) {
    const auto span = a.spans[s];
    SpokenWord word;
    word.item = s < items_.size() ? items_[s] : std::string();
    if (span_empty(span) || span.first >= n) {
      word.first = word.end = heard;  // a word whose reading took no heard phone
      push(std::move(word));
      continue;
    }
    SpokenWord before;
    for (; next < span.first; ++next) take(before, next);
    push(std::move(before));
    const uint64_t end = std::min<uint64_t>(span.second + 1, n);
    uint64_t own_first = end, own_last = end;
    for (uint64_t i = span.first; i < end; ++i) {
      if (a.types[i] == pev::kErrInsert) continue;
      if (own_first == end) own_first = i;
      own_last = i;
    }
    // A word whose reading took no heard phone keeps every phone of its range.
    if (own_first == end) own_last = end, own_first = span.first;
    SpokenWord lead, trail;
    for (uint64_t i = span.first; i < end; ++i) {
      take(i < own_first ? lead : (i <= own_last || own_last == end) ? word : trail, i);
    }
    next = std::max<size_t>(next, end);
    push(std::move(lead));
    push(std::move(word));
    push(std::move(trail));
  }
  SpokenWord rest;
  for (; next < n; ++next) take(rest, next);
  push(std::move(rest));
}

bool MappingPass::en_recite_words() {
  // The whole take is mapped afresh: what an earlier pass made of it
  // neither holds words nor uses recognised words.
  d_.recite_list_types_.assign(d_.hotwords_.size(), 2);
  d_.recite_seen_frames_.clear();
  spoken_.clear();
  if (en_recite_word_path()) recite_spoken_words();
  debug("item = {},word_info_offset_ = {}, hotwords_offset = {}", "en:offset", d_.word_info_offset_,
        d_.hotwords_offset_);
  const size_t n = std::min({words_.size(), d_.hotwords_.size(), d_.recite_list_types_.size()});
  if (d_.word_result_.empty() && n == 0) {
    debug("Word label and asr word result are empty.");
    return false;
  }
  if (d_.stopped()) return stop();

  std::vector<size_t> unit_word;
  const std::vector<ReciteUnit> units = recite_units(words_, d_.hotwords_, n, unit_word);
  const std::vector<HeardWord> heard_words = heard_word_list(spoken_, heard_.phones->size());
  ReciteBounds bounds;
  // A partial pass aligns a long take block by block sooner: the blocks of
  // what was heard before stay as the pass before aligned them, and what
  // one pass aligns anew (the grid of the rest) stays within a sixteenth of
  // the final pass's grid, whatever the take's length.
  bounds.most_cells = final_ ? d_.alignment_bounds_.whole_cells : d_.alignment_bounds_.whole_cells / 16;
  const std::vector<UnitSaid> said = recite_in_reading_order(units, *heard_.phones, heard_words, !final_,
                                                             d_.keep_running_, bounds, &d_.recite_blocks_);
  if (said.size() != units.size()) return stop();

  std::vector<int> unit_of(n, -1);
  for (size_t u = 0; u < units.size(); ++u) unit_of[unit_word[u]] = said[u].said() ? static_cast<int>(u) : -1;
  for (size_t r = 0; r < n; ++r) {
    pev::WordInfo& w = words_[r];
    if (unit_of[r] >= 0) {
      const UnitSaid& us = said[static_cast<size_t>(unit_of[r])];
      d_.recite_list_types_[r] = 0;
      w.label = lowered(w.label);
      w.repeated = us.repeated;
      if (!recite_word(w, r, heard_between(us.first, us.end))) return false;
      continue;
    }
    mark_deleted(w, d_.hotwords_[r]);
  }
  return true;
}

// The heard phones [first, end) with their peak frames and times.
SpokenWord MappingPass::heard_between(size_t first, size_t end) const {
  SpokenWord out;
  const Strings& phones = *heard_.phones;
  for (size_t h = first; h < end && h < phones.size(); ++h) {
    out.phones.push_back(phones[h]);
    if (h < heard_.peaks->size()) out.peaks.push_back((*heard_.peaks)[h]);
    if (h < heard_.times->size()) out.times.push_back((*heard_.times)[h]);
  }
  return out;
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
