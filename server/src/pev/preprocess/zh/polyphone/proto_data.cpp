/*
 * Loads a list of polyphonic characters and turns part-of-speech-tagged text into one tagger line
 * per character. Loading goes from read_file_batch through update_poly into poly_words and then
 * the set behind is_poly. Formatting starts in format_text, which filters the tokens and hands
 * each to window; window picks depart or depart2, and both end in lines_of. The list has to be
 * loaded before formatting, because with an empty set depart flags nothing.
 */
#include "pev/preprocess/zh/polyphone/proto_data.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "tools/common/file.h"
#include "tools/common/status.h"

namespace tts {

SeqData::SeqData(std::shared_ptr<spdlog::logger> run_logger, std::shared_ptr<spdlog::logger> error_logger)
    : logger(std::move(run_logger)), err_logger(std::move(error_logger)) {}

SeqData::~SeqData() = default;

int SeqData::read_file_batch(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  if (vorozeruduv::common::file_exist(path) != 0) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return 0;
}

int SeqData::update_poly(const std::vector<std::string>& lines, std::vector<std::string>& words) const {
  std::vector<std::string> pieces;
  for (const auto& line : lines) {
    vorozeruduv::common::split(line, pieces, "\t", true);
    if (pieces.size() != 2) {
      if (err_logger) err_logger->error("unknown format in polyphone dictionary");
      return -1;
    }
    words.push_back(pieces[0]);
  }
  return 0;
}

int SeqData::set_poly_file(const std::string& path) {
  std::vector<std::string> lines;
  if (read_file_batch(path, lines) != 0) {
    // The caller decides what a missing list means; the process goes on.
    if (err_logger) err_logger->error("[pre::poly] cannot open polyphone dictionary {}", path);
    return pev::kErrFileMissing;
  }
  // The result is not passed on: a malformed line still gives 0 here, with the words before it
  // kept. A second call adds to the list and the set, as neither is cleared.
  update_poly(lines, poly_words);
  poly_set_.insert(poly_words.begin(), poly_words.end());
  return 0;
}

std::vector<std::string> SeqData::lines_of(const std::string& token, bool flag_polyphones) const {
  std::vector<std::string> lines;
  const size_t slash = token.find('/');
  if (slash == std::string::npos) return lines;
  const std::string word = token.substr(0, slash);
  const std::string pos = token.substr(slash + 1);
  std::vector<std::string> chars;
  utf8_spliter_.split_char(word, chars, "");
  for (size_t i = 0; i < chars.size(); ++i) {
    // The length is tested first, since the only character of a one-character word also has i == 0
    // and would get B. Three characters give B, M, E.
    const char* place = chars.size() == 1 ? "S" : i == 0 ? "B" : i + 1 == chars.size() ? "E" : "M";
    const bool flag = flag_polyphones ? is_poly(chars[i]) : chars.size() == 1;
    lines.push_back(chars[i] + " [POS]" + pos + " [BMES]" + place + " [POLY]" + (flag ? "1" : "0"));
  }
  return lines;
}

std::vector<std::string> SeqData::depart(const std::string& /*word*/, const std::string& token) const {
  return lines_of(token, true);
}

std::vector<std::string> SeqData::depart2(const std::string& /*word*/, const std::string& token) const {
  return lines_of(token, false);
}

int SeqData::window(const std::string& word, const std::string& token, const std::vector<std::string>& tokens,
                    const std::string& marker, std::vector<std::string>& lines) const {
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
    if (err_logger) err_logger->error("[pre::poly] format error");
    return -1;
  }
  const std::vector<std::string> more = word == marker ? depart2(word, token) : depart(word, token);
  lines.insert(lines.end(), more.begin(), more.end());
  return 0;
}

int SeqData::format_text(const std::string& text, std::vector<std::string>& lines) const {
  lines.clear();
  std::vector<std::string> tokens, pieces;
  vorozeruduv::common::split(text, tokens, " ", true);
  tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                              [&pieces](const std::string& t) {
                                // "abc" cuts into one piece and "a/b/c" into three, so both go;
                                // the emptiness tests catch "/n" and "a/" where the cut keeps an
                                // empty piece.
                                vorozeruduv::common::split(t, pieces, "/", false);
                                return pieces.size() != 2 || pieces[0].empty() || pieces[1].empty();
                              }),
               tokens.end());
  for (const auto& token : tokens) {
    const std::string word = token.substr(0, token.find('/'));
    // The result can be ignored: the token comes from the very list that window searches, so -1
    // cannot occur.
    window(word, token, tokens, "none", lines);
  }
  return 0;
}

}  // namespace tts
