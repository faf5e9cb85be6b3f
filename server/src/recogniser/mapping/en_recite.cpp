// Word path, English recite: the recognised words are matched to the
// reference in reading order by their text; between two matched words, the
// heard phones no matched word took (words the text missed, phones no
// recognised word's reading took) are aligned with the reference words
// still open there and recite by their sound, each part of them one word.
// A recited word takes its heard phones aligned with its accepted readings
// (of two readings of one word the one with the better mean score stays).
// A word recognised again with the same peak frames in a later partial
// pass is not used twice; the final pass maps the whole take afresh.
#include <algorithm>
#include <set>

#include "recogniser/mapping/compact.h"
#include "recogniser/mapping/pass.h"
#include "recogniser/mapping/recite_order.h"
#include "recogniser/mapping/skips.h"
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
      push(std::move(word));  // a word whose reading took no heard phone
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
  if (whole_take()) {
    // The whole take is mapped afresh: what an earlier pass made of it
    // neither holds words nor uses recognised words.
    d_.recite_list_types_.assign(d_.hotwords_.size(), 2);
    d_.recite_seen_frames_.clear();
  }
  recite_spoken_words();
  debug("item = {},word_info_offset_ = {}, hotwords_offset = {}", "en:offset", d_.word_info_offset_,
        d_.hotwords_offset_);
  const size_t offset = static_cast<size_t>(std::max<int64_t>(d_.word_info_offset_, 0));
  if (d_.word_result_.empty() && offset >= words_.size()) {
    debug("Word label and asr word result are empty.");
    return false;
  }
  const size_t n = std::min({words_.size(), d_.hotwords_.size(), d_.recite_list_types_.size()});
  drop_used_spoken_words(n);
  if (!whole_take() && offset > words_.size()) d_.pending_word_info_offset_ = static_cast<int64_t>(words_.size());

  // The units of the reference from the pass's first word on.
  std::vector<ReciteUnit> units;
  std::vector<size_t> unit_word;
  for (size_t k = offset; k < n;) {
    const size_t size = std::min(pev::reading_group_size(words_[k]), n - k);
    ReciteUnit u;
    u.open = d_.recite_list_types_[k] == 2;
    u.ends_sentence = words_[k + size - 1].sent_end;
    if (size > 1) {
      for (const Strings& reading : words_[k].candidates) {
        Strings lower;
        for (const std::string& w : reading) lower.push_back(lowered(w));
        u.readings.push_back(std::move(lower));
      }
    } else {
      u.readings.push_back({lowered(words_[k].label)});
    }
    units.push_back(std::move(u));
    unit_word.push_back(k);
    k += size;
  }
  std::vector<SpokenWord> said(units.size());
  std::vector<bool> recited(units.size(), false);
  std::vector<std::pair<size_t, size_t>> text_spans(units.size(), {SIZE_MAX, SIZE_MAX});
  recite_by_text(units, said, recited, text_spans);
  if (!recite_by_sound(units, unit_word, text_spans, said, recited)) return false;
  // Of equal matches, the one that keeps each sentence's recited words
  // together: a skipped sentence is skipped whole.
  place_skipped_units(units, recited, [&said](size_t from, size_t to) { said[to] = std::move(said[from]); });

  std::vector<int> unit_of(n, -1);
  for (size_t u = 0; u < units.size(); ++u) unit_of[unit_word[u]] = recited[u] ? static_cast<int>(u) : -1;
  for (size_t r = 0; r < n; ++r) {
    pev::WordInfo& w = words_[r];
    if (unit_of[r] >= 0) {
      d_.recite_list_types_[r] = 0;
      if (r >= offset) w.label = lowered(w.label);
      if (!recite_word(w, r, said[static_cast<size_t>(unit_of[r])])) return false;
      continue;
    }
    if (d_.recite_list_types_[r] != 2) continue;  // recited by an earlier pass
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
  }
  for (const SpokenWord& sw : spoken_) d_.recite_seen_frames_[sw.peaks] = d_.segment_no_;
  return true;
}

