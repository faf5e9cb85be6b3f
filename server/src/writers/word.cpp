// Word mode: the document and its word and character objects.
#include <cmath>

#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

// Fills the keys of one English word. Syllable entry 0 is passed over throughout, so only the
// entries from 1 on become syllable objects. The word is taken by non-const reference because
// missing letter marks are written back into its phones.
void en_word(json& out, WordInfo& word, const Ctx& ctx) {
  const ProsodicInfo& stress = word.stress;
  // A reference of -1 means no stress was asked for and is shown as 0. The explicit -1 test on the
  // score matters: without it, a word with -1 on both sides would count as a hit.
  out["rhythm"] = {
      {"stressRef", stress.reference == -1 ? 0 : stress.reference},
      {"stressScore",
       (word.err_type != kErrOov && stress.reference != -1 && stress.reference == stress.detection[0]) ? 1 : 0}};
  out["accuracy"] = ctx.present(word.accuracy);
  out["hypothesis"] = word.label;
  // The marks have to be filled before the syllable objects are built from the same phones below.
  if (takes_letter_marks(word.err_type)) {
    const std::string spelling = spelling_hyphen_first(word);
    for (size_t s = 1; s < word.syllables.size(); ++s) fill_letter_marks(word.syllables[s].phones, spelling);
  }
  json syllables = json::array();
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    json object = json::object();
    syllable_object(object, word.syllables[s], ctx);
    // A syllable that yields no phonemes is dropped, so the list can be shorter than the record's.
    if (object.contains("phonemes") && !object["phonemes"].empty()) syllables.push_back(std::move(object));
  }
  // Reads the syllable array, so it must run before the array is moved into the output on the next
  // line.
  out["phonetics"] = phonetics_object(syllables, false);
  out["syllables"] = std::move(syllables);
  out["score"] = ctx.present(word.score);
  out["fakePron"] = word.fake_pron;
}

// Fills the keys of one Mandarin word. The syllable keys go straight into the word object, taken
// from the holder syllable, so there is no nested syllable list as in English.
void zh_word(json& out, const WordInfo& word, const Ctx& ctx) {
  out["phn"] = ctx.present(word.phn);
  out["toneRef"] = word.tone.reference;
  // The names cross here: toneConfidence carries the whole detection array, while toneScore
  // carries the record's confidence.
  out["toneConfidence"] = word.tone.detection;
  out["toneScore"] = ctx.present(word.tone.confidence);
  const bool has_er = word.er.reference != -1;
  out["erRef"] = has_er ? word.er.reference : 0;
  out["erScore"] = has_er ? er_score(word) : 0;
  out["hypothesis"] = word.err_type == kErrDelete ? std::string("***") : word.label;
  // An inserted word has no reference reading, so its pinyin is passed as empty text.
  put_pinyin_keys(out, word.err_type == kErrInsert ? std::string() : word.chn_label, word.tone.reference);
  const bool heard = word.err_type != kErrDelete && word.err_type != kErrOov;
  // A word that was deleted or is kErrOov gets -1, the same value max_detection_index gives when
  // there is no tone evidence.
  out["toneSoundLike"] = heard ? max_detection_index(word.tone) : -1;
  syllable_object(out, holder(word), ctx);
  out["overall"] = ctx.present(word.score);
}

// Fills the keys of one Japanese word. For kErrOov the hypothesis becomes "***" and ref_tone stays
// empty.
void ja_word(json& out, WordInfo& word, const Ctx& ctx) {
  out["hypothesis"] = word.label;
  out["accuracy"] = ctx.present(word.accuracy);
  out["overall"] = ctx.present(word.score);
  out["ref_tone"] = "";
  if (word.err_type == kErrOov) {
    out["hypothesis"] = "***";
  } else {
    out["ref_tone"] = word.ref_tone;
  }
  // Rewrites the pitch flags in syllable 0, the same object holder() returns below, so this must
  // come before syllable_object. The guard is needed because holder() hands out a shared constant
  // when the word has no syllables.
  if (!word.syllables.empty()) get_tone_jp(word.ref_tone, word.syllables[0].phones);
  syllable_object(out, holder(word), ctx);
}

// Keys common to the words of every language class.
void word_tail(json& out, const WordInfo& word, const Ctx& ctx) {
  out["startIndex"] = word.start_index;
  out["endIndex"] = word.end_index;
  put_times(out, word, ctx);
  if (ctx.cls == LangClass::kEnglish) {
    // An English word flagged oov still shows its real type when fake_pron is 1.
    out["type"] = (word.oov && word.fake_pron != 1) ? "oov" : type_name(word.err_type);
  } else {
    out["type"] = ctx.cls == LangClass::kOther ? "oov" : type_name(word.err_type);
  }
  out["refText"] = word.ref_text;
}

// At most one language branch runs. A word of class kOther gets the tail keys alone.
void word_object(json& out, WordInfo& word, const Ctx& ctx) {
  if (ctx.cls == LangClass::kEnglish) en_word(out, word, ctx);
  if (ctx.cls == LangClass::kMandarin) zh_word(out, word, ctx);
  if (ctx.cls == LangClass::kJapanese) ja_word(out, word, ctx);
  word_tail(out, word, ctx);
}

