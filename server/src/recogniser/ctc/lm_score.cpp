// N-gram scoring of search prefixes and the perplexity of a text.
#include <cmath>
#include <iostream>
#include <string_view>

#include "core/lang.h"
#include "recogniser/ctc/ctc.h"

namespace d2azer {

namespace ng = lm::ngram;

namespace {

// Calls `token` for every non-empty piece of `text` between single spaces.
template <class Fn>
void for_each_token(std::string_view text, Fn token) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) token(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Unit list position of a prefix element; a negative, NaN or huge element
// gives a position past every list (the unknown word).
size_t unit_index(float unit) {
  if (!(unit >= 0.0f) || unit >= 4294967296.0f) return static_cast<size_t>(-1);
  return static_cast<size_t>(unit);
}

}  // namespace

void UnitWords::bind(const ng::Model& model, const std::vector<std::string>& units) {
  model_ = &model;
  units_ = &units;
  units_size_ = units.size();
  unknown_ = model.GetVocabulary().NotFound();
  offsets_.assign(1, 0);
  ids_.clear();
  for (const std::string& unit : units) {
    for_each_token(unit, [&](std::string_view token) { ids_.push_back(model.GetVocabulary().Index(token)); });
    offsets_.push_back(static_cast<uint32_t>(ids_.size()));
  }
}

bool UnitWords::bound_to(const ng::Model& model, const std::vector<std::string>& units) const {
  return model_ == &model && units_ == &units && units_size_ == units.size();
}

const ng::WordIndex* UnitWords::begin(size_t unit) const {
  return unit < units_size_ ? ids_.data() + offsets_[unit] : &unknown_;
}

const ng::WordIndex* UnitWords::end(size_t unit) const {
  return unit < units_size_ ? ids_.data() + offsets_[unit + 1] : &unknown_ + 1;
}

void CTC::bind_units(const ng::Model& lm, bool word_branch, UnitWords& words) const {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>* list = word_branch ? word_units_ : phone_units_;
  const std::vector<std::string>& units = list != nullptr ? *list : kNone;
  if (!words.bound_to(lm, units)) words.bind(lm, units);
}

float CTC::score(const ng::Model& lm, const Prefix& prefix, bool add_eos, const LmContext* parent, LmContext& cache,
                 const UnitWords& words) const {
  if (!cache.scored) {
    // From the parent's state when it is known: one model step per new unit.
    const bool from_parent = parent != nullptr && parent->scored && !prefix.empty();
    float sum = from_parent ? parent->log10_score : 0.0f;
    ng::State state = from_parent ? parent->state : lm.BeginSentenceState();
    float parent_sum = sum;
    for (size_t i = from_parent ? prefix.size() - 1 : 0; i < prefix.size(); ++i) {
      parent_sum = sum;
      const size_t unit = unit_index(prefix[i]);
      for (const ng::WordIndex* w = words.begin(unit); w != words.end(unit); ++w) {
        ng::State next;
        sum += lm.FullScore(state, *w, next).prob;
        state = next;
      }
    }
    cache.scored = true;
    cache.log10_score = sum;
    cache.parent_log10_score = parent_sum;
    cache.state = state;
  }
  float sum = cache.log10_score;
  if (add_eos) {
    ng::State next;
    sum += lm.FullScore(cache.state, lm.GetVocabulary().EndSentence(), next).prob;
  }
  return sum * kLn10;
}

float CTC::lm_weight(const std::string& lang, const std::string& mode, bool word_branch) const {
  if (word_branch) return options_.word_lm_weight;
  const bool zh = mode == "phoneme" && pev::util::Lang::normalize(lang) == pev::kZhTag;
  return zh ? options_.phoneme_lm_weight : options_.phone_lm_weight;
}

const ng::Model* CTC::language_model(const std::string& key, float weight) const {
  if (key == "default" || weight == 0.0f || ngram_models_ == nullptr) return nullptr;
  const auto it = ngram_models_->find(key);
  return it == ngram_models_->end() ? nullptr : it->second;
}

float CTC::get_grammer_rscore(const vorozeruduv::nuvex::Tensor* /*encoder_out*/, size_t /*frames*/,
                              const std::string& text, const std::string& key, const std::string& lang,
                              const std::string& mode, bool word_branch) const {
  if (text.empty()) return 0.0f;
  const ng::Model* lm = language_model(key, lm_weight(lang, mode, word_branch));
  if (lm == nullptr) return 0.0f;
  const ng::Vocabulary& vocab = lm->GetVocabulary();
  ng::State state = lm->BeginSentenceState();
  double sum = 0.0;
  size_t count = 0;
  for_each_token(text, [&](std::string_view token) {
    const ng::WordIndex id = vocab.Index(token);
    if (id == vocab.NotFound()) {
      std::cerr << "Word not found in vocabulary: " << token << std::endl;
      return;
    }
    ng::State next;
    sum += lm->FullScore(state, id, next).prob;
    state = next;
    ++count;
  });
  ng::State next;
  const double eos = lm->FullScore(state, vocab.EndSentence(), next).prob;
  return static_cast<float>(std::pow(10.0, -(sum + eos) / static_cast<double>(count + 1)));
}

}  // namespace d2azer
