// N-gram scoring of search prefixes and the perplexity of a text.
#include <cmath>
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
  // The bound is inclusive, so text ending in a space makes one more pass, which finds an empty
  // piece and skips it. " u1  u2" gives u1 and u2.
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
  // The negated test also catches NaN. Both limits come before the cast, because converting a
  // float outside the integer's range is undefined.
  if (!(unit >= 0.0f) || unit >= 4294967296.0f) return static_cast<size_t>(-1);
  return static_cast<size_t>(unit);
}

}  // namespace

namespace {

constexpr size_t kStepSlots = 4096;  // memo slots per branch (a power of two)

// Mixes the word with the state's used words and its length. The upper half is folded in because
// the mask keeps only the low 12 bits. Two keys may share a slot, as LmLookup::step compares the
// full key.
size_t step_slot(const ng::State& in, ng::WordIndex word) {
  uint64_t h = 0xcbf29ce484222325ULL ^ word;
  for (int i = 0; i < in.length; ++i) h = (h ^ in.words[i]) * 0x100000001b3ULL;
  h = (h ^ in.length) * 0x100000001b3ULL;
  return static_cast<size_t>(h ^ (h >> 32)) & (kStepSlots - 1);
}

}  // namespace

// Units "<blank>", "a b" and "" give the offsets {0, 1, 3, 3}: the second unit owns ids 1 and 2,
// the third none. The addresses of the model and the list are kept, so both must outlive the
// binding.
void LmLookup::bind(const ng::Model& model, const std::vector<std::string>& units) {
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
  // Remembered steps hold for one model only. This also gives the table its size, so step() must
  // not run before a bind.
  steps_.assign(kStepSlots, Step());
}

bool LmLookup::bound_to(const ng::Model& model, const std::vector<std::string>& units) const {
  // Compares addresses and length, not contents, so a bound list must stay unchanged.
  return model_ == &model && units_ == &units && units_size_ == units.size();
}

const ng::WordIndex* LmLookup::begin(size_t unit) const {
  // A unit past the list gets a range of one element, the unknown word, so callers loop the same
  // way in both cases.
  return unit < units_size_ ? ids_.data() + offsets_[unit] : &unknown_;
}

const ng::WordIndex* LmLookup::end(size_t unit) const {
  return unit < units_size_ ? ids_.data() + offsets_[unit + 1] : &unknown_ + 1;
}

float LmLookup::step(const ng::State& in, ng::WordIndex word, ng::State& out) {
  Step& s = steps_[step_slot(in, word)];
  // A slot taken by another key is simply overwritten; a collision costs a repeated model call,
  // never a wrong score.
  if (!s.used || s.word != word || s.in != in) {
    s.prob = model_->FullScore(in, word, s.out).prob;
    s.in = in;
    s.word = word;
    s.used = true;
  }
  out = s.out;
  return s.prob;
}

void CTC::bind_units(const ng::Model& lm, bool word_branch, LmLookup& lookup) const {
  // Never destroyed and at the same address on each call, so bound_to recognises it and a missing
  // list does not cause a rebind every time.
  static const std::vector<std::string>& kNone = *new std::vector<std::string>();
  const std::vector<std::string>* list = word_branch ? word_units_ : phone_units_;
  const std::vector<std::string>& units = list != nullptr ? *list : kNone;
  if (!lookup.bound_to(lm, units)) lookup.bind(lm, units);
}

namespace {

// Adds one unit to a scored context (the unknown word for a unit outside the
// unit list).
void add_unit(LmContext& ctx, float unit, LmLookup& lookup) {
  // Keeps the total before this unit, so the difference between the two fields is the unit's own
  // gain. A unit without tokens gains 0 and leaves the state alone.
  ctx.parent_log10_score = ctx.log10_score;
  const size_t u = unit_index(unit);
  for (const ng::WordIndex* w = lookup.begin(u); w != lookup.end(u); ++w) {
    ng::State next;
    ctx.log10_score += lookup.step(ctx.state, *w, next);
    ctx.state = next;
  }
}

}  // namespace

float CTC::score(const Prefix& prefix, bool add_eos, const LmContext* parent, LmContext& cache,
                 LmLookup& lookup) const {
  const ng::Model* lm = lookup.model();
  if (lm == nullptr) return 0.0f;
  if (!cache.scored) {
    // From the parent's state when it is known: one model step per new unit.
    const bool from_parent = parent != nullptr && parent->scored && !prefix.empty();
    LmContext ctx;
    if (from_parent) {
      ctx = *parent;
    } else {
      ctx.scored = true;
      ctx.state = lm->BeginSentenceState();
    }
    // With a scored parent, a prefix of five units costs one add_unit call instead of five.
    for (size_t i = from_parent ? prefix.size() - 1 : 0; i < prefix.size(); ++i) add_unit(ctx, prefix[i], lookup);
    cache = ctx;
  }
  float sum = cache.log10_score;
  // Goes into the local sum only, because the cached prefix may still be extended.
  if (add_eos) {
    ng::State next;
    sum += lm->FullScore(cache.state, lm->GetVocabulary().EndSentence(), next).prob;
  }
  // The model works in base 10, the search in natural logarithms: -2 becomes about -4.605.
  return sum * kLn10;
}

float CTC::score_extension(const LmContext& parent, float unit, LmContext& cache, LmLookup& lookup) const {
  // An unscored parent gives 0 and leaves the cache unscored, so score() can still fill it later.
  if (lookup.model() == nullptr || !parent.scored) return 0.0f;
  if (!cache.scored) {
    cache = parent;
    add_unit(cache, unit, lookup);
  }
  return cache.log10_score * kLn10;
}

float CTC::lm_weight(const std::string& lang, const std::string& mode, bool word_branch) const {
  if (word_branch) return options_.word_lm_weight;
  const bool zh = mode == "phoneme" && pev::util::Lang::normalize(lang) == pev::kZhTag;
  return zh ? options_.phoneme_lm_weight : options_.phone_lm_weight;
}

const ng::Model* CTC::language_model(const std::string& key, float weight) const {
  // With a zero weight the gain would vanish anyway, so the model is not consulted at all.
  if (key == "default" || weight == 0.0f) return nullptr;
  const auto it = ngram_models_.find(key);
  return it == ngram_models_.end() ? nullptr : it->second;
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
      if (info_logger_) info_logger_->warn("Word not found in vocabulary: {}", token);
      // The state is left as it was, so the next known word is scored as if it followed the last
      // known one.
      return;
    }
    ng::State next;
    sum += lm->FullScore(state, id, next).prob;
    state = next;
    ++count;
  });
  ng::State next;
  const double eos = lm->FullScore(state, vocab.EndSentence(), next).prob;
  // The end of sentence counts as one more word, so the divisor is at least 1 even if no word is
  // known. Two words at -0.5 and -0.7 with an end at -0.9 average -0.7, a perplexity of about
  // 5.01.
  return static_cast<float>(std::pow(10.0, -(sum + eos) / static_cast<double>(count + 1)));
}

}  // namespace d2azer
