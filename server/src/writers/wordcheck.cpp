// Word-check mode: one word read aloud and checked phone by phone.
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "writers/nested.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// Tells whether a phone belongs to the reference: inserted and repeated phones do not count, nor
// does one whose reference label is "***".
bool counted_phone(const PhoneInfo& p) {
  return (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) && p.ref_label != "***";
}

// Builds the object of one checked phone. Keys beyond times, score, type and hypothesis depend on
// the language class.
json check_phone_object(const PhoneInfo& phone, const Ctx& ctx) {
  json o = json::object();
  put_times(o, phone, ctx);
  const double score = ctx.present(phone.score);
  o["score"] = score;
  o["type"] = type_name(phone.err_type);
  o["hypothesis"] = phone.label;
  if (ctx.cls == LangClass::kEnglish) {
    // Both divisions round down: scale 100 gives 6000 / 4 / 25 = 60, scale 4 gives 240 / 4 / 25 =
    // 2. The comparison uses the presented score, so both sides are on the output scale.
    const unsigned long threshold = (ctx.scale * 60 / 4) / 25;  // 60 % of the full mark
    // A phone that scored below the threshold shows the substitute heard, if there is one;
    // otherwise the label stays.
    if (score < static_cast<double>(threshold) && !phone.hyp_label.empty()) o["hypothesis"] = phone.hyp_label;
    o["phoneme"] = phone.ref_label;
    o["pron"] = converse_phoneme_by_type(phone.ref_label, ctx.dict_type);
    // An inserted phone matches no letters of the spelling, so its letter keys are masked.
    const bool inserted = phone.err_type == kErrInsert;
    o["phid"] = inserted ? std::string("***") : phone.phid;
    o["ph2alpha"] = inserted ? std::string("***") : phone.ph2alpha;
    o["stressMark"] = phone.stress_mark;
  } else if (ctx.cls == LangClass::kMandarin) {
    o["phoneme"] = v_to_u(phone.ref_label);
  }
  return o;
}

// Sums up one English syllable from its counted phones: labels and notations joined by "_", and
// the mean of their scores. Scores 80 and 60 with an inserted phone at 10 give 70. Without a
// counted phone the texts are empty and the score is 0.
json en_syllable(const SyllableInfo& syllable, int word_err, const Ctx& ctx) {
  std::vector<std::string> refs;
  std::vector<std::string> prons;
  float sum = 0.0f;
  for (const PhoneInfo& p : syllable.phones) {
    if (!counted_phone(p)) continue;
    refs.push_back(p.ref_label);
    prons.push_back(converse_phoneme_by_type(p.ref_label, ctx.dict_type));
    sum += p.score;
  }
  json o = json::object();
  o["syllable"] = common::merge_vec(refs, "_", "", "");
  o["prons"] = common::merge_vec(prons, "_", "", "");
  o["score"] = ctx.present(mean_or_zero(sum, refs.size()));
  put_syllable_times(o, syllable, ctx);
  const ProsodicInfo& stress = syllable.lexcial_stress;
  o["stressRef"] = stress.reference == -1 ? 0 : stress.reference;
  // The word's error type is passed in for this line: a deleted word earns no stress score,
  // whatever was detected.
  o["stressScore"] = (stress.reference == stress.detection[0] && word_err != kErrDelete) ? 1 : 0;
  o["phonemeOffset"] = syllable.phoneme_offset;
  o["spell"] = syllable.spell;
  return o;
}

// Stress score of the syllable list, without strictness transform.
double en_check_stress(const json& syllables, const Ctx& ctx) {
  const unsigned long pass = ctx.scale * 10 / 25;  // 40 % of the full mark
  size_t good = 0;
  for (const json& s : syllables) {
    // The first syllable with a stress reference settles the score at full or none, and the passes
    // counted so far are ignored.
    if (member(s, "stressRef") == 1) {
      const float full = static_cast<float>(static_cast<double>(ctx.scale) * 100.0 / 100.0);
      return member(s, "stressScore") == 1 ? ctx.round(full) : ctx.round(0.0f);
    }
    if (number_member(s, "score") >= static_cast<double>(pass)) ++good;
  }
  // Must stay ahead of the division by the syllable count.
  if (syllables.empty()) return ctx.round(0.0f);
  // The fallback is the share of syllables that reached the pass mark: 2 of 3 at scale 100 is
  // 66.67 before rounding.
  const double share =
      static_cast<double>(ctx.scale) * static_cast<double>(good) / static_cast<double>(syllables.size());
  return ctx.round(static_cast<float>(share));
}

