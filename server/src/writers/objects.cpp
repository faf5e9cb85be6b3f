// Phoneme and syllable objects of the word objects, and the stress counter.
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// Only normal, deleted and replaced phones are written. A phone with another error type, such as
// an insertion, or with the placeholder reference "***", is left out of the lists and so out of
// the syllable mean as well.
bool written_phone(const PhoneInfo& phone) {
  const int e = phone.err_type;
  return (e == kErrNormal || e == kErrDelete || e == kErrReplace) && phone.ref_label != "***";
}

// The label of the phone goes in as "hypothesis" first. phoneme_object may replace it afterwards,
// so this has to run before its threshold check.
void put_language_keys(json& o, const PhoneInfo& phone, const Ctx& ctx) {
  switch (ctx.cls) {
    case LangClass::kEnglish:
      o["phid"] = phone.phid;
      o["ph2alpha"] = phone.ph2alpha;
      o["hypothesis"] = phone.label;
      o["phoneme"] = phone.ref_label;
      o["pron"] = converse_phoneme_by_type(phone.ref_label, ctx.dict_type);
      o["stressMark"] = phone.stress_mark;
      break;
    case LangClass::kMandarin: {
      const bool initial = is_zh_consonant(phone.ref_label);
      // An initial gets irphone 0 and tone index 0. The tone is read from the reference label of
      // the other phones only.
      o["irphone"] = initial ? 0 : 1;
      o["toneIndex"] = initial ? 0 : get_tone_index(phone.ref_label);
      o["phoneme"] = v_to_u(phone.ref_label);
      o["hypothesis"] = phone.label;
      break;
    }
    default:
      o["phoneme"] = phone.ref_label;
      o["hypothesis"] = phone.label;
      o["pron"] = hiragana_to_katakana(phone.ref_label);
      o["tone"] = phone.tone;
      break;
  }
}

// Keeps the shape of a filled English syllable for one without phones, except that "prons" is not
// written. The stress score is 1 here although no phone was scored.
void put_empty_english_syllable(json& out, const SyllableInfo& syllable) {
  out["syllable"] = "";
  out["score"] = 0.0;
  out["startTime"] = 0;
  out["endTime"] = 0;
  out["stressRef"] = 0;
  out["stressScore"] = 1;
  out["phonemes"] = json::array();
  out["phonemeOffset"] = syllable.phoneme_offset;
  out["spell"] = syllable.spell;
}

// English and Mandarin phoneme list; returns the raw score sum and fills
// the reference phones written.
float english_mandarin_phones(json& list, std::vector<std::string>& refs, const SyllableInfo& syllable,
                              const Ctx& ctx) {
  const bool mandarin = ctx.cls == LangClass::kMandarin;
  // One respeller serves the whole syllable, and the phones are shown to it in order. Creating it
  // inside the loop would lose whatever it keeps from one phone to the next.
  JqxyRespeller respeller;
  std::string previous;
  float sum = 0.0f;
  for (const PhoneInfo& p : syllable.phones) {
    if (!written_phone(p)) continue;
    json o = phoneme_object(p, ctx);
    if (mandarin) {
      o["phoneme"] = respeller.show(p.ref_label, p.ref_label);
      shift_tone_index(o, previous);
    }
    // Set after the tone shift, so shift_tone_index gets the reference of the phone written before
    // this one, or an empty text for the first. Skipped phones do not count as previous.
    previous = p.ref_label;
    list.push_back(std::move(o));
    refs.push_back(p.ref_label);
    sum += p.score;
  }
  // From three written phones on, every tone index is cleared. This has to follow the loop,
  // because the number of written phones is known only then and the shift above may have changed
  // earlier values.
  if (mandarin && refs.size() >= 3) {
    for (json& o : list) o["toneIndex"] = 0;
  }
  return sum;
}

