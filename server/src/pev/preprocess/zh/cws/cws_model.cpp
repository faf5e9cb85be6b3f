// Sentence split, unit building, scoring, tag decoding and word assembly of
// the segmenter.
#include "pev/preprocess/zh/cws/cws_model.h"

#include <algorithm>

namespace tiny_utf8 {

int tiny_utf8_char_len(unsigned char lead) {
  if ((lead & 0xF8) == 0xF0) return 4;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xE0) == 0xC0) return 2;
  return 1;
}

int tiny_utf8_len(const char* s) {
  int count = 0;
  while (*s != '\0') {
    const int n = tiny_utf8_char_len(static_cast<unsigned char>(*s));
    ++count;
    for (int i = 0; i < n && *s != '\0'; ++i) ++s;
  }
  return count;
}

}  // namespace tiny_utf8

namespace rnn_cws {

using core_rnn_cell::Matrix;

const std::vector<std::string>& separators() {
  static const std::vector<std::string>& kSeparators =
      *new std::vector<std::string>{"。", ",", "，", " ", "\t", "?", "？", "!", "！", ";", "；"};
  return kSeparators;
}

const std::vector<std::string>& pos_names() {
  static const std::vector<std::string>& kNames = *new std::vector<std::string>{
      "a",  "ad", "ag", "al", "an", "b",  "bl", "c",  "cc", "d",  "dg", "dl", "e",  "f",  "gb", "gc",
      "gg", "gi", "gm", "gp", "i",  "j",  "k",  "l",  "m",  "mq", "n",  "nb", "nf", "ng", "nh", "ni",
      "nm", "nn", "nr", "ns", "nt", "nz", "o",  "p",  "q",  "qt", "qv", "r",  "rg", "rr", "ry", "rz",
      "s",  "t",  "tg", "u",  "v",  "vd", "vf", "vg", "vi", "vl", "vn", "vx", "w",  "x",  "y",  "z"};
  return kNames;
}

namespace {

bool is_separator(const std::string& ch) {
  const auto& seps = separators();
  return std::find(seps.begin(), seps.end(), ch) != seps.end();
}

// Part-of-speech id of a word-table entry: ids past the table take the last.
size_t pos_index(uint8_t id) { return std::min<size_t>(id, pos_names().size() - 1); }

}  // namespace

// Units of one sentence: characters, and placeholders standing for whole
// dictionary words.
struct cws_model::Units {
  std::vector<std::string> text;     // unit strings
  std::vector<int> placeholder_pos;  // per unit: part-of-speech index of a placeholder, else -1
  std::vector<std::string> words;    // per unit: the dictionary word of a placeholder
};

int cws_model::split_sentence(const std::string& text, std::vector<std::vector<std::string>>& sentences) const {
  sentences.clear();
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size();) {
    const size_t n =
        std::min<size_t>(tiny_utf8::tiny_utf8_char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    chars.emplace_back(text, i, n);
    i += n;
  }
  std::vector<std::string> current;
  for (size_t i = 0; i < chars.size(); ++i) {
    current.push_back(chars[i]);
    if (!is_separator(chars[i])) continue;
    // A run of separators stays with the sentence it ends.
    while (i + 1 < chars.size() && is_separator(chars[i + 1])) current.push_back(chars[++i]);
    sentences.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) sentences.push_back(std::move(current));
  return 1;
}

cws_model::Units cws_model::build_units(const std::vector<std::string>& chars) const {
  std::string data;
  for (const auto& ch : chars) data += ch;
  Units units;
  DoubleArray::Match matches[kMaxPrefixMatches];
  size_t u = 0, v = 0;
  while (v < data.size() && u < chars.size()) {
    const size_t found = word_trie_.common_prefix(data.data() + v, data.size() - v, matches, kMaxPrefixMatches);
    if (found > 0) {
      const size_t value = static_cast<size_t>(matches[std::min(found, kMaxPrefixMatches) - 1].value);
      const size_t count = word_info_[2 * value];
      // A dictionary word must lie inside the sentence; an entry that claims
      // more characters than are left is not used.
      if (count >= 1 && u + count <= chars.size()) {
        std::string word;
        for (size_t k = 0; k < count; ++k) word += chars[u + k];
        const size_t pos = pos_index(word_info_[2 * value + 1]);
        units.text.push_back("_" + pos_names()[pos]);
        units.placeholder_pos.push_back(static_cast<int>(pos));
        units.words.push_back(std::move(word));
        v += units.words.back().size();
        u += count;
        continue;
      }
    }
    units.text.push_back(chars[u]);
    units.placeholder_pos.push_back(-1);
    units.words.emplace_back();
    v += chars[u].size();
    ++u;
  }
  return units;
}

Matrix cws_model::score(const std::vector<std::string>& units) const {
  const Eigen::Index n = static_cast<Eigen::Index>(units.size());
  const Eigen::Index d = embedding_size_;
  Matrix x(n, d);
  for (Eigen::Index i = 0; i < n; ++i) {
    const std::string& unit = units[static_cast<size_t>(i)];
    int id = unit_trie_.exact_match(unit.data(), unit.size());
    if (id < 0) id = 1;  // unknown unit
    const uint8_t* q = embedding_.data() + static_cast<size_t>(id) * static_cast<size_t>(d);
    for (Eigen::Index c = 0; c < d; ++c) {
      x(i, c) = (static_cast<float>(q[c]) + 0.5f) * embedding_scale_[static_cast<size_t>(c)] +
                embedding_base_[static_cast<size_t>(c)];
    }
  }
  const Matrix forward = forward_cell_.call(x);
  const Matrix backward_reversed = backward_cell_.call(x.colwise().reverse());
  Matrix joined(n, 2 * hidden_size_);
  joined.leftCols(hidden_size_) = forward;
  joined.rightCols(hidden_size_) = backward_reversed.colwise().reverse();
  Matrix scores = joined * output_weight_;
  scores.rowwise() += output_bias_;
  return scores;
}

// Best tag of every unit. A unit before a dictionary word, and the last
// unit, always end a word (tag 0 is not considered for them); among equal
// scores the lowest tag wins.
std::vector<uint8_t> cws_model::decode(const Matrix& scores, const Units& units) const {
  const size_t n = units.text.size();
  std::vector<uint8_t> tags(n, 0);
  for (size_t j = 0; j < n; ++j) {
    if (units.placeholder_pos[j] >= 0) {
      tags[j] = static_cast<uint8_t>(1 + units.placeholder_pos[j]);
      continue;
    }
    const bool must_end = j + 1 == n || units.placeholder_pos[j + 1] >= 0;
    const int first = must_end ? 1 : 0;
    // The first candidate seeds the best score, so a row of scores that are
    // all tiny or not numbers still gives a tag the unit may have.
    int best_tag = first;
    float best = scores(static_cast<Eigen::Index>(j), first);
    for (int k = first + 1; k < tag_count_; ++k) {
      const float s = scores(static_cast<Eigen::Index>(j), k);
      if (s > best || (best != best && s == s)) {
        best = s;
        best_tag = k;
      }
    }
    tags[j] = static_cast<uint8_t>(best_tag);
  }
  return tags;
}

int cws_model::segment(const std::string& text, std::vector<std::vector<core_type::word>>& result) const {
  result.clear();
  std::vector<std::vector<std::string>> sentences;
  split_sentence(text, sentences);
  for (const auto& sentence : sentences) {
    Units units = build_units(sentence);
    if (units.text.empty()) continue;
    const std::vector<uint8_t> tags = decode(score(units.text), units);
    std::vector<core_type::word> words;
    std::string pending;
    uint8_t pending_chars = 0;
    for (size_t j = 0; j < units.text.size(); ++j) {
      const std::string& unit = units.placeholder_pos[j] >= 0 ? units.words[j] : units.text[j];
      const uint8_t chars = static_cast<uint8_t>(tiny_utf8::tiny_utf8_len(unit.c_str()));
      if (tags[j] == 0) {
        pending += unit;
        pending_chars = static_cast<uint8_t>(pending_chars + chars);
        continue;
      }
      core_type::word w;
      w.text = pending + unit;
      w.char_count = static_cast<uint8_t>(pending_chars + chars);
      w.pos = pos_names()[static_cast<size_t>(tags[j] - 1)];
      words.push_back(std::move(w));
      pending.clear();
      pending_chars = 0;
    }
    result.push_back(std::move(words));
  }
  return 1;
}

}  // namespace rnn_cws

namespace tts {

int Segment::process(const std::string& text, std::vector<std::string>& words,
                     std::vector<std::string>& pos_tags) const {
  words.clear();
  pos_tags.clear();
  if (!model_) return 0;
  std::vector<std::vector<core_type::word>> sentences;
  model_->segment(text, sentences);
  for (const auto& sentence : sentences) {
    for (const auto& w : sentence) {
      words.push_back(w.text);
      pos_tags.push_back(w.pos);
    }
  }
  return 0;
}

}  // namespace tts
