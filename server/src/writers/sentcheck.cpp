// Sentence-check mode: a sentence checked word by word and phone by phone.
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// Mandarin keeps every phone, inserted ones too, because check_syllable folds those in afterwards.
// Other languages keep only normal, deleted and replaced phones that have a reference.
bool selected_phone(const PhoneInfo& p, LangClass cls) {
  if (cls == LangClass::kMandarin) return true;
  return (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) && !p.ref_label.empty();
}

json placeholder_syllable() {
  return {
      {"score", 0.0}, {"syllables", ""}, {"phonemes", json::array({{{"phoneme", ""}, {"pron", ""}, {"score", 0.0}}})}};
}

// check_syllable reads "pron" back from this object to build the syllable's joined pronunciation,
// so the key has to be set here as a string.
void en_phone_keys(json& o, const PhoneInfo& p, const Ctx& ctx) {
  o["pron"] = converse_phoneme_by_type(p.ref_label, ctx.dict_type);
  o["stressMark"] = p.stress_mark;
  put_times(o, p, ctx);
  o["phid"] = p.phid;
  o["ph2alpha"] = p.ph2alpha;
  o["hypothesis"] = p.label;
}

// Mandarin phone keys; returns whether the phone is regular (not inserted).
bool zh_phone_keys(json& o, const PhoneInfo& p, JqxyRespeller& respeller, std::string& previous, const Ctx& ctx) {
  o["phoneme"] = respeller.show(p.ref_label, p.ref_label);
  // The defaults are set before the type is looked at, so inserted phones carry the same keys as
  // regular ones.
  o["toneIndex"] = 0;
  o["preInsert"] = json::array();
  o["postInsert"] = json::array();
  const bool regular = p.err_type != kErrInsert;
  // Only a regular phone that is not a consonant gets a tone index; a consonant keeps 0.
  if (regular && !is_zh_consonant(p.ref_label)) o["toneIndex"] = get_tone_index(p.ref_label);
  o["type"] = type_name(p.err_type);
  if (regular) {
    // Must run before previous is updated, since it needs the regular phone before this one.
    // Inserted phones skip this block and so do not break the chain between their neighbours.
    shift_tone_index(o, previous);
    previous = p.ref_label;
    // A phone marked normal or deleted that has a hyp_label is reported as "replace". zh_word
    // reads this type back, and word_tail can then turn the whole character into "replace".
    if ((p.err_type == kErrNormal || p.err_type == kErrDelete) && !p.hyp_label.empty()) o["type"] = "replace";
  }
  o["hypothesis"] = p.hyp_label.empty() ? p.label : p.hyp_label;
  // Milliseconds with the offset, like every other time of the document.
  put_times(o, p, ctx);
  o["irphone"] = is_zh_consonant(p.ref_label) ? 0 : 1;
  return regular;
}

// The sum must come from the same phones as the list, because the list's size is the divisor. An
// empty list gives a score of 0.
void en_syllable_keys(json& out, const SyllableInfo& syllable, const json& list, const std::vector<std::string>& refs,
                      const std::vector<std::string>& prons, float scaled_sum, const Ctx& ctx) {
  out["syllable"] = common::merge_vec(refs, "_", "", "");
  out["prons"] = common::merge_vec(prons, "_", "", "");
  // The phone values are already transformed and scaled: the mean is only
  // rounded, so the syllable score stays on the scale of its phones.
  out["score"] = ctx.round(mean_or_zero(scaled_sum, list.size()));
  put_syllable_times(out, syllable, ctx);
  const ProsodicInfo& stress = syllable.lexcial_stress;
  // A missing reference (-1) is shown as 0.
  out["stressRef"] = stress.reference == -1 ? 0 : stress.reference;
  // Compares the raw reference, not the 0 shown in its place, with the first detection.
  out["stressScore"] = stress.reference == stress.detection[0] ? 1 : 0;
  out["phonemeOffset"] = syllable.phoneme_offset;
  out["spell"] = syllable.spell;
}

