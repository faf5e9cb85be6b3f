// Word path, modes "sentencecheck" and "wordspell": the reference words from
// the place reached by earlier segments on are aligned with the recognised
// words; a matched word takes the recognised word and its phones (aligned
// once more with the word's accepted readings), a recognised word without
// reference is inserted, and a reference word not said is marked deleted.
#include <algorithm>

#include "pev/tables/zh_tables.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace d2azer {
namespace mapping {

namespace {

std::string lowered(std::string s) {
  vorozeruduv::common::en_to_lower(s);
  return s;
}

// One alternative of one unit per word without readings; a label with an
// inner blank would read as several units and stands for none.
std::string single_unit(const std::string& label) {
  const size_t blank = label.find(' ');
  return blank != std::string::npos && blank + 1 < label.size() ? std::string("***") : label;
}

bool first_reading_empty(const Strings* entry) { return entry == nullptr || entry->empty() || (*entry)[0].empty(); }

}  // namespace

bool MappingPass::check_mode_words() {
  for (Strings& g : groups_) g.erase(std::remove(g.begin(), g.end(), std::string()), g.end());
  debug("word_info_offset_ = {}, hotwords_offset = {}", d_.word_info_offset_, d_.hotwords_offset_);
  const size_t offset = static_cast<size_t>(std::max<int64_t>(d_.word_info_offset_, 0));
  if (d_.word_result_.empty() && offset >= words_.size()) {
    debug("Word label and asr word result are empty.");
    return false;
  }
  Strings ref_side, spoken_side;
  std::vector<int> types;
  if (!check_word_alignment(ref_side, spoken_side, types)) return false;

  size_t r = offset;
  size_t h = static_cast<size_t>(std::max<int64_t>(d_.hotwords_offset_, 0));
  if (!final_ && offset > words_.size()) {
    d_.pending_word_info_offset_ = static_cast<int64_t>(words_.size());
    r = words_.size();
  }
  if (types.empty()) {
    for (size_t k = offset; k < words_.size(); ++k) mark_unspoken(words_[k], k, true);
    return true;
  }
  size_t s = 0, a = 0;
  for (size_t k = 0; k < types.size(); ++k) {
    const int t = types[k];
    const std::string spoken = k < spoken_side.size() ? spoken_side[k] : std::string();
    if (t == pev::kErrInsert) {
      pev::WordInfo w;
      w.label = spoken;
      w.ref_label = "***";
      w.ref_text = "***";  // said, but no reference word stands for it
      w.err_type = pev::kErrInsert;
      Phones& phones = phones_of(w);
      static const Strings& kNoGroup = *new Strings();
      const Strings& group = s < groups_.size() ? groups_[s] : kNoGroup;
      bool tone_taken = false;
      for (const std::string& phone : group) {
        pev::PhoneInfo p;
        p.label = Aligner::remove_tone(phone);
        p.ref_label = "***";
        p.gwpp_ = score(a < heard_.peaks->size() ? (*heard_.peaks)[a] : UINT64_MAX, phone).gwpp();
        if (a < heard_.times->size()) {
          p.start_time = static_cast<int>((*heard_.times)[a].first);
          p.end_time = static_cast<int>((*heard_.times)[a].second);
        }
        p.err_type = pev::kErrInsert;
        if (zh_ && !tone_taken && !pev::is_zh_consonant(phone)) {
          // The tone heard, with no reference tone to score it against.
          const uint64_t peak = a < heard_.peaks->size() ? (*heard_.peaks)[a] : UINT64_MAX;
          measure_tone(w, phone, peak, score(peak, phone));
          w.tone.confidence = 0.0f;
          tone_taken = true;
        }
        phones.push_back(std::move(p));
        ++a;
      }
      words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(std::min(r, words_.size())), std::move(w));
      ++s;
    } else if (t == pev::kErrDelete) {
      if (r < words_.size()) mark_unspoken(words_[r], h, false);
      ++h;
    } else if (r < words_.size() && !check_matched_word(words_[r], t, spoken, s, h, a)) {
      return false;
    } else if (r >= words_.size()) {
      ++s;
      ++h;
    }
    const size_t old_r = r++;
    if (old_r < words_.size() && words_[old_r].err_type != pev::kErrDelete) {
      d_.pending_word_info_offset_ = static_cast<int64_t>(r);
      d_.pending_hotwords_offset_ = static_cast<int64_t>(h);
    }
  }
  return true;
}

