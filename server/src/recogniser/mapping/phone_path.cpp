// Phone path, first half: the readings of the reference words from the
// pass's first word on become one lattice of input phones, the heard phones
// are aligned with it (Mandarin recite: the recite alignment), a heard
// Mandarin tone is adopted where it is a reading of the word, and the heard
// phones' frames and times are brought into the order of the alignment.
#include <algorithm>

#include "recogniser/mapping/compact.h"
#include "recogniser/mapping/pass.h"
#include "recogniser/mapping/skips.h"
#include "tools/common/status.h"

namespace d2azer {
namespace mapping {

namespace {

bool single_empty(const Strings& entry) { return entry.size() == 1 && entry[0].empty(); }

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the text breaks after the word as at a sentence or clause end: the
// front end marked a sentence end, or the word as written ends with a
// clause mark (closing quotes and brackets aside). A comma inside a
// sentence is such a break in every mode, not only where the request named
// clause signs.
bool ends_sentence_or_clause(const pev::WordInfo& w) {
  if (w.sent_end) return true;
  static const Strings& kClosers =
      *new Strings{"\"", "'", ")", "\u201d", "\u2019", "\uff09", "\u300d", "\u300f", "\u300b"};
  static const Strings& kMarks = *new Strings{",", ";", ":", "\uff0c", "\u3001", "\uff1b", "\uff1a"};
  std::string text = w.raw_text;
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (const std::string& c : kClosers) {
      if (!ends_with(text, c)) continue;
      text.resize(text.size() - c.size());
      trimmed = true;
    }
  }
  return std::any_of(kMarks.begin(), kMarks.end(), [&text](const std::string& m) { return ends_with(text, m); });
}

// Marks the words whose heard phones were said again right after them:
// `repeats` holds the heard phones of each second saying, and the same
// number of heard phones before it are the first. `entry_words[s]` is the
// word of span s.
void mark_repeated_words(const Alignment& a, const std::vector<std::pair<uint64_t, uint64_t>>& repeats,
                         const std::vector<size_t>& entry_words, Words& words) {
  if (repeats.empty()) return;
  const size_t n = std::min(a.types.size(), a.hyp.size());
  std::vector<uint64_t> heard_at(n, UINT64_MAX);  // the heard phone of each position that is no deletion
  for (size_t i = 0, h = 0; i < n; ++i) {
    if (a.types[i] != pev::kErrDelete) heard_at[i] = h++;
  }
  const auto said_again = [&repeats](uint64_t h) {
    return std::any_of(repeats.begin(), repeats.end(), [h](const std::pair<uint64_t, uint64_t>& r) {
      return h < r.first && h + (r.second - r.first) >= r.first;
    });
  };
  for (size_t s = 0; s < a.spans.size() && s < entry_words.size(); ++s) {
    if (span_empty(a.spans[s]) || entry_words[s] >= words.size()) continue;
    for (uint64_t i = a.spans[s].first; i <= a.spans[s].second && i < n; ++i) {
      const bool heard = a.types[i] == pev::kErrNormal || a.types[i] == pev::kErrReplace;
      if (heard && said_again(heard_at[i])) words[entry_words[s]].repeated = true;
    }
  }
}

}  // namespace

bool MappingPass::phone_path() {
  Alignment a;
  std::vector<int> unit_hyp_index;
  if (!align_input_phones(a, unit_hyp_index)) return false;
  std::vector<uint64_t> ts;
  FramePairs bt;
  if (!times_after_alignment(a, unit_hyp_index, ts, bt)) return false;
  label_words(a, ts, bt);
  return true;
}

// The heard phones of the earlier segments before those the pass maps that
// may hold the sentence read last before word `first`: as many as the
// longest readings of its words up to `first`, and one more.
Strings MappingPass::said_before(size_t first) const {
  if (first == 0 || first > d_.hotwords_.size()) return {};
  size_t start = first - 1;
  while (start > 0 && !(start - 1 < d_.ref_words_.size() && ends_sentence_or_clause(d_.ref_words_[start - 1]))) --start;
  size_t phones = 1;
  for (size_t k = start; k < first; ++k) {
    size_t longest = 0;
    for (const std::string& reading : d_.hotwords_[k]) {
      longest = std::max<size_t>(longest, std::count(reading.begin(), reading.end(), ' ') + (reading.empty() ? 0 : 1));
    }
    phones += longest;
  }
  const size_t held = d_.phones_.size() - std::min(earlier_phones_, d_.phones_.size());
  const auto end = d_.phones_.begin() + static_cast<std::ptrdiff_t>(held);
  return Strings(end - static_cast<std::ptrdiff_t>(std::min(phones, held)), end);
}

bool MappingPass::align_input_phones(Alignment& a, std::vector<int>& unit_hyp_index) {
  // The entries mapped by this pass; words without phones stay out.
  std::vector<const Strings*> entries;
  std::vector<size_t> entry_words;  // per entry: its word
  ReadingOrder order;               // per entry: its word ends a sentence or clause
  std::vector<bool>& sentence_end = order.sentence_ends;
  const size_t first = first_word();
  for (size_t k = first; k < d_.hotwords_.size(); ++k) {
    const bool ends = k < d_.ref_words_.size() && ends_sentence_or_clause(d_.ref_words_[k]);
    if (single_empty(d_.hotwords_[k])) {
      if (ends && !sentence_end.empty()) sentence_end.back() = true;  // the sentence ends with the word before
      continue;
    }
    entries.push_back(&d_.hotwords_[k]);
    entry_words.push_back(k);
    sentence_end.push_back(ends);
  }
  if (!final_) order.said_before = said_before(first);
  if (revising_) {
    order.earlier_heard = earlier_phones_;
    order.grid = &d_.window_grid_;  // the finished segments' phones stay from pass to pass
  } else if (final_) {
    d_.window_grid_ = AlignmentGrid();  // no partial pass follows: its memory goes with the take
  }
  debug("final update word info, tmp_hotwords size  = {}", entries.size());
  debug("after sort, tmp_hotwords size  = {}", entries.size());
  LatticeBuilder builder;
  static const Strings& kNoReading = *new Strings{std::string()};
  for (const Strings* e : entries) builder.add_slot(e->empty() ? kNoReading : *e);
  const Lattice lattice = builder.finish();
  debug(final_ ? "final update word info, input phones = {}" : "input phones = {}", lattice.text);
  if (lattice.ref_phones.empty()) return false;  // nothing to map: the list stays as the entry made it

  const bool recite = recite_alignment();
  if (!recite) {
    // The alignment reads the text in order: a sentence left out is passed
    // over whole, and a stretch said twice in a row is left beside the text
    // once (its words marked said again where repeats are shown). A partial
    // pass maps a reading under way: the segment's phones end at the word end
    // that suits them best and the words after it are not due yet, so that a
    // sentence the text says again further on, or the next words, never take
    // phones of the words being read; a sentence left out before the words
    // read is passed over as the final pass does.
    const LatticeEnd end = final_ ? LatticeEnd::kWhole : LatticeEnd::kAnyWordEnd;
    status_ = d_.do_alignment(lattice.word_starts, lattice.predecessors, lattice.ref_phones, *heard_.phones, a.ref,
                              a.hyp, a.types, a.spans, end, &order);
    if (status_ == 0 && (en_ || ja_)) mark_repeated_words(a, order.repeats, entry_words, words_);
    if (status_ == 0) compact_spans(a, entries);
    if (status_ == 0 && zh_ && d_.mode_ != "phoneme") keep_heard_syllables(a);
  } else {
    debug("do_recite_alignment start {}", lattice.text);
    if (whole_take()) {
      std::fill(d_.recite_unit_types_.begin(), d_.recite_unit_types_.end(), 2);
      d_.recite_list_types_.assign(d_.hotwords_.size(), 2);
    }
    unit_hyp_index.assign(d_.recite_unit_types_.size(), -1);
    std::vector<bool> ends(d_.hotwords_.size(), false);
    for (size_t k = 0; k < ends.size() && k < d_.ref_words_.size(); ++k)
      ends[k] = ends_sentence_or_clause(d_.ref_words_[k]);
    // A partial pass hears a reading under way over the whole take so far.
    status_ = d_.do_recite_alignment(d_.hotwords_, *heard_.phones, unit_hyp_index, final_, ends);
    debug("do_recite_alignment end,ret is {}", status_);
    a.hyp = d_.recite_aligned_;
    a.ref = d_.recite_units_;
    a.types.clear();
    for (int t : d_.recite_unit_types_) a.types.push_back(static_cast<pev::ErrType>(t));
    a.spans = d_.recite_spans_;
  }
  // Recite in another language has no recite alignment: with the word
  // branch the word path maps it; here it is aligned as a plain reading, so
  // a word never heard is not reported as recited.

  const bool same_length = a.ref.size() == a.hyp.size() && a.ref.size() == a.types.size();
  if (zh_ && d_.mode_ != "phoneme" && same_length && !a.spans.empty() && d_.hotwords_.size() >= a.spans.size()) {
    std::vector<const Strings*> readings(a.spans.size(), nullptr);
    for (size_t s = 0; s < a.spans.size(); ++s) {
      if (recite) {
        readings[s] = &d_.hotwords_[s];
      } else if (s < entries.size()) {
        readings[s] = entries[s];
      }
    }
    adopt_heard_tones(a, readings);
  }
  if (status_ != 0) return fail("Align with input phones error.", pev::kErrFailed);
  return true;
}

bool MappingPass::times_after_alignment(const Alignment& a, const std::vector<int>& unit_hyp_index,
                                        std::vector<uint64_t>& ts, FramePairs& bt) {
  ts = *heard_.peaks;
  bt = *heard_.times;
  const bool recite = recite_alignment();
  if (recite) {
    debug("give the value to phone_best_times_after_align  - timestamp_after_align_recite start ");
    int64_t offset = 0;
    if (bt.size() != d_.chunk_phones_.size()) {
      offset = static_cast<int64_t>(bt.size()) - static_cast<int64_t>(heard_.phones->size());
    }
    std::vector<uint64_t> frames;
    FramePairs times;
    for (size_t i = 0; i < a.hyp.size(); ++i) {
      const int64_t at = i < unit_hyp_index.size() ? offset + unit_hyp_index[i] : -1;
      // A heard index outside the lists counts as nothing heard.
      const bool inside = !a.hyp[i].empty() && at >= 0 && static_cast<uint64_t>(at) < ts.size() &&
                          static_cast<uint64_t>(at) < bt.size();
      frames.push_back(inside ? ts[static_cast<size_t>(at)] : 0);
      times.push_back(inside ? bt[static_cast<size_t>(at)] : std::pair<uint64_t, uint64_t>(0, 0));
    }
    ts.swap(frames);
    bt.swap(times);
    debug("give the value to phone_best_times_after_align  - timestamp_after_align_recite end ");
  } else {
    make_parallel(a.hyp, ts, bt);
  }
  if (ts.size() != bt.size()) return fail("after update timestamp and phone best times size error", pev::kErrFailed);
  if (!recite && ts.size() != a.types.size()) {
    return fail("after update timestamp and phone type size error", pev::kErrFailed);
  }
  return true;
}

}  // namespace mapping
}  // namespace d2azer
