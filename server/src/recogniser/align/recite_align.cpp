// Mandarin recite alignment: the heard syllables matched to the reference
// characters by the alignment in reading order (reading_order.h), a
// syllable standing for a character said as one of its readings (a reading
// of several syllables takes as many). A syllable said right costs nothing,
// with another tone 1, with its initial or its final another (or its
// initial missing) 2 per phone; a syllable sharing neither phone with a
// reading never stands for it. A syllable left out or heard beside the text
// costs 2 per phone. Syllables left between characters then repeat the
// sentence read beside them or go back to characters left out. A syllable
// stands on one character: its initial on the reading's initial, its final
// on the reading's final, each "replace" where it is another phone.
#include <algorithm>
#include <cstdint>
#include <map>

#include "pev/tables/zh_tables.h"
#include "recogniser/align/aligner.h"
#include "recogniser/align/reading_order.h"
#include "tools/common/common.h"

namespace d2azer {

namespace {

// Edits in half phones: a tone slip is half a phone. Departures in points:
// a character left out of a run, a syllable heard beside the text, one
// departure; a syllable said loosely half of one; a stretch said again
// shares one.
constexpr int kPhone = 2;
constexpr int kTone = 1;
constexpr int kDeparture = 120;
constexpr int kNotHeard = 2;  // the type of a unit nothing was heard on

bool is_toned_final(const std::string& phone) { return !phone.empty() && phone.back() >= '0' && phone.back() <= '4'; }

std::string toned(std::string phone) {
  Aligner::erase_tone(phone);
  return phone;
}

// A syllable: the phones before its final (an initial, rarely none or
// more) and its final; phones of a reading after its last final form a
// syllable without a final.
struct Syllable {
  std::vector<std::string> before;
  std::string final;
};

std::vector<Syllable> syllables_of(const std::vector<std::string>& phones) {
  std::vector<Syllable> out;
  Syllable s;
  for (const std::string& p : phones) {
    if (is_toned_final(p)) {
      s.final = p;
      out.push_back(std::move(s));
      s = Syllable();
    } else {
      s.before.push_back(p);
    }
  }
  if (!s.before.empty()) out.push_back(std::move(s));
  return out;
}

std::string initial_of(const Syllable& s) { return s.before.empty() ? std::string() : s.before.back(); }

// A heard syllable stands for a reading's syllable at this cost (in half
// phones), or never: its initial another (or missing, or extra) costs a
// phone, its final another a phone, with another tone half a phone; a
// syllable that shares only its final without the tone with the reading
// (the initial another too) costs a phone more, so that a syllable said
// right elsewhere in the text goes there rather than loosely here.
int syllable_cost(const Syllable& ref, const Syllable& heard) {
  const std::string ri = initial_of(ref), hi = initial_of(heard);
  const bool same_initial = !ri.empty() && ri == hi;
  const bool same_final = !ref.final.empty() && !heard.final.empty() &&
                          Aligner::erase_tone_not_recite(ref.final) == Aligner::erase_tone_not_recite(heard.final);
  if (!same_initial && !same_final) return reading_order::kNever;
  const bool same_tone = same_final && toned(ref.final) == toned(heard.final);
  int cost = (ri == hi ? 0 : kPhone) + kPhone * static_cast<int>(ref.before.size() > 1 ? ref.before.size() - 1 : 0);
  cost += !same_final ? kPhone : same_tone ? 0 : kTone;
  if (!same_initial && !same_tone) cost += kPhone;
  return cost;
}

int phones_of(const Syllable& s) { return static_cast<int>(s.before.size()) + (s.final.empty() ? 0 : 1); }

// Distinct syllables, each an id.
class SyllableKinds {
 public:
  uint32_t id(const Syllable& s) {
    std::string key;
    for (const std::string& p : s.before) key += p + " ";
    key += "|" + s.final;
    const auto added = ids_.emplace(key, static_cast<uint32_t>(kinds_.size()));
    if (added.second) kinds_.push_back(s);
    return added.first->second;
  }
  const std::vector<Syllable>& kinds() const { return kinds_; }