// The word alignment of the reference words with the recognised words: per
// position the reference word, the recognised word and the type. In lattice
// mode (some word reads as one of several word sequences) one type per
// reference word, the recognised words of its range joined by blanks, and
// one joined phone group per word that was said.
bool MappingPass::check_word_alignment(Strings& ref_side, Strings& spoken_side, std::vector<int>& types) {
  const size_t offset = static_cast<size_t>(std::max<int64_t>(d_.word_info_offset_, 0));
  Strings labels;
  bool lattice_mode = false;
  for (size_t k = offset; k < words_.size(); ++k) {
    labels.push_back(lowered(words_[k].label));
    lattice_mode = lattice_mode || words_[k].has_candidates;
  }
  std::vector<pev::ErrType> t;
  if (!lattice_mode) {
    status_ = d_.do_alignment(labels, items_, ref_side, spoken_side, t);
    for (pev::ErrType e : t) types.push_back(e);
    if (status_ != 0) return fail("Word alignment error.", status_);
    return true;
  }
  std::vector<Strings> slots;
  for (size_t k = offset; k < words_.size(); ++k) {
    const pev::WordInfo& w = words_[k];
    Strings alts;
    if (w.has_candidates && !w.candidates.empty()) {
      for (const Strings& c : w.candidates) alts.push_back(vorozeruduv::common::merge_vec(c, " ", "", ""));
    } else {
      alts.push_back(single_unit(w.label));
    }
    slots.push_back(std::move(alts));
  }
  const Lattice lattice = build_lattice(slots);
  Alignment a;
  status_ = d_.do_alignment(lattice.word_starts, lattice.predecessors, lattice.ref_phones, items_, a.ref, a.hyp,
                            a.types, a.spans);
  if (status_ != 0) return fail("Word alignment error.", status_);
  const bool nothing_said =
      std::all_of(items_.begin(), items_.end(), [](const std::string& item) { return item.empty(); });
  std::vector<Strings> joined;
  size_t spoken_index = 0;  // recognised word of the next position that is not a deletion
  for (size_t k = 0; k < a.spans.size() && k < slots.size(); ++k) {
    const auto span = a.spans[k];
    bool normal = false, only_insertions = true;
    std::string said;
    Strings group;
    for (uint64_t i = span.first; !span_empty(span) && i <= span.second && i < a.types.size(); ++i) {
      normal = normal || a.types[i] == pev::kErrNormal;
      only_insertions = only_insertions && a.types[i] == pev::kErrInsert;
      if (a.types[i] == pev::kErrDelete) continue;
      said += (said.empty() ? "" : " ") + a.hyp[i];
      if (spoken_index < groups_.size())
        group.insert(group.end(), groups_[spoken_index].begin(), groups_[spoken_index].end());
      ++spoken_index;
    }
    const int type = normal ? pev::kErrNormal : (only_insertions && nothing_said) ? pev::kErrInsert : pev::kErrDelete;
    types.push_back(type);
    ref_side.push_back(labels[k]);
    spoken_side.push_back(said);
    if (type != pev::kErrDelete) joined.push_back(std::move(group));
  }
  groups_.swap(joined);
  return true;
}

