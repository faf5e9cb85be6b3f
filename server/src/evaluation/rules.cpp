/*
 * Edits word and phone records in place, with small helpers that choose dictionary variants and
 * average scores. The group merges collapse a run of words into its last one: they reduce the
 * opening word to one phone, build a second phone for the middle, close the labels and times, and
 * only then erase the earlier words. The repetition code first finds a block of normal phones,
 * then looks for a second copy of it in the same word or, when marking repeats, in the previous
 * one.
 */
#include "evaluation/rules.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tools/common/common.h"

namespace pev {
namespace eval {

namespace {

// May change the word: a missing first syllable is added so that the returned reference can be
// written through.
std::vector<PhoneInfo>& phones_of(WordInfo& w) {
  if (w.syllables.empty()) w.syllables.emplace_back();
  return w.syllables.front().phones;
}

// Leaves the word untouched. The shared empty list is allocated once and never destroyed, so
// references to it stay valid even during program exit.
const std::vector<PhoneInfo>& phones_of(const WordInfo& w) {
  static const std::vector<PhoneInfo>& kNone = *new std::vector<PhoneInfo>();
  return w.syllables.empty() ? kNone : w.syllables.front().phones;
}

bool scored(const PhoneInfo& p) { return p.err_type == kErrNormal || p.err_type == kErrReplace; }

// The label fields of a reference phone, copied onto a placeholder phone.
void copy_labels(PhoneInfo& to, const PhoneInfo& from) {
  to.label = from.label;
  to.raw_label = from.raw_label;
  to.ref_label = from.ref_label;
  to.hyp_label = from.hyp_label;
}

// The merged word: toneless pinyin said twice, reference pinyin with its
// syllable spelled toneless before it, the group closed.
void close_group(WordInfo& last) {
  // Label "ma" becomes "ma ma" and reference "ma1" becomes "ma ma1", the last character being
  // dropped as the tone. The empty check keeps size() - 1 from wrapping round.
  const std::string c = last.chn_label;
  last.chn_label = c + " " + c;
  const std::string r = last.chn_ref_label;
  last.chn_ref_label = r.substr(0, r.empty() ? 0 : r.size() - 1) + " " + r;
  last.merge_status = 0;
  // Reads the phones as they are now, so callers must install the merged phones first or the word
  // keeps its old time range.
  const std::vector<PhoneInfo>& p = phones_of(last);
  if (!p.empty()) {
    last.start_time = p.front().start_time;
    last.end_time = p.back().end_time;
  }
}

// Times of a placeholder phone: from the first phone of `from` to the last
// phone of `to` (each kept when the word has no phone).
void span(PhoneInfo& x, const WordInfo& from, const WordInfo& to) {
  if (!phones_of(from).empty()) x.start_time = phones_of(from).front().start_time;
  if (!phones_of(to).empty()) x.end_time = phones_of(to).back().end_time;
}

// Removes the g - 1 words before the group's last one, which then sits at index k. References to
// words from k on become invalid, so both merges do this last.
void erase_group_head(std::vector<WordInfo>& words, size_t k, size_t g) {
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(k), words.begin() + static_cast<std::ptrdiff_t>(k + g - 1));
}

// The block of normal phones between the first and the last phone that is
// not inserted; false when there is none or another phone lies inside.
bool read_aloud_block(const std::vector<PhoneInfo>& p, Block& b) {
  // A first equal to p.size() means nothing found yet. Types insert, normal, normal, insert give
  // {1, 2}; an insert between the two normals makes the second loop fail.
  size_t first = p.size(), last = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].err_type == kErrInsert) continue;
    if (first == p.size()) first = i;
    last = i;
  }
  if (first == p.size()) return false;
  for (size_t i = first; i <= last; ++i) {
    if (p[i].err_type != kErrNormal) return false;
  }
  b = {first, last};
  return true;
}

// The last run of consecutive normal phones.
bool last_normal_run(const std::vector<PhoneInfo>& p, Block& b) {
  // Walks back over trailing phones that are not normal, then over the run itself: normal, normal,
  // insert, normal, insert gives {3, 3}.
  size_t i = p.size();
  while (i > 0 && p[i - 1].err_type != kErrNormal) --i;
  if (i == 0) return false;
  const size_t e = i - 1;
  while (i > 0 && p[i - 1].err_type == kErrNormal) --i;
  b = {i, e};
  return true;
}

bool same_label_other_ref(const PhoneInfo& a, const PhoneInfo& b) {
  return a.label == b.label && a.ref_label != b.ref_label;
}

}  // namespace

