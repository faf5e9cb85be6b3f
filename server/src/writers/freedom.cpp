// Freedom mode: free speech scored on the recognised words themselves.
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// English entries carry only the symbol, and Mandarin ones add irphone and toneIndex. Other
// language classes return an empty object before times and score are set, so a caller that reads
// "phoneme" back must first know the class.
json phone_entry(const PhoneInfo& phone, const Ctx& ctx) {
  json o = json::object();
  if (ctx.cls == LangClass::kEnglish) {
    o["phoneme"] = phone.ref_label;
  } else if (ctx.cls == LangClass::kMandarin) {
    o["phoneme"] = v_to_u(phone.ref_label);
    const bool initial = is_zh_consonant(phone.ref_label);
    o["irphone"] = initial ? 0 : 1;
    o["toneIndex"] = initial ? 0 : get_tone_index(phone.ref_label);
  } else {
    return o;
  }
  put_times(o, phone, ctx);
  o["score"] = ctx.present(phone.score);
  return o;
}

void syllable_entry(json& out, const SyllableInfo& syllable, const Ctx& ctx) {
  // Leaving early keeps out as it was passed in. word_entry passes a fresh object, so an English
  // syllable without phones appears in its list as an empty object.
  if (ctx.cls != LangClass::kEnglish || syllable.phones.empty()) return;
  std::vector<std::string> symbols;
  json phones = json::array();
  float sum = 0.0f;
  for (const PhoneInfo& p : syllable.phones) {
    // Skipped phones are left out of the symbols, the sum and the list alike, which keeps the mean
    // over the phones that are shown. With scores 80 and 60 around an inserted phone, the sum is
    // 140 and the count 2.
    if (p.err_type == kErrInsert || p.ref_label == "***") continue;
    symbols.push_back(p.ref_label);
    sum += p.score;
    phones.push_back(phone_entry(p, ctx));
  }
  // Phones existed but each one was skipped. The keys are still written with neutral values, and
  // "phonemes" becomes an empty array.
  if (phones.empty()) {
    out["syllable"] = "";
    out["score"] = 0.0;
    out["startTime"] = 0;
    out["endTime"] = 0;
  } else {
    out["syllable"] = common::merge_vec(symbols, "_", "", "");
    out["score"] = ctx.present(mean_or_zero(sum, symbols.size()));
    // The span comes from the full phone list, not from the filtered one, so a skipped phone at
    // either edge still counts towards the times.
    out["startTime"] = ctx.time(syllable.phones.front().start_time);
    out["endTime"] = ctx.time(syllable.phones.back().end_time);
  }
  out["phonemes"] = std::move(phones);
}

// Mandarin phone entries of a character; the normal phones also set the
// character's times.
json zh_phone_entries(json& word_out, const WordInfo& word, const Ctx& ctx) {
  json list = json::array();
  JqxyRespeller respeller;
  std::string previous;
  bool started = false;
  for (const PhoneInfo& p : holder(word).phones) {
    // The skip comes before previous is updated, so an inserted phone has no effect on the tone
    // shift of the phone after it.
    if (p.err_type == kErrInsert) continue;
    json o = phone_entry(p, ctx);
    if (p.err_type == kErrNormal) {
      // Only the first normal phone sets the start, while each normal one moves the end. If the
      // character has no normal phone, the times that word_entry stored before this call stay.
      if (!started) word_out["startTime"] = ctx.time(p.start_time);
      started = true;
      word_out["endTime"] = ctx.time(p.end_time);
    }
    o["phoneme"] = respeller.show(p.ref_label, o["phoneme"].get<std::string>());
    // The index stays within the final after an initial; only a phone that
    // follows a final is shifted by that final's length.
    if (!is_zh_consonant(previous)) {
      // For the first phone previous is empty, so the shift is 0. After a final whose label has 2
      // bytes, an index of 1 becomes 3.
      o["toneIndex"] = o["toneIndex"].get<int64_t>() + static_cast<int64_t>(previous.size());
    }
    // The raw label is kept, not the respelled one, so both the consonant test and the shift
    // length work on ref_label.
    previous = p.ref_label;
    list.push_back(std::move(o));
  }
  return list;
}

