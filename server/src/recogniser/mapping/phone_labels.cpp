// Phone path, second half: every reference word from the pass's first word
// on gets one phone record per aligned position of its span, with label,
// reference, times and goodness score; allowed substitutions are weighted,
// the Mandarin tone and r-colouring of the word's first final are measured,
// and the phone counts decide the word's error type.
#include <algorithm>
#include <cstdint>

#include "pev/tables/zh_tables.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace d2azer {
namespace mapping {

namespace {

bool ends_in_tone(const std::string& s) { return !s.empty() && s.back() >= '0' && s.back() <= '4'; }

bool is_kana_vowel(const std::string& s) { return s == "あ" || s == "う" || s == "ー" || s == "い"; }

// Column named by a unit map value (decimal text); a value that is not a
// number names no column.
size_t unit_column(const std::string& value) {
  size_t column = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9' || column > (SIZE_MAX - 9) / 10) return SIZE_MAX;
    column = column * 10 + static_cast<size_t>(ch - '0');
  }
  return column;
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The weight of a recognised phone in place of a reference phone, from the
// one-to-one table; null when the table has none.
const float* direct_weight(const CtcWeightTable& table, const std::string& ref, const std::string& heard) {
  const auto r = table.find(ref);
  if (r == table.end()) return nullptr;
  const auto h = r->second.find(heard);
  return h == r->second.end() ? nullptr : &h->second;
}

// The first weight of the similar-phone table's list for `ref` that names
// `heard`; null when none.
const float* similar_weight(const SimilarPhoneTable* table, const std::string& ref, const std::string& heard) {
  if (table == nullptr) return nullptr;
  const auto r = table->find(ref);
  if (r == table->end()) return nullptr;
  for (const auto& one : r->second) {
    const auto h = one.find(heard);
    if (h != one.end()) return &h->second;
  }
  return nullptr;
}

// Per aligned position, the heard phones up to it (itself included).
std::vector<size_t> heard_counts(const Alignment& a) {
  std::vector<size_t> out(a.types.size(), 0);
  size_t heard = 0;
  for (size_t i = 0; i < a.types.size(); ++i) out[i] = heard += a.types[i] != pev::kErrDelete ? 1 : 0;
  return out;
}

// The heard phones before the first phone heard on a word's own reference
// phones (insertions before it aside).
size_t first_heard(const Alignment& a, const std::pair<uint64_t, uint64_t>& span, const std::vector<size_t>& counts) {
  for (uint64_t i = span.first; !span_empty(span) && i <= span.second && i < counts.size(); ++i) {
    if (a.types[i] == pev::kErrNormal || a.types[i] == pev::kErrReplace) return counts[i] - 1;
  }
  return 0;
}

}  // namespace

void MappingPass::label_words(Alignment& a, const std::vector<uint64_t>& ts, const FramePairs& bt) {
  const bool recite = recite_alignment();
  const size_t offset = first_word();
  const size_t k0 = recite ? 0 : offset;
  // A pass that maps the last segment again starts the segment's end from
  // where that segment began.
  if (revising_) {
    d_.pending_word_info_offset_ = d_.pending_resume_offset_ = static_cast<int64_t>(offset);
    d_.pending_second_resume_ = d_.window_starts_.size() > 1 ? static_cast<int64_t>(offset) : -1;
  }
  if (!final_ && words_.size() < offset) d_.pending_word_info_offset_ = static_cast<int64_t>(words_.size());
  d_.pending_word_ends_.clear();
  const std::vector<size_t> heard_through = heard_counts(a);
  debug("start to give the output ");
  // A spelling's final pass lists the letters heard besides its own.
  const bool spelling = final_ && en_ && d_.mode_ == "wordspell";
  std::vector<ExtraLetters> extra;
  size_t s = 0;
  for (size_t k = k0; k < words_.size(); ++k) {
    pev::WordInfo& w = words_[k];
    const Strings* entry = hotword_entry(k);
    if (entry == nullptr) continue;  // no reading given: no slot in the lattice
    if (entry->size() == 1 && (*entry)[0].empty()) {
      w.label.clear();
      w.err_type = pev::kErrOov;
      phones_of(w).clear();
      // A partial pass passes over a word without phones only behind a
      // word read (below): one at the end of what was heard so far is where
      // the next segment may start.
      if (final_ || recite) d_.pending_word_info_offset_ = static_cast<int64_t>(k + 1);
      // The recite spans are one per reading list, this word's included.
      if (recite) ++s;
      continue;
    }
    if (s >= a.spans.size()) continue;  // no span for this word: left as the entry made it
    const auto span = a.spans[s];
    for (int& d : w.tone.detection) d = 0;
    w.tone.confidence = -10.0f;
    w.er.detection[0] = 0;
    w.er.confidence = 0.0f;
    phones_of(w).clear();
    PhoneCounts c;
    bool final_seen = false;
    for (uint64_t i = span.first; !span_empty(span) && i <= span.second; ++i) {
      if (i >= a.types.size() || i >= a.ref.size() || i >= a.hyp.size() || i >= ts.size() || i >= bt.size()) break;
      label_position(w, k, a, i, span, ts, bt, c, final_seen);
    }
    w.err_type = pev::kErrDelete;
    const int previous = k >= 1 ? words_[k - 1].err_type : 0;
    if (zh_ || ja_) {
      w.err_type = zh_word_type(c, phones_of(w), k, previous);
    } else if (en_) {
      w.err_type = en_word_type(c, phones_of(w), k, previous, words_.size());
    }
    if (d_.mode_ != "phoneme" && d_.mode_ != "wordcheck") {
      if (spelling) keep_outer_letters(k, phones_of(w), extra);
      drop_outer_insertions(phones_of(w));
    }
    if (!recite && w.err_type != pev::kErrDelete && w.err_type != pev::kErrReplace) {
      d_.pending_word_info_offset_ = static_cast<int64_t>(k + 1);
      if (!final_) {
        // Counted in the current segment's phones (a word begun in the last
        // segment: none before it).
        const size_t before = first_heard(a, span, heard_through);
        d_.pending_word_ends_.emplace_back(k + 1, before > earlier_phones_ ? before - earlier_phones_ : 0);
        if (revising_ && before < earlier_phones_) d_.pending_resume_offset_ = static_cast<int64_t>(k + 1);
        if (revising_ && before < second_segment_phones_) d_.pending_second_resume_ = static_cast<int64_t>(k + 1);
      }
    } else if (recite) {
      d_.pending_word_info_offset_ = static_cast<int64_t>(d_.recite_next_slot_);
    }
    debug(
        "ori phone size = {}, phone size = {}, num of normal = {}, replace = {}, delete1 = {}, insert = {}, type = {}",
        c.met, phones_of(w).size(), c.normal, c.replaced, c.deleted, c.inserted, w.err_type);
    ++s;
  }
  debug("end to give the output ");
  if (final_) split_inserted_words(words_, offset);
  if (spelling) insert_extra_letters(extra);
}

void MappingPass::label_position(pev::WordInfo& w, size_t k, Alignment& a, size_t i,
                                 const std::pair<uint64_t, uint64_t>& span, const std::vector<uint64_t>& ts,
                                 const FramePairs& bt, PhoneCounts& c, bool& final_seen) {
  pev::PhoneInfo p;
  p.err_type = a.types[i];
  p.raw_label = Aligner::remove_tone(a.ref[i]);
  p.ref_label = p.raw_label;
  const bool recite = recite_alignment();
  if (a.types[i] == pev::kErrDelete) {
    ++c.met;
    ++c.deleted;
    p.label = "***";
    c.sum = 0;
  } else if (a.types[i] == pev::kErrInsert) {
    ++c.inserted;
    p.raw_label = p.label = Aligner::remove_tone(a.hyp[i]);
    p.ref_label = "***";
    p.gwpp_ = score(ts[i], a.hyp[i]).gwpp();
    p.start_time = static_cast<int>(bt[i].first);
    p.end_time = static_cast<int>(bt[i].second);
    c.sum = 0;
  } else if (recite && (i >= d_.recite_aligned_.size() || d_.recite_aligned_[i].empty())) {
    c.sum = 0;  // a unit the recite alignment left open: an empty record, not counted
  } else {
    ++c.met;
    std::string cand = a.ref[i];
    if (zh_ && d_.mode_ != "phoneme") cand = adopt_reading(cand, a.hyp[i], k);
    c.sum = 0;
    if (en_ && d_.mode_ != "phoneme") {
      c.sum = span_empty(span) ? 0 : span.second - span.first + 1;
      for (uint64_t j = span.first; !span_empty(span) && j <= span.second && j < a.types.size(); ++j) {
        c.sum -= a.types[j] == pev::kErrInsert;
      }
    }
    float weight = 1.0f;
    bool hit = false;
    const auto use = [&](const float* found, bool swap_heard) {
      weight = *found;
      cand = a.hyp[i];
      if (swap_heard) a.hyp[i] = a.ref[i];
      info("[update_word_info] ref : {}, asr : {}, weight : {}", a.ref[i], cand, weight);
    };
    if ((zh_ && d_.mode_ == "phoneme") || (en_ && (d_.mode_ == "phoneme" || c.sum == 1))) {
      if (const float* f = direct_weight(d_.asr_ctc_weights_, cand, a.hyp[i])) use(f, false);
    }
    std::string toneless = Aligner::remove_tone(vorozeruduv::common::replace_str(w.chn_ref_label, " ", ""));
    if (toneless != w.chn_label) {
      if (const float* f = similar_weight(d_.asr_er_ctc_weights_, cand, a.hyp[i])) {
        use(f, true);
        hit = true;
      }
    }
    if (en_ && d_.mode_ != "phoneme") {
      if (const float* f = similar_weight(d_.asr_er_ctc_weights_, cand, a.hyp[i])) {
        use(f, true);
        hit = true;
      }
    }
    if (ja_ && words_.size() == 1 && d_.hotwords_.size() >= 1 && d_.hotwords_[0].size() == 1) {
      Strings one;
      vorozeruduv::common::split(d_.hotwords_[0][0], one, " ", true);
      const float* f = one.size() == 1 ? direct_weight(d_.asr_ctc_weights_, cand, a.hyp[i]) : nullptr;
      if (f != nullptr) {
        use(f, true);
        hit = true;
      }
    }
    const Score sc = score(ts[i], cand);
    if (!en_ && !pev::is_zh_consonant(cand)) {
      // A word said in several syllables (Latin letters, a number's longer
      // reading: 零下 for 负) is heard with the tone of its last final, the
      // one its reference tone comes from.
      const bool several = (zh_ || vorozeruduv::common::is_en(w.label)) && ends_in_tone(a.ref[i]);
      if (!final_seen || several) {
        measure_tone(w, cand, ts[i], sc);
        if (zh_ && d_.mode_ != "phoneme" && !a.ref[i].empty() && ends_in_tone(cand))
          w.tone.reference = cand.back() - '0';
        mark_r_colouring(w, a, i, span.second, bt);
      }
      final_seen = true;
    }
    p.label = Aligner::remove_tone(a.hyp[i]);
    if (hit) {
      p.label = p.ref_label;
      p.err_type = pev::kErrNormal;
    }
    p.gwpp_ = sc.gwpp() * weight;
    const Strings* entry = hotword_entry(k);
    if (a.hyp[i] == cand && p.gwpp_ > -5.5f && p.gwpp_ < -2.0f && entry != nullptr && !entry->empty() &&
        utf8_length((*entry)[0]) == 1) {
      debug("[update_word_info] halve the score of {} : {}", cand, p.gwpp_);
      p.gwpp_ = std::max(p.gwpp_ * 0.5f, -2.0f);
    }
    p.start_time = static_cast<int>(bt[i].first);
    p.end_time = static_cast<int>(bt[i].second);
    if (p.err_type != pev::kErrReplace) {
      ++c.normal;
    } else {
      const Phones& done = phones_of(static_cast<const pev::WordInfo&>(w));
      const std::string before = done.empty() ? std::string() : done.back().ref_label;
      if (zh_ && Aligner::is_same_vowel(p.label, p.ref_label, before)) {
        p.err_type = pev::kErrNormal;
        ++c.normal;
      } else {
        ++c.replaced;
      }
    }
    if ((en_ || zh_) && p.gwpp_ < -2.0f) best_unit(p, cand, ts[i], false, c);
    if (ja_ && is_kana_vowel(p.ref_label) && p.err_type == pev::kErrReplace) best_unit(p, cand, ts[i], true, c);
  }
  phones_of(w).push_back(std::move(p));
  // The reference tone of the span's last final. A recited character lists
  // every reading it may take: once a reading was heard, the units of the
  // others (never heard) do not give it their tone.
  const bool other_reading = recite && final_seen && (i >= d_.recite_aligned_.size() || d_.recite_aligned_[i].empty());
  if (zh_ && i == span.second && a.types[i] != pev::kErrInsert && ends_in_tone(a.ref[i]) && !other_reading) {
    const int d = a.ref[i].back() - '0';
    if (d != w.tone.reference) w.tone.reference = d;
  }
}

std::string heard_reading(const std::string& cand, const std::string& heard, const Strings& readings) {
  if (!ends_in_tone(cand) || cand == heard) return cand;
  Strings pieces;
  std::string out = cand;
  for (const std::string& reading : readings) {
    vorozeruduv::common::split(reading, pieces, " ", true);
    if (!pieces.empty() && ends_in_tone(pieces.back()) && pieces.back() == heard) out = heard;
  }
  return out;
}

std::string MappingPass::adopt_reading(const std::string& cand, const std::string& heard, size_t k) const {
  const Strings* entry = hotword_entry(k);
  return entry == nullptr ? cand : heard_reading(cand, heard, *entry);
}

void MappingPass::measure_tone(pev::WordInfo& w, const std::string& cand, uint64_t frame, const Score& sc) {
  const float* v = sc.v;
  std::vector<float> changed(7, 0.0f);
  bool swap = false;
  if (d_.mode_ == "phoneme" && zh_ && words_.size() == 1 && !w.chn_ref_label.empty() && w.chn_ref_label.back() == '0' &&
      v[0] < v[1] && frame < heard_.matrix.rows()) {
    status_ = d_.change_ctc_score(heard_.matrix.data, heard_.matrix.count, frame * heard_.matrix.cols, cand, changed);
    swap = true;
  }
  const float shares[5] = {swap ? v[1] : v[0], swap ? v[0] : v[1], v[2], v[3], v[4]};
  tone_percents(shares, w.tone.detection);
  w.tone.confidence = swap ? changed[6] : v[6];
}

// 0 when the next position of the span is an inserted "er" longer than
// rhythm-er-dur (the r spoken as a syllable of its own), else whether the
// heard final ends in "r".
int MappingPass::r_colouring(const Alignment& a, size_t i, uint64_t last, const FramePairs& bt) const {
  const size_t n = i + 1;
  if (n <= last && n < a.types.size() && n < a.hyp.size() && n < bt.size() && a.types[n] == pev::kErrInsert &&
      Aligner::remove_tone(a.hyp[n]) == "er" && bt[n].second > bt[n].first &&
      bt[n].second - bt[n].first > static_cast<uint64_t>(std::max(er_dur_ms_, 0))) {
    return 0;
  }
  const std::string heard = Aligner::remove_tone(a.hyp[i]);
  return !heard.empty() && heard.back() == 'r' ? 1 : 0;
}

// The word's r-colouring verdict from position i; its confidence is 0 when
// the reference has none and 1 when the verdict matches it.
void MappingPass::mark_r_colouring(pev::WordInfo& w, const Alignment& a, size_t i, uint64_t last,
                                   const FramePairs& bt) const {
  const int er = r_colouring(a, i, last, bt);
  w.er.detection[0] = er;
  if (w.er.reference == -1) {
    w.er.confidence = 0.0f;
  } else if (w.er.reference == er) {
    w.er.confidence = 1.0f;
  }
}

// The most probable unit of the phone's frame when it is not the candidate:
// shown as what was heard. Japanese: a kana vowel heard as another accepted
// vowel counts as normal.
void MappingPass::best_unit(pev::PhoneInfo& p, const std::string& cand, uint64_t frame, bool japanese_vowels,
                            PhoneCounts& c) {
  const Matrix& m = heard_.matrix;
  // The search starts at column 3; a row without it has no unit to show.
  if (frame >= m.rows() || m.cols < 4 || d_.phone_unit_map_ == nullptr || d_.phone_units_ == nullptr) return;
  const float* row = m.data + frame * m.cols;
  size_t b = 3;
  if (m.cols > 6) {
    for (size_t col = 4; col + 4 <= m.cols; ++col) {
      if (row[col] > row[b]) b = col;
    }
  }
  const auto it = d_.phone_unit_map_->find(cand);
  if (it == d_.phone_unit_map_->end() || b >= d_.phone_units_->size()) return;
  const std::string& name = (*d_.phone_units_)[b];
  if (!japanese_vowels) {
    if (it->second.empty() || unit_column(it->second) == b) return;
    p.hyp_label = name;
    debug("because of gwpp low find true label =   {} ->   {} ", cand, name);
    if (ends_in_tone(p.hyp_label)) p.hyp_label.pop_back();
    return;
  }
  p.hyp_label = name;
  if (!is_kana_vowel(name)) return;
  p.hyp_label.clear();
  p.label = p.ref_label;
  p.gwpp_ = row[b];
  p.err_type = pev::kErrNormal;
  ++c.normal;
  if (c.replaced > 0) --c.replaced;
  debug("hit legal voice change gwpp  =   {} ->   {} ", cand, p.gwpp_);
}

}  // namespace mapping
}  // namespace d2azer
