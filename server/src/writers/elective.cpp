// Elective mode: the document, its word and character objects, the syllable
// detail object (shared with English recite) and the key-point confidences.
#include <cmath>

#include "tools/common/common.h"
#include "tools/nuvex/tensor.h"
#include "tools/ops/ops.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// Keeps the phones that belong to the reference text, so inserted ones are left out. The "***"
// label passes this test and is dealt with by detail_syllable_object.
bool detail_phone(const PhoneInfo& p) {
  return (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) && !p.ref_label.empty();
}

// Writes the English word, with its syllable details only on request.
void en_elective_word(json& out, WordInfo& word, const Ctx& ctx, bool phonemes) {
  out["fakePron"] = word.fake_pron;
  out["type"] = type_name(word.err_type);
  const float s = ctx.scaled(word.score);
  out["score"] = ctx.round(s);
  // Overrides the type set above: a word that scores practically zero is reported as deleted
  // whatever its err_type. The test uses the unrounded score, so a small score that rounds down to
  // zero, such as 0.001, keeps its type.
  if (s < 0.000001f) out["type"] = "delete";
  if (!phonemes) return;
  json syllables = json::array();
  for (size_t i = 1; i < word.syllables.size(); ++i) {
    // Fills the phones in place before the object is built from them. Without the phonemes flag
    // the function has already returned, and the record stays untouched.
    fill_letter_marks(word.syllables[i].phones, spelling_display_first(word));
    json object = json::object();
    detail_syllable_object(object, word.syllables[i], ctx);
    syllables.push_back(std::move(object));
  }
  out["syllables"] = std::move(syllables);
}

void zh_elective_word(json& out, const WordInfo& word, const Ctx& ctx, bool phonemes) {
  out["accuracy"] = ctx.present(word.accuracy);
  out["phn"] = ctx.present(word.phn);
  put_match_pair(out, "sense", word.sense, false);
  put_match_pair(out, "elongation", word.extend, false);
  put_match_pair(out, "intonation", word.zh_tone, false);
  put_match_pair(out, "er", word.er, false);
  // A reference of -1 means the character has no tone to compare with, so both keys become 0
  // instead of exposing the -1.
  if (word.tone.reference == -1) {
    out["toneRef"] = 0;
    out["toneScore"] = 0;  // an integer, like the reference, without a tone reference
  } else {
    out["toneRef"] = word.tone.reference;
    out["toneScore"] = ctx.present(word.tone.confidence);
  }
  put_pinyin_keys(out, word.err_type == kErrInsert ? std::string() : word.chn_label, word.tone.reference);
  // A deleted or out-of-vocabulary character has no detected tone to report and gets -1.
  const bool heard = word.err_type != kErrDelete && word.err_type != kErrOov;
  out["toneSoundLike"] = heard ? max_detection_index(word.tone) : -1;
  // Writes into the character object itself, not a nested one. The score and type below, and the
  // times in elective_word, come later so that they hold the character's values if the syllable
  // wrote the same keys.
  if (phonemes && !word.syllables.empty()) sent_syllable_object(out, word.syllables[0], ctx);
  out["overall"] = ctx.present(word.score);
  out["type"] = type_name(word.err_type);
}

// Common entry for a word of either language. Any other language gets just the times and refText.
void elective_word(json& out, WordInfo& word, const Ctx& ctx, bool phonemes) {
  if (ctx.cls == LangClass::kEnglish) en_elective_word(out, word, ctx, phonemes);
  if (ctx.cls == LangClass::kMandarin) zh_elective_word(out, word, ctx, phonemes);
  put_times(out, word, ctx);
  out["refText"] = word.ref_text;
}

void en_document(json& out, SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  if (sentence.words.empty()) {
    // With no words the scores in the record are ignored. This also replaces the "overall" that
    // to_elective_json wrote before the call.
    for (const char* key : {"accuracy", "integrity", "fluency", "overall"}) out[key] = 0.0;
  } else {
    out["accuracy"] = ctx.present(sentence.accuracy);
    out["integrity"] = ctx.present(sentence.integrity);
    out["fluency"] = ctx.present(sentence.fluency);
  }
  json words = json::array();
  for (WordInfo& w : sentence.words) {
    // Inserted, repeated and out-of-vocabulary words are left out, so positions in wordInfo need
    // not match the record. The Mandarin list keeps every word.
    if (w.err_type != kErrNormal && w.err_type != kErrDelete && w.err_type != kErrReplace) continue;
    json o = json::object();
    elective_word(o, w, ctx, phonemes);
    words.push_back(std::move(o));
  }
  out["wordInfo"] = std::move(words);
}

// Writes the Mandarin scores, characters, rhythm and point confidences. When no key point was hit,
// tone and rhythm results are zeroed after they are computed, while the other scores stay.
void zh_document(json& out, SentInfo& sentence, const Points& points, const Ctx& ctx, bool phonemes) {
  out["accuracy"] = ctx.present(sentence.accuracy);
  out["integrity"] = ctx.present(sentence.integrity);
  out["fluency"] = ctx.present(sentence.fluency);
  const bool no_hit = points.index == -1;
  json characters = json::array();
  for (WordInfo& w : sentence.words) {
    json o = json::object();
    elective_word(o, w, ctx, phonemes);
    if (no_hit) o["toneScore"] = 0;
    characters.push_back(std::move(o));
  }
  json rhythm = json::object();
  get_sent_rhythm(rhythm, sentence, ctx.scale, ctx.ratio, ctx.lang, false, ctx.precision);
  // Must follow get_sent_rhythm, which would otherwise put its own values back. Keys not named
  // here are left as computed.
  if (no_hit) {
    for (const char* key : {"overall", "tone", "sense", "intonation", "elongation"}) rhythm[key] = 0;
  }
  out["rhythm"] = std::move(rhythm);
  out["characters"] = std::move(characters);
  std::vector<int> confidence;
  calc_points_confidence(confidence, points);
  out["confidence"] = confidence;
}

}  // namespace

