/*
 * Turns a string of input bytes into session values, a sentence, key points and a chapter, then
 * runs them through the result writers and helper functions and serialises the documents. One byte
 * reader is passed by reference through all the generators, so each draw shifts what later ones
 * see, and adding or moving a draw changes what a saved input means. The records are deliberately
 * inconsistent, with negative times, indices out of range, NaN scores and broken UTF-8. No output
 * content is checked: a run looks for crashes and escaping exceptions, and the summed document
 * sizes are just a return value.
 */
#include "writers/fuzz/writers_fuzz_body.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "writers/writers.h"

namespace pev_writers_fuzz {

namespace {

using nlohmann::json;

// Reads values from the input; an exhausted input reads zeros.
class Bytes {
 public:
  // Keeps a pointer to the caller's buffer without copying it, so the buffer must outlive the
  // reader.
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The position never passes size_, which rest() relies on for its length. Zeros after the end
  // also make the generators finish, because a count drawn from an exhausted input falls to its
  // lower bound.
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Both ends are included, and hi must not be below lo, or the modulus could become zero. For
  // range(-1, 8) there are 10 values, so byte 23 gives 23 % 10 = 3 and the result 2.
  int range(int lo, int hi) { return lo + static_cast<int>(byte() % static_cast<unsigned>(hi - lo + 1)); }
  bool flag() { return (byte() & 1) != 0; }

  // The array length is deduced, so a table can grow without other edits. The result refers into
  // the table, which therefore has to outlive its use; the tables passed here are static.
  template <typename T, size_t N>
  const T& pick(const T (&list)[N]) {
    return list[byte() % N];
  }

  std::string text() {
    static const char* const kTexts[] = {
        "",       "***",   "a",        "ah",      "ow",  "iy",  "g",          "t",     "d",     "ae",
        "ax",     "y",     "w",        "hh",      "him", "Him", "well-known", "x-ray", "0zone", "'tis",
        "j",      "q",     "x",        "v",       "ve",  "zh",  "iu",         "ui",    "ma",    "hao",
        "lv",     "jv",    "a b c",    "hua r",   "か",  "さ",  "ー",         "你",    "好",    "see",
        "double", "aisle", "\xff\xfe", "a\"b\\c", "-",   "  ",  "m a",        "1",     "-1",    "99999999999"};
    // Seven in eight byte values choose a table entry, using a second byte as index. The other 32
    // build up to six raw bytes, which need not be valid UTF-8. An exhausted input picks entry 0,
    // the empty string.
    if (byte() < 224) return pick(kTexts);
    std::string raw;
    for (int n = range(0, 6); n > 0; --n) raw.push_back(static_cast<char>(byte()));
    return raw;
  }

  float score() {
    static const float kScores[] = {0.0f,      0.05f,   0.1f,  1.0f,   40.0f,  45.0f,  60.0f,  72.5f,
                                    75.0f,     80.0f,   90.0f, 100.0f, 120.0f, -5.0f,  NAN,    INFINITY,
                                    -INFINITY, FLT_MAX, 1e-7f, 99.99f, 85.1f,  44.99f, 89.99f, 3.0f};
    const uint8_t b = byte();
    // Bytes below 96 cover the 24 special values four times over, so byte 14 gives NaN. The rest
    // form an even scale from 0 at byte 96 to 159 * 0.75 = 119.25 at byte 255.
    return b < 96 ? kScores[b % 24] : static_cast<float>(b - 96) * 0.75f;
  }

