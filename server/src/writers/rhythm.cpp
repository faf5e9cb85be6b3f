// Linking types of English word boundaries and the "rhythm" objects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "core/lang.h"
#include "pev/tables/lang_tables.h"
#include "writers/writer_util.h"
#include "writers/writers.h"

namespace pev {

namespace {

using writer::json;

bool is_vowel(const std::string& phone) {
  // The set is built on the first call and kept by a reference to a heap object that is not
  // destroyed, so it stays usable while other static objects are torn down at exit. The stop and
  // consonant sets below work the same way.
  static const std::unordered_set<std::string>& kVowels =
      *new std::unordered_set<std::string>(en_vowels.begin(), en_vowels.end());
  return kVowels.count(phone) != 0;
}

bool is_stop(const std::string& phone) {
  static const std::unordered_set<std::string>& kStops =
      *new std::unordered_set<std::string>(en_plosives.begin(), en_plosives.end());
  return kStops.count(phone) != 0;
}

bool is_consonant(const std::string& phone) {
  static const std::unordered_set<std::string>& kConsonants =
      *new std::unordered_set<std::string>(en_consonants.begin(), en_consonants.end());
  return kConsonants.count(phone) != 0;
}

// The comparison is exact, so the text must be in lower case: "him" matches, "Him" does not.
bool is_pronoun(const std::string& text) { return text == "him" || text == "her" || text == "his" || text == "he"; }

bool ends_in_glide(const std::string& phone) {
  static const StringList& kGlideEnding = *new StringList{"uw", "uh", "ow", "aw", "ih", "iy", "ey", "ay"};
  return in_list(kGlideEnding, phone);
}

// Walks back from the end past inserted phones. A deleted phone is not skipped and can be the
// result. The result is null when there are no phones or all are inserted, and otherwise points
// into the phone vector, so it must not outlive or survive a resize of that vector.
const PhoneInfo* last_spoken(const WordInfo& word) {
  const std::vector<PhoneInfo>& phones = writer::holder(word).phones;
  for (auto it = phones.rbegin(); it != phones.rend(); ++it) {
    if (it->err_type != kErrInsert) return &*it;
  }
  return nullptr;
}

// The counterpart of last_spoken from the front, with the same treatment of inserted and deleted
// phones and the same null result.
const PhoneInfo* first_spoken(const WordInfo& word) {
  for (const PhoneInfo& p : writer::holder(word).phones) {
    if (p.err_type != kErrInsert) return &p;
  }
  return nullptr;
}

// The linking rules in their order of precedence; rule 2 also decides
// whether the link was made from the timing of the two boundary phones.
int linking_rule(const PhoneInfo& a, const PhoneInfo& b, const std::string& next_text, bool& linked) {
  const std::string& x = a.ref_label;
  const std::string& y = b.ref_label;
  // This comes first, so a consonant before a pronoun gives 3 whatever the pronoun's first phone
  // is.
  if (!is_vowel(x) && is_pronoun(next_text)) return 3;
  if (!is_vowel(x) && is_vowel(y)) {
    // Runs from the start of the first phone to the end of the second. The casts make the
    // subtraction signed, so overlapping or disordered times give a small or negative span instead
    // of a huge one.
    const int64_t span = static_cast<int64_t>(b.end_time) - static_cast<int64_t>(a.start_time);
    // Replaces the value the caller put in. A phone from 100 to 112 followed by one from 112 to
    // 124 spans 24 and links; an end at 126 spans 26 and does not, unless one of the phones
    // carries the linked flag. A junction on either phone blocks only the timing test, not the
    // flags.
    linked = (span <= 25 && !a.link_junction && !b.link_junction) || a.linked || b.linked;
    return 0;
  }
  if (!is_vowel(x) && (y == "y" || y == "w")) return 4;
  if (x == "ax" && is_vowel(y)) return 6;
  if (ends_in_glide(x) && is_vowel(y)) return 5;
  // Stands after rules 5 and 6, so when the pronoun's first phone is itself a vowel those rules
  // may take the pair first.
  if (is_vowel(x) && is_pronoun(next_text)) return 7;
  // Must precede the stop rule: a "t" before a "t" gives 1, though the pair could also pass as a
  // stop before a consonant.
  if (!is_vowel(x) && x == y) return 1;
  if (is_stop(x) && is_consonant(y)) return 2;
  return -1;
}

// Correct and counted words of one prosody dimension.
struct Tally {
  int correct = 0;
  int counted = 0;
  void add(const ProsodicInfo& verdict, bool may_be_correct) {
    // A reference of -1 means there is nothing to compare, so the word affects neither count.
    if (verdict.reference == -1) return;
    ++counted;
    // With may_be_correct false the word still counts, so a deleted word lowers the rate even if
    // its detection happens to equal the reference.
    if (may_be_correct && verdict.reference == verdict.detection[0]) ++correct;
  }
  // correct x 100 / counted in single precision; `if_none` without words.
  float rate(float if_none) const {
    // Three correct of four counted give 75. The test for zero also keeps the division from
    // running without words.
    return counted == 0 ? if_none : static_cast<float>(correct) * 100.0f / static_cast<float>(counted);
  }
};

void write_en_rhythm(json& out, const SentInfo& sentence, const writer::Ctx& ctx) {
  Tally stress, sense, tone;
  bool all_inserted = true;
  for (const WordInfo& w : sentence.words) {
    // Unknown words are left out before all_inserted is touched, so a sentence made only of them
    // ends in the zero case below.
    if (w.err_type == kErrOov) continue;
    const bool not_deleted = w.err_type != kErrDelete;
    stress.add(w.stress, not_deleted);
    sense.add(w.sense, not_deleted);
    if (!w.tone.has_reference) tone.add(w.tone, not_deleted);
    // Only a word that is neither deleted nor inserted clears the flag. A sentence of nothing but
    // deletions and insertions is thus treated as unspoken.
    if (not_deleted && w.err_type != kErrInsert) all_inserted = false;
  }
  if (sentence.words.empty() || all_inserted || stress.counted + sense.counted + tone.counted == 0) {
    // All four keys are written even when there is nothing to rate, so the English object keeps
    // its shape.
    for (const char* key : {"overall", "sense", "stress", "tone"}) out[key] = ctx.round(0.0f);
    return;
  }
  // A dimension without references counts as 100 and does not pull the overall value down. The
  // case where all three are empty has already returned.
  const float rs = sense.rate(100.0f), rst = stress.rate(100.0f), rt = tone.rate(100.0f);
  // With sense 80, stress 60 and tone 100 this gives 40 + 15 + 25 = 80. The raw rates are combined
  // before presentation, so the presented overall need not equal the weighted sum of the presented
  // parts.
  const float overall = static_cast<float>(0.5 * rs + 0.25 * rst + 0.25 * rt);
  out["overall"] = ctx.present(overall);
  out["sense"] = ctx.present(rs);
  out["stress"] = ctx.present(rst);
  out["tone"] = ctx.present(rt);
}

// Mean tone confidence, clamped like a score; 0 without words.
float mean_tone(const std::vector<const WordInfo*>& words) {
  float sum = 0.0f;
  for (const WordInfo* w : words) sum += w->tone.confidence;
  float t = words.empty() ? 0.0f : sum / static_cast<float>(words.size());
  // Tested before the clamp because comparisons with not-a-number are false, and std::max and
  // std::min would let it through.
  if (std::isnan(t)) return 0.0f;
  t = std::min(std::max(t, 0.0f), 100.0f);
  // Tiny values become exactly 0, which matters because ZhRhythm compares the tone with 0.0f to
  // decide how the other dimensions are rated.
  if (t < 0.000001f) return 0.0f;
  return 100.0f - t < 0.000001f ? 100.0f : t;
}

// Mandarin rhythm of a list of words: the mean tone confidence and the
// agreement rates of er, sense groups, intonation and elongation.
struct ZhRhythm {
  float tone = 0.0f;
  float er = 0.0f, sense = 0.0f, intonation = 0.0f, elongation = 0.0f;