// Classes other than Mandarin and English end up with the hypothesis and times only. For those
// two, the pause is written even when phonemes is false, since that flag only controls the nested
// phone or syllable list.
void word_entry(json& out, const WordInfo& word, const Ctx& ctx, bool phonemes) {
  out["hypothesis"] = word.ref_text;
  put_times(out, word, ctx);
  if (ctx.cls == LangClass::kMandarin) {
    out["overall"] = ctx.present(word.score);
    out["toneRef"] = word.tone.reference;
    out["toneScore"] = ctx.present(word.tone.confidence);
    put_pinyin_keys(out, word.chn_label, word.tone.reference);
    // A deleted or out-of-vocabulary character has no tone to compare, so toneSoundLike is -1
    // instead of a detection index.
    const bool heard = word.err_type != kErrDelete && word.err_type != kErrOov;
    out["toneSoundLike"] = heard ? max_detection_index(word.tone) : -1;
    out["phn"] = ctx.present(word.phn);
  } else if (ctx.cls == LangClass::kEnglish) {
    out["score"] = ctx.present(word.score);
  } else {
    return;
  }
  json pause = json::object();
  get_pause(word, pause);
  out["pause"] = std::move(pause);
  if (!phonemes) return;
  if (ctx.cls == LangClass::kMandarin) {
    // This call also writes startTime and endTime into out. It has to come after put_times, or the
    // word's own times would replace those of the normal phones.
    out["phonemes"] = zh_phone_entries(out, word, ctx);
    return;
  }
  json syllables = json::array();
  // The syllable at index 0 is left out. A word with no syllables or just one gives an empty
  // array.
  for (size_t i = 1; i < word.syllables.size(); ++i) {
    json s = json::object();
    syllable_entry(s, word.syllables[i], ctx);
    syllables.push_back(std::move(s));
  }
  out["syllables"] = std::move(syllables);
}

// Capitalises the recognised text's first letter in the first word entry.
void capitalise_first_entry(json& entries, const std::string& text) {
  const std::string t = common::trim(text);
  if (t.empty() || entries.empty()) return;
  json& first = entries[0];
  // A one-character text replaces the entry's hypothesis outright, so "i" becomes "I" whatever the
  // entry held before.
  if (t.size() == 1) {
    std::string upper = t;
    ascii_upper(upper);
    first["hypothesis"] = upper;
  } else if (t[0] >= 'a' && t[0] <= 'z') {
    // The capital comes from the sentence text and the remainder from the entry: text "hello
    // world" with entry "hello" gives "H" plus "ello". A text that starts with anything but a to z
    // leaves the entry alone.
    const json& previous = member(first, "hypothesis");
    const std::string rest = previous.is_string() ? previous.get<std::string>() : std::string();
    // The empty check is needed because substr(1) throws on an empty string.
    first["hypothesis"] = std::string(1, static_cast<char>(t[0] - 'a' + 'A')) + (rest.empty() ? rest : rest.substr(1));
  }
}

std::string cleaned_sentence_text(const std::string& text) {
  std::string t = common::replace_str(text, "***", "");
  common::trim(t);
  capitalise_first(t);
  t = common::replace_str(t, "***", "");
  common::trim(t);
  return t;
}

// Word entries are built for every language class, but only English and Mandarin attach them,
// under different keys: score and wordInfo, or overall and characters. Other classes keep just the
// fluency and the times.
void sentence_entry(json& out, const SentInfo& sentence, const Ctx& ctx, bool phonemes) {
  json fluency = json::object();
  get_sent_fluency(fluency, sentence, ctx.scale, ctx.ratio, ctx.precision);
  out["fluency"] = std::move(fluency);
  json words = json::array();
  for (const WordInfo& w : sentence.words) {
    json o = json::object();
    word_entry(o, w, ctx, phonemes);
    words.push_back(std::move(o));
  }
  if (ctx.cls == LangClass::kEnglish) {
    // Has to run before words is moved into out below, because it edits the first entry in place.
    capitalise_first_entry(words, sentence.ref_label);
    out["hypothesis"] = cleaned_sentence_text(sentence.ref_label);
    out["score"] = ctx.present(sentence.score);
    out["wordInfo"] = std::move(words);
  } else if (ctx.cls == LangClass::kMandarin) {
    out["hypothesis"] = sentence.ref_label;
    out["overall"] = ctx.present(sentence.score);
    out["characters"] = std::move(words);
  }
  put_times(out, sentence, ctx);
}

}  // namespace

}  // namespace writer

