// The Chinese number normalisation driver: which word groups are numbers,
// their conversion, and putting the digits back after punctuation.
#include <algorithm>
#include <cctype>

#include "asrpost/cnnum/cn_num.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace asr {

// Working state of one process call.
struct CnNum::Walk {
  std::vector<std::string> g;    // groups, edited in place
  std::vector<std::string> src;  // the groups as first formed
  std::vector<uint64_t> counts;
  std::vector<uint64_t> types;
  std::vector<bool> flag;  // group carries a placeholder
  std::vector<std::string>* sources;
  size_t k = 0;     // group being examined
  size_t next = 0;  // where the walk resumes

  size_t n() const { return g.size(); }
  void record(size_t j) { sources->push_back(src[j]); }
  void place(size_t j, const std::string& r) {
    g[j] = r;
    flag[j] = true;
  }
  void set(size_t j, const std::string& s) {
    g[j] = s;
    flag[j] = false;
  }
  void clear(size_t j) { set(j, std::string()); }
  // Places a non-empty conversion at j (recording it); keeps j otherwise.
  void place_if(size_t j, const std::string& r) {
    if (r.empty()) return;
    record(j);
    place(j, r);
  }
};

namespace {

// A decimal number of at most two digits not above `limit`.
bool small_number(const std::string& text, int limit) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return std::stoi(text) <= limit;
}

}  // namespace

int CnNum::process(const std::string& text, std::string& out, std::vector<std::string>& sources,
                   std::vector<std::string>& conversions) const {
  Walk s;
  vorozeruduv::common::split(text, s.g, " ", false);
  std::vector<int> chinese;
  for (const std::string& w : s.g) chinese.push_back(is_chinese_word(w) ? 1 : 0);
  concat_num(s.g, s.counts, s.types, chinese);
  s.src = s.g;
  s.flag.assign(s.n(), false);
  s.sources = &sources;
  for (s.k = 0; s.k < s.n(); s.k = s.next) {
    s.next = s.k + 1;
    walk_group(s);
  }
  out.clear();
  for (size_t j = 0; j < s.n(); ++j) {
    if (s.flag[j]) {
      out += "<num> ";
      conversions.push_back(s.g[j]);
    } else {
      out += s.g[j];
      out += ' ';
    }
  }
  return pev::kOk;
}

void CnNum::walk_group(Walk& s) const {
  const size_t k = s.k, n = s.n();
  const std::string g = s.g[k];
  const uint64_t type = s.types[k];
  if (type == kCnTerm || type == kCnName) return;
  const std::string& percent = zh("percent");
  if (!percent.empty() && g.find(percent) != std::string::npos) return percentage_rule(s);
  if (type == kCnNumeral && s.counts[k] > 1) return numeral_run_rule(s);
  if (s.counts[k] > 1 && k + 1 < n && is_sep(s.g[k + 1])) {
    if (k > 0 && (is(s.g[k - 1], "man") || is(s.g[k - 1], "woman")) && is(s.g[k + 1], "number")) return;
    const std::vector<std::string> units = units_of(g);
    if (std::all_of(units.begin(), units.end(), [this](const std::string& u) { return is_digit(u); })) {
      s.place_if(k, conv(g));
    }
    return;
  }
  auto number_group = [&](size_t j) { return s.types[j] == kCnNumeral || is_digit(s.g[j]); };
  const bool fraction_next = k + 2 < n && s.types[k + 1] == kCnFraction && number_group(k + 2);
  const bool link_next = k + 2 < n && link_words.count(s.g[k + 1]) != 0 && number_group(k + 2);
  if (is_digit(g)) {
    // A single digit converts only as part of a fraction or a link.
    if (fraction_next) return fraction_rule(s);
    if (link_next) return link_rule(s, conv(g));
    return;
  }
  if (is(g, "ten")) {
    if (fraction_next) {
      s.place(k, conv(s.g[k + 2]));
      s.set(k + 1, "/");
      s.place(k + 2, "10");
      s.record(k + 2);
      s.record(k);
      s.next = k + 3;
    } else if (link_next) {
      s.record(k);
      s.place(k, "10");
      link_right(s, "10", true);
    } else {
      s.record(k);
      s.place(k, "10");
    }
    return;
  }
  if (k > 0 && s.types[k - 1] == kCnNumeral && is(g, "spot") && k + 1 < n && s.types[k + 1] == kCnNumeral) {
    s.record(k);
    s.place(k, ".");
  }
}

void CnNum::percentage_rule(Walk& s) const {
  const size_t k = s.k, n = s.n();
  const std::string g = s.g[k];
  if (k + 2 < n && is(s.g[k + 1], "spot") && s.types[k + 2] == kCnNumeral) {
    // A decimal percentage: the percent prefix, then the integer part.
    const size_t prefix = std::min(g.size(), zh("percent").size());
    s.place(k, conv(g.substr(prefix)) + "." + conv(s.g[k + 2]) + "%");
    s.clear(k + 1);
    s.clear(k + 2);
    s.sources->push_back(s.src[k] + s.src[k + 1] + s.src[k + 2]);
    s.next = k + 3;
    return;
  }
  // An approximate percentage ("twenty three or four percent") stays.
  const std::vector<std::string> units = units_of(g);
  for (size_t i = 0; i + 2 < units.size(); ++i) {
    if (is(units[i], "ten")) return;
  }
  s.place_if(k, percentage2arb(g));
}

