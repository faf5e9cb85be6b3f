// English recite alignment: each recognised word matched to a reference word
// near the place reached so far, exactly (case-insensitive, or containing the
// reference word) or by spelling similarity above 0.6.
#include <algorithm>

#include "recogniser/align/aligner.h"

namespace d2azer {

namespace {

constexpr float kFuzzyThreshold = 0.6f;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// What do_en_recite_word_compare answers for every start position, from one
// backward sweep over the (lower-cased) reference words: the first exact hit
// at or after the start, else the earliest most similar word above the
// threshold. The same answers as one comparison per start, with one
// comparison per reference word.
struct StartAnswers {
  std::vector<int> position;  // -1: nothing matches from this start
  std::vector<float> score;   // what the comparison writes (0 when it writes nothing)
};

StartAnswers answers_from_every_start(const std::string& hyp_word, const std::vector<std::string>& lower_refs) {
  const std::string h = lower(hyp_word);
  StartAnswers a;
  a.position.assign(lower_refs.size(), -1);
  a.score.assign(lower_refs.size(), 0.0f);
  int exact = -1, fuzzy = -1;
  float exact_score = 0.0f, fuzzy_best = kFuzzyThreshold;
  for (size_t j = lower_refs.size(); j-- > 0;) {
    const std::string& r = lower_refs[j];
    if (r == h || r.empty() || (h.size() >= r.size() && h.find(r) != std::string::npos)) {
      exact = static_cast<int>(j);
      exact_score = h.empty() ? 0.0f : (r.size() == h.size() ? 1.0f : 0.0f);
    }
    if (exact >= 0) {
      a.position[j] = exact;
      a.score[j] = exact_score;
      continue;
    }
    const size_t longest = std::max(r.size(), h.size());
    const float s = longest == 0
                        ? 1.0f
                        : 1.0f - static_cast<float>(Aligner::levenshtein_distance(r, h)) / static_cast<float>(longest);
    // Earlier positions win ties: a later one must be strictly better.
    if (s > kFuzzyThreshold && (fuzzy < 0 || s >= fuzzy_best)) {
      fuzzy = static_cast<int>(j);
      fuzzy_best = s;
    }
    a.position[j] = fuzzy;
    a.score[j] = fuzzy >= 0 ? fuzzy_best : 0.0f;
  }
  return a;
}

}  // namespace

int Aligner::levenshtein_distance(const std::string& a, const std::string& b) {
  if (a.empty()) return static_cast<int>(b.size());
  if (b.empty()) return static_cast<int>(a.size());
  std::vector<int> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    previous.swap(current);
  }
  return previous[b.size()];
}

int Aligner::do_en_recite_word_compare(const std::string& hyp_word, const std::vector<std::string>& ref_words,
                                       int first, float& score) const {
  const std::string h = lower(hyp_word);
  const int count = static_cast<int>(ref_words.size());
  for (int j = std::max(first, 0); j < count; ++j) {
    const std::string r = lower(ref_words[static_cast<size_t>(j)]);
    if (r == h || r.empty() || (h.size() >= r.size() && h.find(r) != std::string::npos)) {
      if (!h.empty()) score = r.size() == h.size() ? 1.0f : 0.0f;
      return j;
    }
  }
  int best = -1;
  float best_similarity = kFuzzyThreshold;
  for (int i = std::max(first, 0); i < count; ++i) {
    const std::string r = lower(ref_words[static_cast<size_t>(i)]);
    const size_t longest = std::max(r.size(), h.size());
    const float s =
        longest == 0 ? 1.0f : 1.0f - static_cast<float>(levenshtein_distance(r, h)) / static_cast<float>(longest);
    if (s > best_similarity) {
      best_similarity = s;
      best = i;
    }
  }
  if (best >= 0) score = best_similarity;
  return best;
}

int Aligner::do_en_recite_alignment(const std::vector<std::string>& ref_words,
                                    const std::vector<std::string>& hyp_words, std::vector<int>& ref_hyp_index,
                                    std::vector<int>& hyp_matched) {
  const size_t n = ref_words.size();
  if (recite_list_types_.size() != n || recite_aligned_.size() != n || ref_hyp_index.size() != n ||
      hyp_matched.size() != hyp_words.size()) {
    log_error("[do_en_recite_alignment] recite state is not sized one entry per reference and recognised word");
    return pev::kErrFailed;
  }
  for (std::string& s : recite_aligned_) s.clear();
  int64_t offset = static_cast<int32_t>(word_info_offset_);
  const int64_t count = static_cast<int64_t>(n);

  std::vector<std::string> lower_refs;
  lower_refs.reserve(n);
  for (const std::string& r : ref_words) lower_refs.push_back(lower(r));

  // The best position over a range of start positions: the first start that
  // reaches the highest positive score.
  StartAnswers answers;
  auto select = [&](int64_t from, int64_t to, int64_t step) {
    int taken = -1;
    float best = 0.0f;
    for (int64_t j = from; step > 0 ? j < to : j >= to; j += step) {
      const int c = answers.position[static_cast<size_t>(j)];
      if (c != -1 && answers.score[static_cast<size_t>(j)] > best) {
        best = answers.score[static_cast<size_t>(j)];
        taken = c;
      }
    }
    return taken;
  };

  for (size_t i = 0; i < hyp_words.size(); ++i) {
    answers = answers_from_every_start(hyp_words[i], lower_refs);
    int c = offset >= 0 ? select(offset, count, 1) : -1;
    if (c < 0 && offset >= 1) c = select(std::min(offset - 1, count - 1), 0, -1);
    if (c < 0) continue;
    if (recite_list_types_[static_cast<size_t>(c)] != 2) {
      // Already matched: the next open occurrence of the same word after it,
      // else the nearest one before it.
      int other = -1;
      for (int64_t j = c + 1; j < count && other < 0; ++j) {
        if (recite_list_types_[j] == 2 && ref_words[j] == ref_words[c]) other = static_cast<int>(j);
      }
      for (int64_t j = c - 1; j >= 0 && other < 0; --j) {
        if (recite_list_types_[j] == 2 && ref_words[j] == ref_words[c]) other = static_cast<int>(j);
      }
      if (other >= 0) c = other;
    }
    recite_list_types_[static_cast<size_t>(c)] = 0;
    recite_aligned_[static_cast<size_t>(c)] = ref_words[static_cast<size_t>(c)];
    ref_hyp_index[static_cast<size_t>(c)] = static_cast<int>(i);
    hyp_matched[i] = 1;
    offset = c + 1;
  }
  recite_next_slot_ = (offset < 0 || offset > count) ? 0 : static_cast<uint64_t>(offset);
  return 0;
}

}  // namespace d2azer
