// Chapter mode: the document over the whole-passage record (sentence 0),
// one object per sentence from 1 on, and the English chapter word object.
#include <cmath>
#include <limits>

#include "tools/common/common.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// The chapter flags handed down from the document writer.
struct ChapterFlags {
  // Adds a syllable list to each word object of an English sentence; for Mandarin and Japanese it
  // is passed on to sent_word_object instead.
  bool phonemes;
  bool rhythm;
};

// Builds two parallel strings for the whole word: the reference phones in the notation of
// ctx.dict_type, and the same phones as they stand in the record. Both lists grow in the same
// pass, so entry n of one belongs to entry n of the other. Inserted phones and "***" are skipped
// because they have no reference sound to show.
json en_phonetics(const WordInfo& word, const Ctx& ctx) {
  std::vector<std::string> prons;
  std::vector<std::string> phones;
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    for (const PhoneInfo& p : word.syllables[s].phones) {
      if (p.err_type == kErrInsert || p.ref_label == "***") continue;
      prons.push_back(converse_phoneme_by_type(p.ref_label, ctx.dict_type));
      phones.push_back(p.ref_label);
    }
  }
  return json{{"prons", common::merge_vec(prons, "_", "", "")}, {"syllables", common::merge_vec(phones, "_", "", "")}};
}

json chapter_syllables(WordInfo& word, const Ctx& ctx) {
  json list = json::array();
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    // Writes into the phones of the record itself, which is why the word is not const here or in
    // any caller up to to_json. It runs before the object is built, so the object is made from the
    // filled phones.
    if (takes_letter_marks(word.err_type)) fill_letter_marks(word.syllables[s].phones, spelling_hyphen_first(word));
    json object = json::object();
    if (ctx.cls == LangClass::kMandarin) {
      sent_syllable_object(object, word.syllables[s], ctx);
    } else {
      syllable_object(object, word.syllables[s], ctx);
    }
    // A syllable that gave no phonemes is dropped, so positions in this list need not match
    // syllable indexes. The contains test comes first because operator[] on a missing key would
    // insert a null.
    if (object.contains("phonemes") && !object["phonemes"].empty()) list.push_back(std::move(object));
  }
  return list;
}

// Used for the words of an English sentence and by the word overload of to_chap_json, so the other
// languages reach it only through that overload.
void chapter_word(json& out, WordInfo& word, const Ctx& ctx, ChapterFlags flags) {
  out["score"] = ctx.present(word.score);
  put_times(out, word, ctx);
  out["fakePron"] = word.fake_pron;
  if (ctx.cls == LangClass::kEnglish) {
    // An out-of-vocabulary word reads "oov" whatever its err_type, unless fake_pron is 1; then it
    // keeps the name of its err_type.
    out["type"] = (word.oov && word.fake_pron != 1) ? "oov" : type_name(word.err_type);
    out["accuracy"] = ctx.present(word.accuracy);
    out["integrity"] = ctx.present(word.integrity);
    out["fluency"] = ctx.present(word.fluency);
    out["phonetics"] = en_phonetics(word, ctx);
  } else {
    out["type"] = ctx.cls == LangClass::kMandarin ? type_name(word.err_type) : "oov";
  }
  if (flags.phonemes) out["syllables"] = chapter_syllables(word, ctx);
  // Inserted words get no rhythm key at all, so a reader must test for it even when the flag is
  // on.
  if (flags.rhythm && ctx.cls == LangClass::kEnglish && word.err_type != kErrInsert) {
    out["rhythm"] = en_rhythm_object(word, {kErrDelete, kErrOov}, false);
  }
  if (ctx.cls == LangClass::kEnglish || ctx.cls == LangClass::kMandarin) {
    json pause = json::object();
    get_pause(word, pause);
    out["pause"] = std::move(pause);
  }
  out["startIndex"] = word.start_index;
  out["endIndex"] = word.end_index;
  out["refText"] = word.ref_text;
  out["hypothesis"] = word.label;
}

