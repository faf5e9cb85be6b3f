// Answer matching: which candidate text was said and how completely (equal
// words, synonyms, similar spellings, phone alignment of words given with
// their phones, stopwords weighted down), the word-order similarity and the
// distractor test.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/option.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "recogniser/align/aligner.h"

namespace pev {
namespace post {

using scoring::clean_key;
using scoring::lower;

namespace {

struct Matches {
  int count = 0;
  std::vector<float> values;
};

struct Occurrences {
  int count = 0;
  std::vector<bool> phone_level;
};

// Share of normal labels between the first and the last label that is not
// an insertion; 0 when two insertions stand together there or every label
// is an insertion.
float phone_label_score(const std::vector<ErrType>& labels) {
  size_t first = labels.size(), last = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == kErrInsert) continue;
    if (first == labels.size()) first = i;
    last = i;
  }
  if (first == labels.size()) return 0.0f;
  int normal = 0, counted = 0;
  for (size_t i = first; i <= last; ++i) {
    if (labels[i] == kErrInsert) {
      // The label at last is no insertion, so i + 1 never runs past it. A single insertion is
      // skipped without cost: normal, insert, replace, normal gives 2 / 3.
      if (i < last && labels[i + 1] == kErrInsert) return 0.0f;
      continue;
    }
    ++counted;
    normal += labels[i] == kErrNormal ? 1 : 0;
  }
  return static_cast<float>(normal) / static_cast<float>(counted);
}

// The tables of one candidate: match values per answer key, the raw answer
// labels, whether each occurrence of a key was given with its phones, and the
// phone scores of those.
class HitCounter {
 public:
  HitCounter(const EvalType& scorer, const PostPacket& packet, const Option& option, const Logger& run,
             const Logger& err)
      : scorer_(scorer), packet_(packet), option_(option), run_(run), err_(err), choice_(scorer.mode() == "choice") {}

  // Choice mode keeps words unstemmed, so options that differ only in an ending stay apart.
  // Elsewhere a word without a stemmer entry is its own stem.
  std::string stem(const std::string& s) const {
    if (choice_) return s;
    const auto it = packet_.stemmer.find(s);
    return it == packet_.stemmer.end() ? s : it->second;
  }

  void add_keys(const std::vector<WordInfo>& candidate) {
    for (const WordInfo& a : candidate) {
      const std::string t = clean_key(a.label);
      raw_.insert(t);
      // A word given with its phones is keyed by label and phones together, so the same spelling
      // with other phones can have a key of its own; other words are counted under their stem.
      // raw_ keeps the bare label for the synonym and spelling tests in match().
      ++matches_[!a.ref_phoneme.empty() || choice_ ? clean_key(t + a.ref_phoneme) : stem(t)].count;
    }
  }

  // Each heard word first looks for its stem among the keys and, when found, earns 1 there and
  // nothing elsewhere. Otherwise it is compared with every answer label and may earn a value at
  // several of them. Needs the tables filled by add_keys().
  void match(const std::vector<WordInfo>& recognised) {
    for (const WordInfo& r : recognised) {
      // Words marked out of vocabulary earn nothing, though they still count in the length factor
      // of hit_ratio_of().
      if (r.err_type == kErrOov) continue;
      const std::string y = lower(r.label), z = stem(y);
      const auto found = matches_.find(z);
      if (found != matches_.end()) {
        found->second.values.push_back(1.0f);
        if (run_) run_->debug("[post::calc_1best_hit_ratio] {} and {} are same word", r.label, z);
        continue;
      }
      for (const std::string& x : raw_) {
        const std::string xs = stem(x);
        if (packet_.are_synonym(x, y) || packet_.are_synonym(x, z) || packet_.are_synonym(xs, y) ||
            packet_.are_synonym(xs, z)) {
          // When xs is no key yet, as can happen for a word keyed with its phones, this makes an
          // entry with count 0. ratio() then adds nothing for it to either sum.
          matches_[xs].values.push_back(1.0f);
          if (run_) run_->debug("[post::calc_1best_hit_ratio] {} and {} are synonym word", r.label, z);
          continue;
        }
        const float s = scorer_.calc_words_similarity(x, y);
        if (s > option_.simi_threshold) {
          matches_[xs].values.push_back(s);
          if (run_) run_->debug("[post::calc_1best_hit_ratio] {} and {} are similar word", r.label, x);
        }
      }
    }
  }

  // Repeats the key choice of add_keys() so that ratio() can join the tables by key. A word given
  // with phones gets one score for each alternative between the bars; other words get a 0 as
  // placeholder.
  void add_occurrences(const d2azer::Aligner& aligner, const std::vector<WordInfo>& candidate,
                       const std::vector<std::string>& input_phones) {
    for (const WordInfo& a : candidate) {
      const std::string t = clean_key(a.label);
      const bool phone_level = !a.ref_phoneme.empty();
      const std::string u = phone_level ? clean_key(t + a.ref_phoneme) : stem(t);
      ++occurrences_[u].count;
      occurrences_[u].phone_level.push_back(phone_level);
      if (!phone_level) {
        phone_scores_[u].push_back(0.0f);
        continue;
      }
      for (const std::string& alternative : scoring::tokens_of(a.ref_phoneme, "|")) {
        phone_scores_[u].push_back(align_alternative(aligner, alternative, input_phones));
      }
    }
  }