bool MappingPass::check_matched_word(pev::WordInfo& w, int type, const std::string& spoken, size_t& s, size_t& h,
                                     size_t& a) {
  static const Strings& kNoGroup = *new Strings();
  const Strings& heard = s < groups_.size() ? groups_[s] : kNoGroup;
  const Strings* entry = hotword_entry(h);
  if (first_reading_empty(entry)) {
    // A word without readings is out of vocabulary; its recognised word's
    // phones are passed over so the next word reads its own.
    w.err_type = pev::kErrOov;
    a += heard.size();
    ++s;
    ++h;
    return true;
  }
  Alignment sub;
  if (!sub_phone_alignment(heard, *entry, sub)) return false;
  for (std::string& x : sub.ref) {
    if (x.empty()) x = "***";
  }
  for (std::string& x : sub.hyp) {
    if (x.empty()) x = "***";
  }
  if (w.raw_label.empty()) w.raw_label = w.label;
  w.label = spoken;
  w.err_type = type;
  if (zh_) {
    // Measured on the word's first final, as the reading modes do.
    for (int& d : w.tone.detection) d = 0;
    w.tone.confidence = -10.0f;
  }
  bool final_seen = false;
  Phones& phones = phones_of(w);
  phones.clear();
  size_t normal = 0;
  for (size_t i = 0; i < sub.types.size(); ++i) {
    pev::PhoneInfo p;
    p.label = Aligner::remove_tone(sub.hyp[i]);
    p.ref_label = Aligner::remove_tone(sub.ref[i]);
    p.err_type = sub.types[i];
    normal += sub.types[i] == pev::kErrNormal;
    if (sub.types[i] != pev::kErrDelete) {
      const uint64_t peak = a < heard_.peaks->size() ? (*heard_.peaks)[a] : UINT64_MAX;
      std::string phone = sub.types[i] == pev::kErrInsert ? sub.hyp[i] : sub.ref[i];
      if (zh_ && sub.types[i] != pev::kErrInsert && !pev::is_zh_consonant(phone)) {
        phone = heard_reading(phone, sub.hyp[i], *entry);
        const Score sc = score(peak, phone);
        if (!final_seen) {
          measure_tone(w, phone, peak, sc);
          if (phone.back() >= '0' && phone.back() <= '4') w.tone.reference = phone.back() - '0';
        }
        final_seen = true;
      }
      p.gwpp_ = score(peak, phone).gwpp();
      if (a < heard_.times->size()) {
        p.start_time = static_cast<int>((*heard_.times)[a].first);
        p.end_time = static_cast<int>((*heard_.times)[a].second);
      }
      ++a;
    }
    phones.push_back(std::move(p));
  }
  if (normal == heard.size()) {
    w.err_type = pev::kErrNormal;
    std::string& label = w.label;
    label.erase(std::remove_if(label.begin(), label.end(),
                               [](char c) { return c == '?' || c == '!' || c == ';' || c == '.' || c == ','; }),
                label.end());
  }
  ++s;
  ++h;
  return true;
}

// A reference word that was not said: deleted, with the phones of its first
// accepted reading; out of vocabulary when it has none.
void MappingPass::mark_unspoken(pev::WordInfo& w, size_t h, bool keep_label_when_oov) {
  const Strings* entry = hotword_entry(h);
  const bool no_reading = first_reading_empty(entry);
  if (no_reading && keep_label_when_oov) {
    w.err_type = pev::kErrOov;
    return;
  }
  if (w.raw_label.empty()) w.raw_label = w.label;
  w.label = "***";
  w.err_type = pev::kErrDelete;
  if (entry == nullptr) return;
  if (no_reading) {
    w.err_type = pev::kErrOov;
    return;
  }
  Strings pieces;
  vorozeruduv::common::split((*entry)[0], pieces, " ", false);
  Phones& phones = phones_of(w);
  phones.clear();
  for (const std::string& piece : pieces) {
    pev::PhoneInfo p;
    p.raw_label = p.ref_label = Aligner::remove_tone(piece);
    p.label = "***";
    p.err_type = pev::kErrDelete;
    phones.push_back(std::move(p));
  }
}

bool MappingPass::sub_phone_alignment(const Strings& heard, const Strings& readings, Alignment& out) {
  LatticeBuilder b;
  b.add_slot(readings);
  const Lattice lattice = b.finish();
  if (heard.empty() && lattice.ref_phones.empty()) {
    out = Alignment();
    out.spans.assign(1, {1, 0});  // nothing heard, nothing expected: one empty span
    return true;
  }
  std::string key;
  if (whole_partial_) key = alignment_key(&readings, &readings + 1, heard.begin(), heard.end());
  status_ = lattice_alignment(lattice, key, heard, out);
  if (status_ != 0) return fail("Sub phone alignment error.", status_);
  if (out.spans.size() != 1) return fail("Sub phone position size error.", pev::kErrFailed);
  return true;
}

}  // namespace mapping
}  // namespace d2azer
