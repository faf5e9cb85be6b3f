// Sentence mode: the document, its word and character objects and the
// syllable keys other writers reuse.
#include "pev/tables/zh_tables.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

// Drops inserted and repeated phones and those with the reference "***", so the phone list can be
// shorter than the syllable's.
bool used_phone(const PhoneInfo& p) {
  return (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) && p.ref_label != "***";
}

void en_word_keys(json& out, WordInfo& word, const Ctx& ctx) {
  out["rhythm"] = en_rhythm_object(word, {kErrDelete, kErrOov}, true);
  out["accuracy"] = ctx.present(word.accuracy);
  out["integrity"] = ctx.present(word.integrity);
  out["fluency"] = ctx.present(word.fluency);
  out["hypothesis"] = word.label;
  json syllables = json::array();
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    // Done before the syllable object is built from these phones, and only for word types that
    // take the marks.
    if (takes_letter_marks(word.err_type)) fill_letter_marks(word.syllables[s].phones, spelling_hyphen_first(word));
    json object = json::object();
    syllable_object(object, word.syllables[s], ctx);
    // A syllable left without phones is not listed. The check with contains comes first because
    // operator[] on a json object that can be changed would add a missing key.
    if (object.contains("phonemes") && !object["phonemes"].empty()) syllables.push_back(std::move(object));
  }
  // Reads the syllables, so it has to stand before the move below.
  out["phonetics"] = phonetics_object(syllables, false);
  out["syllables"] = std::move(syllables);
  out["score"] = ctx.present(word.score);
  out["fakePron"] = word.fake_pron;
}

void zh_word_keys(json& out, WordInfo& word, const Ctx& ctx, bool phonemes) {
  out["fluency"] = ctx.present(word.fluency);
  out["integrity"] = ctx.present(word.integrity);
  out["accuracy"] = ctx.present(word.accuracy);
  out["phn"] = ctx.present(word.phn);
  out["hypothesis"] = word.label;
  // Comes after the general values on purpose: for a deleted character it replaces the fluency and
  // hypothesis just written.
  if (word.err_type == kErrDelete) {
    out["fluency"] = 0;  // an integer for a deleted character
    out["hypothesis"] = "***";
  }
  out["toneRef"] = word.tone.reference;
  out["toneConfidence"] = word.tone.detection;
  out["toneScore"] = ctx.present(word.tone.confidence);
  out["erRef"] = word.er.reference == -1 ? 0 : word.er.reference;
  out["erScore"] = word.er.reference == -1 ? 0 : er_score(word);
  put_match_pair(out, "sense", word.sense, false);
  put_match_pair(out, "elongation", word.extend, false);
  put_match_pair(out, "intonation", word.zh_tone, true);
  put_pinyin_keys(out, word.err_type == kErrInsert ? std::string() : word.chn_label, word.tone.reference);
  const bool heard = word.err_type != kErrDelete && word.err_type != kErrOov;
  out["toneSoundLike"] = heard ? max_detection_index(word.tone) : -1;
  // Adds "phonemes" to the character object itself, since a Mandarin character has no list of
  // syllables in this mode.
  if (phonemes) sent_syllable_object(out, holder(word), ctx);
  out["overall"] = ctx.present(word.score);
}

void ja_word_keys(json& out, WordInfo& word, const Ctx& ctx, bool phonemes) {
  out["fluency"] = ctx.present(word.fluency);
  out["integrity"] = ctx.present(word.integrity);
  // Runs before the phones are written below, and only if there is a syllable 0 to pass on.
  if (!word.syllables.empty()) get_tone_jp(word.ref_tone, word.syllables[0].phones);
  if (phonemes) sent_syllable_object(out, holder(word), ctx);
  out["hypothesis"] = word.label;
  if (word.err_type == kErrDelete) {
    out["fluency"] = 0;
    out["hypothesis"] = "***";
  }
  out["overall"] = ctx.present(word.score);
  out["accuracy"] = ctx.present(word.accuracy);
  out["ref_tone"] = "";
  // An unknown word keeps the empty "ref_tone" set just above and hides its label; the other types
  // show the word's ref_tone.
  if (word.err_type == kErrOov) {
    out["hypothesis"] = "***";
  } else {
    out["ref_tone"] = word.ref_tone;
  }
}