// The shape of the result depends on the language: English fills the given object, Mandarin
// replaces it by an array of phones, and any other language leaves it unchanged.
void check_syllable(json& out, const SyllableInfo& syllable, const Ctx& ctx) {
  if (ctx.cls == LangClass::kEnglish) out["score"] = 0.0;
  json list = json::array();
  std::vector<std::string> refs, prons;
  // Positions in the list of the phones that were not inserted. Each is noted before the phone is
  // appended, when the list's size equals the index it is about to get.
  std::vector<size_t> regular;
  JqxyRespeller respeller;
  std::string previous;
  float scaled_sum = 0.0f;
  for (const PhoneInfo& p : syllable.phones) {
    if (!selected_phone(p, ctx.cls)) continue;
    json o = json::object();
    o["phoneme"] = p.ref_label;
    if (ctx.cls == LangClass::kEnglish) en_phone_keys(o, p, ctx);
    if (ctx.cls == LangClass::kMandarin && zh_phone_keys(o, p, respeller, previous, ctx))
      regular.push_back(list.size());
    if (ctx.cls == LangClass::kEnglish) prons.push_back(o["pron"].get<std::string>());
    // The "***" reference is left out of the joined syllable text, but its phone stays in the list
    // and in the score.
    if (p.ref_label != "***") refs.push_back(p.ref_label);
    o["score"] = ctx.present(p.score);
    // Sums the values before rounding, so the syllable score does not pick up the rounding of each
    // phone.
    scaled_sum += ctx.scaled(p.score);
    list.push_back(std::move(o));
  }
  if (ctx.cls == LangClass::kEnglish) {
    en_syllable_keys(out, syllable, list, refs, prons, scaled_sum, ctx);
    // The list is moved only after en_syllable_keys has used its size.
    out["phonemes"] = std::move(list);
  } else if (ctx.cls == LangClass::kMandarin) {
    // A regular phone, an inserted one and another regular one give the positions 0 and 2 in a
    // list of 3. The sizes differ, so the insertion is folded; with equal sizes the list is used
    // as it is.
    out = regular.size() != list.size() ? fold_insertions(list, regular) : std::move(list);
  }
}

// English "syllables" of a word; the placeholder for inserted and unknown
// words.
json en_syllables(WordInfo& w, const Ctx& ctx) {
  // For an inserted word en_word drops this result, so the placeholder reaches the document only
  // for unknown words.
  if (w.err_type == kErrInsert || w.err_type == kErrOov) return json::array({placeholder_syllable()});
  json list = json::array();
  // The remaining types, such as a repeated word, give an empty array.
  if (w.err_type != kErrNormal && w.err_type != kErrDelete && w.err_type != kErrReplace) return list;
  for (size_t s = 1; s < w.syllables.size(); ++s) {
    // Must come before check_syllable, which reads the phones. This is also why the word is not
    // const.
    fill_letter_marks(w.syllables[s].phones, spelling_display_first(w));
    json object = json::object();
    check_syllable(object, w.syllables[s], ctx);
    // A deleted word shows no stress reference; its "stressScore" stays as computed.
    if (w.err_type == kErrDelete && object.contains("stressRef")) object["stressRef"] = 0;
    list.push_back(std::move(object));
  }
  return list;
}

void en_word(json& out, WordInfo& w, const Ctx& ctx) {
  json syllables = en_syllables(w, ctx);
  if (w.err_type != kErrInsert) {
    out["rhythm"] = en_rhythm_object(w, {kErrOov}, false);
    // Must be built before the next line moves the syllables away.
    out["phonetics"] = phonetics_object(syllables, true);
    out["syllables"] = std::move(syllables);
  }
  out["accuracy"] = ctx.present(w.accuracy);
  out["integrity"] = ctx.present(w.integrity);
  out["fluency"] = ctx.present(w.fluency);
  // The substitute text is used only for a normal or repeated word that has candidates; otherwise
  // the label is shown. Either text is trimmed and put in lower case on a copy, so the word keeps
  // its own.
  const bool use_substitute = w.has_candidates && (w.err_type == kErrNormal || w.err_type == kErrRepeat);
  std::string hypothesis = use_substitute ? w.hyp_label : w.label;
  common::trim(hypothesis);
  ascii_lower(hypothesis);
  out["hypothesis"] = hypothesis;
  out["score"] = ctx.present(w.score);
  out["fakePron"] = w.fake_pron;
}

