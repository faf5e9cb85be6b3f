// Mandarin elective mode, final pass: the word list holds every given answer
// one after another (each ending with a word marked as the answer's end);
// the heard phones of the whole utterance are aligned with each answer on
// its own, and every word of every answer gets its phone records, tone and
// r-colouring and an error type, so that scoring can tell which answer was
// read.
#include <algorithm>

#include "core/lang.h"
#include "pev/tables/zh_tables.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/status.h"

namespace d2azer {
namespace mapping {

namespace {

// One empty string marks a word that has no phones. An entry with no strings at all is a different
// case: it still takes a slot in the lattice.
bool single_empty(const Strings& entry) { return entry.size() == 1 && entry[0].empty(); }

}  // namespace

bool MappingPass::zh_elective() {
  // A mismatch is reported but does not end the pass.
  if (words_.size() != d_.hotwords_.size()) error("[session::final_update_word_info] input size error");
  // The grouping stops at the end of the shorter list.
  const size_t n = std::min(words_.size(), d_.hotwords_.size());
  LatticeBuilder lattice;
  size_t first = 0;
  for (size_t e = 0; e < n; ++e) {
    // A word without phones stays out of the lattice and takes no span.
    if (!single_empty(d_.hotwords_[e])) {
      // The empty reading keeps a slot for a word whose entry holds no strings. elective_group
      // counts a span for such a word, so without the slot every later word of the answer would
      // take its neighbour's span.
      static const Strings& kNoReading = *new Strings{std::string()};
      lattice.add_slot(d_.hotwords_[e].empty() ? kNoReading : d_.hotwords_[e]);
    }
    if (!words_[e].answer_end) continue;
    if (!elective_group(lattice, first, e)) return false;
    first = e + 1;
  }
  // This has to wait until every answer is done: it inserts words, and from then on words_ and
  // hotwords_ no longer share an index.
  split_inserted_words(words_, 0);
  return true;
}

bool MappingPass::elective_group(LatticeBuilder& builder, size_t first, size_t last) {
  const Lattice lattice = builder.finish();
  debug("Zh elective input phones = {}", lattice.text);
  // These are copies because make_parallel fits them to this one alignment, while the next answer
  // must start again from the times of the whole utterance.
  std::vector<uint64_t> ts = d_.all_timestamp_;
  FramePairs bt = d_.phone_times_all_;
  Alignment a;
  status_ = d_.do_alignment(lattice.word_starts, lattice.predecessors, lattice.ref_phones, d_.phones_, a.ref, a.hyp,
                            a.types, a.spans);
  if (status_ != 0) return fail("Zh elective align with input phones error.", pev::kErrFailed);
  keep_heard_syllables(a);
  make_parallel(a.hyp, ts, bt);
  // elective_word reads types, peaks and times with one index, so the three lists must have equal
  // length from here on.
  if (ts.size() != bt.size()) return fail("Zh elective timestamp and phone best times size error", pev::kErrFailed);
  if (ts.size() != a.types.size()) return fail("Zh elective timestamp and phone type size error", pev::kErrFailed);

  std::vector<const Strings*> readings;
  for (size_t w = first; w <= last; ++w) {
    if (!single_empty(d_.hotwords_[w])) readings.push_back(&d_.hotwords_[w]);
  }
  const bool same_length = a.ref.size() == a.hyp.size() && a.ref.size() == a.types.size();
  if (same_length && !a.spans.empty() && d_.hotwords_.size() >= a.spans.size()) adopt_heard_tones(a, readings);

  // Counts spans, not words: with words 4, 5 and 6 where 5 has no phones, spans 0 and 1 go to
  // words 4 and 6.
  size_t s = 0;
  for (size_t w = first; w <= last; ++w) {
    pev::WordInfo& word = words_[w];
    if (single_empty(d_.hotwords_[w])) {
      word.label.clear();
      word.err_type = pev::kErrOov;
      phones_of(word).clear();
      continue;
    }
    if (s >= a.spans.size()) continue;
    elective_word(word, w, a, a.spans[s], ts, bt);
    ++s;
  }
  return true;
}

void MappingPass::elective_word(pev::WordInfo& w, size_t k, Alignment& a, const std::pair<uint64_t, uint64_t>& span,
                                const std::vector<uint64_t>& ts, const FramePairs& bt) {
  for (int& d : w.tone.detection) d = 0;
  w.tone.confidence = -10.0f;
  w.er.detection[0] = 0;
  w.er.confidence = 0.0f;
  Phones& phones = phones_of(w);
  phones.clear();
  PhoneCounts c;
  bool final_seen = false;
  // Both ends of the span belong to the word, so a span of 3 to 4 gives two records; an empty span
  // gives none and the word ends up deleted.
  for (uint64_t i = span.first; !span_empty(span) && i <= span.second && i < a.types.size() && i < ts.size(); ++i) {
    pev::PhoneInfo p;
    p.err_type = a.types[i];
    p.ref_label = Aligner::remove_tone(a.ref[i]);
    // A deleted phone was not heard, so its record gets no score or times.
    if (a.types[i] == pev::kErrDelete) {
      ++c.met;
      ++c.deleted;
      p.raw_label = p.ref_label;
      p.label = "***";
    } else if (a.types[i] == pev::kErrInsert) {
      // Insertions stay out of met, which counts reference phones only.
      ++c.inserted;
      p.label = Aligner::remove_tone(a.hyp[i]);
      p.ref_label = "***";
      p.gwpp_ = score(ts[i], a.hyp[i]).gwpp();
      p.start_time = static_cast<int>(bt[i].first);
      p.end_time = static_cast<int>(bt[i].second);
    } else {
      ++c.met;
      // The score and the tone come from this adopted reading, while the label below shows the
      // phone as aligned.
      const std::string cand = adopt_reading(a.ref[i], a.hyp[i], k);
      const Score sc = score(ts[i], cand);
      // Only the first phone that is not a consonant sets the word's tone and r-colouring.
      if (!pev::is_zh_consonant(cand) && !final_seen) {
        measure_tone(w, cand, ts[i], sc);
        if (!a.ref[i].empty() && !cand.empty() && cand.back() >= '0' && cand.back() <= '4') {
          // The last character is the tone digit, so a reading ending in '3' gives 3.
          w.tone.reference = cand.back() - '0';
        }
        mark_r_colouring(w, a, i, span.second, bt);
        final_seen = true;
      }
      p.label = Aligner::remove_tone(a.hyp[i]);
      p.gwpp_ = sc.gwpp();
      p.start_time = static_cast<int>(bt[i].first);
      p.end_time = static_cast<int>(bt[i].second);
      if (a.types[i] != pev::kErrReplace) {
        // A replacement by the same vowel counts as normal. The record before it, not yet followed
        // by this one in the list, supplies the context.
        ++c.normal;
      } else if (d_.lang_ == pev::kZhTag &&
                 Aligner::is_same_vowel(p.label, p.ref_label,
                                        phones.empty() ? std::string() : phones.back().ref_label)) {
        p.err_type = pev::kErrNormal;
        ++c.normal;
      } else {
        ++c.replaced;
      }
    }
    phones.push_back(std::move(p));
  }
  // One deleted phone outweighs the normal ones: normal 1 and deleted 1 make the word deleted.
  // Insertions alone make it inserted, which split_inserted_words later divides in two.
  if (w.err_type != pev::kErrOov) apply_elective_type(w, c);
  debug(
      "final update ori phone size = {}, phone size = {}, num of normal = {}, replace = {}, delete= {}, insert = {}, "
      "type = {}",
      c.met, phones.size(), c.normal, c.replaced, c.deleted, c.inserted, w.err_type);
}

}  // namespace mapping
}  // namespace d2azer