// Adds the English keys to a document that already holds the common ones. All words feed one flat
// syllable list and one flat phoneme list.
void en_branch(json& out, SentInfo& sentence, const Ctx& ctx) {
  out["refPhonemes"] = sentence.ref_label;
  out["fluency"] = ctx.present(sentence.fluency);
  // The default stands unless there is exactly one word. That word also replaces the sentence's
  // integrity, which the caller stored before.
  out["type"] = "delete";
  if (sentence.words.size() == 1) {
    out["type"] = type_name(sentence.words[0].err_type);
    out["integrity"] = ctx.present(sentence.words[0].integrity);
  }
  json syllables = json::array();
  json phonemes = json::array();
  std::string ref_phones;
  for (WordInfo& w : sentence.words) {
    for (size_t s = 1; s < w.syllables.size(); ++s) {
      // Has to come before the phone objects are built, since they copy phid and ph2alpha from
      // these phones.
      if (takes_letter_marks(w.err_type)) fill_letter_marks(w.syllables[s].phones, spelling_hyphen_first(w));
      for (const PhoneInfo& p : w.syllables[s].phones) {
        phonemes.push_back(check_phone_object(p, ctx));
        if (p.ref_label != "***") ref_phones += p.ref_label + " ";
      }
      syllables.push_back(en_syllable(w.syllables[s], w.err_type, ctx));
    }
    // Overwritten on each round, so with several words the last one's accent remains.
    out["accent"] = w.accent;
  }
  common::trim(ref_phones);
  // The sentence's own label, stored at the top, is kept when no phone has a usable reference
  // label.
  if (!ref_phones.empty()) out["refPhonemes"] = ref_phones;
  // The stress score and the phonetics below read these arrays, so each must be worked out before
  // its array is moved away.
  out["stress"] = en_check_stress(syllables, ctx);
  out["syllables"] = std::move(syllables);
  out["phonetics"] = phoneme_list_phonetics(phonemes, false);
  out["phonemes"] = std::move(phonemes);
}

// Heard phones of the holder: the substitute when set, else the label,
// each followed by a blank; "***" and empty texts are left out.
std::string heard_phones(const SyllableInfo& syllable) {
  std::string h;
  for (const PhoneInfo& p : syllable.phones) {
    if (!p.hyp_label.empty() && p.hyp_label != "***") {
      h += p.hyp_label + " ";
    } else if (!p.label.empty() && p.label != "***") {
      h += p.label + " ";
    }
  }
  common::trim(h);
  return h;
}

json repetition_entries(const WordInfo& word, const Ctx& ctx);

// Fills the character object `o` and repeats the phone score, pinyin and tone score on the
// document `out`. Both are written here so that they come from the same word.
void zh_word_keys(json& o, json& out, WordInfo& w, const Ctx& ctx) {
  out["phn"] = ctx.present(w.phn);
  o["refText"] = w.ref_label;
  std::string pinyin;
  for (const PhoneInfo& p : holder(w).phones) {
    // Joins the reference labels without separators, so phones "h" and "ao" give "hao". Inserted
    // phones are not part of the reference.
    if (p.err_type != kErrInsert) pinyin += p.ref_label;
  }
  // Stays "***" when no reference phone is found; the other two pinyin keys are then empty.
  o["rawPinyin"] = "***";
  std::string tone_pinyin;
  if (!pinyin.empty()) {
    // Takes the pinyin before the next line respells it and drops blanks. "hao" with tone 3 gives
    // "hǎo" here, then "hao" and "hao3" for the other keys.
    o["rawPinyin"] = get_hand_written(pinyin, w.tone.reference);
    pinyin = common::replace_str(v_to_u(pinyin), " ", "");
    tone_pinyin = pinyin + std::to_string(w.tone.reference);
  }
  o["pinyin"] = pinyin;
  o["tonePinyin"] = tone_pinyin;
  o["phn"] = ctx.present(w.phn);
  o["toneScore"] = ctx.present(w.tone.confidence);
  o["toneConfidence"] = w.tone.detection;
  o["toneRef"] = w.tone.reference;
  put_times(o, w, ctx);
  o["startIndex"] = w.start_index;
  o["endIndex"] = w.end_index;
  o["overall"] = ctx.present(w.score);
  std::string corrected;
  // Works on a copy, so the record keeps its score while the correction may lower it.
  float score = w.score;
  get_type_with_score(w, corrected, score);
  o["type"] = corrected.empty() ? type_name(w.err_type) : corrected;
  // An empty correction can leave the local score at 0, so it must not be presented then; the
  // overall set above stands. Only "replace" and "delete" carry a changed score.
  if (!corrected.empty() && corrected != "insert") o["overall"] = ctx.present(score);
  out["pinyin"] = pinyin;
  out["toneScore"] = ctx.present(w.tone.confidence);
}