void word_tail(json& out, const WordInfo& word, const Ctx& ctx) {
  put_times(out, word, ctx);
  if (ctx.cls == LangClass::kEnglish) {
    // An unknown word with fake_pron 1 keeps its real type. Mandarin and Japanese below do not
    // look at the oov flag, only at the word's type.
    out["type"] = (word.oov && word.fake_pron != 1) ? "oov" : type_name(word.err_type);
  } else {
    out["type"] = ctx.cls == LangClass::kOther ? "oov" : type_name(word.err_type);
  }
  // Japanese words and those of other languages get no "pause" key.
  if (ctx.cls == LangClass::kEnglish || ctx.cls == LangClass::kMandarin) {
    json pause = json::object();
    get_pause(word, pause);
    out["pause"] = std::move(pause);
  }
  out["startIndex"] = word.start_index;
  out["endIndex"] = word.end_index;
  out["refText"] = word.ref_text;
}

void en_document(json& out, SentInfo& sentence, const Ctx& ctx) {
  out["rearTone"] = "fall";
  out["hypothesis"] = sentence.label;
  json words = json::array();
  for (size_t i = 0; i < sentence.words.size(); ++i) {
    json w = json::object();
    // en_word_keys takes no phonemes flag, so the false has no effect and English words list their
    // syllables in any case.
    sent_word_object(w, sentence.words[i], ctx, false);
    w["accent"] = sentence.words[i].accent;
    w["liaison"] = liaison_object(sentence.words, i, false);
    words.push_back(std::move(w));
  }
  out["wordInfo"] = std::move(words);
  json rhythm = json::object();
  get_sent_rhythm(rhythm, sentence, ctx.scale, ctx.ratio, ctx.lang, false, ctx.precision);
  out["rhythm"] = std::move(rhythm);
  // The test for an empty list must come first, since back() on an empty vector is undefined.
  if (!sentence.words.empty() && sentence.words.back().tone.reference == 1 &&
      sentence.words.back().tone.detection[0] == 1) {
    out["rearTone"] = "raise";
  }
}

// Writes the Mandarin part. The phonemes flag only controls the phone lists of the characters; the
// sentence values do not depend on it.
void zh_document(json& out, SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  const ProsodicInfo* last = sentence.words.empty() ? nullptr : &sentence.words.back().zh_tone;
  out["rearTone"] = (last != nullptr && last->reference == 1 && last->detection[0] == 1) ? "raise" : "fall";
  out["hypothesis"] = merged_hypothesis(sentence.words, true);
  json characters = json::array();
  float phn_sum = 0.0f;
  float tone_sum = 0.0f;
  for (WordInfo& w : sentence.words) {
    json c = json::object();
    sent_word_object(c, w, ctx, phonemes);
    characters.push_back(std::move(c));
    // Only unknown characters are left out of the sums; an inserted one still adds its values.
    if (w.err_type != kErrOov) {
      phn_sum += w.phn;
      tone_sum += w.tone.confidence;
    }
  }
  out["pinyin"] = sentence_pinyin(sentence.words);
  // Every word counts in the divisor, also those left out of the sums.
  out["phn"] = ctx.present(mean_or_zero(phn_sum, sentence.words.size()));
  // Tone confidences of 90 and 60 with a third, unknown character give 150 / 3 = 50, not 75.
  out["toneScore"] = ctx.present(mean_or_zero(tone_sum, sentence.words.size()));
  out["characters"] = std::move(characters);
  json rhythm = json::object();
  // Asks for er weighting, unlike the recite and sentence-check documents, so er makes up 0.3 of
  // the overall value here.
  get_sent_rhythm(rhythm, sentence, ctx.scale, ctx.ratio, ctx.lang, true, ctx.precision);
  out["rhythm"] = std::move(rhythm);
}

