// The scorer's construction, score calibration, the freedom upper-case
// rewriting and the word similarity.
#include <vector>

#include "core/lang.h"
#include "core/option.h"
#include "postprocess/scoring/edit_distance.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"

namespace pev {
namespace post {

using scoring::lower;
using scoring::remove_chars;

namespace {

const char kPunctuation[] = ",.?!";

// Lookup that reports a missing key instead of inserting or throwing, and leaves the output
// untouched in that case. It keeps a reference, so the table must outlive it.
class Thresholds {
 public:
  explicit Thresholds(const std::unordered_map<int, float>& table) : table_(table) {}
  bool get(int key, float& out) const {
    const auto it = table_.find(key);
    if (it == table_.end()) return false;
    out = it->second;
    return true;
  }

 private:
  const std::unordered_map<int, float>& table_;
};

}  // namespace

// Keeps the pointers without taking ownership, so option and packet must outlive the scorer. The
// option must not be null, as its language is read here once; a later change of language does not
// reach these flags.
EvalType::EvalType(const Option* option, const Logger& run_logger, const Logger& err_logger, const PostPacket* packet)
    : option_(option), run_logger_(run_logger), err_logger_(err_logger), packet_(packet) {
  english_ = util::Lang::is_en(option->lang);
  const std::string tag = util::Lang::normalize(option->lang);
  mandarin_ = !english_ && tag == "zh-cmn-Hans-CN";
  japanese_ = tag == "ja-JP";
}

void EvalType::debug(const std::string& line) const {
  // A null logger is accepted and silences the line.
  if (run_logger_) run_logger_->debug(line);
}

void EvalType::abort_line(const char* step) const {
  if (err_logger_) err_logger_->error("[{}] Forced abort during execution.", step);
}

// Thresholds T[-1] < T[0] < ... < T[9]: T[-1] and below map to 0, T[k] to
// (k + 1) x 10, linear in between; below T[0] the line runs from the origin
// (from the origin to T[2] = 30 when T[0] is 0). A key the mapping needs but
// the table lacks leaves the score as it is.
void EvalType::update(float& score, const std::unordered_map<int, float>* table) const {
  if (table == nullptr || table->empty()) {
    debug("[post::process] overall threshold is empty");
    return;
  }
  const Thresholds t(*table);
  float low = 0.0f, high = 0.0f, first = 0.0f;
  if (!t.get(-1, low)) return;
  if (score <= low) {
    score = 0.0f;
    debug("[post::process] threshold : -1");
    return;
  }
  if (!t.get(9, high)) return;
  if (score >= high) {
    score = 100.0f;
    debug("[post::process] threshold : 9");
    return;
  }
  if (!t.get(0, first)) return;
  int start = 1;
  if (first != 0.0f) {
    if (score < first) {
      score = score * 10.0f / first;
      debug("[post::process] threshold : 0");
      return;
    }
  } else {
    // With T[0] at 0 the first line would divide by zero, so one line covers everything up to
    // T[2]. For T[2] = 40 a score of 20 becomes 20 x 30 / 40 = 15.
    float third = 0.0f;
    if (!t.get(2, third)) return;
    if (score < third) {
      score = score * 30.0f / third;
      debug("[post::process] threshold : 0-2");
      return;
    }
    // Scores below T[2] are done, and the interval from T[2] to T[3] starts at 30, so the two
    // lines meet.
    start = 3;
  }
  // Finds the first threshold above the score. The fraction within the interval plus i, times 10,
  // makes neighbouring intervals join: a score equal to T[i - 1] gives exactly i x 10.
  for (int i = start; i <= 9; ++i) {
    float upper = 0.0f, lower_t = 0.0f;
    if (!t.get(i, upper)) return;
    if (score >= upper) continue;
    if (!t.get(i - 1, lower_t)) return;
    // Cannot happen while the thresholds rise, since the previous step already showed the score to
    // be at or above this one.
    if (score < lower_t) continue;
    debug("[post::process] threshold : " + std::to_string(i));
    score = ((score - lower_t) / (upper - lower_t) + static_cast<float>(i)) * 10.0f;
    return;
  }
}

void EvalType::update(SentInfo& sentence, const std::map<std::string, std::string>* toupper,
                      const std::vector<std::string>* keys) const {
  if (!english_) return;
  if (toupper == nullptr || toupper->empty()) {
    debug("[post::process] freedom toupper is empty");
    return;
  }
  std::string text;
  for (const WordInfo& w : sentence.words) text += w.ref_label + " ";
  // Keys are looked up in lower-case text without punctuation, so they have to be written that way
  // to be found.
  text = remove_chars(lower(scoring::trimmed(text)), kPunctuation);
  std::vector<WordInfo>& words = sentence.words;
  for (const std::string& key : keys != nullptr ? *keys : std::vector<std::string>()) {
    const size_t pos = key.empty() ? std::string::npos : text.find(key);
    if (pos == std::string::npos) continue;
    const size_t end = pos + key.size();
    // Accepts whole words only: the key "art" inside "start" is preceded by a letter and is
    // skipped.
    if ((pos != 0 && text[pos - 1] != ' ') || (end != text.size() && text[end] != ' ')) continue;
    const auto entry = toupper->find(key);
    if (entry == toupper->end()) continue;
    // Later keys search the rewritten text, so the order of the keys can affect the result.
    text = vorozeruduv::common::replace_str(text, key, entry->second);
    const std::vector<std::string> replacement = scoring::tokens_of(entry->second, " ");
    const size_t n = replacement.size();
    for (size_t i = 0; i < words.size();) {
      const std::string cleaned = lower(remove_chars(words[i].label, kPunctuation));
      // The window is as long as the replacement, so key and replacement need the same number of
      // words. The prefix test is a cheap rejection before the whole window is joined and
      // compared.
      if (n == 0 || i + n > words.size() || (!cleaned.empty() && key.compare(0, cleaned.size(), cleaned) != 0)) {
        ++i;
        continue;
      }
      std::string joined = cleaned;
      for (size_t m = 1; m < n; ++m) joined += " " + words[i + m].ref_label;
      if (remove_chars(scoring::trimmed(lower(joined)), kPunctuation) != key) {
        ++i;
        continue;
      }
      for (size_t m = 0; m < n; ++m) {
        const std::string low = lower(words[i + m].ref_label);
        // Only the bare part is exchanged, which keeps punctuation: for the replacement "York",
        // the label "york," becomes "York,".
        const std::string bare = remove_chars(low, kPunctuation);
        // A word of punctuation only keeps its text.
        if (!bare.empty()) words[i + m].ref_label = vorozeruduv::common::replace_str(low, bare, replacement[m]);
      }
      // Jumps past the rewritten words so that matches cannot overlap.
      i += n;
    }
  }
}

// Equal texts give 1, and the value falls as the distance grows. It is relative to the length of
// a, so it is not symmetric: "cat" against "cats" gives 1 / (10 / 3 + 1), about 0.23, and the
// reverse gives 1 / (10 / 4 + 1), about 0.29.
float EvalType::calc_words_similarity(const std::string& a, const std::string& b) const {
  if (a.empty() || b.empty()) return 0.0f;
  // Sized for the longest possible trace, all deletions and insertions plus the end mark. Its
  // content is not used here.
  std::vector<Op_Type> trace(a.size() + b.size() + 1);
  const float d = CTEditDistance<char>::edit_distance(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), nullptr, trace.data());
  // A distance that could not be had gives no similarity (the quotient of
  // -1 would exceed 1).
  if (d < 0.0f) return 0.0f;
  return 1.0f / (d / static_cast<float>(a.size()) + 1.0f);
}

}  // namespace post
}  // namespace pev