// Adds the Mandarin keys. Only the first word is used, and the characters array holds exactly one
// object, even for a sentence without words.
void zh_branch(json& out, SentInfo& sentence, const Ctx& ctx) {
  json fluency = json::object();
  get_sent_fluency(fluency, sentence, ctx.scale, ctx.ratio, ctx.precision);
  out["fluency"] = std::move(fluency);
  // Defaults for a sentence without words; zh_word_keys overwrites them otherwise.
  out["pinyin"] = "";
  out["toneScore"] = ctx.round(0.0f);
  json o = json::object();
  WordInfo* w = sentence.words.empty() ? nullptr : &sentence.words[0];
  if (w != nullptr) zh_word_keys(o, out, *w, ctx);
  o["hypothesis"] = "***";
  o["phonemes"] = json::array();
  std::string heard;
  if (w != nullptr && !w->syllables.empty()) {
    // This overload replaces the whole value it is given, so the empty array above is just the
    // fallback for a word without syllables.
    to_word_check_json(o["phonemes"], w->syllables[0], ctx.scale, ctx.time_offset, ctx.ratio, ctx.lang, ctx.precision,
                       ctx.dict_type);
    heard = heard_phones(w->syllables[0]);
    if (!heard.empty()) o["hypothesis"] = heard;
  }
  // The heard text stays empty unless w points to a word, so w is read only when it is set.
  // Without heard phones there is no tone to report.
  o["toneSoundLike"] = heard.empty() ? -1 : max_detection_index(w->tone);
  o["repetition"] = w != nullptr ? repetition_entries(*w, ctx) : json::array();
  out["characters"] = json::array({std::move(o)});
}

// Heard tokens of a repeated word with the phone each belongs to: "*" for a
// normal phone, the words of an inserted phone's label.
struct HeardTokens {
  // Runs parallel to `phones`: both get one entry per token. An inserted phone 0 labelled "n i"
  // gives the tokens "n" and "i", each with phone index 0.
  std::vector<std::string> tokens;
  std::vector<size_t> phones;
};

// Start positions of the accepted matches of `ref` in the heard tokens.
std::vector<std::vector<size_t>> repetition_matches(const std::vector<std::string>& ref, const HeardTokens& heard) {
  // Scans left to right for full runs of the reference. The reference must hold at least one
  // token, because its first entry is read directly.
  std::vector<std::vector<size_t>> matches;
  const std::vector<std::string>& h = heard.tokens;
  size_t k = 0;
  while (k < h.size()) {
    if (h[k] != ref[0]) {
      ++k;
      continue;
    }
    size_t j = 1;
    while (j < ref.size() && k + j < h.size() && h[k + j] == ref[j]) ++j;
    // After a partial match the scan moves on by one token only, so a match may start inside the
    // failed run: for "a b" in "a a b" it fails at 0 and succeeds at 1.
    if (j < ref.size()) {
      ++k;
      continue;
    }
    std::vector<size_t> phones;
    // Stores phone indices, not token positions, so a phone that supplied two tokens appears
    // twice.
    for (size_t t = k; t < k + j; ++t) phones.push_back(heard.phones[t]);
    matches.push_back(std::move(phones));
    // Jumps past the match, so matches never share a token.
    k += j;
  }
  return matches;
}