void put_english_syllable_keys(json& out, const SyllableInfo& syllable, const json& list,
                               const std::vector<std::string>& refs, float sum, const Ctx& ctx) {
  out["syllable"] = common::merge_vec(refs, "_", "", "");
  std::vector<std::string> prons;
  for (const json& o : list) {
    const json& pron = member(o, "pron");
    if (member(o, "phoneme") != "***" && pron.is_string()) prons.push_back(pron.get<std::string>());
  }
  out["prons"] = common::merge_vec(prons, "_", "", "");
  // The mean is taken over the raw phone scores and converted once. Averaging the presented scores
  // instead would round each phone first. The divisor counts written phones only, so it is 0 when
  // all of them were filtered out.
  const float mean = mean_or_zero(sum, list.size());
  out["score"] = ctx.present(mean);
  put_syllable_times(out, syllable, ctx);
  const ProsodicInfo& stress = syllable.lexcial_stress;
  // A reference of -1 is shown as 0, while the comparison for "stressScore" below still uses the
  // raw value. A score of 1 needs the detected stress to equal the reference and the scaled,
  // unrounded mean to exceed 1.
  out["stressRef"] = stress.reference == -1 ? 0 : stress.reference;
  out["stressScore"] = (stress.reference == stress.detection[0] && ctx.scaled(mean) > 1.0f) ? 1 : 0;
  out["phonemeOffset"] = syllable.phoneme_offset;
  out["spell"] = syllable.spell;
}

}  // namespace

json phoneme_object(const PhoneInfo& phone, const Ctx& ctx) {
  json o = json::object();
  put_times(o, phone, ctx);
  put_language_keys(o, phone, ctx);
  // Narrowed to float once, so the value written and the value compared with the threshold are the
  // same.
  const float score = static_cast<float>(ctx.present(phone.score));
  o["score"] = static_cast<double>(score);
  // 60 % of the full mark, rounded down.
  const unsigned long threshold = (ctx.scale * 60 / 4) / 25;
  // The integer steps matter at small scales: a scale of 100 gives 6000 / 4 / 25 = 60, a scale of
  // 4 gives 240 / 4 / 25 = 2, and a scale of 1 gives 0, which no score of zero or more falls
  // below. Without a heard substitute the label stays.
  if (static_cast<double>(score) < static_cast<double>(threshold) && !phone.hyp_label.empty()) {
    o["hypothesis"] = phone.hyp_label;
  }
  return o;
}

void syllable_object(json& out, const SyllableInfo& syllable, const Ctx& ctx) {
  // Without phones, English gets its placeholder keys and Japanese an empty list, while Mandarin
  // and other languages leave the object untouched.
  if (syllable.phones.empty()) {
    if (ctx.cls == LangClass::kEnglish) put_empty_english_syllable(out, syllable);
    if (ctx.cls == LangClass::kJapanese) out["phonemes"] = json::array();
    return;
  }
  if (ctx.cls == LangClass::kJapanese) {
    json list = json::array();
    for (const PhoneInfo& p : syllable.phones) {
      if (written_phone(p)) list.push_back(phoneme_object(p, ctx));
    }
    out["phonemes"] = std::move(list);
    return;
  }
  if (ctx.cls == LangClass::kOther) return;
  json list = json::array();
  std::vector<std::string> refs;
  const float sum = english_mandarin_phones(list, refs, syllable, ctx);
  // The English keys read the "pron" values from the list, so they have to be written before the
  // list is moved into the object.
  if (ctx.cls == LangClass::kEnglish) put_english_syllable_keys(out, syllable, list, refs, sum, ctx);
  out["phonemes"] = std::move(list);
}

}  // namespace writer

void to_json(nlohmann::json& out, const PhoneInfo& phone, const unsigned long& scale, const unsigned long& time_offset,
             const float& ratio, const std::string& lang, const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  nlohmann::json o = writer::phoneme_object(phone, ctx);
  // Merged key by key, so keys already in the caller's object survive unless the phoneme object
  // has the same key.
  for (auto it = o.begin(); it != o.end(); ++it) out[it.key()] = std::move(it.value());
}

void to_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
             const unsigned long& time_offset, const float& ratio, const std::string& lang, const double& precision,
             const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::syllable_object(out, syllable, ctx);
}

int count_syllable_stress_size(nlohmann::json& words) {
  int count = 0;
  if (!words.is_array()) return 0;
  for (const nlohmann::json& word : words) {
    if (!word.is_object()) continue;
    auto syllables = word.find("syllables");
    if (syllables == word.end() || !syllables->is_array()) continue;
    for (const nlohmann::json& s : *syllables) {
      // The key is tested before it is read, because operator[] on a const object requires the key
      // to exist. Only a value of exactly 1 is counted.
      if (s.is_object() && s.contains("stressRef") && s["stressRef"] == 1) ++count;
    }
  }
  return count;
}

}  // namespace pev
