// Reference data of the answer modes: answers, keywords, choices, key points
// and distractors of the request params, their text clean-up, and the
// synonym variants that widen English answers.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_set>

#include "core/lang.h"
#include "evaluation/process.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using nlohmann::json;
using vorozeruduv::common::replace_str;
using vorozeruduv::common::split;
using vorozeruduv::common::trim;

bool string_text(const json& e) {
  if (!e.is_object()) return false;
  auto it = e.find("text");
  return it != e.end() && it->is_string();
}

bool is_separator(char c) {
  switch (c) {
    case '?':
    case '!':
    case ';':
    case '.':
    case ',':
    case '\r':
    case '\t':
    case '\n':
      return true;
    default:
      return false;
  }
}

// Whether `word` stands as a whole word at its first occurrence in `text`.
bool whole_word_first(const std::string& text, const std::string& word) {
  if (word.empty()) return false;
  const size_t at = text.find(word);
  if (at == std::string::npos) return false;
  const size_t end = at + word.size();
  return (at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ');
}

// Longest run of units (Mandarin characters, heard words) a replaced text
// may span.
constexpr size_t kLongestReplacedRun = 16;

// Where the replace map applies to a sequence of units: from each unit on,
// the longest run of at most `longest` usable units whose joined text the map
// holds, taken left to right without overlap. One rule for the written
// answers and the words heard alike, so that an answer said as written is
// heard as it is written after the map.
struct ReplacedRun {
  size_t first = 0;
  size_t end = 0;
  const std::string* value = nullptr;
};

std::vector<ReplacedRun> replaced_runs(const std::vector<std::string>& units, const std::vector<bool>& usable,
                                       const std::unordered_map<std::string, std::string>& map, size_t longest) {
  std::vector<ReplacedRun> runs;
  for (size_t i = 0; i < units.size(); ++i) {
    ReplacedRun run;
    std::string text;
    for (size_t j = i; j < units.size() && j - i < longest && usable[j]; ++j) {
      text += units[j];
      const auto hit = map.find(text);
      if (hit != map.end()) run = {i, j + 1, &hit->second};
    }
    if (run.value == nullptr) continue;
    runs.push_back(run);
    i = run.end - 1;
  }
  return runs;
}

// A character that a run of Mandarin text may hold: a letter, a digit or a
// character of a script; blanks and punctuation (ASCII, CJK, full-width)
// end a run, as they stand between the words heard.
bool run_character(const std::string& ch) {
  if (ch.size() == 1) return std::isalnum(static_cast<unsigned char>(ch[0])) != 0;
  int code = 0;
  vorozeruduv::common::utf8_to_unicode(ch, code);
  const bool mark = (code >= 0x2010 && code <= 0x206F) || (code >= 0x3000 && code <= 0x303F) ||
                    (code >= 0xFF01 && code <= 0xFF0F) || (code >= 0xFF1A && code <= 0xFF20) ||
                    (code >= 0xFF3B && code <= 0xFF40) || (code >= 0xFF5B && code <= 0xFF65);
  return !mark;
}

// English text cut into tokens: runs of blanks, single separators, and the
// texts between them.
void english_tokens(const std::string& text, std::vector<std::string>& tokens) {
  std::string current;
  auto flush = [&tokens, &current] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ') {
      flush();
      size_t j = i;
      while (j < text.size() && text[j] == ' ') ++j;
      tokens.emplace_back(j - i, ' ');
      i = j;
      continue;
    }
    if (is_separator(c)) {
      flush();
      tokens.emplace_back(1, c);
    } else {
      current += c;
    }
    ++i;
  }
  flush();
}

}  // namespace

int Process::set_ref_label(const json& params) {
  if (!params.is_object()) return kOk;
  pre::Pronunciations prons;
  auto pron = params.find("pronunciation");
  if (pron != params.end() && pron->is_array() && config_.mode != "freedom") prons = pronunciation_map(*pron);
  int last = kOk;
  auto section = [&params](const char* key) -> const json* {
    auto it = params.find(key);
    return it != params.end() && it->is_array() ? &*it : nullptr;
  };
  if (const json* a = section("answer")) {
    last = config_.mode == "choice" ? read_choices(*a, prons) : read_answers(*a, false, prons);
  }
  if (const json* k = section("keyword")) last = read_answers(*k, true, prons);
  if (const json* p = section("point")) last = read_points(*p, prons);
  if (const json* d = section("distractor")) read_distractors(*d);
  return last;
}