// Adds to each word what needs more than chapter_word is given, then the sentence's own rhythm.
void en_sentence(json& out, SentInfo& sentence, const Ctx& ctx, ChapterFlags flags) {
  out["score"] = ctx.present(sentence.score);
  put_times(out, sentence, ctx);
  json words = json::array();
  for (size_t i = 0; i < sentence.words.size(); ++i) {
    json w = json::object();
    chapter_word(w, sentence.words[i], ctx, flags);
    // Takes the whole word list and an index because a liaison concerns neighbouring words.
    w["liaison"] = liaison_object(sentence.words, i, false);
    w["accent"] = sentence.words[i].accent;
    words.push_back(std::move(w));
  }
  out["wordInfo"] = std::move(words);
  out["hypothesis"] = sentence.label.empty() ? std::string("***") : sentence.label;
  if (flags.rhythm) {
    json rhythm = json::object();
    // mean_rhythm later reads overall, stress, tone and sense from this object, under the same
    // flag.
    get_sent_rhythm(rhythm, sentence, ctx.scale, ctx.ratio, ctx.lang, false, ctx.precision);
    out["rhythm"] = std::move(rhythm);
  }
}

// Writes the sentence as a list of characters. Mandarin gets no sentence times, while Japanese
// does.
void zh_ja_sentence(json& out, SentInfo& sentence, const Ctx& ctx, ChapterFlags flags) {
  const bool mandarin = ctx.cls == LangClass::kMandarin;
  out["overall"] = ctx.present(sentence.score);
  if (!mandarin) put_times(out, sentence, ctx);
  json characters = json::array();
  std::string plain_reference;
  for (WordInfo& w : sentence.words) {
    json c = json::object();
    sent_word_object(c, w, ctx, flags.phonemes);
    if (!mandarin) {
      // sent_word_object is shared by both languages; Japanese characters go out without these
      // three scores. Erasing a key that is absent does nothing.
      for (const char* key : {"accuracy", "fluency", "integrity"}) c.erase(key);
    }
    characters.push_back(std::move(c));
    plain_reference += w.ref_label;
  }
  out["characters"] = std::move(characters);
  const std::string h = merged_hypothesis(sentence.words, mandarin);
  out["hypothesis"] = (mandarin && h.empty()) ? std::string("***") : h;
  // Replaces the refText that sentence_object set from the sentence label with one built from the
  // words.
  out["refText"] = mandarin ? joined_reference(sentence.words) : plain_reference;
}

void sentence_object(json& out, SentInfo& sentence, const Ctx& ctx, ChapterFlags flags) {
  if (ctx.cls == LangClass::kEnglish || ctx.cls == LangClass::kMandarin) {
    json fluency = json::object();
    get_sent_fluency(fluency, sentence, ctx.scale, ctx.ratio, ctx.precision);
    out["fluency"] = std::move(fluency);
  }
  // Has to come before the language writers, since zh_ja_sentence overwrites it. For a language
  // outside the three handled below, this is the only key written.
  out["refText"] = sentence.ref_label;
  if (ctx.cls == LangClass::kEnglish) en_sentence(out, sentence, ctx, flags);
  if (ctx.cls == LangClass::kMandarin || ctx.cls == LangClass::kJapanese) zh_ja_sentence(out, sentence, ctx, flags);
}

// Mean of the sentences' English rhythm values, rounded; null without
// sentences.
json mean_rhythm(const json& sentences, const Ctx& ctx) {
  json r = json::object();
  for (const char* key : {"overall", "stress", "tone", "sense"}) {
    double sum = 0.0;
    for (const json& s : sentences) sum += number_member(member(s, "rhythm"), key);
    // Without sentences this is 0.0 / 0.0, a NaN that the next line discards in favour of null.
    // With values 70, 80 and 90 the mean is 240 / 3 = 80.
    const float mean = static_cast<float>(sum / static_cast<double>(sentences.size()));
    r[key] = sentences.empty() ? json(nullptr) : json(ctx.round(mean));
  }
  return r;
}