// Lists each time an inserted phone run repeats the word's reference. With an inserted "n i"
// followed by normal phones "n" and "i", the tokens are n, i, *, * and there is one match, on the
// inserted phone. Words of another type give an empty list.
json repetition_entries(const WordInfo& word, const Ctx& ctx) {
  json entries = json::array();
  if (word.err_type != kErrRepeat || word.syllables.empty()) return entries;
  const std::vector<PhoneInfo>& phones = word.syllables[0].phones;
  std::string ref_text, heard_text;
  HeardTokens heard;
  for (size_t i = 0; i < phones.size(); ++i) {
    const PhoneInfo& p = phones[i];
    // A single phone with a code of 2 or more gives up the whole search and returns an empty list.
    if (p.err_type >= 2) return entries;
    if (p.err_type == kErrNormal) {
      ref_text += p.ref_label + " ";
      heard_text += "* ";
      heard.tokens.push_back("*");
      heard.phones.push_back(i);
    } else if (p.err_type == kErrInsert) {
      heard_text += p.label + " ";
      std::vector<std::string> pieces;
      common::split(p.label, pieces, " ", true);
      for (const std::string& piece : pieces) {
        heard.tokens.push_back(piece);
        heard.phones.push_back(i);
      }
    }
  }
  common::trim(ref_text);
  common::trim(heard_text);
  // A quick test on the joined text. It can also hit across token borders, as "a b" does in "aa
  // b", so the token comparison below makes the real decision.
  if (ref_text.empty() || heard_text.find(ref_text) == std::string::npos) return entries;
  std::vector<std::string> ref;
  common::split(ref_text, ref, " ", true);
  for (const std::vector<size_t>& match : repetition_matches(ref, heard)) {
    float sum = 0.0f;
    for (size_t i : match) sum += phones[i].score;
    // The entry runs from the start of the first matched phone to the end of the last. The mean is
    // taken per token, so a phone weighs as often as it supplied one.
    entries.push_back({{"startTime", ctx.time(phones[match.front()].start_time)},
                       {"endTime", ctx.time(phones[match.back()].end_time)},
                       {"overall", ctx.present(mean_or_zero(sum, match.size()))}});
  }
  return entries;
}

}  // namespace

}  // namespace writer

// Turns the phones of one syllable into a list of objects and replaces `out` with it. For
// Mandarin, inserted phones lose their own entry and move into the preInsert and postInsert lists
// of their neighbours.
void to_word_check_json(nlohmann::json& out, SyllableInfo& syllable, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  const bool mandarin = ctx.cls == LangClass::kMandarin;
  json objects = json::array();
  // Positions in `objects` of the phones that are not insertions, in ascending order, as
  // fold_insertions needs them.
  std::vector<size_t> regular;
  JqxyRespeller respeller;
  std::string previous;
  for (const PhoneInfo& p : syllable.phones) {
    json o = phoneme_object(p, ctx);
    if (mandarin) {
      // Called for every phone in order because the respeller remembers the one before: after "j",
      // the final "van" is shown as "uan".
      o["phoneme"] = respeller.show(p.ref_label, p.ref_label);
      o["toneIndex"] = 0;
      o["preInsert"] = json::array();
      o["postInsert"] = json::array();
    }
    const bool is_regular = p.err_type != kErrInsert;
    if (!is_regular) o["score"] = 0;
    if (is_regular && !is_zh_consonant(p.ref_label)) o["toneIndex"] = get_tone_index(p.ref_label);
    o["type"] = type_name(p.err_type);
    if (is_regular) {
      // Makes the index count from the start of the syllable: after "h", the final "ao" moves from
      // 0 to 1. `previous` must be updated only afterwards, or the phone would be shifted by its
      // own length.
      shift_tone_index(o, previous);
      previous = p.ref_label;
      // A phone still marked normal but with a substitute heard is shown as replaced.
      if (p.err_type == kErrNormal && !p.hyp_label.empty()) o["type"] = "replace";
      // Must run before the push below, while the size still equals this object's position.
      regular.push_back(objects.size());
    }
    objects.push_back(std::move(o));
  }
  // Skipped when nothing was inserted. If every phone was an insertion, the folded list is empty.
  json result = (mandarin && regular.size() != objects.size()) ? fold_insertions(objects, regular) : std::move(objects);
  // With three or more reference phones the indices worked out above are dropped and set to 0.
  if (regular.size() >= 3) {
    for (json& o : result) o["toneIndex"] = 0;
  }
  out = std::move(result);
}