  // Matched share of the candidate times `factor`; logs the sums.
  double ratio(double factor) {
    // Each key adds its weight to the denominator and its credit to the hit. With "the" weighted
    // 0.2 and "cat" 1, hearing only "cat" gives 1 / 1.2, about 0.83, and hearing only "the" gives
    // 0.2 / 1.2, about 0.17.
    double denominator = 0.0, hit = 0.0;
    for (auto& entry : matches_) {
      std::vector<float>& values = entry.second.values;
      // Best values first, since no more than count of them are credited: count 2 with the values
      // 1, 0.8 and 0.7 matches 1.8 at weight 1. The phone scores are sorted the same way so that
      // scores[0] is the best pronunciation.
      std::sort(values.begin(), values.end(), std::greater<float>());
      std::vector<float>& scores = phone_scores_[entry.first];
      std::sort(scores.begin(), scores.end(), std::greater<float>());
      const auto stop = packet_.stopwords.find(entry.first);
      const double w = stop == packet_.stopwords.end() ? 1.0 : stop->second;
      const std::vector<bool>& flags = occurrences_[entry.first].phone_level;
      const long phone_words = std::count(flags.begin(), flags.end(), true);
      // A key with phone-level occurrences weighs one per such occurrence, whatever its stopword
      // weight.
      denominator += phone_words > 0 ? static_cast<double>(phone_words) : w * entry.second.count;
      double matched = 0.0;
      for (size_t i = 0; i < values.size() && i < static_cast<size_t>(entry.second.count); ++i) {
        matched += w * values[i];
      }
      // The phone score can only raise the credit: a word recognised as another text can still
      // count by the share of its phones that were heard.
      hit += std::max(matched, !flags.empty() && flags[0] && !scores.empty() ? scores[0] : 0.0);
    }
    const double r = (denominator > 0 ? hit / denominator : 0.0) * factor;
    if (run_) run_->debug("[post::calc_1best_hit_ratio] count : {}, hit : {}, hit ratio : {}", denominator, hit, r);
    return r;
  }

 private:
  // Score of the recognised phones against one pronunciation of a word.
  float align_alternative(const d2azer::Aligner& aligner, const std::string& alternative,
                          const std::vector<std::string>& input_phones) const {
    const std::string phones = scoring::trimmed(scoring::remove_chars(alternative, "'-,"));
    if (run_) run_->debug("[postprocess evaltype] input phones = {}", phones);
    const std::vector<std::string> ref = scoring::tokens_of(phones, " ");
    const uint64_t n = ref.size();
    // One word of one pronunciation: each phone follows the one before it.
    std::vector<std::vector<uint64_t>> predecessors(n + 1);
    for (uint64_t i = 0; i <= n; ++i) predecessors[i] = {i + 1};
    std::vector<std::string> aligned_ref, aligned_hyp;
    std::vector<ErrType> labels;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    // A failed alignment is logged but does not stop the pass: the labels are scored as they are,
    // and an empty list gives 0.
    if (aligner.do_alignment({0, n}, predecessors, ref, input_phones, aligned_ref, aligned_hyp, labels, spans) != 0 &&
        err_) {
      err_->error("[postprocess] do_alignment error.");
    }
    return phone_label_score(labels);
  }

  const EvalType& scorer_;
  const PostPacket& packet_;
  const Option& option_;
  const Logger& run_;
  const Logger& err_;
  const bool choice_;
  std::unordered_map<std::string, Matches> matches_;
  std::set<std::string> raw_;
  std::unordered_map<std::string, Occurrences> occurrences_;
  std::unordered_map<std::string, std::vector<float>> phone_scores_;
};

}  // namespace

float EvalType::hit_ratio_of(const d2azer::Aligner& aligner, const std::vector<WordInfo>& candidate,
                             const std::vector<WordInfo>& recognised,
                             const std::vector<std::string>& input_phones) const {
  // A fresh counter per candidate keeps the tables of different answers from mixing. The order
  // matters: match() looks up what add_keys() stored, and ratio() reads all the tables, so it
  // comes last.
  HitCounter counter(*this, *packet_, *option_, run_logger_, err_logger_);
  counter.add_keys(candidate);
  counter.match(recognised);
  counter.add_occurrences(aligner, candidate, input_phones);
  // Choice options are also measured by how much of what was said they hold.
  const size_t a = recognised.size(), c = candidate.size();
  // An option of two words, both said, in an utterance of four gets 2 / 4 = 0.5 instead of 1, so a
  // short option does not win just by being contained in a longer answer. The test for a maximum
  // above 0 avoids dividing by zero.
  const double factor = mode_ == "choice" && std::max(a, c) > 0
                            ? static_cast<double>(std::min(a, c)) / static_cast<double>(std::max(a, c))
                            : 1.0;
  return static_cast<float>(counter.ratio(factor));
}

