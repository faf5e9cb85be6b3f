// Comparison result: speed, pitch and volume contours of a reading on a
// common timeline of 10 ms frames, alone or against a reference reading.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "writers/writer_util.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

using Contour = std::vector<int>;
using RefContour = std::vector<int64_t>;

int to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

size_t first_syllable(LangClass cls) { return cls == LangClass::kEnglish ? 1 : 0; }

// Appends the run of one phone: f frames starting at its duration score s,
// rising linearly to the next phone's score s' when that phone is normal or
// replaced. Stops once `segment` holds `limit` frames.
void append_run(Contour& segment, const std::vector<PhoneInfo>& phones, size_t i, int64_t f, size_t limit) {
  const int s = phones[i].contour_pos;
  const bool glide =
      i + 1 < phones.size() && (phones[i + 1].err_type == kErrNormal || phones[i + 1].err_type == kErrReplace);
  for (int64_t j = 1; j <= f && segment.size() < limit; ++j) {
    if (!glide) {
      segment.push_back(s);
      continue;
    }
    const float rise = static_cast<float>(phones[i + 1].contour_pos) - static_cast<float>(s);
    segment.push_back(to_int(rise * static_cast<float>(j) / static_cast<float>(f) + static_cast<float>(s)));
  }
}

int64_t own_length(const PhoneInfo& p) {
  const int64_t f = static_cast<int64_t>(p.end_time) - static_cast<int64_t>(p.start_time);
  return f > 0 ? f : 0;
}

// The word's segment from its own phone lengths, and those lengths.
Contour own_segment(const WordInfo& word, LangClass cls, std::vector<int64_t>& lengths) {
  Contour segment;
  for (size_t s = first_syllable(cls); s < word.syllables.size(); ++s) {
    const std::vector<PhoneInfo>& phones = word.syllables[s].phones;
    for (size_t i = 0; i < phones.size(); ++i) {
      lengths.push_back(own_length(phones[i]));
      append_run(segment, phones, i, lengths.back(), SIZE_MAX);
    }
  }
  return segment;
}

// The word's segment with the reference's frame counts, at most `limit`
// frames long; consumption ends with the phones or the counts.
Contour reference_segment(const WordInfo& word, LangClass cls, const json& counts, size_t limit) {
  Contour segment;
  size_t next = 0;
  for (size_t s = first_syllable(cls); s < word.syllables.size(); ++s) {
    const std::vector<PhoneInfo>& phones = word.syllables[s].phones;
    for (size_t i = 0; i < phones.size() && next < counts.size(); ++i) {
      append_run(segment, phones, i, counts[next++].get<int64_t>(), limit);
    }
  }
  return segment;
}

json contour_json(const Contour& values) { return json(values); }

void write_without_reference(json& out, const SentInfo& sentence, LangClass cls) {
  Contour speed;
  json details = json::array();
  for (const WordInfo& w : sentence.words) {
    const int e = w.err_type;
    if (e != kErrNormal && e != kErrReplace && e != kErrRepeat && e != kErrDelete) continue;
    std::vector<int64_t> lengths;
    const Contour segment = e == kErrDelete ? Contour(50, 0) : own_segment(w, cls, lengths);
    if (e == kErrDelete) lengths = {50};
    const size_t start = speed.size();
    speed.insert(speed.end(), segment.begin(), segment.end());
    details.push_back({{"startIndex", start}, {"endIndex", speed.size()}, {"refText", w.ref_text}, {"len", lengths}});
  }
  out["comparisonResult"] = {{"details", std::move(details)},
                             {"speed", {{"ref", contour_json(speed)}}},
                             {"pitch", {{"ref", contour_json(sentence.pitch_contour)}}},
                             {"volume", {{"ref", contour_json(sentence.volume_contour)}}}};
}

bool is_integer_array(const json& value, bool non_negative) {
  if (!value.is_array()) return false;
  for (const json& v : value) {
    if (!v.is_number_integer()) return false;
    if (non_negative && v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) return false;
  }
  return true;
}

bool is_contour_object(const json& reference, const char* key) {
  const json& object = member(reference, key);
  return object.is_object() && is_integer_array(member(object, "ref"), false);
}

// The reference has the shape the writer without a reference produces, with
// every detail inside the reference's speed contour.
bool valid_reference(const json& reference) {
  if (!is_contour_object(reference, "speed") || !is_contour_object(reference, "pitch") ||
      !is_contour_object(reference, "volume")) {
    return false;
  }
  const json& details = member(reference, "details");
  if (!details.is_array()) return false;
  const uint64_t length = reference["speed"]["ref"].size();
  for (const json& d : details) {
    const json& start = member(d, "startIndex");
    const json& end = member(d, "endIndex");
    if (!start.is_number_unsigned() && !(start.is_number_integer() && start.get<int64_t>() >= 0)) return false;
    if (!end.is_number_unsigned() && !(end.is_number_integer() && end.get<int64_t>() >= 0)) return false;
    if (start.get<uint64_t>() > end.get<uint64_t>() || end.get<uint64_t>() > length) return false;
    if (!is_integer_array(member(d, "len"), true) || !member(d, "refText").is_string()) return false;
  }
  return true;
}

// Value at position i of a reading's contour: past its end the last value,
// 0 for an empty contour.
int value_at(const Contour& contour, size_t i) {
  if (contour.empty()) return 0;
  return i < contour.size() ? contour[i] : contour.back();
}

// The three contours of the reading on the reference's timeline.
struct Timeline {
  Contour speed, pitch, volume;
  json details = json::array();
  bool contours_ready = false;
};

void add_zeros(Timeline& t, size_t n) {
  t.speed.insert(t.speed.end(), n, 0);
  t.pitch.insert(t.pitch.end(), n, 0);
  t.volume.insert(t.volume.end(), n, 0);
}