void CnNum::numeral_run_rule(Walk& s) const {
  const size_t k = s.k, n = s.n();
  const std::string g = s.g[k];
  const std::vector<std::string> units = units_of(g);
  for (size_t i = 0; i + 2 < units.size(); ++i) {
    // Approximate: a ten followed by two digits ("twenty three four").
    if (is(units[i], "ten") && is_digit(units[i + 1]) && is_digit(units[i + 2])) return;
  }
  auto number_group = [&](size_t j) { return s.types[j] == kCnNumeral || is_digit(s.g[j]); };
  if (k + 2 < n && s.types[k + 1] == kCnFraction && number_group(k + 2)) return fraction_rule(s);
  if (k + 1 < n && is_sep(s.g[k + 1])) {
    s.place_if(k, conv(g));
    s.next = k + 2;
    return;
  }
  const bool link = k + 1 < n && link_words.count(s.g[k + 1]) != 0;
  if (link && k + 2 < n && number_group(k + 2)) return link_rule(s, conv(g));
  if (link) return s.place_if(k, conv(g));
  // A short run after a name stays a word (a nickname or a rank).
  if (k > 0 && s.types[k - 1] == kCnName && s.counts[k] <= 2) return;
  s.place_if(k, conv(g));
}

void CnNum::fraction_rule(Walk& s) const {
  // The denominator comes first: group k, the fraction word, the numerator.
  const size_t k = s.k, n = s.n();
  const std::string denominator = s.g[k];
  if (k + 4 < n && is(s.g[k + 3], "spot") && s.types[k + 4] == kCnNumeral) {
    s.place(k, conv(s.g[k + 2]) + "." + conv(s.g[k + 4]));
    s.set(k + 1, "/");
    s.place(k + 2, conv(denominator));
    s.clear(k + 3);
    s.clear(k + 4);
    s.sources->push_back(s.src[k + 2] + s.src[k + 3] + s.src[k + 4]);
    s.record(k);
    s.next = k + 5;
    return;
  }
  s.place(k, conv(s.g[k + 2]));
  s.record(k + 2);
  s.set(k + 1, "/");
  s.place(k + 2, conv(denominator));
  s.record(k);
  s.next = k + 3;
}

void CnNum::link_rule(Walk& s, const std::string& left) const {
  s.place_if(s.k, left);
  link_right(s, left, false);
}

void CnNum::link_right(Walk& s, const std::string& left, bool left_is_ten) const {
  const size_t k = s.k;
  const std::string right = conv(s.g[k + 2]);
  const std::vector<std::string> right_units = units_of(s.g[k + 2]);
  const bool has_ten =
      std::any_of(right_units.begin(), right_units.end(), [this](const std::string& u) { return is(u, "ten"); });
  // One unit, or a run with a ten, may be minutes; two plain digits or more
  // read as decimals.
  const bool few = !(right_units.size() >= 2 && !has_ten);
  if (is(s.g[k + 1], "spot")) {
    const bool clock = (left_is_ten || small_number(left, 24)) && small_number(right, 60) && few;
    if (!clock) {
      s.record(k + 1);
      s.place(k + 1, ".");
    }
  }
  if (right.empty()) {
    s.flag[k] = false;  // the left side keeps its digits without a placeholder
  } else {
    s.record(k + 2);
    s.place(k + 2, right);
  }
  s.next = k + 3;
}

std::string CnNum::post_process(const std::string& text, const std::vector<std::string>& list,
                                const std::string& placeholder) const {
  return recover(text, list, placeholder);
}

std::string CnNum::recover(const std::string& text, const std::vector<std::string>& list,
                           const std::string& placeholder) const {
  std::string result = text;
  if (placeholder.empty()) return result;
  size_t pos = 0;
  for (const std::string& item : list) {
    const size_t p = result.find(placeholder, pos);
    if (p == std::string::npos) break;
    result.replace(p, placeholder.size(), item);
    pos = p + item.size();
  }
  return result;
}

bool CnNum::comp(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
  return b.first < a.first;
}

std::string CnNum::Special_symbol(const std::string& input) const {
  std::vector<std::pair<std::string, std::string>> entries(special_characters.begin(), special_characters.end());
  std::sort(entries.begin(), entries.end(), comp);
  std::string text = input;
  for (const auto& entry : entries) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    if (key.empty()) continue;
    for (size_t p = text.find(key); p != std::string::npos;) {
      size_t resume = p + 1;
      if (p > 0 && std::isdigit(static_cast<unsigned char>(text[p - 1]))) {
        if (value.empty() || operator_chars.find(value) != std::string::npos) {
          // An operator applies only before a numeral, which becomes a digit.
          auto digit = digit_strings.find(text.substr(p + key.size(), char_length));
          if (char_length > 0 && digit != digit_strings.end()) {
            const std::string replacement = value + digit->second;
            text.replace(p, key.size() + char_length, replacement);
            resume = p + replacement.size();
          }
        } else {
          text.replace(p, key.size(), value);
          resume = p + value.size();
        }
      }
      p = text.find(key, resume);
    }
  }
  return text;
}

}  // namespace asr