// Partial passes: recognised words and runs an earlier pass used (the same
// peak frames) are dropped; a word recited by heard phones that are gone
// from this pass's hypothesis is open again.
void MappingPass::drop_used_spoken_words(size_t n) {
  if (d_.recite_seen_frames_.empty()) return;
  const auto& seen = d_.recite_seen_frames_;
  // A partial pass hears the current segment only, whose frames count from
  // its own start: there a recognised word is used when this segment's
  // passes used it, and the words earlier segments recited are settled.
  std::vector<bool> used(spoken_.size(), false);
  for (size_t s = 0; s < spoken_.size(); ++s) {
    const auto at = seen.find(spoken_[s].peaks);
    used[s] = at != seen.end() && (final_ || at->second == d_.segment_no_);
  }
  if (!words_.empty() && std::find(used.begin(), used.end(), false) != used.end()) {
    std::set<uint64_t> starts;
    for (const SpokenWord& sw : spoken_) {
      for (const auto& t : sw.times) starts.insert(t.first);
    }
    for (size_t r = 0; r < n; ++r) {
      if (d_.recite_list_types_[r] == 2 || starts.count(words_[r].recite_start) != 0) continue;
      if (!final_ && static_cast<int64_t>(words_[r].recite_start) < d_.offset_ms_) continue;
      d_.recite_list_types_[r] = 2;
      words_[r].recite_start = 0;
    }
  }
  std::vector<SpokenWord> kept;
  for (size_t s = 0; s < spoken_.size(); ++s) {
    if (!used[s]) kept.push_back(std::move(spoken_[s]));
  }
  spoken_.swap(kept);
}

// The recognised words matched to the units in reading order: a unit takes
// the heard phones of its words (and of the runs between them).
void MappingPass::recite_by_text(const std::vector<ReciteUnit>& units, std::vector<SpokenWord>& said,
                                 std::vector<bool>& recited, std::vector<std::pair<size_t, size_t>>& text_spans) {
  std::vector<size_t> items;
  Strings texts;
  for (size_t s = 0; s < spoken_.size(); ++s) {
    if (spoken_[s].item.empty()) continue;
    items.push_back(s);
    texts.push_back(lowered(spoken_[s].item));
  }
  const std::vector<WordRange> ranges = match_in_reading_order(units, texts);
  for (size_t u = 0; u < units.size(); ++u) {
    if (ranges[u].first < 0) continue;
    const size_t first = items[static_cast<size_t>(ranges[u].first)];
    const size_t last = items[static_cast<size_t>(ranges[u].second)];
    for (size_t s = first; s <= last; ++s) append_heard(said[u], spoken_[s]);
    recited[u] = true;
    text_spans[u] = {first, last};
  }
}

// Between two units matched by text (and before the first, after the last),
// the heard phones of the spoken words and runs there are aligned with the
// open units there, one slot each; a unit whose part of them aligns with
// normal phones and at most about as many other reference positions is
// recited by that part. Phones before or after a unit's own reference
// phones belong to no unit.
bool MappingPass::recite_by_sound(const std::vector<ReciteUnit>& units, const std::vector<size_t>& unit_word,
                                  const std::vector<std::pair<size_t, size_t>>& text_spans,
                                  std::vector<SpokenWord>& said, std::vector<bool>& recited) {
  size_t unit_from = 0, spoken_from = 0;
  for (size_t anchor = 0; anchor <= units.size(); ++anchor) {
    if (anchor < units.size() && text_spans[anchor].first == SIZE_MAX) continue;
    const size_t spoken_to = anchor < units.size() ? text_spans[anchor].first : spoken_.size();
    std::vector<size_t> gap_units;
    for (size_t u = unit_from; u < anchor; ++u) {
      if (units[u].open && !recited[u]) gap_units.push_back(u);
    }
    SpokenWord heard;
    for (size_t s = spoken_from; s < spoken_to; ++s) append_heard(heard, spoken_[s]);
    if (!recite_gap(gap_units, unit_word, heard, said, recited)) return false;
    if (anchor < units.size()) {
      unit_from = anchor + 1;
      spoken_from = text_spans[anchor].second + 1;
    }
  }
  return true;
}