float EvalType::calc_1best_hit_ratio(const d2azer::Aligner& aligner,
                                     const std::vector<std::vector<WordInfo>>& candidates,
                                     const std::vector<WordInfo>& recognised, int& index, float, bool, float) const {
  index = -1;
  float best = 0.0f;
  std::vector<std::string> input_phones;
  for (const WordInfo& w : recognised) {
    if (w.syllables.empty()) continue;
    for (const PhoneInfo& p : w.syllables[0].phones) input_phones.push_back(p.label);
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Skipped rather than removed, so index still counts positions in the caller's list.
    if (candidates[i].empty()) continue;
    const float r = hit_ratio_of(aligner, candidates[i], recognised, input_phones);
    // Strictly greater: of equal candidates the first wins, and when nothing matches, index stays
    // -1 and the result 0. Callers that look up the winner test index first.
    if (r > best) {
      best = r;
      index = static_cast<int>(i);
    }
  }
  return best;
}

float EvalType::calc_1best_hit_ratio(const d2azer::Aligner& aligner, const std::vector<AnswerInfo>& candidates,
                                     const std::vector<WordInfo>& recognised, int& index, float threshold, bool flag,
                                     float weight) const {
  std::vector<std::vector<WordInfo>> words;
  words.reserve(candidates.size());
  for (const AnswerInfo& a : candidates) words.push_back(a.words);
  return calc_1best_hit_ratio(aligner, words, recognised, index, threshold, flag, weight);
}

float EvalType::calc_1best_hit_ratio(const d2azer::Aligner& aligner, const std::vector<WordInfo>& candidate,
                                     const std::vector<WordInfo>& recognised, int& index, float threshold, bool flag,
                                     float weight) const {
  return calc_1best_hit_ratio(aligner, std::vector<std::vector<WordInfo>>{candidate}, recognised, index, threshold,
                              flag, weight);
}

float EvalType::calc_sent_similarity(const std::string& answer, const std::string& recognised) const {
  // The caller multiplies a hit ratio by this result, so 1 means no penalty. Text that is equal,
  // empty or contained in the other counts as in order; containment is tested on characters, not
  // on whole words.
  if (answer == recognised || recognised.empty()) return 1.0f;
  if (answer.size() >= recognised.size() && answer.find(recognised) != std::string::npos) return 1.0f;
  if (answer.empty()) return 1.0f;
  if (recognised.size() >= answer.size() && recognised.find(answer) != std::string::npos) return 1.0f;
  std::vector<std::string> a = scoring::tokens_of(answer, " ");
  if (a.empty()) return 1.0f;
  for (std::string& w : a) {
    const auto it = packet_->stemmer.find(w);
    if (it != packet_->stemmer.end()) w = it->second;
  }
  size_t previous = 0;
  int inversions = 0;
  for (const std::string& w : scoring::tokens_of(recognised, " ")) {
    const auto at = std::find(a.begin(), a.end(), w);
    if (at == a.end()) continue;
    const size_t j = static_cast<size_t>(at - a.begin());
    // previous starts at 0, so the first word found is never an inversion. With the answer "one
    // two three" and "three one two" heard, the positions are 2, 0, 1: one inversion, and the
    // result is (3 - 1) / 3, about 0.67.
    if (j < previous) ++inversions;
    *at = "你好";  // taken: a text no word of the answer is
    previous = j;
  }
  return static_cast<float>(static_cast<int>(a.size()) - inversions) / static_cast<float>(a.size());
}

bool EvalType::hit_distractor_refs(const std::vector<std::string>& distractors,
                                   const std::vector<WordInfo>& recognised) const {
  if (mandarin_) return mandarin_distractor_said(distractors, recognised);
  std::set<std::string> said;
  for (const WordInfo& w : recognised) said.insert(lower(w.label));
  for (const std::string& d : distractors) {
    const std::vector<std::string> tokens = scoring::tokens_of(d, " ");
    // all_of is true for an empty list, so without this a blank distractor would count as said.
    if (tokens.empty()) continue;
    const bool all = std::all_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
      return said.count(scoring::without_marks(scoring::trimmed(lower(t)))) != 0;
    });
    if (all) return true;
  }
  return false;
}

// Mandarin text is written without blanks and heard character by character
// (or word by word), so a distractor is said when its characters, blanks and
// punctuation left out, follow one another among the words heard.
bool EvalType::mandarin_distractor_said(const std::vector<std::string>& distractors,
                                        const std::vector<WordInfo>& recognised) {
  std::string said;
  for (const WordInfo& w : recognised) {
    if (w.label != "***") said += scoring::without_marks(scoring::remove_chars(w.label, " "));
  }
  for (const std::string& d : distractors) {
    const std::string text = scoring::without_marks(scoring::remove_chars(d, " "));
    // find() succeeds at once for an empty string, so a distractor made up only of punctuation
    // must be refused first.
    if (!text.empty() && said.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace post
}  // namespace pev