  // Takes everything that is left, so every draw after this call reads zeros.
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void fill_base(pev::InfoType& r, Bytes& in) {
  r.start_time = in.range(-5, 300);
  // The end is drawn relative to the start and can lie up to 3 before it, so writers also meet
  // negative durations.
  r.end_time = r.start_time + in.range(-3, 40);
  r.err_type = in.range(-1, 8);
  r.score = in.score();
  r.pause_duration = in.range(-10, 500);
  r.pause_flag = in.range(0, 1);
  r.label = in.text();
  // Optional strings spend one byte on the flag and read more only when it is set, so the number
  // of bytes a record uses depends on its content.
  r.hyp_label = in.flag() ? in.text() : std::string();
  r.raw_label = in.flag() ? in.text() : std::string();
  r.ref_label = in.text();
  r.ref_text = in.text();
}

void fill_verdict(pev::ProsodicInfo& v, Bytes& in) {
  v.reference = in.range(-1, 4);
  // Drawn apart from the reference itself, so a verdict may hold a reference while saying it has
  // none, and the reverse.
  v.has_reference = in.flag();
  for (int& d : v.detection) d = in.range(-1, 100);
  v.confidence = in.score();
}

pev::PhoneInfo make_phone(Bytes& in) {
  pev::PhoneInfo p;
  fill_base(p, in);
  p.tone = in.range(-1, 2);
  if (in.flag()) p.phid = in.text();
  if (in.flag()) p.ph2alpha = in.text();
  p.link_junction = in.flag();
  p.link_raised = in.flag();
  p.linked = in.flag();
  // Either a position near the contours, which make_sentence limits to 8 points, or one of
  // -100000000, 0 and 100000000. The large values test index checks far outside the data.
  p.contour_pos = in.flag() ? in.range(-10, 200) : in.range(-1, 1) * 100000000;
  p.stress_mark = in.range(0, 2);
  return p;
}

pev::WordInfo make_word(Bytes& in) {
  pev::WordInfo w;
  fill_base(w, in);
  w.chn_label = in.text();
  w.ref_phoneme = in.flag() ? in.text() : std::string();
  w.ref_tone = in.text();
  // The list holds pointers so that the word's own members are filled. Its order decides which
  // input bytes reach which verdict.
  for (pev::ProsodicInfo* v : {&w.stress, &w.tone, &w.zh_tone, &w.linking, &w.sense, &w.er, &w.extend}) {
    fill_verdict(*v, in);
  }
  w.oov = in.flag();
  w.fake_pron = in.range(0, 3);
  w.sent_end = in.flag();
  w.span_start = in.flag();
  w.span_size = in.range(-2, 6);
  w.has_candidates = in.flag();
  // The two indices are drawn independently, so the end may come before the start and either may
  // be -1.
  w.start_index = in.range(-1, 20);
  w.end_index = in.range(-1, 20);
  w.accent = in.range(0, 3);
  w.fluency = in.score();
  w.accuracy = in.score();
  w.integrity = in.score();
  w.phn = in.score();
  // Drops any syllables the default constructor supplied, so that a count of zero below really
  // leaves the list empty.
  w.syllables.clear();  // a word may even come without its holder syllable
  for (int s = in.range(0, 3); s > 0; --s) {
    pev::SyllableInfo y;
    // Not tied to the number of phones drawn below, so the offset can point past them.
    y.phoneme_offset = in.range(0, 5);
    y.spell = in.text();
    fill_verdict(y.lexcial_stress, in);
    for (int p = in.range(0, 4); p > 0; --p) y.phones.push_back(make_phone(in));
    w.syllables.push_back(y);
  }
  return w;
}

pev::SentInfo make_sentence(Bytes& in) {
  pev::SentInfo s;
  fill_base(s, in);
  s.wave_time = in.range(0, 5000);
  s.pause_count = in.range(0, 5);
  // Dividing a score by 60 passes on its odd values: 120 gives 2, -5 gives a negative speed, and
  // NaN or infinity stay as they are.
  s.speed = in.flag() ? in.score() / 60.0f : 1.0f;
  s.fluency = in.score();
  s.accuracy = in.score();
  s.integrity = in.score();
  for (int n = in.range(0, 6); n > 0; --n) s.words.push_back(make_word(in));
  // The pitch and volume contours get separate lengths, so one may be empty or shorter than the
  // other.
  for (int n = in.range(0, 8); n > 0; --n) s.pitch_contour.push_back(in.range(-5, 120));
  for (int n = in.range(0, 8); n > 0; --n) s.volume_contour.push_back(in.range(-5, 120));
  return s;
}

pev::Points make_points(Bytes& in) {
  pev::Points points;
  // The count is kept in n because the index drawn after the loop depends on it.
  const int n = in.range(0, 4);
  for (int i = 0; i < n; ++i) {
    pev::PointInfo p;
    p.text = in.text();
    p.score = in.score();
    p.is_variant = in.flag();
    p.words.push_back(make_word(in));
    points.point_list.push_back(p);
  }
  // Covers both edges: -1 lies before the first point and n one past the last. With no points the
  // index is -1 or 0.
  points.index = in.range(-1, n);
  return points;
}

// A reference shaped like the writer's own output, mostly inside its limits.
json make_reference(Bytes& in) {
  json speed = json::array();
  for (int n = in.range(0, 10); n > 0; --n)
    speed.push_back(in.flag() ? in.range(0, 100) : in.range(-1, 1) * 4000000000LL);
  json details = json::array();
  int64_t at = 0;
  for (int n = in.range(0, 3); n > 0; --n) {
    // The end moves from -1 to +5 around the start and is capped at the number of speed values or
    // one more. With 4 values, a start of 2 and draws of 5 and 1, the result is min(7, 5) = 5, one
    // past the data.
    const int64_t end = std::min<int64_t>(at + in.range(-1, 5), static_cast<int64_t>(speed.size()) + in.range(0, 1));
    json len = json::array();
    // The number of lengths is unrelated to the width of the start and end range. The value
    // 4000000000 does not fit a signed 32-bit integer, so it tests how lengths are narrowed and
    // added.
    for (int k = in.range(0, 3); k > 0; --k) len.push_back(in.flag() ? in.range(-1, 6) : 4000000000LL);
    details.push_back({{"startIndex", at}, {"endIndex", end}, {"len", len}, {"refText", in.text()}});
    // A negative end is raised to 0, so the next detail never starts below zero even when this one
    // ends there.
    at = std::max<int64_t>(end, 0);
  }
  // The three curves share the same values. Each inner pair of braces becomes an object with the
  // single key "ref".
  return {{"details", details}, {"speed", {{"ref", speed}}}, {"pitch", {{"ref", speed}}}, {"volume", {{"ref", speed}}}};
}

// The session values every writer takes.
struct SessionValues {
  unsigned long scale;
  unsigned long offset;
  float ratio;
  double precision;
  std::string lang;
  std::string dict_type;
  std::string mode;
  bool phonemes, fluency_dict, rhythm;

