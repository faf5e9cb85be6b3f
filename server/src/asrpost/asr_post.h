// The post-processing chain that turns raw recogniser text into display
// text: cleaning, sub-word joining, Chinese number normalisation,
// punctuation, spacing, profanity removal, replacements, English number
// normalisation and true-casing. One chain per loaded language; after init
// it is only read, so sessions on several threads may share it.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "asrpost/cnnum/cn_num.h"
#include "asrpost/ennum/en_num.h"
#include "asrpost/punc/cpu_punc.h"
#include "asrpost/text/filters.h"
#include "asrpost/text/true_caser.h"
#include "tools/bpe/bpe.h"

namespace asr {

// The spacing rule of display text: words joined by single spaces, except
// that no space stands before a Chinese word or right after one.
std::string replace_space(const std::string& text);

namespace offline {

using PostLogger = std::shared_ptr<spdlog::logger>;

// Reads a configuration of "key<separator>value" lines into `conf`: a line
// holding '#' and an empty line are skipped, so is a line that does not
// split into exactly two fields; a later key wins. pev::kOk, or
// pev::kErrFailed when the file cannot be opened.
int read_file(const std::string& path, std::map<std::string, std::string>& conf, const std::string& separator);
void read_conf(std::istream& in, std::map<std::string, std::string>& conf, const std::string& separator);

// A chain's configuration file, read the way start-up reads it: every value
// except those of "lang", "max_seq_len" and "punc_unit" becomes a path in
// the file's folder (an absolute value is kept, an empty one stays empty),
// and "max_seq_len" is required as a decimal integer of at least 2.
// pev::kOk; pev::kErrFileMissing when the file is missing; pev::kErrBadData
// when "max_seq_len" is missing or invalid. `message` says why.
int read_post_conf(const std::string& path, std::map<std::string, std::string>& conf, int& max_seq_len,
                   std::string& message);

// Step 2 of the chain alone: word-piece joins and recogniser markers
// removed, then trimmed.
std::string clean_text(const std::string& input);

class AsrPost {
 public:
  AsrPost(const std::map<std::string, std::string>& conf, const int& max_seq_len, PostLogger logger);
  virtual ~AsrPost();
  AsrPost(const AsrPost&) = delete;
  AsrPost& operator=(const AsrPost&) = delete;

  // Loads every resource the configuration names. pev::kOk;
  // pev::kErrFailed when "lang" is missing or neither "zh-CN" nor "en-US";
  // pev::kErrBadData when the punctuation weights are malformed or
  // incomplete. `message` says why (it names the tensor).
  int init(std::string& message);
  int set_lang(const std::string& lang, std::string& message);
  bool has_valid_conf(const std::string& key, std::string& message, bool allow_empty) const;

  // Runs the chain over `input` into `output`; `do_post` and `do_punc`
  // together enable punctuation, `do_itn` the number normalisation. The
  // fourth flag is not read. Always pev::kOk.
  int process(const std::string& input, std::string& output, const bool& do_post, const bool& do_punc,
              const bool& do_itn, const bool& unused = false) const;

  // The word's BPE pieces, "@@" after every piece but the last.
  virtual void bpe_segment(std::vector<std::string>& pieces, const std::string& word,
                           const vorozeruduv::bpe::BpeRanks& ranks) const;

  const std::string& language() const { return language_; }
  bool is_zh() const { return is_zh_; }
  bool is_en() const { return is_en_; }
  bool punctuation_loaded() const { return punc_loaded_; }
  const punc::CpuPunc& punctuation() const { return punc_; }

 private:
  struct Text;  // one text through the chain
  using Stage = void (AsrPost::*)(Text&) const;
  struct NamedStage {
    const char* name;
    Stage run;
  };
  static const NamedStage kStages[];

  void stage_input(Text& t) const;
  void stage_clean(Text& t) const;
  void stage_subwords(Text& t) const;
  void stage_zh_numbers(Text& t) const;
  void stage_punctuation(Text& t) const;
  void stage_join(Text& t) const;
  void stage_spacing(Text& t) const;
  void stage_zh_numbers_back(Text& t) const;
  void stage_profanity(Text& t) const;
  void stage_replaces(Text& t) const;
  void stage_english(Text& t) const;
  void stage_output(Text& t) const;

  // The configured path of `key`, or null when it is missing or empty.
  const std::string* conf_path(const std::string& key) const;
  void load_text_stages();
  void load_zh_numbers();
  int load_punctuation(std::string& message);

  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    if (logger_) logger_->debug(format, std::forward<Args>(args)...);
  }

  std::map<std::string, std::string> conf_;
  std::string language_;
  bool is_zh_ = false;
  bool is_en_ = false;
  const std::string zh_tag_ = "zh-CN";
  const std::string en_tag_ = "en-US";
  punc::CpuPunc punc_;
  bool punc_loaded_ = false;
  std::string punc_unit_;
  std::unique_ptr<CnNum> cn_num_;
  En_num en_num_;
  std::unique_ptr<Profanity> profanity_;
  std::unique_ptr<Replaces> replaces_;
  std::unique_ptr<TrueCaser> true_caser_;
  std::unique_ptr<vorozeruduv::bpe::BpeRanks> bpe_ranks_;
  bool has_profanity_ = false;
  bool has_replaces_ = false;
  bool has_true_caser_ = false;
  bool has_bpe_ = false;
  PostLogger logger_;
};

// What the recogniser driver runs on a text: the language's chain when it
// has one; without a chain (no post-processing configuration) the text is
// only cleaned. Always pev::kOk.
int run_post(const AsrPost* post, const std::string& input, std::string& output, bool do_post, bool do_punc,
             bool do_itn);

}  // namespace offline
}  // namespace asr