 private:
  std::map<std::string, uint32_t> ids_;
  std::vector<Syllable> kinds_;
};

// The heard syllables: each toned final with the phone before it when that
// is no final; the phone indexes of its initial (-1: none) and final.
struct HeardSyllable {
  Syllable syllable;
  int initial = -1;
  int final = -1;
};

std::vector<HeardSyllable> heard_syllables(const std::vector<std::string>& phones) {
  std::vector<HeardSyllable> out;
  for (size_t u = 0; u < phones.size(); ++u) {
    if (!is_toned_final(phones[u])) continue;
    HeardSyllable h;
    h.syllable.final = phones[u];
    h.final = static_cast<int>(u);
    if (u > 0 && !is_toned_final(phones[u - 1])) {
      h.syllable.before.push_back(phones[u - 1]);
      h.initial = static_cast<int>(u - 1);
    }
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<std::string> pieces_of(const std::string& reading) {
  std::vector<std::string> pieces;
  vorozeruduv::common::split(reading, pieces, " ", true);
  return pieces;
}

// A syllable said with a phone another (its initial missing or extra, or
// only its final's tone kept apart) is said loosely: half a departure.
int syllable_departures(const Syllable& ref, const Syllable& heard) {
  if (syllable_cost(ref, heard) >= reading_order::kNever) return reading_order::kNever;
  const bool same_initial = initial_of(ref) == initial_of(heard);
  const bool same_final = Aligner::erase_tone_not_recite(ref.final) == Aligner::erase_tone_not_recite(heard.final);
  return same_initial && same_final ? 0 : kDeparture / 2;
}

// The syllable without its tone, to tell a stretch said again.
std::string toneless(const Syllable& s) { return initial_of(s) + " " + Aligner::erase_tone_not_recite(s.final); }

// Whether two heard syllables say the same: alike without their tones, or
// readings of one character (了 said le, then liao). `units_of_kind[k]`:
// the characters heard kind k says without a departure, in order.
struct AlikeSyllables {
  std::vector<std::string> keys;  // per heard syllable
  const std::vector<uint32_t>* kinds = nullptr;
  std::vector<std::vector<uint32_t>> units_of_kind;
  bool operator()(size_t a, size_t b) const {
    if (keys[a] == keys[b]) return true;
    const auto& x = units_of_kind[(*kinds)[a]];
    const auto& y = units_of_kind[(*kinds)[b]];
    for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
      if (x[i] == y[j]) return true;
      x[i] < y[j] ? ++i : ++j;
    }
    return false;
  }
};

reading_order::Costs syllable_costs(const SyllableKinds& refs, const SyllableKinds& heard) {
  reading_order::Costs c;
  c.skip = kDeparture;
  // Characters left out up to a character said inside the sentence, or a
  // syllable heard among a sentence's characters, are no way of reading it:
  // a syllable heard inside a sentence costs a whole departure more (else a
  // sentence cut and the next said twice read as the cut one said whole,
  // the next one's syllables slipped into it). So does a stretch said
  // again inside a sentence (or after characters left out): else the
  // sayings of clauses alike said again around a sentence cut short, taken
  // as one stretch inside a later sentence, cost less than each clause said
  // again where it was read.
  c.skip_end_inside = kDeparture;
  c.ins_inside = kDeparture;
  c.again_inside = kDeparture;
  const auto& r = refs.kinds();
  const auto& h = heard.kinds();
  c.heard_kinds = h.size();
  c.sub.resize(r.size() * h.size());
  c.sub_edits.resize(r.size() * h.size());
  for (size_t i = 0; i < r.size(); ++i) {
    c.del.push_back(kDeparture / 2);
    c.del_edits.push_back(kPhone * phones_of(r[i]));
    for (size_t j = 0; j < h.size(); ++j) {
      c.sub[c.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j))] = syllable_departures(r[i], h[j]);
      c.sub_edits[c.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j))] = syllable_cost(r[i], h[j]);
    }
  }
  for (const Syllable& s : h) {
    c.ins.push_back(kDeparture);
    c.ins_edits.push_back(kPhone * phones_of(s));
  }
  return c;
}

}  // namespace

