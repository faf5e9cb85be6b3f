/*
 * Turns recognized text into finished text by passing one Text record through a fixed table of
 * stages. init must run first: it picks the language from the configuration, loads the word lists
 * and models whose paths are set, and raises the flags that later switch stages on. process is
 * const and only reads that state, so what changes during a call lives in the record. Up to
 * punctuation the stages rewrite its text member; from there on they work on output, which process
 * hands back at the end.
 */
#include "asrpost/asr_post.h"

#include <utility>

#include "tools/common/common.h"
#include "tools/common/status.h"

namespace asr {
namespace offline {

namespace {

using vorozeruduv::common::replace_str;
using vorozeruduv::common::trim;

constexpr const char kPlaceholder[] = "<num>";
constexpr const char kEndToken[] = "</S>";

}  // namespace

// One text on its way through the chain.
struct AsrPost::Text {
  // A reference, so the record must not outlive the caller's string. process fills the members by
  // position, so swapping two of the switches here would swap their meaning without a compile
  // error.
  const std::string& input;
  bool do_post;
  bool do_punc;
  bool do_itn;
  std::string text;                  // before punctuation
  std::string output;                // from punctuation on
  std::vector<std::string> numbers;  // Chinese numbers behind the placeholders
};

// The stages in the order they run; each checks its own condition.
const AsrPost::NamedStage AsrPost::kStages[] = {
    {"input", &AsrPost::stage_input},
    {"clean", &AsrPost::stage_clean},
    {"sub-words", &AsrPost::stage_subwords},
    {"Chinese numbers", &AsrPost::stage_zh_numbers},
    {"punctuation", &AsrPost::stage_punctuation},
    {"join", &AsrPost::stage_join},
    {"spacing", &AsrPost::stage_spacing},
    {"Chinese numbers back", &AsrPost::stage_zh_numbers_back},
    {"profanity", &AsrPost::stage_profanity},
    {"replaces", &AsrPost::stage_replaces},
    {"English", &AsrPost::stage_english},
    {"output", &AsrPost::stage_output},
};

AsrPost::AsrPost(const std::map<std::string, std::string>& conf, const int& max_seq_len, PostLogger logger)
    : conf_(conf), punc_(max_seq_len, kEndToken), logger_(std::move(logger)) {}

AsrPost::~AsrPost() = default;

// Without allow_empty a missing key and an empty value fail alike: a map lacking "lang" gives
// "unknown conf setting (empty): lang". With allow_empty only a missing key fails. The message is
// left untouched on success.
bool AsrPost::has_valid_conf(const std::string& key, std::string& message, bool allow_empty) const {
  auto it = conf_.find(key);
  if (it != conf_.end() && (allow_empty || !it->second.empty())) return true;
  message = (it == conf_.end() && allow_empty ? "key not found in conf: " : "unknown conf setting (empty): ") + key;
  return false;
}

// The tag is checked before a member is written, so a refused tag leaves the former language and
// its flags in place.
int AsrPost::set_lang(const std::string& lang, std::string& message) {
  if (lang != zh_tag_ && lang != en_tag_) {
    message = "unknown language";
    return pev::kErrFailed;
  }
  language_ = lang;
  is_zh_ = lang == zh_tag_;
  is_en_ = lang == en_tag_;
  return pev::kOk;
}

// Null stands for both a missing key and an empty path, which callers take as "leave this part
// out". The pointer leads into conf_, so it holds only while that entry is unchanged.
const std::string* AsrPost::conf_path(const std::string& key) const {
  std::string ignored;
  return has_valid_conf(key, ignored, false) ? &conf_.at(key) : nullptr;
}

// The language comes first because the choice of what to load next depends on is_zh_ and is_en_. A
// missing or unknown language and unusable punctuation weights end the setup with an error; an
// optional path that is not set just leaves its part out.
int AsrPost::init(std::string& message) {
  if (!has_valid_conf("lang", message, false)) return pev::kErrFailed;
  if (set_lang(conf_.at("lang"), message) != pev::kOk) return pev::kErrFailed;
  auto unit = conf_.find("punc_unit");
  // The default applies only when the key is absent; a key with an empty value is taken as given.
  if (unit != conf_.end()) {
    punc_unit_ = unit->second;
  } else {
    punc_unit_ = "word";
    debug("Not set punc unit, by default punc unit is word");
  }
  // Must come before load_zh_numbers and the special characters below, which both use the pointer
  // without testing it.
  if (is_zh_) cn_num_.reset(new CnNum());
  load_text_stages();
  if (is_zh_) load_zh_numbers();
  const int rc = load_punctuation(message);
  if (rc != pev::kOk) return rc;
  if (const std::string* path = conf_path("spe_chara_path")) {
    if (is_zh_) cn_num_->load_special_charater(path->c_str());
    if (is_en_) en_num_.load_special_charater(path->c_str());
  }
  const std::string* conversion = conf_path("punc_conv_path");
  punc_.parse_conversion_file(conversion != nullptr ? *conversion : std::string());
  if (const std::string* path = conf_path("bpe_vocab")) {
    bpe_ranks_.reset(new vorozeruduv::bpe::BpeRanks());
    // Set before the entries go in, so the limit already governs how the table grows while it is
    // filled.
    bpe_ranks_->max_load_factor(1.0f);
    vorozeruduv::bpe::load_bpe_ranks(*path, *bpe_ranks_);  // unreadable: no merges
    has_bpe_ = true;
  }
  return pev::kOk;
}

// Each flag records that a path was configured, not that its file could be read: the outcome of
// load is not looked at here.
void AsrPost::load_text_stages() {
  if (const std::string* path = conf_path("profanity_path")) {
    profanity_.reset(new Profanity(kProfanitySeparators));
    profanity_->load(path->c_str());
    has_profanity_ = true;
  }
  if (const std::string* path = conf_path("replaces_path")) {
    replaces_.reset(new Replaces());
    replaces_->load(path->c_str());
    has_replaces_ = true;
  }
  if (const std::string* path = conf_path("truecase_path")) {
    true_caser_.reset(new TrueCaser());
    true_caser_->load(path->c_str(), std::string());  // the English rules
    has_true_caser_ = true;
  }
}

void AsrPost::load_zh_numbers() {
  if (const std::string* path = conf_path("num_term_path")) cn_num_->load(path->c_str());
  if (const std::string* path = conf_path("num_word_path")) cn_num_->load_one_word(path->c_str());
  if (const std::string* path = conf_path("map_zh_path")) cn_num_->load_zh_word(path->c_str());
  if (const std::string* path = conf_path("name_path")) cn_num_->load_name(path->c_str());
}

// All three files are needed together; if one path is not set, init goes on without punctuation.
int AsrPost::load_punctuation(std::string& message) {
  const std::string* model = conf_path("model_path");
  const std::string* src = conf_path("src_vocab");
  const std::string* tags = conf_path("punc_vocab");
  if (model == nullptr || src == nullptr || tags == nullptr) {
    debug("skip punctuation");
    return pev::kOk;
  }
  const int rc = punc_.load(model->c_str(), src->c_str(), tags->c_str());
  punc_loaded_ = rc == pev::kOk;
  // An unreadable weight file only turns the stage off; weights that are
  // there but unusable are a configuration error.
  if (rc == pev::kErrBadData) {
    message = punc_.load_error();
    return rc;
  }
  return pev::kOk;
}

void AsrPost::bpe_segment(std::vector<std::string>& pieces, const std::string& word,
                          const vorozeruduv::bpe::BpeRanks& ranks) const {
  vorozeruduv::bpe::BpeRules rules;
  rules.rank_below_table_size = true;
  vorozeruduv::bpe::bpe_segment(pieces, word, ranks, rules);
}

// The output is assigned only after the last stage, so it may be the same string as the input. The
// last, unnamed switch has no effect.
int AsrPost::process(const std::string& input, std::string& output, const bool& do_post, const bool& do_punc,
                     const bool& do_itn, const bool&) const {
  Text t{input, do_post, do_punc, do_itn, {}, {}, {}};
  for (const NamedStage& stage : kStages) (this->*stage.run)(t);
  output = std::move(t.output);
  return pev::kOk;
}

void AsrPost::stage_input(Text& t) const {
  debug("[post::process] [param] do_post : {}, do_punc : {}, do_itn : {}", t.do_post, t.do_punc, t.do_itn);
  debug("[post::process] [input] {}", t.input);
}

void AsrPost::stage_clean(Text& t) const {
  t.text = clean_text(t.input);
  debug("[post::process] [pre] {}", t.text);
}

// Each word is replaced by its pieces, separated by spaces: a word cut into "hel@@" and "lo"
// becomes "hel@@ lo", which stage_join later closes up again.
void AsrPost::stage_subwords(Text& t) const {
  if (!is_zh_ && !is_en_) return;
  debug("[post::process] [lang] {}", language_);
  if (!has_bpe_) return;
  std::vector<std::string> words, pieces;
  vorozeruduv::common::split(t.text, words, " ", true);
  std::string cut;
  for (const std::string& w : words) {
    pieces.clear();
    bpe_segment(pieces, w, *bpe_ranks_);
    // A word without pieces (too long, not UTF-8) stays whole.
    if (pieces.empty()) pieces.push_back(w);
    for (const std::string& p : pieces) {
      cut += p;
      cut += ' ';
    }
  }
  // Every piece was followed by a space, so one is left over at the end.
  trim(cut);
  t.text = std::move(cut);
  debug("[post::process] [bpe] {}", t.text);
}

// Fills t.numbers for stage_zh_numbers_back. Both stages test the same condition and must keep
// doing so, or placeholders would stay in the result.
void AsrPost::stage_zh_numbers(Text& t) const {
  if (!is_zh_ || !t.do_itn || !cn_num_) return;
  std::string out;
  std::vector<std::string> sources;
  cn_num_->process(t.text, out, sources, t.numbers);
  trim(out);
  t.text = std::move(out);
  debug("[post::process] [num] {}", t.text);
}

void AsrPost::stage_punctuation(Text& t) const {
  // Copied before the early return because the later stages read only output; without this, a call
  // that skips punctuation would end with an empty result.
  t.output = t.text;
  if (!t.do_post || !t.do_punc || !punc_loaded_) return;
  // An empty text has no words to punctuate.
  std::vector<std::string> words;
  if (!t.text.empty()) vorozeruduv::common::split(t.text, words, " ", false);
  debug("[post::process] punc unit is {}", punc_unit_);
  punc_.process(words, t.output, is_zh_, is_en_);
  debug("[post::process] [punc] {}", t.output);
}

void AsrPost::stage_join(Text& t) const {
  if (!has_bpe_) return;
  // The mark with its space goes first: "hel@@ lo" becomes "hello", while removing the bare mark
  // first would leave "hel lo". The second pass takes marks with no space after them, such as one
  // at the end of the text.
  t.output = replace_str(replace_str(t.output, "@@ ", ""), "@@", "");
}

void AsrPost::stage_spacing(Text& t) const {
  t.output = replace_space(t.output);
  trim(t.output);
  debug("[post::process] [bpe_post] {}", t.output);
}

// Runs after punctuation and joining, so those stages meet the placeholders and not the numbers.
// Special_symbol is applied last, to the text with the numbers back in it.
void AsrPost::stage_zh_numbers_back(Text& t) const {
  if (!is_zh_ || !t.do_itn || !cn_num_) return;
  t.output = cn_num_->Special_symbol(cn_num_->post_process(t.output, t.numbers, kPlaceholder));
  debug("[post::process] [num_post] {}", t.output);
}

// Placed after the join, so it sees whole words and not sub-word pieces.
void AsrPost::stage_profanity(Text& t) const {
  if (!has_profanity_) return;
  profanity_->process(t.output, is_zh_);
  debug("[post::process] [profanity] {}", t.output);
}

void AsrPost::stage_replaces(Text& t) const {
  if (!has_replaces_) return;
  replaces_->process(t.output);
  debug("[post::process] [replaces] {}", t.output);
}

// Both steps depend on the true-caser: without truecase_path, English numbers are not converted
// here even when do_itn is set. Numbers go first, so casing is applied to the converted text.
void AsrPost::stage_english(Text& t) const {
  if (!is_en_ || !has_true_caser_) return;
  if (t.do_itn) t.output = en_num_.process(t.output);
  debug("[post::process] [num] {}", t.output);
  t.output = true_caser_->process(t.output, true);
}

void AsrPost::stage_output(Text& t) const { debug("[post::process] [output] {}", t.output); }

// With no post-processor the text is only cleaned and the three switches are ignored.
int run_post(const AsrPost* post, const std::string& input, std::string& output, bool do_post, bool do_punc,
             bool do_itn) {
  if (post == nullptr) {
    output = clean_text(input);
    return pev::kOk;
  }
  return post->process(input, output, do_post, do_punc, do_itn);
}

}  // namespace offline
}  // namespace asr
