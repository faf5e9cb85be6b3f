/*
 * Shared groundwork of the result writers: it turns raw records into scores, times, texts and
 * small JSON pieces. A Ctx built once per call carries scale, offset, ratio, precision and
 * language class, and the helpers read their settings from it. Lookups on missing JSON keys or
 * missing syllables return shared empty values, so callers can chain them without checks. Most
 * helpers hold no state; JqxyRespeller does, and must be shown the phones in spoken order.
 */
#include "writers/writer_util.h"

#include <algorithm>

#include "core/lang.h"
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "writers/presentation.h"
#include "writers/text_helpers.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace common = vorozeruduv::common;

// English is tested on the tag as given; the other languages are compared after normalising. Any
// unmatched tag becomes kOther.
LangClass lang_class(const std::string& lang) {
  if (util::Lang::is_en(lang)) return LangClass::kEnglish;
  const std::string tag = util::Lang::normalize(lang);
  if (tag == kZhTag) return LangClass::kMandarin;
  if (tag == "ja-JP") return LangClass::kJapanese;
  return LangClass::kOther;
}

// The language class is worked out here once, so the writers branch on `cls` instead of comparing
// tags again.
Ctx::Ctx(unsigned long scale_, unsigned long time_offset_, float ratio_, const std::string& lang_, double precision_,
         const std::string& dict_type_)
    : scale(scale_),
      time_offset(time_offset_),
      ratio(ratio_),
      lang(lang_),
      precision(precision_),
      dict_type(dict_type_),
      cls(lang_class(lang_)) {}

// Takes a raw score through ratio, scale and precision. A value already on the output scale should
// go through round() instead, or it would be scaled twice.
double Ctx::present(float raw) const { return present_score(raw, ratio, scale, precision); }

float Ctx::scaled(float raw) const { return scale_score(raw, ratio, scale); }

double Ctx::round(float value) const { return change_score_by_precision(value, precision); }

// A frame counts 10 time units: frame 25 with an offset of 1000 gives 1250, and frame -1 gives
// 990. Widening to 64 bits before the multiplication keeps large frame numbers from overflowing an
// int.
uint64_t Ctx::time(int frame) const {
  // Frames before the start of the audio wrap around like every unsigned
  // time; the arithmetic itself is always defined.
  return static_cast<uint64_t>(time_offset) + static_cast<uint64_t>(10) * static_cast<uint64_t>(int64_t{frame});
}