  // Computes raw values only; callers present them. A null pointer in the list is not allowed.
  // Every word may count as correct here, also a deleted one, unlike in the English tallies.
  explicit ZhRhythm(const std::vector<const WordInfo*>& words) : tone(mean_tone(words)) {
    Tally t_er, t_sense, t_int, t_elong;
    for (const WordInfo* w : words) {
      t_er.add(w->er, true);
      t_sense.add(w->sense, true);
      t_int.add(w->zh_tone, true);
      t_elong.add(w->extend, true);
    }
    // A dimension without references counts as met unless no tone was heard.
    const float none = tone != 0.0f ? 100.0f : 0.0f;
    // With no tone heard, er is 0 even if some er references were met. The three rates below keep
    // their counted value in that case and fall to 0 only when they have no references.
    er = tone == 0.0f ? 0.0f : t_er.rate(none);
    sense = t_sense.rate(none);
    intonation = t_int.rate(none);
    elongation = t_elong.rate(none);
  }

  // Both sets of weights add up to 1. With tone 50, er 0 and the other three at 100, er weighting
  // gives 20 + 0 + 30 = 50, and without it the result is 20 + 60 = 80.
  float overall(bool er_weighting) const {
    if (er_weighting) {
      return static_cast<float>(0.4 * tone + 0.3 * er + 0.1 * sense + 0.1 * intonation + 0.1 * elongation);
    }
    return static_cast<float>(0.4 * tone + 0.2 * sense + 0.2 * intonation + 0.2 * elongation);
  }
};

}  // namespace

// Returns the rule number for the boundary, or -1 if none applies. The early returns leave linked
// untouched, so the caller must set it beforehand.
int get_lian_type(const WordInfo& word, const WordInfo& next, bool& linked) {
  if (word.err_type == kErrOov || next.err_type == kErrOov) return -1;
  std::string next_text = next.raw_label.empty() ? next.label : next.raw_label;
  // A word with its own reference phonemes loses its text here, so the two pronoun rules cannot
  // match it and only its phones decide.
  if (!next.ref_phoneme.empty()) next_text.clear();
  const PhoneInfo* a = last_spoken(word);
  const PhoneInfo* b = first_spoken(next);
  if (a == nullptr || b == nullptr) return -1;
  // Once link_raised is set on either boundary phone, the phone flags alone decide and the word's
  // linking reference is ignored.
  if (a->link_raised || b->link_raised) {
    linked = a->linked || b->linked;
  } else {
    const int r = word.linking.reference;
    // A reference of 0 means not linked, -1 falls back to the phone flags, and any other value
    // means linked. Rule 0 may still replace this.
    linked = r == 0 ? false : (r == -1 ? (a->linked || b->linked) : true);
  }
  const int type = linking_rule(*a, *b, next_text, linked);
  // Comes last because it overrides both the reference and the timing: a deleted word cannot be
  // linked. The rule number is still returned.
  if (word.err_type == kErrDelete || next.err_type == kErrDelete) linked = false;
  return type;
}

// English ignores er_weighting. A language other than English or Mandarin leaves the object as it
// came.
void get_sent_rhythm(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale, const float& ratio,
                     const std::string& lang, bool er_weighting, const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, 0, ratio, lang, precision, kNoNotation);
  if (ctx.cls == writer::LangClass::kEnglish) {
    write_en_rhythm(out, sentence, ctx);
    return;
  }
  if (ctx.cls != writer::LangClass::kMandarin) return;
  std::vector<const WordInfo*> words;
  // The list borrows pointers into the sentence, which is not changed while they are in use.
  for (const WordInfo& w : sentence.words) words.push_back(&w);
  const ZhRhythm r(words);
  out["overall"] = ctx.present(r.overall(er_weighting));
  out["tone"] = ctx.present(r.tone);
  // Written whether or not er is part of the overall value; the flag only picks the weights.
  out["er"] = ctx.present(r.er);
  out["sense"] = ctx.present(r.sense);
  out["intonation"] = ctx.present(r.intonation);
  out["elongation"] = ctx.present(r.elongation);
}