// Builds the syllable and its phones in one pass, collecting the two joined strings and the score
// sum on the way.
void detail_syllable_object(json& out, const SyllableInfo& syllable, const Ctx& ctx) {
  json list = json::array();
  std::vector<std::string> phones, prons;
  float scaled_sum = 0.0f;
  for (const PhoneInfo& p : syllable.phones) {
    if (!detail_phone(p)) continue;
    json o = {{"phoneme", p.ref_label},
              {"hypothesis", p.label},
              {"score", ctx.present(p.score)},
              {"phid", p.phid},
              {"ph2alpha", p.ph2alpha},
              {"stressMark", p.stress_mark},
              {"pron", converse_phoneme_by_type(p.ref_label, ctx.dict_type)}};
    put_times(o, p, ctx);
    // "***" is kept out of "syllable" but its converted form still goes into "prons", so the two
    // strings can differ in length.
    if (p.ref_label != "***") phones.push_back(p.ref_label);
    prons.push_back(o["pron"].get<std::string>());
    scaled_sum += ctx.scaled(p.score);
    list.push_back(std::move(o));
  }
  out["phonemeOffset"] = syllable.phoneme_offset;
  out["spell"] = syllable.spell;
  out["prons"] = common::merge_vec(prons, "_", "", "");
  out["syllable"] = common::merge_vec(phones, "_", "", "");
  // The phone values are already transformed and scaled: the mean is only
  // rounded, so the syllable score stays on the scale of its phones.
  out["score"] = ctx.round(mean_or_zero(scaled_sum, list.size()));
  // The list is moved only now because the mean above still needs its size.
  out["phonemes"] = std::move(list);
  put_syllable_times(out, syllable, ctx);
  const ProsodicInfo& stress = syllable.lexcial_stress;
  out["stressRef"] = stress.reference == -1 ? 0 : stress.reference;
  // Compares the raw reference, not the 0 that stands in for -1 in stressRef.
  out["stressScore"] = stress.reference == stress.detection[0] ? 1 : 0;
}

}  // namespace writer

void to_elective_json(nlohmann::json& out, WordInfo& word, const unsigned long& scale, const unsigned long& time_offset,
                      const float& ratio, const std::string& lang, const bool& phonemes, const double& precision,
                      const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::elective_word(out, word, ctx, phonemes);
}

// The phonemes flag has no effect here; the phone list is always written.
void to_elective_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const std::string& lang,
                      const bool& /*phonemes*/, const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::detail_syllable_object(out, syllable, ctx);
}

// The shared head is written first because en_document may replace "overall". The index goes out
// for every language, with -1 for no hit.
void to_elective_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                      const unsigned long& time_offset, const float& ratio, const Points& points,
                      const std::string& lang, const bool& phonemes, const double& precision,
                      const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  out["overall"] = ctx.present(sentence.score);
  put_times(out, sentence, ctx);
  out["waveTime"] = sentence.wave_time;
  out["wpm"] = get_wpm(sentence, lang, "elective");
  if (ctx.cls == LangClass::kEnglish) en_document(out, sentence, ctx, phonemes);
  if (ctx.cls == LangClass::kMandarin) zh_document(out, sentence, points, ctx, phonemes);
  out["index"] = points.index;
}

// Fills one whole-number percentage per key point, in the order of the point list.
void calc_points_confidence(std::vector<int>& out, const Points& points) {
  const std::vector<PointInfo>& list = points.point_list;
  if (points.index == -1) {
    out.resize(list.size(), 0);
    return;
  }
  out.assign(list.size(), 0);
  // Points whose score is not a finite number keep 0; the others share the
  // hundred by the softmax of their scores.
  std::vector<size_t> finite;
  std::vector<float> scores;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!std::isfinite(list[i].score)) continue;
    // Remembers where each score came from, since the scores are packed without the skipped
    // points. Scores 2, NaN and 2 give positions 0 and 2, and the result 50, 0, 50.
    finite.push_back(i);
    scores.push_back(list[i].score);
  }
  // With no usable score there is nothing to share out, and all points keep 0.
  if (finite.empty()) return;
  vorozeruduv::nuvex::Tensor shares;
  shares.auto_resize(1, scores.size());
  shares.copy(scores.data(), scores.size());
  vorozeruduv::nuvex::softmax(&shares);
  int given = 0;
  // The last finite point is left out of the loop and takes what remains, so the total is exactly
  // 100 despite truncation. Shares of 0.335, 0.335 and 0.33 give 33, 33 and 34. A single finite
  // point skips the loop and gets 100.
  for (size_t j = 0; j + 1 < finite.size(); ++j) {
    const float percent = shares.data()[j] * 100.0f;
    // Converting a non-finite float to int is undefined behaviour, so such a share counts as 0.
    out[finite[j]] = std::isfinite(percent) ? static_cast<int>(percent) : 0;
    given += out[finite[j]];
  }
  out[finite.back()] = 100 - given;
}

}  // namespace pev