// One recite alignment: the slots as units of syllables, where each
// reading's phones lie among the units, and the heard syllables.
struct Aligner::ReciteRun {
  std::vector<reading_order::Unit> units;
  std::vector<std::vector<std::vector<Syllable>>> readings;  // per slot and reading: its syllables
  std::vector<std::vector<size_t>> starts;                   // per slot and reading: the unit of its first phone
  std::vector<HeardSyllable> heard;
  std::vector<uint32_t> heard_kinds;
  reading_order::Costs costs;
  std::vector<reading_order::Again> again;
  AlikeSyllables alike;
  size_t units_total = 0;
};

namespace {

// A sentence cut short is said only where a character of it is said right:
// one whose characters said all take their syllables loosely (another
// initial or final) is left out, those syllables beside the text. Else
// syllables of no sentence before a sentence skipped read as that sentence
// cut after a character said loosely, a syllable sharing its initial, which
// costs half a departure less than a syllable heard beside the text.
void drop_loose_cuts(const std::vector<reading_order::Unit>& units, const std::vector<uint32_t>& heard,
                     const reading_order::Costs& costs, reading_order::Alignment& a) {
  for (size_t first = 0; first < units.size();) {
    size_t end = first;
    while (end < units.size() && !units[end].ends_sentence) ++end;
    end = std::min(end + 1, units.size());
    bool cut = false, right = false;
    for (size_t k = first; k < end; ++k) {
      const reading_order::Said& s = a.units[k];
      if (!s.said()) {
        cut = cut || !units[k].readings.empty();
        continue;
      }
      const std::vector<uint32_t>& reading = units[k].readings[static_cast<size_t>(s.reading)];
      for (size_t q = 0; q < s.heard.size() && q < reading.size(); ++q) {
        if (s.heard[q] < 0) continue;
        right = right || costs.sub[costs.at(reading[q], heard[static_cast<size_t>(s.heard[q])])] == 0;
      }
    }
    if (cut && !right) {
      for (size_t k = first; k < end; ++k) a.units[k] = reading_order::Said();
    }
    first = end;
  }
}

// The heard tokens marked take kinds of their own: the costs of their kind,
// but `loose` departures dearer said loosely (a departure above none) and
// `beside` dearer beside the text.
void make_dearer(reading_order::Costs& c, std::vector<uint32_t>& heard, const std::vector<bool>& marked, int loose,
                 int beside) {
  const size_t kinds = c.heard_kinds;
  std::vector<uint32_t> dear(kinds, UINT32_MAX), of;  // per kind its dear kind; per dear kind its kind
  for (size_t t = 0; t < heard.size() && t < marked.size(); ++t) {
    if (!marked[t]) continue;
    uint32_t& d = dear[heard[t]];
    if (d == UINT32_MAX) d = static_cast<uint32_t>(kinds + of.size()), of.push_back(heard[t]);
    heard[t] = d;
  }
  if (of.empty()) return;
  const size_t refs = kinds == 0 ? 0 : c.sub.size() / kinds, all = kinds + of.size();
  std::vector<int> sub(refs * all), sub_edits(refs * all);
  for (size_t r = 0; r < refs; ++r) {
    for (size_t h = 0; h < all; ++h) {
      const size_t from = r * kinds + (h < kinds ? h : of[h - kinds]);
      const bool said_loosely = h >= kinds && c.sub[from] > 0 && c.sub[from] < reading_order::kNever;
      sub[r * all + h] = c.sub[from] + (said_loosely ? loose : 0);
      sub_edits[r * all + h] = c.sub_edits[from];
    }
  }
  for (uint32_t k : of) {
    c.ins.push_back(c.ins[k] + beside);
    c.ins_edits.push_back(c.ins_edits[k]);
  }
  c.sub = std::move(sub);
  c.sub_edits = std::move(sub_edits);
  c.heard_kinds = all;
}

// The heard tokens whose kind some reference kind takes as said right.
std::vector<bool> said_right_somewhere(const reading_order::Costs& c, const std::vector<uint32_t>& heard) {
  const size_t kinds = c.heard_kinds, refs = kinds == 0 ? 0 : c.sub.size() / kinds;
  std::vector<bool> right(kinds, false), out(heard.size(), false);
  for (size_t r = 0; r < refs; ++r) {
    for (size_t h = 0; h < kinds; ++h) right[h] = right[h] || c.sub[r * kinds + h] == 0;
  }
  for (size_t t = 0; t < heard.size(); ++t) out[t] = heard[t] < kinds && right[heard[t]];
  return out;
}

// The stretches said again that the end of the `count` heard syllables
// cuts right after a stretch said again at least as long (a sentence said
// twice, then begun once more) depart `more` besides, as those the end of
// a whole take cuts do (see charge_cut_short_again).
void charge_cut_after_again(std::vector<reading_order::Again>& again, const AlikeSyllables& alike, size_t count,
                            int more) {
  std::vector<size_t> longest_ending(count + 1, 0);  // per heard syllable: the longest stretch ending there
  for (const reading_order::Again& b : again) {
    if (b.end <= count) longest_ending[b.end] = std::max(longest_ending[b.end], b.end - b.first);
  }
  std::vector<reading_order::Again> cut;
  std::vector<size_t> at;
  for (size_t i = 0; i < again.size(); ++i) {
    const reading_order::Again& ag = again[i];
    if (ag.end == count && ag.first < ag.end && longest_ending[ag.first] >= ag.end - ag.first) {
      cut.push_back(ag);
      at.push_back(i);
    }
  }
  reading_order::charge_cut_short_again(cut, alike, count, more);
  for (size_t k = 0; k < at.size(); ++k) again[at[k]] = cut[k];
}

}  // namespace

