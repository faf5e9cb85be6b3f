// Phoneme mode: one entry per item (an English phoneme or a Mandarin pinyin
// syllable).
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// Finds the first phone whose reference equals the word's own reference label, which is the phone
// the item was asking for. Null means that no phone matches, and the caller has to handle it.
const PhoneInfo* target_phone(const WordInfo& word) {
  for (const PhoneInfo& p : holder(word).phones) {
    if (p.ref_label == word.ref_label) return &p;
  }
  return nullptr;
}

void en_entry(json& out, const WordInfo& word, const Ctx& ctx) {
  put_times(out, word, ctx);
  out["score"] = ctx.present(word.score);
  out["type"] = type_name(word.err_type);
  out["phoneme"] = word.label;
  out["pron"] = converse_phoneme_by_type(word.label, ctx.dict_type);
  // A raw label takes precedence over the plain label set just above, for both the phoneme and its
  // notation. For an item out of the vocabulary both become "***", though only when a raw label is
  // present.
  if (!word.raw_label.empty()) {
    const bool oov = word.err_type == kErrOov;
    out["pron"] = oov ? std::string("***") : converse_phoneme_by_type(word.raw_label, ctx.dict_type);
    out["phoneme"] = oov ? std::string("***") : word.raw_label;
  }
  out["refText"] = word.ref_text;
  const PhoneInfo* target = target_phone(word);
  // Without a matching phone the item's own label is the best hypothesis available.
  if (target == nullptr) {
    out["hypothesis"] = word.label;
  } else if (static_cast<double>(target->score) < 0.1 && !target->hyp_label.empty() && out["type"] == "normal") {
    out["hypothesis"] = target->hyp_label;
    out["type"] = "delete";
  } else {
    out["hypothesis"] = target->label;
  }
}

// Applies the same selection of phones as the word objects, but shows the raw label where there is
// one and falls back to the label. The reference label serves only to drop the "***" phones.
json zh_phone_entries(const WordInfo& word, const Ctx& ctx) {
  json list = json::array();
  // Shared by all phones of the item and fed in their order, skipped phones excluded.
  JqxyRespeller respeller;
  for (const PhoneInfo& p : holder(word).phones) {
    const bool used = p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace;
    if (!used || p.ref_label == "***") continue;
    json o = json::object();
    put_times(o, p, ctx);
    o["score"] = ctx.present(p.score);
    const std::string& shown = p.raw_label.empty() ? p.label : p.raw_label;
    o["phoneme"] = common::trim(respeller.show(shown, common::trim(shown)));
    // Either label being an initial is enough for 0, so a phone whose raw label differs from its
    // label is still recognised.
    o["irphone"] = (is_zh_consonant(p.label) || is_zh_consonant(p.raw_label)) ? 0 : 1;
    list.push_back(std::move(o));
  }
  return list;
}

void zh_entry(json& out, const WordInfo& word, const Ctx& ctx) {
  put_times(out, word, ctx);
  out["overall"] = ctx.present(word.score);
  std::string ref = word.ref_text;
  while (!ref.empty() && ref.back() == ' ') ref.pop_back();
  out["refText"] = v_to_u(ref);
  out["phn"] = ctx.present(word.phn);
  // The reference and the detected tone are written as they are. The score comes from the tone's
  // confidence and is scaled and rounded like the others.
  out["toneRef"] = word.tone.reference;
  out["toneConfidence"] = word.tone.detection;
  out["toneScore"] = ctx.present(word.tone.confidence);
  out["phonemes"] = zh_phone_entries(word, ctx);
}

// Other languages get the times only. The documents below depend on the language branch: the
// English one reads "refText" and "hypothesis" back from the entry.
void entry(json& out, const WordInfo& word, const Ctx& ctx) {
  if (ctx.cls == LangClass::kEnglish) {
    en_entry(out, word, ctx);
  } else if (ctx.cls == LangClass::kMandarin) {
    zh_entry(out, word, ctx);
  } else {
    put_times(out, word, ctx);
  }
}