// Mandarin keys; returns whether a phoneme of the word was replaced or
// deleted.
bool zh_word(json& out, const WordInfo& w, const Ctx& ctx) {
  bool replaced = false;
  if (w.err_type == kErrInsert || w.err_type == kErrOov) {
    out["phonemes"] = json::array();
  } else if (w.err_type == kErrNormal || w.err_type == kErrDelete || w.err_type == kErrReplace) {
    json phonemes = json::array();
    // Each call assigns the whole array and does not append to it. Without syllables the array
    // stays empty.
    for (const SyllableInfo& s : w.syllables) check_syllable(phonemes, s, ctx);
    // Works on the finished phone objects, so it also sees the "replace" that zh_phone_keys gave
    // to a normal phone with a different hypothesis.
    for (const json& o : phonemes)
      replaced = replaced || member(o, "type") == "replace" || member(o, "type") == "delete";
    out["phonemes"] = std::move(phonemes);
  }
  // An inserted character has no reference reading, so an empty text is passed in place of its
  // label.
  put_pinyin_keys(out, w.err_type == kErrInsert ? std::string() : w.chn_label, w.tone.reference);
  const bool heard = w.err_type != kErrDelete && w.err_type != kErrOov;
  // -1 stands for a character that was not heard or not known, where the detections say nothing
  // about a tone.
  out["toneSoundLike"] = heard ? max_detection_index(w.tone) : -1;
  out["startIndex"] = w.start_index;
  out["endIndex"] = w.end_index;
  out["phn"] = ctx.present(w.phn);
  out["fluency"] = ctx.present(w.fluency);
  out["accuracy"] = ctx.present(w.accuracy);
  out["integrity"] = ctx.present(w.integrity);
  out["overall"] = ctx.present(w.score);
  out["hypothesis"] = w.label;
  out["toneRef"] = w.tone.reference;
  out["toneConfidence"] = w.tone.detection;
  out["toneScore"] = ctx.present(w.tone.confidence);
  out["erRef"] = w.er.reference == -1 ? 0 : w.er.reference;
  // Without an er reference both er values are 0, so a 0 score has to be read together with
  // "erRef".
  out["erScore"] = w.er.reference == -1 ? 0 : er_score(w);
  put_match_pair(out, "sense", w.sense, false);
  put_match_pair(out, "elongation", w.extend, false);
  put_match_pair(out, "intonation", w.zh_tone, true);
  return replaced;
}

// Finishes a word of any language. It must run after the language part, because it may overwrite
// "fluency".
void word_tail(json& out, const WordInfo& w, bool replaced, const Ctx& ctx) {
  put_times(out, w, ctx);
  // A word outside the dictionary still counts as known when fake_pron is 1, and then shows its
  // real type instead of "oov".
  const bool known = !w.oov || w.fake_pron == 1;
  if (ctx.cls == LangClass::kMandarin) {
    // Only a normal character is turned into "replace" by its phones; every other type is kept.
    out["type"] = (w.err_type == kErrNormal && replaced) ? std::string("replace") : type_name(w.err_type);
  } else {
    out["type"] = (ctx.cls == LangClass::kEnglish && known) ? type_name(w.err_type) : std::string("oov");
  }
  // Tests the scaled score before rounding. A score that merely rounds down to 0 keeps its
  // fluency.
  if (ctx.scaled(w.score) == 0.0f && w.err_type == kErrReplace && known) out["fluency"] = 0.0;
  // Reads the type set just above, so the order matters. Mandarin characters already got their
  // positions in zh_word, inserted ones included.
  if (ctx.cls == LangClass::kEnglish && out["type"] != "insert") {
    out["startIndex"] = w.start_index;
    out["endIndex"] = w.end_index;
  }
  if (ctx.cls == LangClass::kEnglish || ctx.cls == LangClass::kMandarin) {
    json pause = json::object();
    get_pause(w, pause);
    out["pause"] = std::move(pause);
  }
  out["refText"] = w.ref_text;
}

