/*
 * Loads the reading tables once, then turns segmented words into a flat list of syllables.
 * set_options has to succeed before forward, because is_punc and the lookups read what it fills.
 * forward detaches end marks, lets process_sentence rebuild the tokens and annotate turn them into
 * items; a last pass walks the items and writes the result. That pass keeps a running character
 * position, so a polyphone, still a braced list of readings until then, meets its own label.
 * Unknown characters yield no syllable but travel along as a count, or the labels after them would
 * be read one place too early.
 */
#include "pev/preprocess/zh/anno_data.h"

#include <fstream>
#include <utility>

#include "core/option.h"
#include "pev/preprocess/zh/zh_util.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace tts {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// Reads the lines of a regular file, each trimmed, into `apply`.
template <typename Apply>
int for_each_line(const std::string& path, Apply apply) {
  if (cm::file_exist(path) != 0) return pev::kErrFileMissing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return pev::kErrFileMissing;
  for (std::string line; std::getline(in, line);) apply(cm::trim(static_cast<const std::string&>(line)));
  return 0;
}

}  // namespace

// One syllable item, and how many character positions that no dictionary
// knew come right before it.
struct AnnoData::Item {
  // A syllable, a mark, an upper-cased token or a braced list of readings; empty when the item
  // carries nothing but skipped positions.
  std::string text;
  size_t skipped_before = 0;
};

AnnoData::AnnoData(std::shared_ptr<spdlog::logger> run_logger, std::shared_ptr<spdlog::logger> error_logger)
    : logger(std::move(run_logger)), err_logger(std::move(error_logger)) {
  word_dict.max_load_factor(1.0f);
  single_word_dict.max_load_factor(1.0f);
  poly_dict.max_load_factor(1.0f);
}

int AnnoData::read_file(const std::string& path, std::unordered_map<std::string, std::string>& out,
                        const std::string& separator) {
  std::vector<std::string> pieces;
  return for_each_line(path, [&](const std::string& line) {
    utf8_spliter_.split_char(line, pieces, separator);
    if (pieces.size() != 2) {
      if (logger) logger->warn("unknown format in {}: {}", path, line);
      return;
    }
    out[pieces[0]] = pieces[1];
  });
}

int AnnoData::read_file(const std::string& path, std::vector<std::string>& out, const std::string& separator) {
  std::vector<std::string> pieces;
  return for_each_line(path, [&](const std::string& line) {
    utf8_spliter_.split_char(line, pieces, separator);
    out.insert(out.end(), pieces.begin(), pieces.end());
  });
}

int AnnoData::set_options(const pev::Option* option, std::string& error) {
  if (option == nullptr) {
    error = "no settings";
    return pev::kErrFileMissing;
  }
  const struct {
    const std::string& path;
    std::unordered_map<std::string, std::string>* map;
  } dictionaries[] = {{option->anno_single_word_file, &single_word_dict},
                      {option->anno_word_dict_file, &word_dict},
                      {option->anno_poly_dict_file, &poly_dict}};
  // Loading stops at the first failure, and the tables read before it stay filled, so after an
  // error the object is only partly loaded.
  for (const auto& d : dictionaries) {
    if (read_file(d.path, *d.map, "\t") != 0) {
      error = d.path + " cannot be read";
      return pev::kErrFileMissing;
    }
  }
  if (read_file(option->anno_punc_dict_file, punc_list, "\t") != 0) {
    error = option->anno_punc_dict_file + " cannot be read";
    return pev::kErrFileMissing;
  }
  punc_set_.insert(punc_list.begin(), punc_list.end());
  // The opening brace is how forward tells an open polyphone from a settled syllable. A
  // comma-separated list has no blank or "-", so annotate keeps it as a single item.
  for (auto& entry : poly_dict) entry.second = "{" + entry.second + "}";
  return 0;
}

std::vector<std::string> AnnoData::process_sentence(const std::vector<std::string>& tokens) const {
  std::string text;
  std::vector<std::string> chars;
  for (const auto& token : tokens) {
    if (is_punc(token)) {
      text += token + " ";
      continue;
    }
    // The starting mode follows the token, so pure Latin or pure Chinese text gets no blank in
    // front. Later a blank goes in wherever the script changes: "你好abc" becomes "你好 abc".
    bool chinese_mode = !cm::is_en(token);
    utf8_spliter_.split_char(token, chars, "");
    for (const auto& ch : chars) {
      if (pev::pre::zh::is_han(pev::pre::zh::code_point_of(ch))) {
        if (!chinese_mode) text += " ";
        chinese_mode = true;
        text += ch;
      } else if (ch.size() == 1 && cm::is_en(ch)) {
        if (chinese_mode) text += " ";
        chinese_mode = false;
        text += ch;
      }
    }
    text += " ";
  }
  if (logger) logger->debug("[pre::anno::debug] process_sentence: {}", text);
  std::vector<std::string> out;
  cm::split(text, out, " ", true);
  return out;
}

