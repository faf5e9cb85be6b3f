// Recite mode: a known text said from memory.
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

// Writes one English word into the given object. The sentence document calls it for every word and
// adds the keys that need the neighbouring words; the single-word overload calls it alone. The
// word is not const because fill_letter_marks is handed its phones.
void en_recite_word(json& out, WordInfo& word, const Ctx& ctx, bool phonemes) {
  out["refText"] = word.ref_text;
  out["type"] = type_name(word.err_type);
  // Only a normal or repeated word shows its label; all other types show "***", a deleted or
  // inserted word among them.
  const bool spoken = word.err_type == kErrNormal || word.err_type == kErrRepeat;
  out["hypothesis"] = spoken ? word.label : std::string("***");
  out["startIndex"] = word.start_index;
  out["endIndex"] = word.end_index;
  out["score"] = ctx.present(word.score);
  out["fluency"] = ctx.present(word.fluency);
  out["accuracy"] = ctx.present(word.accuracy);
  out["integrity"] = ctx.present(word.integrity);
  if (phonemes) {
    json syllables = json::array();
    // Entry 0 is skipped. A word with no entry or just one still gets "syllables", as an empty
    // array; the key is absent only when phonemes is false.
    for (size_t i = 1; i < word.syllables.size(); ++i) {
      // The marks are filled before the syllable object is built, so that the object is made from
      // the marked phones.
      fill_letter_marks(word.syllables[i].phones, spelling_display_first(word));
      json object = json::object();
      detail_syllable_object(object, word.syllables[i], ctx);
      syllables.push_back(std::move(object));
    }
    out["syllables"] = std::move(syllables);
  }
  json pause = json::object();
  get_pause(word, pause);
  out["pause"] = std::move(pause);
  out["rhythm"] = en_rhythm_object(word, {kErrOov}, false);
  out["fakePron"] = word.fake_pron;
  put_times(out, word, ctx);
}

// get_sent_rhythm writes "er" for Mandarin even without er weighting. As the overall value asked
// for here leaves er out, the key is erased; for English there is no such key and the erase does
// nothing.
json recite_rhythm(const SentInfo& sentence, const Ctx& ctx) {
  json rhythm = json::object();
  get_sent_rhythm(rhythm, sentence, ctx.scale, ctx.ratio, ctx.lang, false, ctx.precision);
  rhythm.erase("er");
  return rhythm;
}

void en_document(json& out, SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  const std::string h = lower_words(sentence.label);
  out["hypothesis"] = h.empty() ? std::string("***") : h;
  out["rhythm"] = recite_rhythm(sentence, ctx);
  json words = json::array();
  for (size_t j = 0; j < sentence.words.size(); ++j) {
    json o = json::object();
    en_recite_word(o, sentence.words[j], ctx, phonemes);
    // The link depends on the word list and the position, so it is added here and not in
    // en_recite_word. A word written through the single-word overload therefore has neither
    // "liaison" nor "accent".
    o["liaison"] = liaison_object(sentence.words, j, true);
    o["accent"] = sentence.words[j].accent;
    words.push_back(std::move(o));
  }
  out["wordInfo"] = std::move(words);
}

// Writes the Mandarin part. No word type is filtered out: inserted and unknown characters enter
// both the sums and the divisor, unlike in the sentence-check document.
void zh_document(json& out, const SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  json characters = json::array();
  float phn_sum = 0.0f, tone_sum = 0.0f;
  for (const WordInfo& w : sentence.words) {
    json c = json::object();
    // The shared keys come first, so a key assigned below replaces one of the same name.
    advanced_word_object(c, w, ctx, phonemes);
    c["fluency"] = ctx.present(w.fluency);
    c["accuracy"] = ctx.present(w.accuracy);
    c["integrity"] = ctx.present(w.integrity);
    json pause = json::object();
    get_pause(w, pause);
    c["pause"] = std::move(pause);
    characters.push_back(std::move(c));
    phn_sum += w.phn;
    tone_sum += w.tone.confidence;
  }
  out["characters"] = std::move(characters);
  // The mean is taken over the raw values and presented once at the end. With phn values of 90, 60
  // and 30 the raw mean is 60, and the ratio, scale and precision then act on that 60.
  out["phn"] = ctx.present(mean_or_zero(phn_sum, sentence.words.size()));
  out["toneScore"] = ctx.present(mean_or_zero(tone_sum, sentence.words.size()));
  out["rhythm"] = recite_rhythm(sentence, ctx);
  const std::string h = merged_hypothesis(sentence.words, true);
  out["hypothesis"] = h.empty() ? std::string("***") : h;
}

}  // namespace

}  // namespace writer

// Keys already in the given object stay unless the writer sets the same name.
void to_en_recite_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale,
                       const unsigned long& time_offset, const float& ratio, const std::string& lang,
                       const bool& phonemes, const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::en_recite_word(out, word, ctx, phonemes);
}

// The phonemes flag is accepted to match the word overload but has no effect: the same syllable
// object is written either way.
void to_en_recite_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                       const unsigned long& time_offset, const float& ratio, const std::string& lang,
                       const bool& /*phonemes*/, const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::detail_syllable_object(out, syllable, ctx);
}

// Writes the shared scores, then the language part, then times and fluency. A language other than
// English or Mandarin gets no "hypothesis", "rhythm" or word list.
void to_recite_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                    const unsigned long& time_offset, const float& ratio, const std::string& lang, const bool& phonemes,
                    const bool& enable_fluency_dict, const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  out["overall"] = ctx.present(sentence.score);
  out["accuracy"] = ctx.present(sentence.accuracy);
  out["integrity"] = ctx.present(sentence.integrity);
  out["refText"] = sentence.ref_label;
  out["wpm"] = get_wpm(sentence, lang, "recite");
  if (ctx.cls == LangClass::kEnglish) en_document(out, sentence, ctx, phonemes);
  if (ctx.cls == LangClass::kMandarin) zh_document(out, sentence, ctx, phonemes);
  out["waveTime"] = sentence.wave_time;
  put_times(out, sentence, ctx);
  // "fluency" has two shapes: an object for English and for Mandarin with enable_fluency_dict,
  // otherwise a single presented number. Readers of the document have to expect both.
  if (ctx.cls == LangClass::kEnglish || (ctx.cls == LangClass::kMandarin && enable_fluency_dict)) {
    json fluency = json::object();
    get_sent_fluency(fluency, sentence, scale, ratio, precision);
    out["fluency"] = std::move(fluency);
  } else {
    out["fluency"] = ctx.present(sentence.fluency);
  }
}

}  // namespace pev