std::vector<syllable> accent_variants(const std::vector<syllable>& all, const std::string& mode, int accent) {
  auto keep = [&all](auto pred) {
    std::vector<syllable> out;
    for (const syllable& s : all) {
      if (pred(s.accent)) out.push_back(s);
    }
    return out;
  };
  const bool tagged = accent == 1 || accent == 2;
  const bool read_aloud = mode == "word" || mode == "sentence" || mode == "wordcheck" || mode == "chapter" ||
                          mode == "recite" || mode == "sentencecheck";
  if (tagged && read_aloud) {
    // Accent 1 with tags 0, 1, 2 and 3 keeps 1 and 3; with tags 0 and 2 alone it keeps nothing and
    // falls through to the untagged search.
    std::vector<syllable> kept = keep([accent](int tag) { return tag == 3 || tag == accent; });
    if (!kept.empty()) return kept;
  }
  if (tagged) {
    std::vector<syllable> kept = keep([](int tag) { return tag == 0; });
    if (!kept.empty()) return kept;
  }
  return all;
}

float mean_gwpp(const std::vector<float>& scores) {
  if (scores.empty()) return kNoGwpp;
  float sum = 0.0f;
  for (float s : scores) sum += s;
  return sum / static_cast<float>(scores.size());
}

void only_consonant(WordInfo& word) {
  if (word.syllables.empty()) return;
  std::vector<PhoneInfo>& phones = word.syllables.front().phones;
  if (phones.size() < 2) return;
  for (size_t i = 0; i < phones.size(); ++i) {
    const int e = phones[i].err_type;
    if (e == kErrNormal || e == kErrDelete || e == kErrReplace) {
      // The erase shifts the indexes, so the loop must end here. Insert, normal, insert leaves the
      // normal phone in front, and resize(1) drops the rest.
      phones.erase(phones.begin(), phones.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  phones.resize(1);
  word.err_type = phones.front().err_type;
}

size_t zh_group_size(const std::vector<WordInfo>& words, size_t k) {
  // Word k's own merge_status is not checked, so the caller must know that it opens a group.
  // Statuses 1, 2, 3, 1 give 3.
  size_t g = 1;
  while (k + g < words.size() && words[k + g].merge_status > 1) ++g;
  return g;
}

size_t merge_recognised_group(std::vector<WordInfo>& words, size_t k) {
  const size_t g = zh_group_size(words, k);
  if (g < 3) return g;
  // Must run before the first word's front phone is taken below; otherwise a leading insert could
  // be taken instead.
  only_consonant(words[k]);
  const WordInfo& last = words[k + g - 1];
  const WordInfo& mid = words[k + g - 2];
  PhoneInfo x;
  const std::vector<PhoneInfo>& lp = phones_of(last);
  // Starts at 1 because the last word's first phone is no candidate for the labels of the middle
  // phone.
  for (size_t j = 1; j < lp.size(); ++j) {
    const int e = lp[j].err_type;
    if (e == kErrNormal || e == kErrDelete || e == kErrReplace) {
      copy_labels(x, lp[j]);
      break;
    }
  }
  std::vector<float> scores;
  bool heard = false;
  bool normal = true;  // every word of the middle has a normal phone
  if (g == 3) {
    span(x, mid, mid);
    for (const PhoneInfo& p : phones_of(mid)) {
      if (scored(p)) scores.push_back(p.gwpp_);
    }
    heard = mid.err_type != kErrDelete && !scores.empty();
    normal = std::any_of(phones_of(mid).begin(), phones_of(mid).end(),
                         [](const PhoneInfo& p) { return p.err_type == kErrNormal; });
  } else {
    // For g = 4 these are words k + 1 and k + 2. The middle counts as heard only with a score from
    // the earlier one, and x is normal only when both have a normal phone.
    const WordInfo& third = words[k + g - 3];
    span(x, third, mid);
    bool third_scored = false;
    for (const WordInfo* w : {&third, &mid}) {
      bool any_normal = false;
      for (const PhoneInfo& p : phones_of(*w)) {
        if (!scored(p)) continue;
        scores.push_back(p.gwpp_);
        third_scored = third_scored || w == &third;
        any_normal = any_normal || p.err_type == kErrNormal;
      }
      normal = normal && any_normal;
    }
    heard = third_scored && mid.err_type != kErrDelete;
  }
  if (heard) {
    x.gwpp_ = mean_gwpp(scores);
    x.err_type = normal ? kErrNormal : kErrReplace;
  } else {
    x.label = "***";
    x.err_type = kErrDelete;
  }
  std::vector<PhoneInfo> front;
  if (!phones_of(words[k]).empty()) front.push_back(phones_of(words[k]).front());
  front.push_back(x);
  WordInfo& merged = words[k + g - 1];
  // The last word keeps its own phones behind the new ones, and close_group then takes the start
  // time from the new front.
  std::vector<PhoneInfo>& mp = phones_of(merged);
  mp.insert(mp.begin(), front.begin(), front.end());
  close_group(merged);
  erase_group_head(words, k, g);
  return g;
}

size_t merge_forced_group(std::vector<WordInfo>& words, size_t k) {
  const size_t g = zh_group_size(words, k);
  if (g < 3) return g;
  only_consonant(words[k]);
  // Built apart from the merged word because lp refers to that word's current phones, which the
  // move below replaces.
  std::vector<PhoneInfo> v;
  if (!phones_of(words[k]).empty()) v.push_back(phones_of(words[k]).front());
  PhoneInfo f;
  const std::vector<PhoneInfo>& lp = phones_of(words[k + g - 1]);
  if (lp.size() >= 2) copy_labels(f, lp[1]);
  if (g == 3) {
    span(f, words[k + 1], words[k + 1]);
  } else {
    span(f, words[k + g - 3], words[k + g - 2]);
  }
  // Set after copy_labels, which would overwrite it; the other labels copied from lp[1] stay.
  f.label = "***";
  f.err_type = kErrDelete;
  v.push_back(f);
  WordInfo& merged = words[k + g - 1];
  phones_of(merged) = std::move(v);
  close_group(merged);
  erase_group_head(words, k, g);
  return g;
}

bool copy_before(const std::vector<PhoneInfo>& p, const Block& b) {
  const size_t l = b.length();
  // Keeps b.s - l from wrapping below zero. For block {2, 3} the loop compares phone 0 with 2 and
  // 1 with 3.
  if (b.s < l) return false;
  for (size_t k = b.s - l; k < b.s; ++k) {
    if (!same_label_other_ref(p[k], p[k + l]) || p[k].err_type != kErrInsert) return false;
  }
  return true;
}

bool copy_after(const std::vector<PhoneInfo>& p, const Block& b) {
  const size_t l = b.length();
  if (b.e + l >= p.size()) return false;
  for (size_t k = b.s; k <= b.e; ++k) {
    if (!same_label_other_ref(p[k], p[k + l]) || p[k + l].err_type != kErrInsert) return false;
  }
  return true;
}

bool inserted_reference(const std::vector<PhoneInfo>& p, const Block& b) {
  if (b.length() > b.s) return false;
  std::string x, y;
  for (size_t k = b.s; k <= b.e; ++k) x += p[k].ref_label + " ";
  // A phone that is not inserted becomes "***", which holds its place so that a match cannot run
  // across it.
  for (size_t k = 0; k < b.s; ++k) y += (p[k].err_type == kErrInsert ? p[k].label : std::string("***")) + " ";
  vorozeruduv::common::trim(x);
  vorozeruduv::common::trim(y);
  // An empty x would be found in any text, so it is ruled out first.
  return !x.empty() && y.find(x) != std::string::npos;
}

bool previous_word_copy(const std::vector<PhoneInfo>& q, const std::vector<PhoneInfo>& p, const Block& b) {
  const size_t l = b.length();
  const size_t m = q.size();
  // The previous word must have more phones than the block. With m = 3 and l = 2, its phones 1 and
  // 2 are compared.
  if (l >= m) return false;
  for (size_t k = 0; k < l; ++k) {
    if (!same_label_other_ref(q[m - l + k], p[b.s + k])) return false;
  }
  return true;
}

void mark_zh_repeats(SentInfo& sentence, RepeatTests tests) {
  std::vector<WordInfo>& words = sentence.words;
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& w = words[i];
    // The cast picks the const overload, so a word without syllables is not given an empty one
    // here.
    const std::vector<PhoneInfo>& p = phones_of(static_cast<const WordInfo&>(w));
    if (w.err_type != kErrNormal || p.empty()) continue;
    Block b;
    const bool found = tests == RepeatTests::kReadAloud ? read_aloud_block(p, b) : last_normal_run(p, b);
    if (!found) continue;
    bool repeated = copy_before(p, b) || copy_after(p, b);
    if (!repeated && tests == RepeatTests::kReadAloud) repeated = inserted_reference(p, b);
    if (!repeated && i > 0) repeated = previous_word_copy(phones_of(static_cast<const WordInfo&>(words[i - 1])), p, b);
    if (repeated) w.err_type = kErrRepeat;
  }
}

void change_wordcheck_zh_gwpp(SentInfo& sentence) {
  for (WordInfo& w : sentence.words) {
    if (w.err_type != kErrNormal || w.syllables.empty()) continue;
    std::vector<PhoneInfo>& p = w.syllables.front().phones;
    Block b;
    if (!last_normal_run(p, b)) continue;
    // The block only decides whether the character qualifies; the loops below run over all its
    // phones.
    if (!copy_before(p, b) && !copy_after(p, b) && !inserted_reference(p, b)) continue;
    for (size_t j = 0; j < p.size(); ++j) {
      if (p[j].err_type != kErrNormal) continue;
      for (size_t k = j + 1; k < p.size(); ++k) {
        // Swapping at each larger value leaves the largest on the earlier phone: 0.2 followed by
        // matching 0.5 and 0.9 ends as 0.9, 0.2, 0.5.
        if (p[k].err_type != kErrInsert && p[j].ref_label == p[k].label && p[k].gwpp_ > p[j].gwpp_) {
          std::swap(p[j].gwpp_, p[k].gwpp_);
        }
      }
    }
  }
}

}  // namespace eval
}  // namespace pev