// Japanese gets its hypothesis and characters only, with no rhythm, rear tone or pinyin.
void ja_document(json& out, SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  out["hypothesis"] = merged_hypothesis(sentence.words, false);
  json characters = json::array();
  for (WordInfo& w : sentence.words) {
    json c = json::object();
    sent_word_object(c, w, ctx, phonemes);
    characters.push_back(std::move(c));
  }
  out["characters"] = std::move(characters);
}

}  // namespace

// Writes the language keys first and the common ones after them. A language outside the three gets
// only the common keys, with the type "oov".
void sent_word_object(json& out, WordInfo& word, const Ctx& ctx, bool phonemes) {
  if (ctx.cls == LangClass::kEnglish) en_word_keys(out, word, ctx);
  if (ctx.cls == LangClass::kMandarin) zh_word_keys(out, word, ctx, phonemes);
  if (ctx.cls == LangClass::kJapanese) ja_word_keys(out, word, ctx, phonemes);
  word_tail(out, word, ctx);
}

// Adds the phone list to the given object and leaves its other keys alone, apart from the fixed
// English ones. Nothing is written for an unsupported language.
void sent_syllable_object(json& out, const SyllableInfo& syllable, const Ctx& ctx) {
  if (ctx.cls == LangClass::kOther) return;
  json list = json::array();
  JqxyRespeller respeller;
  std::string previous;
  for (const PhoneInfo& p : syllable.phones) {
    if (!used_phone(p)) continue;
    json o = phoneme_object(p, ctx);
    if (ctx.cls == LangClass::kMandarin) {
      o["phoneme"] = respeller.show(p.ref_label, p.ref_label);
      // Needs the phone before this one, so previous is updated afterwards. Phones dropped by
      // used_phone do not touch it.
      shift_tone_index(o, previous);
      previous = p.ref_label;
    }
    list.push_back(std::move(o));
  }
  if (ctx.cls == LangClass::kEnglish) {
    // These English values are constants and not results. The syllables inside an English word go
    // through syllable_object instead.
    out["score"] = 0.0;
    out["syllable"] = "";
    for (const char* key : {"startTime", "endTime", "stressRef", "stressScore"}) out[key] = 0;
  }
  out["phonemes"] = std::move(list);
}

}  // namespace writer

// Writes the shared head, then one language part, then the fallback for the hypothesis, which
// relies on each language part having set that key.
void to_sent_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const double& precision,
                  const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  put_sentence_head(out, sentence, ctx);
  out["wpm"] = get_wpm(sentence, lang, "sentence");
  if (ctx.cls == LangClass::kEnglish) en_document(out, sentence, ctx);
  if (ctx.cls == LangClass::kMandarin) zh_document(out, sentence, ctx, phonemes);
  if (ctx.cls == LangClass::kJapanese) ja_document(out, sentence, ctx, phonemes);
  if (ctx.cls == LangClass::kOther) {
    // An unsupported language gets null, which tells it apart from a supported one with nothing
    // recognised, shown as "***".
    out["hypothesis"] = nullptr;
  } else if (out["hypothesis"] == "") {
    out["hypothesis"] = "***";
  }
  out["waveTime"] = sentence.wave_time;
}

// Gives the object a sentence would hold for this word, except that English lacks the "accent" and
// "liaison" added by en_document.
void to_sent_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const double& precision,
                  const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::sent_word_object(out, word, ctx, phonemes);
}

// There is no phonemes flag here: the phone list is written whenever the language is supported.
void to_sent_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                  const unsigned long& time_offset, const float& ratio, const std::string& lang,
                  const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::sent_syllable_object(out, syllable, ctx);
}

}  // namespace pev
