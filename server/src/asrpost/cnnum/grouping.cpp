// Grouping of recognised Chinese words into terms, names, numeral runs,
// percentages, fraction words and plain words.
#include "asrpost/cnnum/cn_num.h"
#include "tools/common/status.h"

namespace asr {

namespace {

// Longest term window: the word before the current one and five more.
constexpr size_t kLongestTermExtra = 5;

struct Groups {
  std::vector<std::string>& text;
  std::vector<uint64_t>& counts;
  std::vector<uint64_t>& types;

  void open(const std::string& word, uint64_t type) {
    text.push_back(word);
    counts.push_back(1);
    types.push_back(type);
  }
  void append(const std::string& word) {
    text.back() += word;
    counts.back() += 1;
  }
};

}  // namespace

int CnNum::concat_num(std::vector<std::string>& words, std::vector<uint64_t>& counts, std::vector<uint64_t>& types,
                      const std::vector<int>& chinese) const {
  if (words.empty()) return pev::kOk;
  std::vector<std::string> groups;
  const std::string& w0 = words[0];
  uint64_t type = (!chinese.empty() && chinese[0]) ? kCnPlain : kCnNonChinese;
  if (is_name(w0)) type = kCnName;
  if (is_numeral(w0)) type = kCnNumeral;
  groups.push_back(w0);
  counts.push_back(1);
  types.push_back(type);
  for (size_t i = 1; i < words.size();) i += 1 + group_word(words, i, groups, counts, types, chinese);
  words.swap(groups);
  return pev::kOk;
}

// Files word i (and maybe the words after it); returns how many words after
// i it took as well.
size_t CnNum::group_word(const std::vector<std::string>& w, size_t i, std::vector<std::string>& groups,
                         std::vector<uint64_t>& counts, std::vector<uint64_t>& types,
                         const std::vector<int>& chinese) const {
  Groups g{groups, counts, types};
  const size_t n = w.size();
  // Terms, longest window first; the window starts at the word before i.
  for (size_t k = kLongestTermExtra + 1; k-- > 0;) {
    if (k > 0 && i + k >= n) continue;
    std::string window = w[i - 1];
    for (size_t j = i; j <= i + k; ++j) window += w[j];
    if (!is_term(window)) continue;
    for (size_t j = i; j <= i + k; ++j) g.append(w[j]);
    types.back() = kCnTerm;
    return k;
  }
  if (is_name(w[i - 1] + w[i])) {
    g.append(w[i]);
    types.back() = kCnName;
    return 0;
  }
  if (i + 2 < n && is(w[i - 1], "hundred") && is(w[i], "minute") && is(w[i + 1], "of") && is_numeral(w[i + 2])) {
    size_t j = i;
    for (; j < i + 3; ++j) g.append(w[j]);
    for (; j < n && is_numeral(w[j]); ++j) g.append(w[j]);
    types.back() = kCnPercent;
    return j - i - 1;
  }
  if (is(w[i - 1], "minute") && is(w[i], "of")) {
    g.append(w[i]);
    types.back() = kCnFraction;
    return 0;
  }
  if (i >= chinese.size() || !chinese[i]) {
    g.open(w[i], kCnNonChinese);
    return 0;
  }
  const bool measure_next = i + 1 < n && (is(w[i + 1], "rice") || is(w[i + 1], "gram") || is(w[i + 1], "volt") ||
                                          is(w[i + 1], "watt") || is(w[i + 1], "weight_jin"));
  if (is(w[i], "thousand") && measure_next) {
    g.open(w[i], kCnMetric);
  } else if (is_numeral(w[i - 1]) && is_numeral(w[i])) {
    g.append(w[i]);
    types.back() = kCnNumeral;
  } else if (is_name(w[i])) {
    g.open(w[i], kCnName);
  } else {
    g.open(w[i], is_numeral(w[i]) ? kCnNumeral : kCnPlain);
  }
  return 0;
}

}  // namespace asr