// The entries' hypotheses (as compact JSON text without quotes) joined.
std::string entries_hypothesis(const json& entries) {
  std::string joined;
  for (const json& e : entries) {
    const auto it = e.find("hypothesis");
    if (it == e.end()) continue;
    // Dumping with replacement keeps a label that is not valid UTF-8 from throwing, which the
    // default error handling of dump would do.
    std::string text = it->dump(-1, ' ', false, json::error_handler_t::replace);
    text = common::replace_str(text, "\"", "");
    // Placeholders are left out of the joined text, so a sentence in which nothing was recognised
    // yields an empty result and en_document keeps the sentence label.
    if (text != "***") joined += text + " ";
  }
  common::trim(joined);
  return joined;
}

void en_document(json& out, const SentInfo& sentence, const Ctx& ctx) {
  std::vector<std::string> refs;
  common::split(sentence.ref_label, refs, " ", true);
  out["hypothesis"] = sentence.label;
  json entries = json::array();
  for (size_t i = 0; i < sentence.words.size(); ++i) {
    const WordInfo& w = sentence.words[i];
    json e = json::object();
    entry(e, w, ctx);
    // A reference with "|" is replaced by the piece at the same position of the sentence reference
    // split at blanks. The size check keeps refs[i] in range; with fewer pieces than words no
    // entry is changed. Items out of the vocabulary keep their own text.
    if (refs.size() >= sentence.words.size() && e["refText"].get<std::string>().find('|') != std::string::npos &&
        w.err_type != kErrOov) {
      e["refText"] = refs[i];
    }
    entries.push_back(std::move(e));
  }
  const std::string joined = entries_hypothesis(entries);
  // The text built from the entries wins over the sentence label written at the start, since it
  // includes the substitutes chosen in en_entry.
  if (!joined.empty()) out["hypothesis"] = joined;
  out["phonemes"] = std::move(entries);
}

void zh_document(json& out, const SentInfo& sentence, const Ctx& ctx) {
  out["fluency"] = ctx.present(sentence.fluency);
  json entries = json::array();
  float phn_sum = 0.0f, tone_sum = 0.0f;
  size_t counted = 0;
  for (const WordInfo& w : sentence.words) {
    // Inserted syllables have no counterpart in the reference, so they appear neither in the list
    // nor in the means.
    if (w.err_type == kErrInsert) continue;
    json e = json::object();
    entry(e, w, ctx);
    entries.push_back(std::move(e));
    phn_sum += w.phn;
    tone_sum += w.tone.confidence;
    // Syllables out of the vocabulary stay in the list but do not raise the divisor. With phn
    // values of 80 and 60 and an unknown syllable at 0, the mean is 140 / 2 = 70.
    if (w.err_type != kErrOov) ++counted;
  }
  out["phn"] = ctx.present(mean_or_zero(phn_sum, counted));
  out["toneScore"] = ctx.present(mean_or_zero(tone_sum, counted));
  out["syllables"] = std::move(entries);
}

}  // namespace

}  // namespace writer

void to_phoneme_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type, const std::string& /*dict_input*/) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::entry(out, word, ctx);
}

void to_phoneme_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type, const std::string& /*dict_input*/) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  out["overall"] = ctx.present(sentence.score);
  out["integrity"] = ctx.present(sentence.integrity);
  out["accuracy"] = ctx.present(sentence.accuracy);
  writer::put_times(out, sentence, ctx);
  out["refText"] = sentence.ref_label;
  out["waveTime"] = sentence.wave_time;
  // English puts its entries under "phonemes" and Mandarin under "syllables". Any other language
  // ends with the common keys above.
  if (ctx.cls == writer::LangClass::kEnglish) writer::en_document(out, sentence, ctx);
  if (ctx.cls == writer::LangClass::kMandarin) writer::zh_document(out, sentence, ctx);
}

}  // namespace pev