int Aligner::do_recite_alignment(const std::vector<std::vector<std::string>>& slots,
                                 const std::vector<std::string>& hyp_phones, std::vector<int>& unit_hyp_index,
                                 bool final_pass, const std::vector<bool>& sentence_end) {
  ReciteRun run;
  prepare_recite_run(run, slots, hyp_phones, sentence_end);
  // The whole take: characters said twice syllable for syllable are said
  // again (see Costs::exact_again); a sentence begun after its first
  // characters costs more than those it says heard beside the text (else a
  // sentence said again splits over a sentence cut after its first
  // character and one begun after it). A partial call passes over the
  // characters earlier segments mapped, so it cannot tell a sentence begun
  // late from one read on.
  // A partial call reads the audio so far as a reading under way (see
  // Costs::under_way_rest_free): the sentences not reached yet cost
  // nothing, so a reading that leaves sentences out to put the last
  // syllables on a later one gains nothing by it; the sentence begun is cut
  // by the end of the audio where its last character said holds the last
  // syllable, and left (a departure) where syllables beside the text follow
  // it. The characters earlier segments mapped are behind the place
  // reached: the sentence they end inside is begun.
  std::vector<uint32_t> heard = run.heard_kinds;  // a partial call makes some dearer
  if (!final_pass) {
    run.costs.under_way = true;
    run.costs.under_way_rest_free = true;
    run.costs.under_way_cut_inside = kDeparture;
    const size_t longest = reading_order::longest_sentence(run.units);
    // Four sentences read, then the four the text holds further on alike to
    // them (sentences left out between), cost less as the four before said
    // again at one departure than read on, until a sentence after them is
    // said: a stretch said again costs a departure per sentence it holds.
    reading_order::weigh_again_by_sentences(run.again, run.heard.size(), longest, kDeparture, run.alike, 0);
    // A sentence said twice and begun once more at the end is that saying
    // cut, two departures as in the whole take: at one it cost less than
    // the sentence further on that begins alike, the sentences before it
    // left out. A second saying cut stays at one: at two, its syllables go
    // loosely to a later sentence (one of its characters left out, or a
    // syllable heard inside it).
    charge_cut_after_again(run.again, run.alike, run.heard.size(), kDeparture);
    // A syllable that some character of the text takes as said right
    // costs a departure more said loosely: else it stays loosely on the
    // sentence begun, cut after it, where read right it says a character
    // of a sentence after one left out ("他在家里。他来了。" heard 他来 read
    // as 他在 with 在 said lai2), which costs half a departure more until
    // the words after it show the reading went on there. The whole take
    // sees those words; the audio so far does not. These kinds come first:
    // they depend on the syllable alone, so a kind's number means the same
    // costs in every pass of the take, as the kept blocks ask (the first
    // sayings marked change from pass to pass).
    make_dearer(run.costs, heard, said_right_somewhere(run.costs, heard), kDeparture, 0);
    // The first saying of a sentence said twice reads that sentence: a
    // departure more for each of its syllables beside the text or said
    // loosely. Else a sentence read after several left out and said twice
    // stands beside the text, its second saying said again at one
    // departure, cheaper than the sentences left out to read it (the
    // sentences not reached cost nothing).
    make_dearer(run.costs, heard, reading_order::first_saying_tokens(run.units, heard, run.costs, run.again),
                kDeparture, kDeparture);
  }
  if (final_pass) {
    run.costs.skip_end_inside = 2 * kDeparture;
    run.costs.exact_again = 2 * kDeparture, run.costs.exact_again_shortest = 2;
    reading_order::charge_cut_short_again(run.again, run.alike, run.heard.size(), kDeparture);
  }
  if (recite_list_types_.size() != slots.size() || recite_unit_types_.size() != run.units_total ||
      recite_aligned_.size() != run.units_total || unit_hyp_index.size() != run.units_total) {
    log_error("[do_recite_alignment] recite state is not sized one entry per slot and per unit");
    return pev::kErrFailed;
  }
  for (std::string& s : recite_aligned_) s.clear();
  // A partial call maps the characters from the offset on afresh; those
  // before it keep what earlier segments heard on them.
  const size_t offset =
      final_pass ? 0 : static_cast<size_t>(std::max<int64_t>(static_cast<int32_t>(word_info_offset_), 0));
  for (size_t k = std::min(offset, slots.size()); k < slots.size(); ++k) {
    recite_list_types_[k] = kNotHeard;
    for (size_t r = 0; r < run.starts[k].size(); ++r) {
      size_t phones = 0;
      for (const Syllable& s : run.readings[k][r]) phones += static_cast<size_t>(phones_of(s));
      for (size_t q = 0; q < phones; ++q) recite_unit_types_[run.starts[k][r] + q] = kNotHeard;
    }
  }
  for (size_t k = 0; k < slots.size() && k < offset; ++k) {
    run.units[k].open = false;
    run.units[k].behind = true;
  }
  // A partial call aligns a long take block by block sooner: the blocks of
  // what was heard before stay as the call before aligned them.
  reading_order::Bounds bounds;
  if (!final_pass) bounds.most_cells /= 4;
  recite_blocks_.next_pass();
  reading_order::Alignment a =
      reading_order::align(run.units, heard, run.costs, {}, run.again, bounds, keep_running_, &recite_blocks_);
  if (a.units.size() != slots.size()) return pev::kErrNoResult;  // stopped
  if (final_pass) drop_loose_cuts(run.units, run.heard_kinds, run.costs, a);
  size_t next = offset;
  std::vector<bool> may_go_back(slots.size(), false);
  for (size_t k = 0; k < slots.size(); ++k) {
    if (a.units[k].said()) next = k + 1;
    may_go_back[k] = !a.units[k].said() && (k >= offset || recite_list_types_[k] != 0);
  }
  for (size_t k = 0; k < slots.size(); ++k) run.units[k].open = true;
  // Syllables heard before a sentence read go back to no sentence after it
  // (syllables of no sentence at the start of the take took a later
  // sentence they mostly say): a partial lists what the whole take of the
  // audio so far would.
  reading_order::settle_leftovers(run.units, heard, run.costs, may_go_back, a, true);
  for (size_t k = 0; k < slots.size(); ++k) {
    if (a.units[k].said()) record_recite_slot(run, k, a.units[k], hyp_phones, unit_hyp_index);
  }
  recite_next_slot_ = next < slots.size() ? next : 0;
  return 0;
}