void to_freedom_json(nlohmann::json& out, const PhoneInfo& phone, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  nlohmann::json o = writer::phone_entry(phone, ctx);
  // Copying key by key keeps unrelated keys that out already holds and overwrites those with the
  // same name. For an unsupported language the entry is empty and out is unchanged.
  for (auto it = o.begin(); it != o.end(); ++it) out[it.key()] = std::move(it.value());
}

void to_freedom_json(nlohmann::json& out, const SyllableInfo& syllable, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::syllable_entry(out, syllable, ctx);
}

void to_freedom_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const bool& phonemes, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::word_entry(out, word, ctx, phonemes);
}

void to_freedom_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const bool& phonemes, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  writer::sentence_entry(out, sentence, ctx, phonemes);
}

void to_freedom_json(nlohmann::json& out, const ChapInfo& chapter, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const double& precision, const bool& phonemes, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  // Sentence 0 describes the whole take, and the single sentences start at index 1. An empty
  // chapter falls back to the default sentence, so the overall keys are still written.
  const SentInfo& whole = chapter.sentences.empty() ? default_sentence() : chapter.sentences[0];
  out["overall"] = ctx.present(whole.score);
  out["accuracy"] = ctx.present(whole.accuracy);
  json fluency = json::object();
  get_sent_fluency(fluency, whole, scale, ratio, precision);
  out["fluency"] = std::move(fluency);
  json sentences = json::array();
  uint64_t wpm_sum = 0;
  // For other languages the loop is skipped, which leaves sentenceInfo an empty array and wpm at
  // 0.
  if (ctx.cls == LangClass::kEnglish || ctx.cls == LangClass::kMandarin) {
    for (size_t k = 1; k < chapter.sentences.size(); ++k) {
      json s = json::object();
      sentence_entry(s, chapter.sentences[k], ctx, phonemes);
      sentences.push_back(std::move(s));
      wpm_sum += static_cast<uint64_t>(get_wpm(chapter.sentences[k], lang, "freedom"));
    }
  }
  if (ctx.cls == LangClass::kEnglish) {
    std::string h;
    // The text is joined from the finished sentence entries, so it carries the capitals and the
    // "***" removal already applied by sentence_entry.
    for (const json& s : sentences) {
      const json& text = member(s, "hypothesis");
      if (text.is_string()) h += text.get<std::string>() + " ";
    }
    vorozeruduv::common::trim(h);
    out["hypothesis"] = h.empty() ? std::string("***") : h;
  } else if (ctx.cls == LangClass::kMandarin) {
    float phn_sum = 0.0f;
    for (const WordInfo& w : whole.words) phn_sum += w.phn;
    out["pinyin"] = sentence_pinyin(whole.words);
    out["phn"] = ctx.present(mean_or_zero(phn_sum, whole.words.size()));
    // The whole take's text, else what its sentences heard, joined.
    std::string h = whole.ref_label;
    if (h.empty()) {
      for (const json& sentence : sentences) {
        const json& text = member(sentence, "hypothesis");
        if (text.is_string()) h += text.get<std::string>();
      }
    }
    // The "***" placeholder is used only when neither the whole take nor any sentence entry
    // supplied text.
    out["hypothesis"] = h.empty() ? std::string("***") : h;
  }
  const size_t n = chapter.sentences.size();
  // The divisor leaves out the whole-take sentence, and the check on n avoids dividing by zero
  // when it is the only one. With two sentences at 120 and 131, n is 3 and 251 / 2 gives 125,
  // since the division is on integers.
  out["wpm"] = n >= 2 ? json(wpm_sum / (n - 1)) : json(0);
  out["sentenceInfo"] = std::move(sentences);
  out["waveTime"] = whole.wave_time;
  put_times(out, whole, ctx);
}

}  // namespace pev