// Adds the passage-level Mandarin keys. Its rhythm comes from the whole chapter record and is
// written whatever the rhythm flag says, unlike the English one.
void zh_document(json& out, const ChapInfo& chapter, const SentInfo& whole, const Ctx& ctx) {
  out["hypothesis"] = merged_hypothesis(whole.words, true);
  out["pinyin"] = sentence_pinyin(whole.words);
  float phn_sum = 0.0f;
  for (const WordInfo& w : whole.words) phn_sum += w.phn;
  out["phn"] = ctx.present(mean_or_zero(phn_sum, whole.words.size()));
  json rhythm = json::object();
  get_sents_rhythm(rhythm, chapter, ctx.scale, ctx.ratio, ctx.lang, true, ctx.precision);
  out["rhythm"] = std::move(rhythm);
}

// "fluency" changes shape with the last argument, an object or a plain score, so a reader must
// know which was asked for.
void document_head(json& out, const SentInfo& whole, const Ctx& ctx, bool fluency_object) {
  out["overall"] = ctx.present(whole.score);
  out["accuracy"] = ctx.present(whole.accuracy);
  out["integrity"] = ctx.present(whole.integrity);
  if (fluency_object) {
    json fluency = json::object();
    get_sent_fluency(fluency, whole, ctx.scale, ctx.ratio, ctx.precision);
    out["fluency"] = std::move(fluency);
  } else {
    out["fluency"] = ctx.present(whole.fluency);
  }
  out["waveTime"] = whole.wave_time;
  out["refText"] = whole.ref_label;
  put_times(out, whole, ctx);
}

}  // namespace

}  // namespace writer

// Writes the passage keys from sentence 0 and then one object per later sentence. The chapter is
// not const because building those objects can fill letter marks in its phones.
void to_json(nlohmann::json& out, ChapInfo& chapter, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const bool& phonemes, const bool& enable_fluency_dict,
             const bool& rhythm, const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  // A chapter record always holds sentence 0; an empty one reads as blank.
  const SentInfo& whole = chapter.sentences.empty() ? default_sentence() : chapter.sentences[0];
  // Japanese gets the fluency object even when enable_fluency_dict is off.
  document_head(out, whole, ctx, enable_fluency_dict || ctx.cls == LangClass::kJapanese);
  if (ctx.cls == LangClass::kEnglish) out["hypothesis"] = whole.label;
  if (ctx.cls == LangClass::kMandarin) zh_document(out, chapter, whole, ctx);
  if (ctx.cls == LangClass::kJapanese) out["hypothesis"] = merged_hypothesis(whole.words, false);
  json sentences = json::array();
  uint64_t wpm_sum = 0;
  for (size_t k = 1; k < chapter.sentences.size(); ++k) {
    json s = json::object();
    sentence_object(s, chapter.sentences[k], ctx, {phonemes, rhythm});
    sentences.push_back(std::move(s));
    // Each speed is cut to a whole number before it is added.
    wpm_sum += static_cast<uint64_t>(get_wpm(chapter.sentences[k], lang, "chapter"));
  }
  const size_t n = chapter.sentences.size();
  // Sentence 0 is the whole passage and does not count, hence n - 1. Speeds of 100, 110 and 125
  // give 335 / 3 = 111 by integer division. The n >= 2 test also keeps the divisor from being
  // zero.
  out["wpm"] = n >= 2 ? json(wpm_sum / (n - 1)) : json(0);
  if (rhythm && ctx.cls == LangClass::kEnglish) out["rhythm"] = mean_rhythm(sentences, ctx);
  // A language that set no hypothesis above gets null, while one that set an empty text gets
  // "***". Testing with contains first matters, because operator[] would create the key.
  if (!out.contains("hypothesis")) {
    out["hypothesis"] = nullptr;
  } else if (out["hypothesis"] == "") {
    out["hypothesis"] = "***";
  }
  out["sentenceInfo"] = std::move(sentences);
}

// Gives the same object that a sentence has inside sentenceInfo.
void to_chap_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const bool& rhythm,
                  const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::sentence_object(out, sentence, ctx, {phonemes, rhythm});
}

// Gives the bare word object, without the liaison and accent that en_sentence adds.
void to_chap_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
                  const float& ratio, const std::string& lang, const bool& phonemes, const bool& rhythm,
                  const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::chapter_word(out, word, ctx, {phonemes, rhythm});
}

}  // namespace pev