// Writes Mandarin only; for any other language the object stays as it came. Unlike in the sentence
// version, "er" appears only with er weighting.
void get_sents_rhythm(nlohmann::json& out, const ChapInfo& chapter, const unsigned long& scale, const float& ratio,
                      const std::string& lang, bool er_weighting, const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, 0, ratio, lang, precision, kNoNotation);
  if (ctx.cls != writer::LangClass::kMandarin) return;
  std::vector<const WordInfo*> words;
  // Sentence 0 is skipped. With fewer than two sentences the word list is empty, the tone is 0 and
  // so every value comes out as 0.
  for (size_t s = 1; s < chapter.sentences.size(); ++s) {
    // Words of all sentences go into one pool, so a long sentence weighs more than a short one;
    // this is not a mean of the sentence results.
    for (const WordInfo& w : chapter.sentences[s].words) words.push_back(&w);
  }
  const ZhRhythm r(words);
  out["tone"] = ctx.present(r.tone);
  out["sense"] = ctx.present(r.sense);
  out["intonation"] = ctx.present(r.intonation);
  out["elongation"] = ctx.present(r.elongation);
  if (er_weighting) out["er"] = ctx.present(r.er);
  out["overall"] = ctx.present(r.overall(er_weighting));
}

}  // namespace pev
