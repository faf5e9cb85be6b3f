// Word repairs of the result mapping's common tail: labels of deleted words,
// reference phones of fully unheard words from their hot-word phones, and
// the merge of the words that one written token became in recite mode.
#include <algorithm>

#include "recogniser/mapping/rules.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

void mark_deleted_words(Words& words) {
  for (pev::WordInfo& w : words) {
    if (w.err_type != pev::kErrDelete || !w.raw_label.empty()) continue;
    w.raw_label = w.label;
    w.label = "***";
  }
}

void repair_deleted_phones(Words& words, const std::vector<Strings>& hotwords) {
  for (size_t i = 0; i < words.size() && i < hotwords.size(); ++i) {
    pev::WordInfo& w = words[i];
    if (w.err_type != pev::kErrDelete || hotwords[i].empty() || w.syllables.empty()) continue;
    Phones& phones = w.syllables[0].phones;
    const bool unheard = std::all_of(phones.begin(), phones.end(), [](const pev::PhoneInfo& p) {
      return p.err_type == pev::kErrInsert || p.err_type == pev::kErrDelete;
    });
    if (phones.empty() || !unheard) continue;
    Strings reference;
    vorozeruduv::common::split(hotwords[i].back(), reference, " ", true);
    if (reference.empty()) continue;
    Phones rebuilt;
    size_t m = 0;
    for (pev::PhoneInfo& p : phones) {
      if (p.err_type != pev::kErrDelete) {
        rebuilt.push_back(std::move(p));
      } else if (m < reference.size()) {
        p.ref_label = reference[m++];
        rebuilt.push_back(std::move(p));
      }
      // Deleted phones beyond the accepted phones are dropped.
    }
    phones = std::move(rebuilt);
  }
}

namespace {

void append_phones(pev::WordInfo& to, const pev::WordInfo& from) {
  if (from.syllables.empty()) return;
  const Phones& src = from.syllables[0].phones;
  Phones& dst = phones_of(to);
  dst.insert(dst.end(), src.begin(), src.end());
}

// The merged word stands for the written token: its text and its place in
// the reference text, not those of the group's first spoken word.
void take_token(pev::WordInfo& m, const pev::WordInfo& first) {
  m.group_first = first.group_first;
  m.group_last = first.group_last;
  m.group_text = first.group_text;
  m.ref_text = first.group_text.empty() ? first.ref_text : first.group_text;
  m.ref_label = first.ref_label;
  m.start_index = first.start_index;
  m.end_index = first.end_index;
}

// A compound read part by part becomes one word again.
pev::WordInfo merge_group(const Words& words, size_t c, size_t count) {
  const pev::WordInfo& w = words[c];
  pev::WordInfo m;
  take_token(m, w);
  m.span_size = w.span_size;
  m.span_start = true;
  m.label = w.group_text;
  bool any_normal = false;
  for (size_t k = c; k < c + count && k < words.size(); ++k) {
    append_phones(m, words[k]);
    any_normal = any_normal || words[k].err_type == pev::kErrNormal;
    m.repeated = m.repeated || words[k].repeated;  // said again
  }
  if (any_normal) {
    m.err_type = pev::kErrNormal;
  } else {
    m.err_type = pev::kErrDelete;
    m.raw_label = m.label;
    m.label = "***";
  }
  return m;
}

// A token read aloud as several words (a number, an abbreviation) becomes
// one word again, labelled with the token.
pev::WordInfo merge_reading(const Words& words, size_t c, size_t count) {
  const pev::WordInfo& w = words[c];
  pev::WordInfo m;
  take_token(m, w);
  m.from_reading = w.from_reading;
  m.hyp_label = w.hyp_label;
  // The token's own text when no best label was set on the word.
  m.label = w.hyp_label.empty() ? w.group_text : w.hyp_label;
  m.err_type = w.err_type;
  m.start_time = w.start_time;
  m.end_time = 0;
  for (size_t k = c; k < c + count && k < words.size(); ++k) {
    if (words[k].err_type == pev::kErrNormal) m.err_type = pev::kErrNormal;
    m.end_time = std::max(m.end_time, words[k].end_time);
    m.repeated = m.repeated || words[k].repeated;  // said again
    append_phones(m, words[k]);
  }
  return m;
}

}  // namespace

void regroup_expanded_words(Words& words) {
  Words out;
  out.reserve(words.size());
  size_t c = 0;
  while (c < words.size()) {
    const pev::WordInfo& w = words[c];
    if (w.span_start && w.span_size >= 1) {
      const size_t g = static_cast<size_t>(w.span_size);
      out.push_back(merge_group(words, c, g));
      c += g;
    } else if (w.from_reading && !w.span_start && !w.candidates.empty()) {
      const size_t n = w.candidates.front().size();
      if (n == 0) {
        out.emplace_back();  // an empty first reading leaves an empty word
        c += 1;
      } else {
        out.push_back(merge_reading(words, c, n));
        c += n;
      }
    } else {
      // Ordinary words, and group marks that name no words (a group of size
      // below 1, an expanded word without any reading), move on by one word.
      out.push_back(w);
      c += 1;
    }
  }
  words.swap(out);
}

}  // namespace mapping
}  // namespace d2azer