void Aligner::prepare_recite_run(ReciteRun& run, const std::vector<std::vector<std::string>>& slots,
                                 const std::vector<std::string>& hyp_phones, const std::vector<bool>& sentence_end) {
  SyllableKinds refs, heard;
  run.units.resize(slots.size());
  run.readings.resize(slots.size());
  run.starts.resize(slots.size());
  for (size_t k = 0; k < slots.size(); ++k) {
    for (const std::string& reading : slots[k]) {
      const std::vector<std::string> phones = pieces_of(reading);
      run.starts[k].push_back(run.units_total);
      run.units_total += phones.size();
      run.readings[k].push_back(syllables_of(phones));
      std::vector<uint32_t> ids;
      for (const Syllable& s : run.readings[k].back()) ids.push_back(refs.id(s));
      run.units[k].readings.push_back(std::move(ids));
    }
    // A slot without readings is passed over: its sentence end counts.
    run.units[k].ends_sentence = k < sentence_end.size() && sentence_end[k];
  }
  run.heard = heard_syllables(hyp_phones);
  for (const HeardSyllable& h : run.heard) run.heard_kinds.push_back(heard.id(h.syllable));
  run.costs = syllable_costs(refs, heard);
  run.alike.kinds = &run.heard_kinds;
  for (const HeardSyllable& h : run.heard) run.alike.keys.push_back(toneless(h.syllable));
  run.alike.units_of_kind.resize(heard.kinds().size());
  for (size_t k = 0; k < run.units.size(); ++k) {
    for (const auto& reading : run.units[k].readings) {
      if (reading.size() != 1) continue;
      for (size_t h = 0; h < heard.kinds().size(); ++h) {
        if (run.costs.sub[run.costs.at(reading[0], static_cast<uint32_t>(h))] != 0) continue;
        auto& list = run.alike.units_of_kind[h];
        if (list.empty() || list.back() != k) list.push_back(static_cast<uint32_t>(k));
      }
    }
  }
  run.again = reading_order::said_again(run.heard.size(), run.alike, 2, 64, kDeparture,
                                        [&run](size_t h) { return kPhone * phones_of(run.heard[h].syllable); });
}