// Returns a reference into `object`, or to a shared null when the key is missing or the value is
// no object. The null compares unequal to numbers and loops zero times. The reference lives no
// longer than `object`, so do not keep it past a temporary.
const json& member(const json& object, const char* key) {
  static const json& kNull = *new json();
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A missing or non-numeric value reads as 0, which keeps get<double>() from throwing.
double number_member(const json& object, const char* key) {
  const json& value = member(object, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

void put_times(json& out, const InfoType& record, const Ctx& ctx) {
  out["startTime"] = ctx.time(record.start_time);
  out["endTime"] = ctx.time(record.end_time);
}

// Takes the span from the first phone's start to the last phone's end. Without phones both times
// are a plain 0, with no offset added.
void put_syllable_times(json& out, const SyllableInfo& syllable, const Ctx& ctx) {
  if (syllable.phones.empty()) {
    out["startTime"] = 0;
    out["endTime"] = 0;
    return;
  }
  out["startTime"] = ctx.time(syllable.phones.front().start_time);
  out["endTime"] = ctx.time(syllable.phones.back().end_time);
}

void put_sentence_head(json& out, const SentInfo& sentence, const Ctx& ctx) {
  json fluency = json::object();
  get_sent_fluency(fluency, sentence, ctx.scale, ctx.ratio, ctx.precision);
  out["fluency"] = std::move(fluency);
  out["overall"] = ctx.present(sentence.score);
  out["accuracy"] = ctx.present(sentence.accuracy);
  out["integrity"] = ctx.present(sentence.integrity);
  put_times(out, sentence, ctx);
  out["refText"] = sentence.ref_label;
}

std::string type_name(int err_type) { return err_type_name(err_type); }

// Gives syllable entry 0 of the word, or a shared empty syllable when there is none, so callers
// can loop over its phones directly. The result is constant because the empty one is shared by all
// words.
const SyllableInfo& holder(const WordInfo& word) {
  static const SyllableInfo& kEmpty = *new SyllableInfo();
  return word.syllables.empty() ? kEmpty : word.syllables[0];
}

float mean_or_zero(float sum, size_t n) { return n == 0 ? 0.0f : sum / static_cast<float>(n); }

namespace {

bool heard_type(int err_type) { return err_type == kErrNormal || err_type == kErrReplace || err_type == kErrRepeat; }

// Index after the entries a span opened at `i - 1` covers: its size - 1
// entries that are not insertions (inserted ones pass uncounted), then one
// more. A size below 1 counts as 1.
size_t skip_span(const std::vector<WordInfo>& words, size_t i, int span_size) {
  // The opener itself has already been passed, hence one less than the span size.
  int to_count = span_size > 1 ? span_size - 1 : 0;
  while (to_count > 0 && i < words.size()) {
    if (words[i].err_type != kErrInsert) --to_count;
    ++i;
  }
  // Never goes beyond the end of the list, so a span cut short simply ends the caller's loop.
  return i < words.size() ? i + 1 : i;
}

// Checks for a string first, since reading another JSON type as one would throw.
std::string text_of(const json& object, const char* key) {
  if (!object.is_object()) return std::string();
  auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

// Joins the labels of the words that were heard, with no separator added. With skip_spans, the
// opener of a span speaks for the entries it covers, so their labels are not added again.
std::string merged_hypothesis(const std::vector<WordInfo>& words, bool skip_spans) {
  std::string h;
  size_t i = 0;
  while (i < words.size()) {
    // The index moves on before the span check because skip_span expects the opener at i - 1.
    const WordInfo& w = words[i++];
    if (!heard_type(w.err_type) || w.label == "***") continue;
    h += w.label;
    common::trim(h);
    if (skip_spans && w.span_start) i = skip_span(words, i, w.span_size);
  }
  return h;
}

// Joins the reference labels, taking a span's text from its opener only. With a span size of 3,
// the opener's label is added and the next two entries are passed over. Inserted entries use up
// the span here, unlike in skip_span.
std::string joined_reference(const std::vector<WordInfo>& words) {
  std::string r;
  int pending = 0;
  for (const WordInfo& w : words) {
    if (w.span_start) {
      r += w.ref_label;
      // A new opener resets the count even if an earlier span was not finished; max() keeps a size
      // of 0 from going negative.
      pending = std::max(w.span_size - 1, 0);
    } else if (pending > 0) {
      --pending;
    } else {
      r += w.ref_label;
    }
  }
  return r;
}

// Builds text such as "ni3 hao3": the reference labels of each word, its tone number and a blank.
// Inserted and kErrOov words add nothing. Respelling is done once, on the finished string.
std::string sentence_pinyin(const std::vector<WordInfo>& words) {
  std::string y;
  for (const WordInfo& w : words) {
    if (w.err_type == kErrOov || w.err_type == kErrInsert) continue;
    for (const PhoneInfo& p : holder(w).phones) {
      if (p.err_type != kErrInsert && p.ref_label != "***") y += p.ref_label;
    }
    y += std::to_string(w.tone.reference) + " ";
  }
  common::trim(y);
  return v_to_u(y);
}

// rawPinyin is made from the text with its blanks, the other two without them. "jv" with tone 2
// gives "ju" and "ju2".
void put_pinyin_keys(json& out, const std::string& pinyin, int tone_reference) {
  out["rawPinyin"] = get_hand_written(pinyin, tone_reference);
  const std::string plain = v_to_u(common::replace_str(pinyin, " ", ""));
  out["pinyin"] = plain;
  out["tonePinyin"] = plain + std::to_string(tone_reference);
}

int max_detection_index(const ProsodicInfo& verdict) {
  int best = 0;
  for (int i = 1; i < 5; ++i) {
    // The strict comparison keeps the lower index on a tie: shares 0, 10, 60, 60, 0 give 2.
    if (verdict.detection[i] > verdict.detection[best]) best = i;
  }
  // Without tone evidence (no share above 0) no tone was heard.
  return verdict.detection[best] > 0 ? best : -1;
}

// Judges by the last phone that is not an insertion, searching from the end. The limit of 40
// applies to the raw score, before any scaling, so it does not depend on Ctx.
int er_score(const WordInfo& word) {
  const std::vector<PhoneInfo>& phones = holder(word).phones;
  for (auto it = phones.rbegin(); it != phones.rend(); ++it) {
    if (it->err_type != kErrInsert) return it->score >= 40.0f ? 1 : 0;
  }
  return 0;
}

void put_match_pair(json& out, const std::string& name, const ProsodicInfo& verdict, bool flag_zeroes) {
  // With flag_zeroes set, a verdict that has has_reference set is treated like one without a
  // reference, and both keys become 0.
  const bool absent = verdict.reference == -1 || (flag_zeroes && verdict.has_reference);
  out[name + "Ref"] = absent ? 0 : verdict.reference;
  out[name + "Score"] = (!absent && verdict.reference == verdict.detection[0]) ? 1 : 0;
}

// Builds Ref and Score for stress, tone, sense and liaison. A word type listed in zero_types loses
// its scores but keeps its references.
json en_rhythm_object(const WordInfo& word, const std::vector<int>& zero_types, bool tone_flag_zeroes) {
  const bool zero_type = std::find(zero_types.begin(), zero_types.end(), word.err_type) != zero_types.end();
  const std::pair<const char*, const ProsodicInfo*> pairs[] = {
      {"stress", &word.stress}, {"tone", &word.tone}, {"sense", &word.sense}, {"liaison", &word.linking}};
  json r = json::object();
  for (const auto& pair : pairs) {
    const ProsodicInfo& v = *pair.second;
    const std::string name = pair.first;
    int ref = v.reference == -1 ? 0 : v.reference;
    int score = (!zero_type && v.reference != -1 && v.reference == v.detection[0]) ? 1 : 0;
    // Comparing addresses picks out the tone entry, the one pair this switch applies to.
    if (tone_flag_zeroes && &v == &word.tone && v.has_reference) ref = score = 0;
    r[name + "Ref"] = ref;
    r[name + "Score"] = score;
  }
  return r;
}

// Describes the link between word i and the next one. The default, a type of -1 with both flags 0,
// is returned for the last word and, if asked, when either neighbour was inserted.
json liaison_object(const std::vector<WordInfo>& words, size_t i, bool skip_inserted) {
  json l = {{"linkable", 0}, {"linked", 0}, {"linkableType", -1}};
  // Written as i + 1 because size() - 1 would wrap around on an empty list.
  if (i + 1 >= words.size()) return l;
  if (skip_inserted && (words[i].err_type == kErrInsert || words[i + 1].err_type == kErrInsert)) return l;
  bool linked = false;
  const int t = get_lian_type(words[i], words[i + 1], linked);
  l["linkableType"] = t;
  if (t != -1) {
    l["linkable"] = 1;
    l["linked"] = linked ? 1 : 0;
  }
  return l;
}

// Prefers whichever label shows a hyphen, the raw one first, and removes the hyphens: raw "ice
// cream" with label "ice-cream" gives "icecream". Without a hyphen the raw label wins unless it is
// empty.
std::string spelling_hyphen_first(const WordInfo& word) {
  const bool display_hyphen = word.raw_label.find('-') != std::string::npos;
  if (display_hyphen || word.label.find('-') != std::string::npos) {
    return common::replace_str(display_hyphen ? word.raw_label : word.label, "-", "");
  }
  return word.raw_label.empty() ? word.label : word.raw_label;
}

// Unlike spelling_hyphen_first, a hyphen in the label does not outrank a raw label that has none.
std::string spelling_display_first(const WordInfo& word) {
  return common::replace_str(word.raw_label.empty() ? word.label : word.raw_label, "-", "");
}

bool takes_letter_marks(int err_type) {
  return err_type == kErrNormal || err_type == kErrDelete || err_type == kErrReplace || err_type == kErrRepeat;
}

void fill_letter_marks(std::vector<PhoneInfo>& phones, const std::string& spelling) {
  const char c = spelling.empty() ? '\0' : spelling[0];
  const bool letter = (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  for (PhoneInfo& p : phones) {
    if (!p.phid.empty()) continue;
    p.phid = "1";
    // A spelling that starts with another byte is used whole, which also avoids cutting a
    // multi-byte UTF-8 character: "cat" gives "c", "été" stays "été".
    p.ph2alpha = letter ? spelling.substr(0, 1) : spelling;
  }
}

namespace {

// Both lists grow together, so entry n of one always belongs to entry n of the other.
void collect_phonetics(const json& phonemes, bool skip_empty, std::vector<std::string>& prons,
                       std::vector<std::string>& phones) {
  for (const json& phoneme : phonemes) {
    const std::string shown = text_of(phoneme, "phoneme");
    if (shown == "***" || (skip_empty && shown.empty())) continue;
    prons.push_back(text_of(phoneme, "pron"));
    phones.push_back(shown);
  }
}

json make_phonetics(const std::vector<std::string>& prons, const std::vector<std::string>& phones) {
  return json{{"prons", common::merge_vec(prons, "_", "", "")}, {"syllables", common::merge_vec(phones, "_", "", "")}};
}

}  // namespace

// Collects over all syllables into one flat pair of texts; phoneme_list_phonetics does the same
// for a list without syllables.
json phonetics_object(const json& syllables, bool skip_empty) {
  std::vector<std::string> prons;
  std::vector<std::string> phones;
  for (const json& syllable : syllables) collect_phonetics(member(syllable, "phonemes"), skip_empty, prons, phones);
  return make_phonetics(prons, phones);
}

json phoneme_list_phonetics(const json& phonemes, bool skip_empty) {
  std::vector<std::string> prons;
  std::vector<std::string> phones;
  collect_phonetics(phonemes, skip_empty, prons, phones);
  return make_phonetics(prons, phones);
}

// Splits at blanks, lowers each piece and joins them again with single blanks.
std::string lower_words(const std::string& label) {
  std::vector<std::string> pieces;
  common::split(label, pieces, " ", true);
  for (std::string& piece : pieces) {
    common::trim(piece);
    ascii_lower(piece);
  }
  return common::merge_vec(pieces, " ", "", "");
}

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
void ascii_lower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void ascii_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void capitalise_first(std::string& text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

// Shows one phone and remembers whether it was j, q, x or y. The phone right after such an initial
// gets "u" for "v" and clears the memory: "j", "van" come out as "j", "uan". Use a fresh object
// for each run of phones.
std::string JqxyRespeller::show(const std::string& text, const std::string& plain) {
  if (after_jqxy_) {
    after_jqxy_ = false;
    return common::replace_str(text, "v", "u");
  }
  after_jqxy_ = plain == "j" || plain == "q" || plain == "x" || plain == "y";
  return plain;
}

// Keeps the regular objects and hangs the inserted ones on them. With five objects and regular
// positions 1 and 3, object 0 goes before the first, 2 before the second and 4 after the second.
// `regular` must be ascending.
json fold_insertions(const json& objects, const std::vector<size_t>& regular) {
  json folded = json::array();
  size_t mark = 0;
  for (size_t r = 0; r < regular.size(); ++r) {
    const size_t n = regular[r];
    json copy = objects[n];
    json pre = json::array();
    for (size_t i = mark; i < n; ++i) pre.push_back(member(objects[i], "hypothesis"));
    json post = json::array();
    // Only the last regular object takes insertions behind it; earlier ones belong to the next
    // object's preInsert.
    if (r + 1 == regular.size()) {
      for (size_t i = n + 1; i < objects.size(); ++i) post.push_back(member(objects[i], "hypothesis"));
    }
    if (!pre.empty() || !post.empty()) copy["type"] = "insert";
    copy["preInsert"] = std::move(pre);
    copy["postInsert"] = std::move(post);
    folded.push_back(std::move(copy));
    mark = n + 1;
  }
  return folded;
}

// Adds the byte length of the preceding consonant, so after "zh" an index of 0 becomes 2. Nothing
// changes when the previous label is no consonant or the object has no integer toneIndex.
void shift_tone_index(json& object, const std::string& previous) {
  if (!is_zh_consonant(previous)) return;
  auto it = object.find("toneIndex");
  if (it == object.end() || !it->is_number_integer()) return;
  *it = static_cast<uint64_t>(it->get<int64_t>() + static_cast<int64_t>(previous.size()));
}

}  // namespace writer
}  // namespace pev
