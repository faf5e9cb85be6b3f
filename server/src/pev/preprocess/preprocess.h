// Preprocessor interface shared by the language front ends, and the factory
// that picks the front end of a language tag.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {
class Option;
struct WordInfo;
}  // namespace pev

namespace pev {
namespace pre {

// User pronunciations of a request: key = word (lower case for English),
// value = (phones written in a phonetic alphabet, phone string).
using Pronunciations = std::unordered_map<std::string, std::pair<bool, std::string>>;

// Longest reference text accepted, in bytes. A chapter of several thousand
// words fits easily; anything longer is refused instead of being processed.
constexpr size_t kMaxTextBytes = 100000;

// A trimmed copy (blanks, tabs, CR, LF at both ends).
inline std::string trimmed(const std::string& text) { return vorozeruduv::common::trim(text); }

// A copy with the ASCII letters A-Z lowered; other bytes unchanged.
inline std::string lowered(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class PreProcess {
 public:
  PreProcess() = default;
  explicit PreProcess(pev::Option* opt) : option(opt) {}
  virtual ~PreProcess();

  PreProcess(const PreProcess&) = delete;
  PreProcess& operator=(const PreProcess&) = delete;

  virtual int init(pev::Option* opt, std::shared_ptr<spdlog::logger>& run_logger,
                   std::shared_ptr<spdlog::logger>& error_logger);
  virtual int fini();
  virtual int get_multi_reading_method(std::vector<std::string>& out, const std::string& text, const bool flag);

  // Template step: parse then check. Never throws; returns 0, kErrNotReady
  // (nothing usable after normalisation or check), kErrBadData (the text
  // could not be processed), kErrTooLong (reference text above the length
  // limit) or kErrAllOov (every word is out of vocabulary).
  virtual int process(std::vector<pev::WordInfo>& words, const std::string& text, const std::string& mode,
                      const void* dict, const Pronunciations& pronunciations,
                      const std::vector<std::string>& clause_signs, const std::string& dict_input, const int symbol);
  virtual std::string normalize(const std::string& text);
  virtual int parse(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode,
                    const void* dict, const Pronunciations& pronunciations,
                    const std::vector<std::string>& clause_signs, const std::string& dict_input, const int symbol) = 0;
  virtual int check(std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict);

  // Two-column tables: key, separator, value. The first form splits the
  // value at blanks. Existing entries stay unless a line replaces them.
  int read_file(const std::string& path, std::unordered_map<std::string, std::vector<std::string>>& out,
                std::string separator);
  int read_file(const std::string& path, std::unordered_map<std::string, std::string>& out, std::string separator);

  // Why the last init failed, naming the file; empty after a success.
  const std::string& init_error() const { return init_error_; }

  pev::Option* option = nullptr;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::logger> err_logger;
  vorozeruduv::common::Utf8Spliter char_spliter;

 protected:
  // The Option log level, 2 (info) when no Option is set.
  int log_level() const;

  std::string init_error_;
};

// Creates the preprocessor of a language tag, or null for a language without
// one. The caller owns the result.
PreProcess* new_pre_process(const std::string& lang, pev::Option* option);

}  // namespace pre
}  // namespace pev