// Share of `part` in `whole` as a score of the full mark, rounded.
double full_mark_share(size_t part, size_t whole, const Ctx& ctx) {
  // The whole must not be 0; en_stress checks this before each call. With a scale of 100, 3 of 4
  // gives 75.
  const float share = static_cast<float>(part) / static_cast<float>(whole);
  return ctx.round(static_cast<float>(static_cast<double>(share) * 100.0 * static_cast<double>(ctx.scale) / 100.0));
}

// Stress score of the English document from its word objects.
double en_stress(const json& words, double overall, const Ctx& ctx) {
  const double full = ctx.round(static_cast<float>(static_cast<double>(ctx.scale) * 100.0 / 100.0));
  const double none = ctx.round(0.0f);
  // Multiplying first keeps the integer division close: scale 100 gives 40, scale 4 gives 40 / 25
  // = 1. Scales 1 and 2 give 0, so there a score of 0 already passes.
  const unsigned long pass = ctx.scale * 10 / 25;  // 40 % of the full mark, rounded down
  // For a single word, the first syllable with a stress reference decides between full mark and
  // none. Without one, the overall score is held against the pass mark.
  if (words.size() == 1) {
    for (const json& s : member(words[0], "syllables")) {
      if (member(s, "stressRef") == 1) return member(s, "stressScore") == 1 ? full : none;
    }
    return overall < static_cast<double>(pass) ? none : full;
  }
  json copy = words;
  const int k = count_syllable_stress_size(copy);
  // With k above 0, the score is the share of stressed syllables that were hit, measured against
  // k.
  if (k > 0) {
    size_t m = 0;
    for (const json& w : words) {
      for (const json& s : member(w, "syllables")) {
        if (member(s, "stressRef") == 1 && member(s, "stressScore") == 1) ++m;
      }
    }
    return full_mark_share(m, static_cast<size_t>(k), ctx);
  }
  // Must stay ahead of the division by the number of words.
  if (words.empty()) return none;
  size_t good = 0;
  for (const json& w : words) {
    if (number_member(w, "score") >= static_cast<double>(pass)) ++good;
  }
  return full_mark_share(good, words.size(), ctx);
}

// Adds the Mandarin document keys. It moves the word array into the output, so the caller must not
// use `words` afterwards.
void zh_document(json& out, const SentInfo& sentence, json& words, float phn_sum, float tone_sum, size_t counted,
                 const Ctx& ctx) {
  out["pinyin"] = sentence_pinyin(sentence.words);
  out["phn"] = ctx.present(mean_or_zero(phn_sum, counted));
  out["toneScore"] = ctx.present(mean_or_zero(tone_sum, counted));
  out["characters"] = std::move(words);
  const std::string h = merged_hypothesis(sentence.words, true);
  out["hypothesis"] = h.empty() ? std::string("***") : h;
}

}  // namespace

}  // namespace writer

void to_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::word_object(out, word, ctx);
}

void to_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  json words = json::array();
  float phn_sum = 0.0f, tone_sum = 0.0f;
  size_t counted = 0;
  // The word writers may change the records, filling letter marks or pitch flags, which is why the
  // sentence is not const.
  for (WordInfo& w : sentence.words) {
    json object = json::object();
    word_object(object, w, ctx);
    // Set here and not in word_object, so a word written through the overload above has no accent
    // key.
    if (ctx.cls == LangClass::kEnglish) object["accent"] = w.accent;
    words.push_back(std::move(object));
    // Each word adds to both sums, but inserted and kErrOov words are left out of the divisor.
    // Values 90 and 60 plus an inserted 30 give 180 / 2 = 90.
    phn_sum += w.phn;
    tone_sum += w.tone.confidence;
    if (w.err_type != kErrInsert && w.err_type != kErrOov) ++counted;
  }
  out["wpm"] = get_wpm(sentence, lang, "word");
  out["integrity"] = ctx.present(sentence.integrity);
  out["accuracy"] = ctx.present(sentence.accuracy);
  json fluency = json::object();
  get_sent_fluency(fluency, sentence, scale, ratio, precision);
  out["fluency"] = std::move(fluency);
  put_times(out, sentence, ctx);
  out["refText"] = sentence.ref_label;
  out["waveTime"] = sentence.wave_time;
  out["overall"] = ctx.present(sentence.score);
  if (ctx.cls == LangClass::kEnglish) {
    out["hypothesis"] = sentence.label.empty() ? std::string("***") : sentence.label;
    // Needs "overall" already stored and the word array not yet moved, so it stands between the
    // two.
    out["stress"] = en_stress(words, out["overall"].get<double>(), ctx);
    out["wordInfo"] = std::move(words);
  } else if (ctx.cls == LangClass::kMandarin) {
    zh_document(out, sentence, words, phn_sum, tone_sum, counted, ctx);
  } else if (ctx.cls == LangClass::kJapanese) {
    out["characters"] = std::move(words);
    out["hypothesis"] = merged_hypothesis(sentence.words, false);
  }
}

}  // namespace pev