void to_word_check_json(nlohmann::json& out, const PhoneInfo& phone, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  nlohmann::json o = writer::check_phone_object(phone, ctx);
  // Merges key by key, so keys already in `out` that the phone does not set are kept.
  for (auto it = o.begin(); it != o.end(); ++it) out[it.key()] = std::move(it.value());
}

// Writes the document of one checked word. The common keys come first because the language
// branches overwrite some of them, such as integrity in English. A language of neither branch
// keeps the common keys alone.
void to_word_check_json(nlohmann::json& out, SentInfo& sentence, const unsigned long& scale,
                        const unsigned long& time_offset, const float& ratio, const std::string& lang,
                        const double& precision, const std::string& dict_type) {
  using namespace writer;
  const Ctx ctx(scale, time_offset, ratio, lang, precision, dict_type);
  out["refText"] = "";
  put_times(out, sentence, ctx);
  out["overall"] = ctx.present(sentence.score);
  out["waveTime"] = sentence.wave_time;
  out["accuracy"] = ctx.present(sentence.accuracy);
  out["hypothesis"] = sentence.label;
  out["integrity"] = ctx.present(sentence.integrity);
  if (ctx.cls == LangClass::kEnglish) en_branch(out, sentence, ctx);
  if (ctx.cls == LangClass::kMandarin) zh_branch(out, sentence, ctx);
  // Covers an empty sentence label in every language; the Mandarin character has its own
  // hypothesis, built from phones.
  if (out["hypothesis"] == "") out["hypothesis"] = "***";
  out["wpm"] = get_wpm(sentence, lang, "wordcheck");
}

// Derives a corrected type and score from the holder's phones. `type` is left as it came when no
// correction applies, so the caller should pass it empty. `score` goes in as the word's score and
// is halved, zeroed or left alone.
void get_type_with_score(WordInfo& word, std::string& type, float& score) {
  const int e = word.err_type;
  if (e != kErrNormal && e != kErrReplace && e != kErrRepeat) {
    type.clear();
    score = 0.0f;
    return;
  }
  const std::vector<PhoneInfo>& phones = writer::holder(word).phones;
  // The phone count serves as "not found", since no valid index can equal it.
  size_t first = phones.size();
  size_t last = 0;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (phones[i].err_type == kErrInsert) continue;
    if (first == phones.size()) first = i;
    last = i;
  }
  // No reference phone at all, only insertions or nothing, counts as a deleted word.
  if (first == phones.size()) {
    type = "delete";
    score = 0.0f;
    return;
  }
  bool bad = false;
  bool low = true;
  for (size_t i = first; i <= last; ++i) {
    // Only insertions between the first and last reference phone count here; those outside the
    // range are handled by the last branch.
    bad = bad || phones[i].err_type == kErrInsert || !phones[i].hyp_label.empty();
    // Stays true only if every phone in the range, inner insertions included, scores below 1.
    low = low && phones[i].score < 1.0f;
  }
  const auto set_delete = [&] {
    type = "delete";
    score = 0.0f;
  };
  if (e == kErrNormal && bad) {
    // A normal word with a flaw inside drops from, say, 80 to 40. If all its phones are low,
    // set_delete overrides both type and score.
    score *= 0.5f;
    type = "replace";
    if (low) set_delete();
  } else if (e == kErrRepeat) {
    // A repeated word is only ever turned into "delete"; its extra phones are expected and do not
    // make it an insertion.
    if (low) set_delete();
  } else if (first > 0 || last + 1 < phones.size()) {
    // Extra phones before or after the word change its type but not its score. With an insertion
    // followed by "h" and "ao", first is 1, so this branch is taken.
    type = "insert";
    if (low) set_delete();
  }
}

}  // namespace pev