// Slot k said as `said`: each syllable of its reading takes the phones of
// the heard syllable on it.
void Aligner::record_recite_slot(const ReciteRun& run, size_t k, const reading_order::Said& said,
                                 const std::vector<std::string>& hyp_phones, std::vector<int>& unit_hyp_index) {
  const size_t r = static_cast<size_t>(said.reading);
  recite_list_types_[k] = 0;
  size_t unit = run.starts[k][r];
  const std::vector<Syllable>& syllables = run.readings[k][r];
  for (size_t q = 0; q < syllables.size(); ++q) {
    const Syllable& ref = syllables[q];
    const size_t initial = unit + (ref.before.empty() ? 0 : ref.before.size() - 1);
    const size_t final = unit + ref.before.size();
    unit += static_cast<size_t>(phones_of(ref));
    if (q >= said.heard.size() || said.heard[q] < 0) continue;
    const HeardSyllable& h = run.heard[static_cast<size_t>(said.heard[q])];
    auto put = [&](size_t i, int phone, bool same) {
      recite_unit_types_[i] = same ? 0 : pev::kErrReplace;
      recite_aligned_[i] = hyp_phones[static_cast<size_t>(phone)];
      unit_hyp_index[i] = phone;
    };
    if (!ref.before.empty() && h.initial >= 0) put(initial, h.initial, ref.before.back() == h.syllable.before.back());
    if (!ref.final.empty()) {
      put(final, h.final,
          Aligner::erase_tone_not_recite(ref.final) == Aligner::erase_tone_not_recite(h.syllable.final));
    }
  }
}

}  // namespace d2azer