  // Takes ten bytes, one for each member in the order assigned below. An empty input gives scale
  // 100, offset 0, ratio and precision 1, "en-US", "CMU", "sentence" and all flags off.
  explicit SessionValues(Bytes& in) {
    // Besides usual scales, the tables hold zeros, NaN and the largest unsigned long, which test
    // divisions, rounding and time sums in the writers.
    static const unsigned long kScales[] = {100, 1, 10, 50, 0, 4294967295UL, ULONG_MAX};
    static const unsigned long kOffsets[] = {0, 1500, ULONG_MAX};
    static const float kRatios[] = {1.0f, 0.5f, 0.8f, 1.5f, 2.0f, 0.0f, -1.0f, NAN, INFINITY};
    static const double kPrecisions[] = {1.0, 0.5, 0.25, 0.1, 0.0, 0.3, NAN};
    static const char* const kLangs[] = {"en-US", "zh-cmn-Hans-CN", "ja-JP", "ko-KR", "", "zh", "en"};
    static const char* const kDicts[] = {"CMU", "KK", "IPA88", ""};
    static const char* const kModes[] = {"sentence", "chapter", "recite", "wordspell", "freedom", "poem", "qa", ""};
    scale = in.pick(kScales);
    offset = in.pick(kOffsets);
    ratio = in.pick(kRatios);
    precision = in.pick(kPrecisions);
    lang = in.pick(kLangs);
    dict_type = in.pick(kDicts);
    mode = in.pick(kModes);
    phonemes = in.flag();
    fluency_dict = in.flag();
    rhythm = in.flag();
  }
};

// The replace handler swaps invalid UTF-8 for U+FFFD. The default strict handler would throw on
// texts such as "\xff\xfe", ending the run on an input that is meant to be allowed.
size_t dump_size(const json& doc) { return doc.dump(-1, ' ', false, json::error_handler_t::replace).size(); }

size_t sentence_writers(pev::SentInfo s, const pev::Points& points, const SessionValues& v) {
  // Each writer gets its own empty object, so keys from one cannot hide what another does. The
  // count must stay above the highest index used below.
  std::vector<json> docs(13, json::object());
  pev::to_sent_json(docs[0], s, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_json(docs[1], s, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_phoneme_json(docs[2], s, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type, "");
  pev::to_word_check_json(docs[3], s, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_sent_check_json(docs[4], s, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_elective_json(docs[5], s, v.scale, v.offset, v.ratio, points, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_recite_json(docs[6], s, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.fluency_dict, v.precision,
                      v.dict_type);
  pev::to_partial_json(docs[7], s, v.scale, v.offset, v.ratio, v.lang, v.mode, v.precision);
  pev::to_freedom_partial_json(docs[8], s, v.scale, v.offset, v.ratio, v.lang, v.precision);
  pev::to_word_spell_json(docs[9], s, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_choice_json(docs[10], s, v.scale, v.offset, v.ratio, points, v.lang, v.precision);
  pev::to_qa_json(docs[11], s, v.scale, v.offset, v.ratio, v.lang, v.precision);
  pev::to_advanced_json(docs[12], s, v.scale, v.offset, v.ratio, points, v.lang, v.precision);
  size_t total = 0;
  for (const json& d : docs) total += dump_size(d);
  return total;
}

size_t chapter_writers(pev::ChapInfo c, const SessionValues& v) {
  std::vector<json> docs(4, json::object());
  pev::to_json(docs[0], c, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.fluency_dict, v.rhythm, v.precision,
               v.dict_type);
  pev::to_poem_json(docs[1], c, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  // Here precision comes before phonemes, the other way round from the poem writer above. Swapping
  // them would still compile, because bool and double convert to each other implicitly.
  pev::to_freedom_json(docs[2], c, v.scale, v.offset, v.ratio, v.lang, v.precision, v.phonemes, v.dict_type);
  pev::get_sents_rhythm(docs[3], c, v.scale, v.ratio, v.lang, v.rhythm, v.precision);
  size_t total = 0;
  for (const json& d : docs) total += dump_size(d);
  return total;
}

size_t word_writers(pev::WordInfo w, const pev::WordInfo& next, const SessionValues& v) {
  std::vector<json> docs(10, json::object());
  pev::to_sent_json(docs[0], w, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_chap_json(docs[1], w, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.rhythm, v.precision, v.dict_type);
  pev::to_elective_json(docs[2], w, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_advanced_json(docs[3], w, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_en_recite_json(docs[4], w, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_freedom_json(docs[5], w, v.scale, v.offset, v.ratio, v.lang, v.precision, v.phonemes, v.dict_type);
  pev::to_partial_json(docs[6], w, v.scale, v.offset, v.ratio, v.lang, v.mode, v.precision);
  pev::to_word_spell_json(docs[7], w, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_sent_check_json(docs[8], w, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_phoneme_json(docs[9], w, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type, "");
  bool linked = false;
  // This call and get_type_with_score below are made only to run them; what they produce does not
  // enter the total.
  pev::get_lian_type(w, next, linked);
  std::string type;
  float score = w.score;
  pev::get_type_with_score(w, type, score);
  size_t total = 0;
  for (const json& d : docs) total += dump_size(d);
  return total;
}

size_t syllable_writers(pev::SyllableInfo y, const SessionValues& v) {
  std::vector<json> docs(8, json::object());
  pev::to_json(docs[0], y, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_sent_json(docs[1], y, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_word_check_json(docs[2], y, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_sent_check_json(docs[3], y, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  pev::to_elective_json(docs[4], y, v.scale, v.offset, v.ratio, v.lang, v.phonemes, v.precision, v.dict_type);
  pev::to_freedom_json(docs[5], y, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  // The phones of a syllable share documents 6 and 7, so the writers also run on objects that
  // already hold keys from an earlier phone.
  for (const pev::PhoneInfo& p : y.phones) {
    pev::to_json(docs[6], p, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
    pev::to_word_check_json(docs[7], p, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
    pev::to_freedom_json(docs[7], p, v.scale, v.offset, v.ratio, v.lang, v.precision, v.dict_type);
  }
  size_t total = 0;
  for (const json& d : docs) total += dump_size(d);
  return total;
}

size_t helpers(Bytes& in, pev::SentInfo s, const pev::Points& points, const SessionValues& v) {
  const std::string text = in.text();
  // Adding up the result sizes uses each returned value. The tone index counts as 0 or 1, so a
  // negative one cannot wrap the unsigned total.
  size_t total = pev::converse_phoneme_by_type(text, v.dict_type).size() + pev::v_to_u(text).size() +
                 pev::get_hand_written(text, in.range(-2, 6)).size() + pev::hiragana_to_katakana(text).size() +
                 pev::letter_of_name(text).size() + static_cast<size_t>(pev::get_tone_index(text) >= 0);
  for (pev::WordInfo& w : s.words) {
    // make_word can return a word without syllables, so index 0 has to be checked first.
    if (!w.syllables.empty()) pev::get_tone_jp(in.text(), w.syllables[0].phones);
  }
  std::vector<int> confidence;
  pev::calc_points_confidence(confidence, points);
  std::vector<std::string> oov;
  pev::get_oov_words({pev::AnswerInfo{s.words, 0.0f}}, {}, points, oov);
  json doc = json::object();
  pev::AudioInfo info;
  info.snr = in.score();
  info.tip_id = in.text();
  pev::to_json(doc, info);
  return total + confidence.size() + oov.size() + dump_size(doc);
}

}  // namespace

size_t run_once(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const SessionValues v(in);
  pev::SentInfo sentence = make_sentence(in);
  const pev::Points points = make_points(in);
  pev::ChapInfo chapter;
  // Removes any sentence the default constructor supplied, so the chapter writers also see a
  // chapter with none, as when the draw below is 0.
  chapter.sentences.clear();
  for (int n = in.range(0, 3); n > 0; --n) chapter.sentences.push_back(make_sentence(in));
  size_t total = sentence_writers(sentence, points, v) + chapter_writers(chapter, v);
  const pev::WordInfo empty_word;
  for (size_t i = 0; i < sentence.words.size(); ++i) {
    // The last word has no successor, so it is paired with a default-constructed word. Both
    // branches are lvalues, so next is bound without a copy.
    const pev::WordInfo& next = i + 1 < sentence.words.size() ? sentence.words[i + 1] : empty_word;
    total += word_writers(sentence.words[i], next, v);
    for (const pev::SyllableInfo& y : sentence.words[i].syllables) total += syllable_writers(y, v);
  }
  total += helpers(in, sentence, points, v);
  // Either a reference of roughly the right shape or the remaining bytes parsed as JSON. With
  // exceptions turned off, malformed text gives a discarded value instead of a throw, and the
  // comparison writer receives that too.
  const json reference = in.flag() ? make_reference(in) : json::parse(in.rest(), nullptr, false);
  json compared = json::object();
  // After the parse branch the input is used up, so the score drawn here is 0 in that case and
  // varies only with a generated reference.
  pev::to_comparison_json(compared, reference, sentence, in.score(), v.scale, v.ratio, v.lang, v.precision);
  json plain = json::object();
  pev::to_comparison_json(plain, sentence, v.scale, v.ratio, v.lang, v.precision);
  return total + dump_size(compared) + dump_size(plain);
}

}  // namespace pev_writers_fuzz