// A reading without contours gets 50 zero frames per word before its first
// values are taken.
void ready_contours(Timeline& t, SentInfo& sentence) {
  if (t.contours_ready) return;
  t.contours_ready = true;
  if (sentence.pitch_contour.empty()) sentence.pitch_contour.assign(50 * sentence.words.size(), 0);
  if (sentence.volume_contour.empty()) sentence.volume_contour.assign(50 * sentence.words.size(), 0);
}

void add_pair(Timeline& t, const json& detail, const WordInfo& word, SentInfo& sentence, LangClass cls) {
  const size_t n = detail["endIndex"].get<uint64_t>() - detail["startIndex"].get<uint64_t>();
  Contour segment = word.err_type == kErrDelete ? Contour(n, 0) : reference_segment(word, cls, detail["len"], n);
  const size_t m = segment.size();  // never above n
  const int fill = segment.empty() ? 0 : segment.back();
  segment.resize(n, fill);
  const size_t pos = t.speed.size();
  t.speed.insert(t.speed.end(), segment.begin(), segment.end());
  ready_contours(t, sentence);
  for (size_t k = 0; k < n; ++k) {
    // Past the segment's own frames the last frame's values repeat; a word
    // that gave no frame at all is zeros.
    const size_t at = pos + std::min(k, m == 0 ? 0 : m - 1);
    t.pitch.push_back(m == 0 ? 0 : value_at(sentence.pitch_contour, at));
    t.volume.push_back(m == 0 ? 0 : value_at(sentence.volume_contour, at));
  }
}

// Raw similarity of a reference contour and a built one: the correlation
// weighted with the sentence score. Sums run in 64-bit arithmetic that wraps
// instead of overflowing.
float similarity(const json& reference, const Contour& built, float sentence_score) {
  const size_t length = std::min(reference.size(), built.size());
  if (length == 0) return 100.0f;
  uint64_t sum_r = 0, sum_s = 0;
  for (size_t i = 0; i < length; ++i) {
    sum_r += static_cast<uint64_t>(reference[i].get<int64_t>());
    sum_s += static_cast<uint64_t>(int64_t{built[i]});
  }
  const int64_t l = static_cast<int64_t>(length);
  const uint64_t mean_r = static_cast<uint64_t>(static_cast<int64_t>(sum_r) / l);
  const uint64_t mean_s = static_cast<uint64_t>(static_cast<int64_t>(sum_s) / l);
  uint64_t cov = 0, var_r = 0, var_s = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint64_t dr = static_cast<uint64_t>(reference[i].get<int64_t>()) - mean_r;
    const uint64_t ds = static_cast<uint64_t>(int64_t{built[i]}) - mean_s;
    cov += ds * dr;
    var_r += dr * dr;
    var_s += ds * ds;
  }
  if (var_r == 0 && var_s == 0) return 100.0f;
  if (var_r == 0 || var_s == 0) return 0.0f;
  const float scaled_cov = 100.0f * static_cast<float>(static_cast<int64_t>(cov));
  const double roots = std::sqrt(static_cast<double>(static_cast<int64_t>(var_r))) *
                       std::sqrt(static_cast<double>(static_cast<int64_t>(var_s)));
  const float correlation = static_cast<float>(static_cast<double>(scaled_cov) / roots);
  return static_cast<float>(0.2 * static_cast<double>(correlation) + static_cast<double>(0.8f * sentence_score));
}

json contour_pair(const json& reference, const char* key, const Contour& built, float sentence_score, const Ctx& ctx) {
  const json& ref = reference[key]["ref"];
  return {{"ref", ref}, {"sim", contour_json(built)}, {"score", ctx.present(similarity(ref, built, sentence_score))}};
}

void write_with_reference(json& out, const json& reference, SentInfo& sentence, float sentence_score, const Ctx& ctx) {
  Timeline t;
  size_t next_word = 0;
  for (const json& d : reference["details"]) {
    while (next_word < sentence.words.size()) {
      const int e = sentence.words[next_word].err_type;
      if (e == kErrNormal || e == kErrDelete || e == kErrReplace) break;
      ++next_word;
    }
    if (next_word < sentence.words.size()) {
      add_pair(t, d, sentence.words[next_word++], sentence, ctx.cls);
    } else {
      add_zeros(t, d["endIndex"].get<uint64_t>() - d["startIndex"].get<uint64_t>());
    }
    t.details.push_back({{"refText", d["refText"]}, {"startIndex", d["startIndex"]}, {"endIndex", d["endIndex"]}});
  }
  out["comparisonResult"] = {{"details", std::move(t.details)},
                             {"speed", contour_pair(reference, "speed", t.speed, sentence_score, ctx)},
                             {"pitch", contour_pair(reference, "pitch", t.pitch, sentence_score, ctx)},
                             {"volume", contour_pair(reference, "volume", t.volume, sentence_score, ctx)}};
}

}  // namespace

}  // namespace writer

void to_comparison_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& /*scale*/,
                        const float& /*ratio*/, const std::string& lang, const double& /*precision*/) {
  writer::write_without_reference(out, sentence, writer::lang_class(lang));
}

void to_comparison_json(nlohmann::json& out, const nlohmann::json& reference, SentInfo& sentence,
                        const float& sentence_score, const unsigned long& scale, const float& ratio,
                        const std::string& lang, const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, 0, ratio, lang, precision, kNoNotation);
  if (!writer::valid_reference(reference)) {
    writer::write_without_reference(out, sentence, ctx.cls);
    return;
  }
  writer::write_with_reference(out, reference, sentence, sentence_score, ctx);
}

}  // namespace pev
