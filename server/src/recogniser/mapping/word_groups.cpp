// Word path, second stage and the records of the open modes: the heard
// phones are aligned with the pronunciations of the recognised words and cut
// into one group per word; every mode but the check modes and English
// recite then gets one word record per recognised word.
#include "pev/tables/zh_tables.h"
#include "recogniser/mapping/pass.h"
#include "recogniser/mapping/stretches.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace d2azer {
namespace mapping {

namespace {

// The lattice's phones joined by single blanks (for the log).
std::string lattice_text(const std::vector<Strings>& slots) {
  std::string text;
  Strings phones;
  for (const Strings& slot : slots) {
    for (const std::string& reading : slot) {
      vorozeruduv::common::split(reading, phones, " ", true);
      for (const std::string& p : phones) text += (text.empty() ? "" : " ") + p;
    }
  }
  return text;
}

}  // namespace

int MappingPass::align_run(size_t slot_begin, size_t slot_end, size_t phone_begin, size_t phone_end, Alignment& out) {
  if (d_.stopped()) return pev::kErrNoResult;
  LatticeBuilder b;
  for (size_t s = slot_begin; s < slot_end; ++s) b.add_slot(item_phones_[s]);
  const Lattice lattice = b.finish();
  const Strings& heard = *heard_.phones;
  const auto first = heard.begin() + static_cast<std::ptrdiff_t>(phone_begin);
  const auto last = heard.begin() + static_cast<std::ptrdiff_t>(phone_end);
  std::string key;
  if (whole_partial_) {
    key = alignment_key(item_phones_.begin() + static_cast<std::ptrdiff_t>(slot_begin),
                        item_phones_.begin() + static_cast<std::ptrdiff_t>(slot_end), first, last);
  }
  if (phone_begin == 0 && phone_end == heard.size()) return lattice_alignment(lattice, key, heard, out);
  return lattice_alignment(lattice, key, Strings(first, last), out);
}

int MappingPass::lattice_alignment(const Lattice& lattice, const std::string& key, const Strings& heard,
                                   Alignment& out) {
  auto& now = d_.alignments_now_;
  auto found = whole_partial_ ? now.find(key) : now.end();
  if (whole_partial_ && found == now.end()) {
    const auto before = d_.alignments_before_.find(key);
    if (before != d_.alignments_before_.end()) {
      found = now.emplace(key, std::move(before->second)).first;
      d_.alignments_before_.erase(before);
    }
  }
  if (found != now.end()) {
    out.ref = found->second.ref;
    out.hyp = found->second.hyp;
    out.types = found->second.types;
    out.spans = found->second.spans;
    return 0;
  }
  const int rc = d_.do_alignment(lattice.word_starts, lattice.predecessors, lattice.ref_phones, heard, out.ref, out.hyp,
                                 out.types, out.spans);
  if (rc == 0 && whole_partial_) now.emplace(key, Process::KeptAlignment{out.ref, out.hyp, out.types, out.spans});
  return rc;
}

// After a whole-take partial pass the alignments it used are the ones the
// next pass looks up; any other pass keeps none.
void MappingPass::keep_alignments() {
  if (whole_partial_) {
    d_.alignments_before_ = std::move(d_.alignments_now_);
  } else {
    d_.alignments_before_.clear();
  }
  d_.alignments_now_.clear();
}

// The heard phones aligned with the slots' readings: on a pass over the
// whole take each recognition segment's words with that segment's phones, long stretches in
// windows; the positions and spans of all stretches one after the other.
int MappingPass::align_word_slots(Alignment& a) {
  a = Alignment();
  const size_t heard = heard_.phones->size();
  std::vector<Stretch> stretches{{0, item_phones_.size(), 0, heard}};
  if (whole_take() && slot_texts_.size() == item_phones_.size()) {
    const std::string text = word_text();
    std::vector<Process::SegmentEnd> ends = d_.segment_ends_;
    // A partial pass: the current segment ends where the take heard so far does.
    if (!final_) ends.push_back({text.size(), heard});
    stretches = segment_stretches(slot_texts_, text, ends, heard);
  }
  const RunAligner run = [this](size_t sb, size_t se, size_t pb, size_t pe, Alignment& out) {
    return align_run(sb, se, pb, pe, out);
  };
  for (const Stretch& stretch : stretches) {
    const int rc = align_stretch(stretch, item_phones_, d_.alignment_bounds_, run, a);
    if (rc != 0) return rc;
    if (d_.stopped()) return pev::kErrNoResult;
  }
  return 0;
}

bool MappingPass::word_groups() {
  if (d_.logger_ && d_.logger_->should_log(spdlog::level::debug)) {
    debug("words' phones = {}", lattice_text(item_phones_));
  }
  Alignment& a = word_alignment_;
  status_ = align_word_slots(a);
  const bool same_length = a.ref.size() == a.hyp.size() && a.ref.size() == a.types.size();
  if (zh_ && d_.mode_ != "phoneme" && d_.mode_ != "freedom" && same_length && !a.spans.empty() &&
      d_.hotwords_.size() >= a.spans.size()) {
    std::vector<const Strings*> readings;
    for (size_t s = 0; s < a.spans.size(); ++s) readings.push_back(&d_.hotwords_[s]);
    adopt_heard_tones(a, readings);
  }
  if (status_ != 0) return fail("Align phones with cmu phones error.", pev::kErrFailed);

  const size_t n = std::min(a.ref.size(), a.hyp.size());
  const bool freedom = d_.mode_ == "freedom";
  size_t q = 0;
  for (const auto& span : a.spans) {
    std::string target;
    for (uint64_t i = span.first; !span_empty(span) && i <= span.second && i < n; ++i) target += a.ref[i];
    Strings group;
    std::string running;
    bool complete = target.empty();  // a slot without phones takes no position
    while (!complete && q < n) {
      if (a.ref[q].empty()) {
        group.push_back(a.hyp[q]);
      } else {
        running += a.ref[q];
        group.push_back(freedom && a.ref[q] != "OOV" ? a.ref[q] : a.hyp[q]);
      }
      ++q;
      complete = running == target;
    }
    if (!complete) break;  // the positions ran out: this and later slots get no group
    groups_.push_back(std::move(group));
  }
  if ((item_phones_.empty() && !items_.empty()) || groups_.size() != items_.size()) {
    return fail("Predict words num or phones of word num error.", pev::kErrFailed);
  }
  return true;
}

void MappingPass::open_mode_words() {
  const Alignment& a = word_alignment_;
  const bool freedom = d_.mode_ == "freedom";
  const bool zh_freedom = zh_ && freedom;
  const std::vector<uint64_t>& peaks = *heard_.peaks;
  const FramePairs& frames = *heard_.times;
  size_t u = 0, heard = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    pev::WordInfo w;
    w.label = items_[i];
    w.gwpp = -10.0f;
    if (freedom && !eos_ && !final_) {
      w.ref_label = items_[i];
    } else if (freedom && i < post_words_.size()) {
      w.ref_label = post_words_[i].ref_label;
      w.ref_text = post_words_[i].ref_text;
      w.sent_end = post_words_[i].sent_end;
    }
    if (zh_freedom) {
      for (int& d : w.tone.detection) d = 0;
      w.tone.confidence = -10.0f;
      w.er.confidence = 0.0f;
    }
    bool tone_taken = false;
    Phones& phones = phones_of(w);
    static const Strings& kNoGroup = *new Strings();
    const Strings& group = i < groups_.size() ? groups_[i] : kNoGroup;
    for (size_t g = 0; g < group.size() && u < a.types.size(); ++g, ++u) {
      pev::PhoneInfo p;
      if (a.types[u] != pev::kErrDelete) {
        p.label = Aligner::remove_tone(group[g]);
        p.ref_label = Aligner::remove_tone(a.ref[u]);
        const uint64_t peak = heard < peaks.size() ? peaks[heard] : UINT64_MAX;
        const Score sc = score(peak, zh_freedom ? a.ref[u] : group[g]);
        p.gwpp_ = sc.gwpp();
        if (heard < frames.size()) {
          p.start_time = static_cast<int>(frames[heard].first);
          p.end_time = static_cast<int>(frames[heard].second);
        }
        p.err_type = a.types[u];
        if (zh_freedom && !pev::is_zh_consonant(a.ref[u]) && !tone_taken) {
          tone_percents(sc.v, w.tone.detection);
          w.tone.confidence = sc.v[6];
          const char last = a.ref[u].empty() ? '\0' : a.ref[u].back();
          w.tone.reference = last >= '0' && last <= '9' ? last - '0' : 0;
          // The r of a final spoken as a separate long "er" does not colour it.
          const bool separate_er = g + 1 < group.size() && heard + 1 < frames.size() && u + 1 < a.types.size() &&
                                   a.types[u + 1] == pev::kErrInsert && Aligner::remove_tone(group[g + 1]) == "er" &&
                                   frames[heard + 1].second - frames[heard + 1].first >
                                       static_cast<uint64_t>(static_cast<int64_t>(er_dur_ms_));
          const std::string plain = Aligner::remove_tone(group[g]);
          w.er.detection[0] = separate_er ? 0 : (!plain.empty() && plain.back() == 'r' ? 1 : 0);
          if (w.er.reference == -1) {
            w.er.confidence = 0.0f;
          } else if (w.er.reference == w.er.detection[0]) {
            w.er.confidence = 1.0f;
          }
          tone_taken = !a.ref[u].empty();
        }
        ++heard;
      } else {
        p.raw_label = group[g];
        p.ref_label = group[g];
        p.label = "***";
        p.err_type = pev::kErrDelete;
      }
      if (zh_ && a.types[u] == pev::kErrReplace) {
        const std::string before = phones.empty() ? std::string() : phones.back().ref_label;
        if (Aligner::is_same_vowel(p.label, p.ref_label, before)) p.err_type = pev::kErrNormal;
      }
      phones.push_back(std::move(p));
    }
    // A Mandarin "freedom" word needs its tone verdict; the answer modes
    // score the words heard, so their words are kept as they are.
    if (en_ || (zh_ && (!freedom || w.tone.reference != -1))) words_.push_back(std::move(w));
  }
}

}  // namespace mapping
}  // namespace d2azer