void check_word(json& out, WordInfo& w, const Ctx& ctx) {
  bool replaced = false;
  if (ctx.cls == LangClass::kEnglish) en_word(out, w, ctx);
  if (ctx.cls == LangClass::kMandarin) replaced = zh_word(out, w, ctx);
  word_tail(out, w, replaced, ctx);
}

void en_document(json& out, SentInfo& sentence, const Ctx& ctx) {
  const ProsodicInfo* last = sentence.words.empty() ? nullptr : &sentence.words.back().tone;
  // Needs a raised reference and a raised first detection on the last word; anything else, also an
  // empty sentence, gives "fall". English reads the word's tone here, while Mandarin reads
  // zh_tone.
  out["rearTone"] = (last != nullptr && last->reference == 1 && last->detection[0] == 1) ? "raise" : "fall";
  json words = json::array();
  for (size_t j = 0; j < sentence.words.size(); ++j) {
    json o = json::object();
    check_word(o, sentence.words[j], ctx);
    o["accent"] = sentence.words[j].accent;
    o["liaison"] = liaison_object(sentence.words, j, true);
    words.push_back(std::move(o));
  }
  out["wordInfo"] = std::move(words);
  // Replaces the unchanged label that the caller stored before this call.
  out["hypothesis"] = lower_words(sentence.label);
}

void zh_document(json& out, SentInfo& sentence, const Ctx& ctx) {
  json characters = json::array();
  float tone_sum = 0.0f, phn_sum = 0.0f;
  size_t counted = 0;
  for (WordInfo& w : sentence.words) {
    json o = json::object();
    check_word(o, w, ctx);
    characters.push_back(std::move(o));
    // The reference characters' tones and phones; an extra character has none.
    if (w.err_type == kErrOov || w.err_type == kErrInsert) continue;
    // Sum and count grow together, unlike in sentence mode, where left-out words still count in
    // the divisor. With phn values of 80 and 60 and one inserted character, the mean is 140 / 2 =
    // 70.
    tone_sum += w.tone.confidence;
    phn_sum += w.phn;
    ++counted;
  }
  out["characters"] = std::move(characters);
  // These zeros remain when no character is counted, which also avoids a division by zero.
  out["phn"] = 0.0;
  out["toneScore"] = 0.0;
  if (counted > 0) {
    out["phn"] = ctx.present(phn_sum / static_cast<float>(counted));
    out["toneScore"] = ctx.present(tone_sum / static_cast<float>(counted));
  }
  out["pinyin"] = sentence_pinyin(sentence.words);
  const ProsodicInfo* last = sentence.words.empty() ? nullptr : &sentence.words.back().zh_tone;
  out["rearTone"] = (last != nullptr && last->reference == 1 && last->detection[0] == 1) ? "raise" : "fall";
  // A label that is not empty was already stored by the caller and stays as it is.
  if (sentence.label.empty()) out["hypothesis"] = "***";
}

}  // namespace

}  // namespace writer

// "hypothesis" is set before the language part because both documents may replace it; moving it
// below them would undo their value.
void to_sent_check_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  put_sentence_head(out, sentence, ctx);
  out["hypothesis"] = sentence.label;
  if (ctx.cls == LangClass::kEnglish) en_document(out, sentence, ctx);
  if (ctx.cls == LangClass::kMandarin) zh_document(out, sentence, ctx);
  out["waveTime"] = sentence.wave_time;
  out["wpm"] = get_wpm(sentence, lang, "sentencecheck");
  // Stays an empty object for languages other than English and Mandarin, as get_sent_rhythm writes
  // nothing for them.
  json rhythm = json::object();
  get_sent_rhythm(rhythm, sentence, scale, ratio, lang, false, precision);
  out["rhythm"] = std::move(rhythm);
}

// Writes the same object as inside a sentence, but without "accent" and "liaison", which an
// English sentence adds itself.
void to_sent_check_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::check_word(out, word, ctx);
}

// For Mandarin the caller gets an array in place of the object it passed in.
void to_sent_check_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::check_syllable(out, syllable, ctx);
}

}  // namespace pev
