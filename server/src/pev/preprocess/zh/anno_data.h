// Annotation dictionaries of the Mandarin front end: they turn segmented
// words into pinyin syllables, keep punctuation, upper-case English words and
// settle polyphones with the polyphone tagger's labels.
//
// Files (UTF-8 text, each line trimmed and cut at tabs, empty pieces
// dropped):
//   single-character dictionary   character TAB reading       -> single_word_dict
//   word dictionary               word TAB syllables          -> word_dict
//                                 (syllables separated by "-" or blanks)
//   polyphone dictionary          character TAB r1,r2,...     -> poly_dict
//   punctuation list              marks separated by tabs     -> punc_list
// A dictionary line must give exactly two pieces (others are reported and
// skipped); a later line of a key replaces an earlier one. Readings carry a
// tone digit ("hang2"). Polyphone values are kept wrapped in braces
// ("{hang2,xing2}").
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "tools/common/common.h"

namespace pev {
class Option;
}  // namespace pev

namespace tts {
namespace pre {

class AnnoData {
 public:
  AnnoData(std::shared_ptr<spdlog::logger> run_logger, std::shared_ptr<spdlog::logger> error_logger);

  // Loads the four files named by the option (anno-single-word-file,
  // anno-word-dict-file, anno-poly-dict-file, anno-punc-dict-file). 0, or
  // -10000 for the first file that is not a readable regular file, with
  // `error` naming it; every Chinese character would be unknown without them.
  int set_options(const pev::Option* option, std::string& error);
  // One dictionary file into `out`: 0, or -10000 when the path is not a
  // readable regular file.
  int read_file(const std::string& path, std::unordered_map<std::string, std::string>& out,
                const std::string& separator);
  // Every piece of every line appended to `out`; same results.
  int read_file(const std::string& path, std::vector<std::string>& out, const std::string& separator);

  bool is_punc(const std::string& token) const { return punc_set_.count(token) != 0; }

  // Rebuilds tokens so that Chinese and Latin runs become tokens of their own
  // (other characters of a non-punctuation token are dropped).
  std::vector<std::string> process_sentence(const std::vector<std::string>& tokens) const;

  // Syllables of the segmented `words`, polyphones settled by `poly_labels`
  // (one label per character position: "-" keeps the dictionary's first
  // reading). Characters that no dictionary knows go to `unknown_chars` and
  // give no syllable, but keep their position among the labels. Returns 0.
  int forward(std::vector<std::string> words, const std::vector<std::string>& poly_labels,
              std::vector<std::string>& pinyins, std::vector<std::string>& unknown_chars) const;

  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::logger> err_logger;
  std::unordered_map<std::string, std::string> word_dict;
  std::vector<std::string> punc_list;
  std::unordered_map<std::string, std::string> single_word_dict;
  std::unordered_map<std::string, std::string> poly_dict;

 private:
  struct Item;
  void annotate(const std::string& token, std::vector<Item>& items, std::vector<std::string>& unknown_chars) const;

  mutable vorozeruduv::common::Utf8Spliter utf8_spliter_;
  std::unordered_set<std::string> punc_set_;
};

}  // namespace pre
}  // namespace tts