// Appends the syllable items of one token.
void AnnoData::annotate(const std::string& token, std::vector<Item>& items,
                        std::vector<std::string>& unknown_chars) const {
  // Unknown characters since the last item. The first piece that add stores takes the count and
  // resets it, so the count is charged once: with one unknown character before a known
  // two-syllable run, the pieces carry 1 and 0.
  size_t skipped = 0;
  auto add = [&items, &skipped](const std::string& value) {
    // Syllables of one value are separated by "-" or blanks.
    std::vector<std::string> pieces;
    cm::split(cm::replace_str(value, "-", " "), pieces, " ", true);
    for (auto& p : pieces) {
      items.push_back({std::move(p), skipped});
      skipped = 0;
    }
  };
  if (is_punc(token)) {
    add(token);
  } else if (!cm::is_en(token) && !cm::is_number(token) && pev::pre::zh::is_han_text(token)) {
    // A whole-word entry wins, because its syllables already settle the polyphones inside the
    // word. Otherwise the characters are looked up one by one, and poly_dict is asked only when
    // single_word_dict has no reading.
    const auto word = word_dict.find(token);
    if (word != word_dict.end()) {
      add(word->second);
    } else {
      std::vector<std::string> chars;
      utf8_spliter_.split_char(token, chars, "");
      for (const auto& ch : chars) {
        const auto single = single_word_dict.find(ch);
        const auto poly = poly_dict.find(ch);
        if (single != single_word_dict.end()) {
          add(single->second);
        } else if (poly != poly_dict.end()) {
          add(poly->second);
        } else {
          if (logger) logger->debug("[pre::anno::debug] [warning] unknown char: {}", ch);
          unknown_chars.push_back(ch);
          ++skipped;  // the character keeps its tagger position
        }
      }
    }
  } else {
    // Numbers and mixed tokens come here as well as Latin words. The upper case lets forward
    // recognise a Latin word with is_en_upper.
    std::string upper = token;
    cm::en_to_upper(upper);
    add(upper);
  }
  // Unknown characters at the end of the token shift the next token's items.
  if (skipped > 0) items.push_back({std::string(), skipped});
}

int AnnoData::forward(std::vector<std::string> words, const std::vector<std::string>& poly_labels,
                      std::vector<std::string>& pinyins, std::vector<std::string>& unknown_chars) const {
  // annotate appends to unknown_chars, so results of an earlier call must go first.
  unknown_chars.clear();
  pinyins.clear();
  std::vector<std::string> tokens;
  for (auto& w : words) {
    w = cm::replace_str(w, " ", "");
    // The test looks at the last byte, so it splits off one-byte marks: "ok," gives "ok" and ","
    // when the comma is listed. A word that is just the mark stays whole.
    if (w.size() >= 2 && is_punc(w.substr(w.size() - 1))) {
      tokens.push_back(w.substr(0, w.size() - 1));
      tokens.push_back(w.substr(w.size() - 1));
    } else {
      tokens.push_back(w);
    }
  }
  std::vector<std::string> rebuilt = process_sentence(tokens);
  // The rebuilt list replaces the tokens only if the count is unchanged. A single token "你好abc"
  // would become two, so in that case the original tokens are kept.
  if (rebuilt.size() == tokens.size()) tokens = std::move(rebuilt);

  std::vector<Item> items;
  for (const auto& token : tokens) annotate(token, items, unknown_chars);

  size_t j = 0;  // character position among the tagger's labels
  std::vector<std::string> chars;
  for (auto& item : items) {
    j += item.skipped_before;
    if (item.text.empty()) continue;
    utf8_spliter_.split_char(item.text, chars, "");
    if (chars.empty()) continue;
    // The labels count characters, so an English word takes one position per letter: "OK" moves j
    // by 2.
    if (cm::is_en_upper(item.text)) {
      j += chars.size();
    } else if (item.text[0] == '{') {
      if (j < poly_labels.size()) {
        // With "{hang2,xing2}", the label "-" gives "hang2"; another label is itself the reading
        // and replaces the whole list.
        if (poly_labels[j] == "-") {
          // The dictionary's first reading, without either brace.
          std::vector<std::string> readings;
          cm::split(cm::replace_str(cm::replace_str(item.text, "{", ""), "}", ""), readings, ",", true);
          item.text = readings.empty() ? std::string() : readings.front();
        } else {
          item.text = poly_labels[j];
        }
      }
      j += 1;
    } else if (chars.size() > 3 && chars[chars.size() - 2] == "r") {
      // "wanr2" has "r" just before its tone and moves j by 2. "er2" has it too, but the length
      // test above keeps this three-character syllable at one position.
      j += 2;  // an erhua syllable covers the character and the following 儿
    } else {
      j += 1;
    }
    // A polyphone whose list is empty gives no syllable, yet j has already moved past it.
    if (!item.text.empty()) pinyins.push_back(item.text);
  }
  if (logger) logger->debug("[pre::anno::debug::output::anno] [{}]", cm::merge_vec(pinyins, "'"));
  return 0;
}

}  // namespace pre
}  // namespace tts
