// Poem mode: the document, its sentence objects and the character object
// that the poem and recite results share.
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

// Outside Mandarin a sentence object holds only the fluency and the reference text.
void poem_sentence(json& out, const SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  json fluency = json::object();
  get_sent_fluency(fluency, sentence, ctx.scale, ctx.ratio, ctx.precision);
  out["fluency"] = std::move(fluency);
  out["refText"] = sentence.ref_label;
  if (ctx.cls != LangClass::kMandarin) return;
  const std::string h = merged_hypothesis(sentence.words, true);
  // An empty merged hypothesis is shown as "***", so the key always holds some text.
  out["hypothesis"] = h.empty() ? std::string("***") : h;
  out["overall"] = ctx.present(sentence.score);
  json characters = json::array();
  for (const WordInfo& w : sentence.words) {
    json c = json::object();
    advanced_word_object(c, w, ctx, phonemes);
    characters.push_back(std::move(c));
  }
  // Replaces the sentence label written above with the reference joined from the words.
  out["refText"] = joined_reference(sentence.words);
  out["characters"] = std::move(characters);
}

// For English the oov flag of the word overrides its error type, so a deleted word with the flag
// set is "oov" and keeps its label as hypothesis. Languages other than English and Mandarin are
// always "oov".
std::string advanced_type(const WordInfo& word, LangClass cls) {
  if (cls == LangClass::kMandarin) return type_name(word.err_type);
  if (cls == LangClass::kEnglish) return word.oov ? std::string("oov") : type_name(word.err_type);
  return "oov";
}

}  // namespace

// The tone, pinyin, score and index keys belong to Mandarin alone. Times, type, hypothesis and
// reference text are written for every language.
void advanced_word_object(json& out, const WordInfo& word, const Ctx& ctx, bool phonemes) {
  if (ctx.cls == LangClass::kMandarin) {
    out["toneRef"] = word.tone.reference;
    out["toneScore"] = ctx.present(word.tone.confidence);
    put_match_pair(out, "sense", word.sense, false);
    put_match_pair(out, "elongation", word.extend, false);
    put_match_pair(out, "intonation", word.zh_tone, false);
    // An inserted character gets an empty pinyin, because it has no reference pronunciation to
    // show.
    put_pinyin_keys(out, word.err_type == kErrInsert ? std::string() : word.chn_label, word.tone.reference);
    const bool heard = word.err_type != kErrDelete && word.err_type != kErrOov;
    // A character that was deleted or is out of the vocabulary has no heard tone, which is shown
    // as -1.
    out["toneSoundLike"] = heard ? max_detection_index(word.tone) : -1;
    // Only the first syllable is used, as one character is one syllable. The check for an empty
    // list has to come before the access.
    if (phonemes && !word.syllables.empty()) sent_syllable_object(out, word.syllables[0], ctx);
    out["overall"] = ctx.present(word.score);
    out["startIndex"] = word.start_index;
    out["endIndex"] = word.end_index;
  }
  put_times(out, word, ctx);
  const std::string type = advanced_type(word, ctx.cls);
  out["type"] = type;
  out["hypothesis"] = type == "delete" ? std::string("***") : word.label;
  out["refText"] = word.ref_text;
}

}  // namespace writer

void to_advanced_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const std::string& lang,
                      const bool& phonemes, const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::advanced_word_object(out, word, ctx, phonemes);
}

void to_poem_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                  const unsigned long& time_offset, const float& ratio, const std::string& lang, const bool& phonemes,
                  const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::poem_sentence(out, sentence, ctx, phonemes);
}

void to_poem_json(nlohmann::json& out, const ChapInfo& chapter, const unsigned long& scale,
                  const unsigned long& time_offset, const float& ratio, const std::string& lang, const bool& phonemes,
                  const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  // The first element of the chapter describes the whole poem and supplies the top-level keys, and
  // the single sentences start at index 1. A chapter without elements falls back to a default
  // sentence, so the document still has all its keys.
  const SentInfo& whole = chapter.sentences.empty() ? default_sentence() : chapter.sentences[0];
  out["overall"] = ctx.present(whole.score);
  out["accuracy"] = ctx.present(whole.accuracy);
  out["integrity"] = ctx.present(whole.integrity);
  json fluency = json::object();
  get_sent_fluency(fluency, whole, scale, ratio, precision);
  out["fluency"] = std::move(fluency);
  out["waveTime"] = whole.wave_time;
  out["refText"] = whole.ref_label;
  put_times(out, whole, ctx);
  const std::string h = merged_hypothesis(whole.words, true);
  out["hypothesis"] = h.empty() ? std::string("***") : h;
  json sentences = json::array();
  uint64_t wpm_sum = 0;
  // Starting at 1 keeps the whole poem out of its own sentence list and out of the rate sum.
  for (size_t k = 1; k < chapter.sentences.size(); ++k) {
    json s = json::object();
    poem_sentence(s, chapter.sentences[k], ctx, phonemes);
    sentences.push_back(std::move(s));
    // get_wpm returns 0 to 500, so the conversion to an unsigned type cannot wrap.
    wpm_sum += static_cast<uint64_t>(get_wpm(chapter.sentences[k], lang, "poem"));
  }
  const size_t n = chapter.sentences.size();
  // An integer mean over the sentences without the element for the whole poem. Three elements with
  // rates of 100 and 131 for the two sentences give 231 / 2 = 115. The check for two elements
  // avoids dividing by zero, and also the wrap of n - 1 in a chapter with no elements.
  out["wpm"] = n >= 2 ? json(wpm_sum / (n - 1)) : json(0);
  json rhythm = json::object();
  // Takes the whole chapter, including the first element, unlike the sentence loop above.
  get_sents_rhythm(rhythm, chapter, scale, ratio, lang, false, precision);
  out["rhythm"] = std::move(rhythm);
  out["sentenceInfo"] = std::move(sentences);
}

}  // namespace pev