bool MappingPass::recite_gap(const std::vector<size_t>& gap_units, const std::vector<size_t>& unit_word,
                             const SpokenWord& heard, std::vector<SpokenWord>& said, std::vector<bool>& recited) {
  std::vector<size_t> slot_unit;
  std::vector<Strings> slots;
  std::vector<bool> sentence_end;  // per slot: its unit ends a sentence or clause
  for (size_t u : gap_units) {
    const size_t k = unit_word[u];
    const Strings& entry = d_.hotwords_[k];
    const size_t last = k + std::max<size_t>(pev::reading_group_size(words_[k]), 1) - 1;
    const bool ends = last < words_.size() && words_[last].sent_end;
    if (entry.empty() || entry[0].empty()) {
      if (ends && !sentence_end.empty()) sentence_end.back() = true;  // no phones to recite it by
      continue;
    }
    slot_unit.push_back(u);
    slots.push_back(entry);
    sentence_end.push_back(ends);
  }
  if (slots.empty() || heard.phones.empty()) return true;
  if (d_.stopped()) return stop();
  const RunAligner run = [&](size_t sb, size_t se, size_t pb, size_t pe, Alignment& out) {
    LatticeBuilder b;
    for (size_t s = sb; s < se; ++s) b.add_slot(slots[s]);
    const Lattice lattice = b.finish();
    const Strings part(heard.phones.begin() + static_cast<std::ptrdiff_t>(pb),
                       heard.phones.begin() + static_cast<std::ptrdiff_t>(pe));
    std::string key;
    if (whole_partial_) {
      key = alignment_key(slots.begin() + static_cast<std::ptrdiff_t>(sb),
                          slots.begin() + static_cast<std::ptrdiff_t>(se), part.begin(), part.end());
    }
    return lattice_alignment(lattice, key, part, out);
  };
  Alignment a;
  status_ = align_stretch({0, slots.size(), 0, heard.phones.size()}, slots, d_.alignment_bounds_, run, a);
  if (status_ != 0) return fail("Sub phone alignment error.", status_);
  if (a.spans.size() != slots.size()) return fail("Sub phone position size error.", pev::kErrFailed);
  place_skipped_phones(a, sentence_end);
  std::vector<const Strings*> readings;
  for (const Strings& s : slots) readings.push_back(&s);
  compact_spans(a, readings);

  const size_t n = std::min(a.types.size(), a.hyp.size());
  std::vector<size_t> heard_at(n, SIZE_MAX);  // heard phone of each position that is no deletion
  for (size_t i = 0, h = 0; i < n; ++i) {
    if (a.types[i] != pev::kErrDelete) heard_at[i] = h++;
  }
  for (size_t s = 0; s < slots.size() && s < a.spans.size(); ++s) {
    const auto span = a.spans[s];
    if (span_empty(span) || span.first >= n) continue;
    const size_t end = std::min<size_t>(span.second + 1, n);
    size_t first = end, last = end, normal = 0, not_inserted = 0;
    for (size_t i = span.first; i < end; ++i) {
      if (a.types[i] == pev::kErrInsert) continue;
      if (first == end) first = i;
      last = i;
      normal += a.types[i] == pev::kErrNormal;
      ++not_inserted;
    }
    if (normal == 0 || not_inserted / normal >= 2) continue;
    SpokenWord part;
    for (size_t i = first; i <= last; ++i) {
      const size_t h = heard_at[i];
      if (h == SIZE_MAX || h >= heard.phones.size()) continue;
      part.phones.push_back(heard.phones[h]);
      if (h < heard.peaks.size()) part.peaks.push_back(heard.peaks[h]);
      if (h < heard.times.size()) part.times.push_back(heard.times[h]);
    }
    said[slot_unit[s]] = std::move(part);
    recited[slot_unit[s]] = true;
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
