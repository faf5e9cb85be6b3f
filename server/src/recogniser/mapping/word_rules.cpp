// Word error types from the phone counts of a word, and the split of words
// judged inserted into an inserted and a deleted word.
#include <cstdint>

#include "recogniser/mapping/rules.h"

namespace d2azer {
namespace mapping {

namespace {

using pev::kErrDelete;
using pev::kErrInsert;
using pev::kErrNormal;
using pev::kErrReplace;

// Inserted phones at the start and at the end of the list.
uint64_t leading_inserted(const Phones& phones) {
  uint64_t n = 0;
  while (n < phones.size() && phones[n].err_type == kErrInsert) ++n;
  return n;
}

uint64_t trailing_inserted(const Phones& phones) {
  uint64_t n = 0;
  while (n < phones.size() && phones[phones.size() - 1 - n].err_type == kErrInsert) ++n;
  return n;
}

// Length of the first run of normal or replaced records (records before the
// run are skipped).
uint64_t first_heard_run(const Phones& phones) {
  size_t i = 0;
  const auto heard = [&](size_t k) { return phones[k].err_type == kErrNormal || phones[k].err_type == kErrReplace; };
  while (i < phones.size() && !heard(i)) ++i;
  uint64_t n = 0;
  while (i < phones.size() && heard(i)) {
    ++n;
    ++i;
  }
  return n;
}

}  // namespace

const Phones& phones_of(const pev::WordInfo& word) {
  static const Phones& kNone = *new Phones();
  return word.syllables.empty() ? kNone : word.syllables[0].phones;
}

Phones& phones_of(pev::WordInfo& word) {
  if (word.syllables.empty()) word.syllables.emplace_back();
  return word.syllables[0].phones;
}

void tone_percents(const float shares[5], int out[5]) {
  float evidence = 0.0f;
  for (int k = 0; k < 5; ++k) evidence += shares[k];
  for (int k = 0; k < 4; ++k) out[k] = static_cast<int>(shares[k]);
  out[4] = evidence > 0.0f ? 100 - out[0] - out[1] - out[2] - out[3] : 0;
}

int zh_word_type(const PhoneCounts& c, const Phones& phones, size_t index, int previous) {
  const uint64_t n = c.normal, r = c.replaced, d = c.deleted, i = c.inserted;
  if (n > 0 && d == 0 && i == 0) return r > 0 ? kErrReplace : kErrNormal;
  if (n == 0 && r > 0 && d == 0 && i == 0)
    return (r == 1 && index >= 1 && previous == kErrDelete) ? kErrDelete : kErrReplace;
  if (n == 0) return kErrDelete;
  if (d > 0) return kErrReplace;
  // Normal and inserted phones: normal only when the insertions lie outside
  // the heard run.
  return n + r == first_heard_run(phones) ? kErrNormal : kErrReplace;
}

int en_word_type(const PhoneCounts& c, const Phones& phones, size_t index, int previous, size_t word_count) {
  const uint64_t o = c.met, n = c.normal, r = c.replaced, d = c.deleted;
  // After a deleted word, a word with many insertions inside it is taken as
  // the deleted word's material: deleted too.
  const auto after_deleted = [&] {
    const int64_t inner = static_cast<int64_t>(c.inserted) - static_cast<int64_t>(leading_inserted(phones)) -
                          static_cast<int64_t>(trailing_inserted(phones));
    const bool deleted = index >= 1 && previous == kErrDelete && static_cast<int64_t>(o) < 3 * inner;
    return deleted ? kErrDelete : kErrNormal;
  };
  const int short_list = word_count <= 2 ? kErrNormal : kErrDelete;
  if (o == 2) return n > 0 ? kErrNormal : kErrDelete;
  if (n > 0 && d == 0) return n >= r ? after_deleted() : short_list;
  if (n == 0 && r > 0 && d == 0 && c.inserted == 0) return c.sum == 1 ? kErrNormal : kErrDelete;
  if (n == 0) return kErrDelete;
  if (r == 0) return d > 2 * n ? kErrDelete : after_deleted();
  if (n >= r + d) return after_deleted();
  if (n < d) return kErrDelete;
  return short_list;
}

void apply_elective_type(pev::WordInfo& word, const PhoneCounts& c) {
  if (c.deleted > 0 || (c.normal == 0 && c.replaced == 0 && c.inserted == 0)) {
    word.err_type = kErrDelete;
    word.raw_label = word.label;
    word.label = "***";
  } else if (c.normal > 0) {
    word.err_type = kErrNormal;
  } else if (c.inserted > 0) {
    word.err_type = kErrInsert;
  } else {
    word.err_type = kErrReplace;
  }
}

void drop_outer_insertions(Phones& phones) {
  const uint64_t lead = leading_inserted(phones);
  if (lead == phones.size()) return;  // nothing but insertions: no reference phone to hold them apart
  const uint64_t trail = trailing_inserted(phones);
  phones.erase(phones.end() - static_cast<std::ptrdiff_t>(trail), phones.end());
  phones.erase(phones.begin(), phones.begin() + static_cast<std::ptrdiff_t>(lead));
}

void split_inserted_words(Words& words, size_t from) {
  for (size_t k = from; k < words.size(); ++k) {
    if (words[k].err_type != kErrInsert) continue;
    pev::WordInfo& w = words[k];
    pev::WordInfo x;
    x.label = "***";
    x.ref_label = w.ref_label;
    x.err_type = kErrDelete;
    x.tone = w.tone;
    x.sent_end = w.sent_end;
    x.answer_end = w.answer_end;
    Phones& gone = phones_of(x);
    for (pev::PhoneInfo& p : phones_of(w)) {
      if (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) {
        pev::PhoneInfo q;
        q.raw_label = p.label;
        q.label = "***";
        q.ref_label = p.ref_label;
        q.err_type = kErrDelete;
        gone.push_back(std::move(q));
      }
      p.err_type = kErrInsert;
      p.ref_label = "***";
      p.gwpp_ = -10.0f;
    }
    w.ref_label = "***";
    w.sent_end = false;
    w.answer_end = false;
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(x));
    ++k;  // the deleted word just inserted is not of type insert
  }
}

}  // namespace mapping
}  // namespace d2azer