int Process::read_answers(const json& entries, bool keywords, const pre::Pronunciations& prons) {
  const char* kind = keywords ? "keyword" : "answer";
  std::vector<AnswerInfo>& list = keywords ? keywords_ : answers_;
  int last = kOk;
  for (const json& e : entries) {
    if (!string_text(e)) continue;
    std::string text = e.at("text").get<std::string>();
    special_string_process(text);
    AnswerInfo answer;
    last = run_pre(answer.words, text, prons, {});
    if (last != 0 && res_.err_log) {
      res_.err_log->error("[set_ref_label] [{}] [{}] text : {}, error : {}", config_.uuid, kind, text, last);
    }
    list.push_back(answer);
    update_hotwords(answer.words);
    for (auto& variant : synonym_variants(answer.words, kind, prons, last)) {
      AnswerInfo more;
      more.words = std::move(variant.second);
      list.push_back(more);
      update_hotwords(more.words);
    }
  }
  return last;
}

int Process::read_choices(const json& entries, const pre::Pronunciations& prons) {
  int last = kOk;
  bool marked = false;
  for (const json& e : entries) {
    // A choice needs an integer "point" and a string "text"; anything else
    // is passed over.
    if (!string_text(e) || !e.contains("point") || !e.at("point").is_number_integer()) continue;
    PointInfo choice;
    const auto point = e.at("point").get<int64_t>();
    choice.point = static_cast<int>(std::max<int64_t>(std::min<int64_t>(point, INT32_MAX), INT32_MIN));
    choice.text = e.at("text").get<std::string>();
    special_string_process(choice.text);
    last = run_pre(choice.words, choice.text, prons, {});
    if (last != 0 && res_.err_log) {
      res_.err_log->error("[set_ref_label] [{}] [answer] point : {}, text : {}, error : {}", config_.uuid, choice.point,
                          choice.text, last);
    }
    marked = marked || choice.point > 0;
    points_.point_list.push_back(choice);
    update_hotwords(choice.words);
  }
  if (!marked && !points_.point_list.empty()) points_.point_list.front().point = 1;
  return last;
}

int Process::read_points(const json& entries, const pre::Pronunciations& prons) {
  int last = kOk;
  for (const json& e : entries) {
    if (!string_text(e)) continue;
    PointInfo point;
    point.text = e.at("text").get<std::string>();
    special_string_process(point.text);
    last = run_pre(point.words, point.text, prons, {});
    if (last != 0 && res_.err_log) {
      res_.err_log->error("[set_ref_label] [{}] [point] text : {}, error : {}", config_.uuid, point.text, last);
    }
    points_.point_list.push_back(point);
    update_hotwords(point.words);
    for (auto& variant : synonym_variants(points_.point_list.back().words, "point", prons, last)) {
      PointInfo more;
      more.text = variant.first;
      more.words = std::move(variant.second);
      more.is_variant = true;
      points_.point_list.push_back(more);
      update_hotwords(more.words);
    }
  }
  return last;
}

void Process::read_distractors(const json& entries) {
  for (const json& e : entries) {
    if (!string_text(e)) continue;
    std::string text = e.at("text").get<std::string>();
    special_string_process(text);
    if (!text.empty()) distractors_.push_back(" " + text + " ");
  }
}

std::vector<std::pair<std::string, std::vector<WordInfo>>> Process::synonym_variants(const std::vector<WordInfo>& words,
                                                                                     const char* kind,
                                                                                     const pre::Pronunciations& prons,
                                                                                     int& last) {
  std::vector<std::pair<std::string, std::vector<WordInfo>>> out;
  const std::string& mode = config_.mode;
  if (!english() || !(mode == "qa" || mode == "topic" || mode == "retell" || mode == "extchoice")) return out;
  std::string normalised;
  for (const WordInfo& w : words) normalised += w.label + " ";
  trim(normalised);
  for (size_t index : synonym_candidates(normalised)) {
    const std::string& word = synonym_words_[index];
    if (!whole_word_first(normalised, word)) continue;
    auto range = synonyms_.equal_range(word);
    for (auto it = range.first; it != range.second; ++it) {
      std::string text = replace_str(normalised, word, it->second);
      special_string_process(text);
      std::vector<WordInfo> variant;
      last = run_pre(variant, text, prons, {});
      if (last != 0 && res_.err_log) {
        res_.err_log->error("[set_ref_label] [{}] [{}] text : {}, error : {}", config_.uuid, kind, normalised, last);
      }
      out.emplace_back(text, std::move(variant));
    }
  }
  return out;
}

