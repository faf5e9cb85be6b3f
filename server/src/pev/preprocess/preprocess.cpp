/*
 * Runs a reference text through a language front end: process checks the length, calls the front
 * end's parse to fill the word list, then check to judge it, and turns exceptions derived from
 * std::exception into a status. The option and loggers stored by init are shared by these steps,
 * and each logger may be null. The table readers turn two-column files into maps for the front
 * ends, and the factory chooses the front end from a language tag.
 */
#include "pev/preprocess/preprocess.h"

#include <cstdio>
#include <exception>
#include <fstream>

#include "core/lang.h"
#include "core/option.h"
#include "core/record.h"
#include "pev/preprocess/en/pre.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/tables/lang_tables.h"
#include "tools/common/file.h"

namespace pev {
namespace pre {

namespace {

std::string word_json(const pev::WordInfo& word) {
  nlohmann::json j;
  pev::to_json(j, word);
  // Invalid UTF-8 in a label must not break the debug dump.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

PreProcess::~PreProcess() = default;

// Stores its arguments and cannot fail in this base version. The Option is kept as a plain
// pointer, so it must outlive the preprocessor; the loggers are shared.
int PreProcess::init(pev::Option* opt, std::shared_ptr<spdlog::logger>& run_logger,
                     std::shared_ptr<spdlog::logger>& error_logger) {
  option = opt;
  logger = run_logger;
  err_logger = error_logger;
  return kOk;
}

int PreProcess::fini() { return kOk; }

// The base has no readings to offer, but it still empties the list so that a caller's old entries
// do not pass for results.
int PreProcess::get_multi_reading_method(std::vector<std::string>& out, const std::string& /*text*/,
                                         const bool /*flag*/) {
  out.clear();
  return kOk;
}

std::string PreProcess::normalize(const std::string& text) { return trimmed(text); }

// The default of 2 keeps the word dump in check switched off when there is no Option.
int PreProcess::log_level() const { return option != nullptr ? option->log_level : 2; }

// The word list is not cleared here: parse receives whatever the caller left in it, and after a
// failure it can hold words already added.
int PreProcess::process(std::vector<pev::WordInfo>& words, const std::string& text, const std::string& mode,
                        const void* dict, const Pronunciations& pronunciations,
                        const std::vector<std::string>& clause_signs, const std::string& dict_input, const int symbol) {
  const double start = vorozeruduv::common::now_ms();
  if (logger) logger->debug("[pre::preprocess] normalize : {}", text);
  // Measured before trimming, so blanks count too. A text of exactly kMaxTextBytes is still
  // accepted.
  if (text.size() > kMaxTextBytes) {
    if (err_logger) err_logger->error("[pre::preprocess] text too long : {} bytes", text.size());
    return kErrTooLong;
  }
  try {
    // Blank text skips parse but not check. With an empty list this ends as kErrNotReady below,
    // unless check reports a status of its own.
    if (!trimmed(text).empty()) {
      const int ret = parse(text, words, mode, dict, pronunciations, clause_signs, dict_input, symbol);
      if (ret != 0) {
        if (err_logger) err_logger->error("[pre::preprocess] after normalize is empty");
        return ret;
      }
    }
    const int ret = check(words, mode, dict);
    // A status from check takes precedence; kErrNotReady is used when check succeeds but no word
    // is left.
    if (ret != 0 || words.empty()) {
      if (err_logger) err_logger->error("[pre::preprocess] after check is empty");
      return ret != 0 ? ret : kErrNotReady;
    }
  } catch (const std::exception& e) {
    // Outside text must never take the engine down: report it as a failure.
    if (err_logger) err_logger->error("[pre::preprocess] failed : {}", e.what());
    return kErrBadData;
  }
  // Each label is followed by a blank, the last one included, and the log line keeps that trailing
  // blank.
  std::string labels;
  for (const auto& w : words) {
    labels += w.label;
    labels += ' ';
  }
  const double cost = vorozeruduv::common::now_ms() - start;
  if (logger) {
    logger->debug("[pre::pre] cost : {}", cost);
    logger->debug("[pre::pre] result : {}", labels);
  }
  return kOk;
}

int PreProcess::check(std::vector<pev::WordInfo>& words, const std::string& /*mode*/, const void* /*dict*/) {
  // The level is tested before the loop because word_json builds a string for each word, even if
  // the logger would then drop the message.
  if (log_level() < 2 && logger) {
    for (const auto& w : words) {
      logger->debug("[pre::PreProcess::check] preprocess result wordinfo : {}", word_json(w));
    }
  }
  return kOk;
}

namespace {

// A table of the preprocessor: kErrFileMissing when the path is no regular
// file; every line of two pieces cut at whole characters is stored.
int read_table(const std::string& path, const std::string& separator, const vorozeruduv::common::PairFn& store) {
  // A missing file is reported before any line is read, so the caller's map stays as it was.
  // Malformed lines are passed to the report callback and do not change the kOk result.
  const int exist = vorozeruduv::common::file_exist(path);
  if (exist != 0) return exist;
  vorozeruduv::common::read_text_pairs(path, separator, vorozeruduv::common::LineSplit::kCharacters, store,
                                       vorozeruduv::common::report_unknown_format(path));
  return kOk;
}

}  // namespace

int PreProcess::read_file(const std::string& path, std::unordered_map<std::string, std::vector<std::string>>& out,
                          std::string separator) {
  return read_table(path, separator, [&out](const std::string& key, const std::string& value) {
    std::vector<std::string> pieces;
    vorozeruduv::common::split(value, pieces, " ", true);
    // A repeated key replaces the earlier list and does not add to it: "好" with "hao3 hao4" and
    // later with "hao3" ends with "hao3" alone.
    out[key] = std::move(pieces);
  });
}

int PreProcess::read_file(const std::string& path, std::unordered_map<std::string, std::string>& out,
                          std::string separator) {
  return read_table(path, separator, [&out](const std::string& key, const std::string& value) { out[key] = value; });
}

PreProcess* new_pre_process(const std::string& lang, pev::Option* option) {
  // The Mandarin preprocessor loads its files in init; the English one in
  // its constructor.
  if (pev::util::Lang::normalize(lang) == pev::lang_zh_cmn_hans_cn) return new ZhPreProcess(option);
  // The Mandarin comparison uses the normalised tag, while is_en gets the tag as given. Tags such
  // as "en-GB" and "EN-US" are expected to end in null, so callers must test the result.
  if (pev::util::Lang::is_en(lang)) return new EnPreProcess(option);
  return nullptr;
}

}  // namespace pre
}  // namespace pev
