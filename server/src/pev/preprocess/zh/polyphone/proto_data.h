// The polyphone list and the per-character input lines of the polyphone
// tagger.
//
// Polyphone dictionary file: UTF-8 text, one entry per line, a polyphonic
// character, a tab, its readings. Lines are cut at tabs (empty pieces
// dropped) and must give exactly two pieces; only the first is kept. The
// first line that does not ends the loading (the entries before it stay).
//
// Tagger input line, one per character of a part-of-speech-tagged text:
//   <character> [POS]<part of speech> [BMES]<position> [POLY]<flag>
// position S for a one-character word, else B, M ... M, E; flag 1 when the
// character is a listed polyphone.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "tools/common/common.h"

namespace tts {

class SeqData {
 public:
  SeqData(std::shared_ptr<spdlog::logger> run_logger, std::shared_ptr<spdlog::logger> error_logger);
  virtual ~SeqData();

  // Loads the polyphone list. 0, or -10000 (with one error-log line naming the
  // file) when it cannot be opened; a malformed line ends the loading and is
  // logged, the entries read before it are kept.
  int set_poly_file(const std::string& path);
  // Every line of a file: 0, or -1 when it cannot be opened.
  static int read_file_batch(const std::string& path, std::vector<std::string>& lines);
  // Appends the first piece of each line until the first malformed one: 0,
  // or -1 when loading stopped early.
  int update_poly(const std::vector<std::string>& lines, std::vector<std::string>& words) const;

  // The tagger input lines of a text of "word/part-of-speech" tokens
  // separated by blanks; tokens that do not cut into two non-empty pieces at
  // "/" are dropped. Returns 0.
  int format_text(const std::string& text, std::vector<std::string>& lines) const;
  // Appends the lines of one token: those of depart2 when the word is the
  // marker "none", else those of depart. -1 when the token is not in the list.
  int window(const std::string& word, const std::string& token, const std::vector<std::string>& tokens,
             const std::string& marker, std::vector<std::string>& lines) const;
  // Lines of one "word/part-of-speech" token, flagging listed polyphones.
  std::vector<std::string> depart(const std::string& word, const std::string& token) const;
  // The same, but only a one-character word is flagged, always.
  std::vector<std::string> depart2(const std::string& word, const std::string& token) const;

  bool is_poly(const std::string& ch) const { return poly_set_.count(ch) != 0; }

  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::logger> err_logger;
  std::vector<std::string> poly_words;  // file order

 private:
  std::vector<std::string> lines_of(const std::string& token, bool flag_polyphones) const;

  mutable vorozeruduv::common::Utf8Spliter utf8_spliter_;
  std::unordered_set<std::string> poly_set_;
};

}  // namespace tts