// The synonym words that may stand as whole words in `text`, in file order:
// a whole-word occurrence starts a blank-separated piece of the text, and
// the word's own first piece equals that piece.
std::vector<size_t> Process::synonym_candidates(const std::string& text) const {
  std::vector<size_t> out;
  if (synonym_heads_.empty()) return out;
  std::unordered_set<std::string> seen;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    auto hit = synonym_heads_.find(piece);
    if (hit != synonym_heads_.end() && seen.insert(std::move(piece)).second) {
      out.insert(out.end(), hit->second.begin(), hit->second.end());
    }
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

void Process::load_synonym_substitution_files(const std::string& path) {
  synonyms_.clear();
  synonym_words_.clear();
  synonym_heads_.clear();
  if (path.empty() || vorozeruduv::common::file_exist(path) != 0) return;
  std::unordered_set<std::string> known;
  auto remember = [this, &known](const std::string& w) {
    if (!known.insert(w).second) return;
    if (!w.empty()) synonym_heads_[w.substr(0, w.find(' '))].push_back(synonym_words_.size());
    synonym_words_.push_back(w);
  };
  vorozeruduv::common::read_text_pairs(
      path, "\t", vorozeruduv::common::LineSplit::kBytes,
      [&](const std::string& first, const std::string& second) {
        const std::string a = trim(first), b = trim(second);
        synonyms_.emplace(a, b);
        synonyms_.emplace(b, a);
        remember(a);
        remember(b);
      },
      vorozeruduv::common::report_unknown_format(path));
}

void Process::special_string_process(std::string& text) const {
  while (!text.empty() && text[0] != '\\' && text.size() >= 2 && text.rfind('\\') == text.size() - 2) {
    const char c = text.back();
    if (c != 'n' && c != 'r' && c != 't') break;
    text.resize(text.size() - 2);
  }
  update_advanced_reftext(text);
}

void Process::update_advanced_reftext(std::string& text) const {
  const auto* map = res_.advanced_replace;
  if (map == nullptr || map->empty()) return;
  // The units: Mandarin characters (a run may span several), or English
  // tokens between blanks and marks (each replaced whole).
  std::vector<std::string> units;
  std::vector<bool> usable;
  const bool zh = mandarin();
  if (zh) {
    vorozeruduv::common::Utf8Spliter().split_char(text, units, "");
    for (const std::string& ch : units) usable.push_back(run_character(ch));
  } else {
    english_tokens(text, units);
    usable.assign(units.size(), true);
  }
  const std::vector<ReplacedRun> runs = replaced_runs(units, usable, *map, zh ? kLongestReplacedRun : 1);
  if (runs.empty()) return;
  std::string out;
  size_t at = 0;
  for (const ReplacedRun& run : runs) {
    for (; at < run.first; ++at) out += units[at];
    out += *run.value;
    at = run.end;
  }
  for (; at < units.size(); ++at) out += units[at];
  text = std::move(out);
}

namespace {

bool heard(const WordInfo& w) {
  return !w.label.empty() && w.label != "***" && w.err_type != kErrDelete && w.err_type != kErrOov;
}

// The run's later words join its first: their phones, and their end.
void join_run(std::vector<WordInfo>& words, size_t first, size_t end) {
  WordInfo& head = words[first];
  if (head.syllables.empty()) head.syllables.emplace_back();
  for (size_t k = first + 1; k < end; ++k) {
    const WordInfo& w = words[k];
    if (!w.syllables.empty()) {
      auto& phones = head.syllables.front().phones;
      phones.insert(phones.end(), w.syllables.front().phones.begin(), w.syllables.front().phones.end());
    }
    head.end_time = std::max(head.end_time, w.end_time);
  }
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(first + 1), words.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// The words heard pass the replace map by the rule of the answers (see
// replaced_runs): a Mandarin run of heard words (characters said one by one)
// whose joined text the map holds, an English word the map holds. A run
// takes the replacement's pieces (Mandarin: characters, else words), one per
// word: a run with more words than pieces joins its last words into one, a
// run with fewer gets further words after its last, with the text only
// (their phones stay with the run).
void Process::replace_heard_words(std::vector<WordInfo>& words) const {
  const auto* map = res_.advanced_replace;
  if (map == nullptr || map->empty()) return;
  const bool zh = mandarin();
  std::vector<std::string> units;
  std::vector<bool> usable;
  for (const WordInfo& w : words) {
    units.push_back(w.label);
    usable.push_back(heard(w));
  }
  const std::vector<ReplacedRun> runs = replaced_runs(units, usable, *map, zh ? kLongestReplacedRun : 1);
  vorozeruduv::common::Utf8Spliter utf8;
  // From the last run back, so that the runs before keep their places.
  for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
    const size_t i = r->first;
    size_t end = r->end;
    std::vector<std::string> pieces;
    if (zh) {
      utf8.split_char(*r->value, pieces, "");
    } else {
      split(*r->value, pieces, " ", true);
    }
    if (pieces.empty()) continue;
    if (end - i > pieces.size()) {
      join_run(words, i + pieces.size() - 1, end);
      end = i + pieces.size();
    }
    for (size_t k = end - i; k < pieces.size(); ++k) {
      WordInfo more = words[end - 1];
      more.syllables.assign(1, SyllableInfo());
      more.start_time = more.end_time;
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i + k), std::move(more));
    }
    end = i + pieces.size();
    for (size_t k = i; k < end; ++k) words[k].label = pieces[k - i];
  }
}

}  // namespace pev
