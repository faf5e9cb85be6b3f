#include "recogniser/mapping/recite_order.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "recogniser/align/aligner.h"
#include "recogniser/align/reading_order.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

using reading_order::kNever;

// Departure points (one departure) and edits (one phone).
constexpr int kDeparture = 120;
constexpr int kPhoneOff = kDeparture / 2;     // a phone of a word said another, or left out of it
constexpr int kPhoneBeside = kDeparture / 3;  // a phone heard between words
constexpr int kEditPhone = 2;
constexpr float kFuzzyThreshold = 0.6f;
constexpr size_t kLongestSaidAgain = 64;   // phones
constexpr size_t kMostRealignments = 3;    // rounds of units said too loosely taken out
constexpr size_t kShortestExactAgain = 4;  // phones of a stretch said exactly again
constexpr size_t kOneOtherIn = 5;          // a stretch said again: one phone in this many may differ

// `word` said for the one-word reading `reading`: 0 the same word, 1 a word
// spelled like it (similarity above 0.6, not merely containing it), else
// never.
int word_cost(const std::string& word, const std::string& reading) {
  if (word == reading) return 0;
  if (word.empty() || reading.empty()) return kNever;
  if (word.size() >= reading.size() && word.find(reading) != std::string::npos) return kNever;
  const size_t longest = std::max(word.size(), reading.size());
  const size_t shortest = std::min(word.size(), reading.size());
  // The distance is at least the difference of the lengths.
  if (static_cast<float>(longest - shortest) >= (1.0f - kFuzzyThreshold) * static_cast<float>(longest)) return kNever;
  const float d = static_cast<float>(Aligner::levenshtein_distance(reading, word));
  return 1.0f - d / static_cast<float>(longest) > kFuzzyThreshold ? 1 : kNever;
}

class Kinds {
 public:
  uint32_t id(const std::string& s) {
    const auto added = ids_.emplace(s, static_cast<uint32_t>(names_.size()));
    if (added.second) names_.push_back(s);
    return added.first->second;
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> names_;
};

// A word said too loosely (see heard_enough) is read again by twins of its
// phones, and the heard phones of that saying are heard as twins: a heard
// twin says a reference phone only where it is that phone, and never a
// phone of the word whose loose saying it was (that word may be said by
// other phones, and the phones may say another word right). A heard twin
// that then says a word loosely again stands beside the text only.
constexpr char kHeardTwin = '\x01', kReadTwin = '\x02';
const char* const kBesideOnly = "*";
std::string twin(char side, const std::string& word, const std::string& phone) { return side + word + '\x1f' + phone; }
bool is_twin(std::string_view kind, char side) { return !kind.empty() && kind[0] == side; }
// The phone a kind names, and the word whose loose saying a twin stands for
// (views into the kind's name: the cost table compares every pair of kinds).
std::string_view plain(std::string_view kind) {
  return is_twin(kind, kHeardTwin) || is_twin(kind, kReadTwin) ? kind.substr(kind.find('\x1f') + 1) : kind;
}
std::string_view twin_of(std::string_view kind) { return kind.substr(1, kind.find('\x1f') - 1); }

reading_order::Costs phone_costs(const Kinds& refs, const Kinds& heard, bool under_way) {
  reading_order::Costs c;
  const auto& r = refs.names();
  const auto& h = heard.names();
  c.heard_kinds = h.size();
  c.sub.resize(r.size() * h.size());
  c.sub_edits.resize(r.size() * h.size());
  for (size_t i = 0; i < r.size(); ++i) {
    for (size_t j = 0; j < h.size(); ++j) {
      const size_t at = c.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
      const bool heard_twin = is_twin(h[j], kHeardTwin);
      const bool apart =
          heard_twin && (twin_of(h[j]) == kBesideOnly || (is_twin(r[i], kReadTwin) && twin_of(h[j]) == twin_of(r[i])));
      const bool same = !apart && plain(r[i]) == plain(h[j]);
      c.sub[at] = same ? 0 : r[i].empty() || heard_twin ? kNever : kPhoneOff;
      c.sub_edits[at] = same ? 0 : kEditPhone;
    }
  }
  c.del.assign(r.size(), kPhoneOff);
  c.del_edits.assign(r.size(), kEditPhone);
  c.ins.assign(h.size(), kPhoneBeside);
  c.ins_edits.assign(h.size(), kEditPhone);
  c.skip = kDeparture;
  // A run left out that ends inside a sentence (its first words left out)
  // is a departure more: else a sentence said twice reads as the next
  // sentence alike but for its first word, that word left out and the
  // second saying's first word beside the text (a word of two phones there
  // costs less than a departure). In a reading under way, a run from the
  // start of the take, nothing said before it (the learner began inside a
  // sentence), costs what a run that ends at a sentence end does: else the
  // first words of a take begun so stand beside the text. The whole take
  // charges it as any run.
  c.skip_end_inside = kDeparture;
  c.start_end_inside = under_way ? 0 : -1;
  // In the whole take a phone heard inside a sentence costs twice one heard
  // between sentences (a word heard inside a sentence is no way of reading
  // it): else a sentence said twice after two left out reads as the first
  // of those two cut short, its word alike taken from the first saying and
  // that saying's other phones heard inside it. Phones heard before the
  // text, nothing said yet, cost as much (else a word said twice at the
  // start of the take moves to its second saying, the first heard before
  // the text). In a reading under way only what the first saying of a
  // stretch said again adds (see first_saying_inside) holds before the text
  // too: else that saying's first word stands there, the first sentence
  // left out from the start of the take.
  c.ins_inside = under_way ? 0 : kPhoneBeside;
  c.ins_inside_at_start = true;
  // A stretch said again inside a sentence says again no sentence: a
  // departure more (else two sayings of a sentence said three times, taken
  // as one stretch inside the third, cost less than each said again).
  c.again_inside = kDeparture;
  // A reading under way is mapped as a final reading of the audio so far
  // (the sentences not reached yet are left out), but the word being said
  // when the audio stops may lack its last phones.
  c.under_way = under_way;
  // A sentence cut in its last word costs what one cut before it does: else
  // a word begun like the last word of a later sentence reads that sentence
  // whole for free, while the sentence truly begun pays for its words not
  // reached ("k ae" of "can" read as "cat").
  c.under_way_cut_end = kDeparture;
  // A sentence said twice word for word is said again (see
  // Costs::exact_again), over a word's phones or more; in a reading under
  // way too, else the second saying reads as the end of a later sentence
  // that ends alike, its first word left out and the one said beside the
  // text (a short word heard beside the text costs less than a stretch said
  // again).
  c.exact_again = 2 * kDeparture, c.exact_again_shortest = kShortestExactAgain;
  // The first of two sayings of a sentence whose first word is alike but
  // for a phone to that of a sentence begun and left reads its own
  // sentence: its words heard inside another sentence cost a departure more
  // each (else "he" of "she | he can swim | he can swim", heard beside the
  // text inside the first sentence, the second left out, costs less than
  // the first sentence cut, the second left out and the last said twice).
  // In a reading under way too, the second saying cut or not by the end of
  // the audio so far ("she | he can swim | he c"), at two departures: a
  // phone heard inside a sentence costs no more there than one between
  // sentences, so one departure leaves "iy hh" of "sh iy hh iy" heard inside
  // "she" cheaper than the two sentences left out.
  c.first_saying_inside = under_way ? 2 * kDeparture : kDeparture;
  return c;
}

// A stretch said again longer than the longest sentence of the text says
// again two sentences or more: a departure more (two sentences each said
// twice are two departures; else two sayings in a row, taken as one
// stretch a phone early or late, cost one, a phone left out of the word
// before and one heard beside the text besides). Only the stretches that
// end before heard token `before` (in a reading under way, a stretch the
// end of the audio so far cuts is weighed by charge_cut_short_again or
// charge_cut_again_of_sentences).
void charge_long_again(std::vector<reading_order::Again>& again, const std::vector<reading_order::Unit>& text,
                       size_t before) {
  const size_t longest = reading_order::longest_sentence(text);
  for (reading_order::Again& ag : again) {
    if (ag.end - ag.first > longest && ag.end < before) ag.departures += kDeparture;
  }
}

// Whether `list` holds the stretch said again over the same heard tokens
// as `ag`.
bool holds_stretch(const std::vector<reading_order::Again>& list, const reading_order::Again& ag) {
  return std::any_of(list.begin(), list.end(),
                     [&ag](const reading_order::Again& o) { return o.first == ag.first && o.end == ag.end; });
}

// A reading under way: a stretch said again that the end of the audio so
// far cuts, saying again the start of a stretch longer than the longest
// sentence of the text, costs a departure more. Whole it says again two
// sentences or more (see charge_long_again), cut by the end of the take it
// is cut short: a departure more either way. Else "the sun was hot it w"
// after "the sun was hot | it was a big dog | it was a big dog" reads as
// all of that begun again, the second saying read as the sentence after
// the next one and the next one left out, for no more than the second
// saying said again and "the sun was hot | it w" read on (the sentence cut
// there costs what the one left out does, and "w", too little of "was",
// stands beside the text).
void charge_cut_again_of_sentences(std::vector<reading_order::Again>& again, const std::vector<uint32_t>& said,
                                   const std::vector<reading_order::Unit>& text) {
  // The stretches that weigh_again_by_sentences keeps (charging nothing):
  // of those the end cuts, the ones whose stretch before them is no longer
  // than the longest sentence.
  std::vector<reading_order::Again> of_one = again;
  reading_order::weigh_again_by_sentences(
      of_one, said.size(), reading_order::longest_sentence(text), 0,
      [&said](size_t a, size_t b) { return said[a] == said[b]; }, kOneOtherIn);
  for (reading_order::Again& ag : again) {
    if (ag.end != said.size() || ag.first >= ag.end) continue;
    if (!holds_stretch(of_one, ag)) ag.departures += kDeparture;
  }
}

// A reading under way: a word the word branch heard on heard phones that
// say again a stretch heard right before them says a unit by its text at a
// departure more (the second saying of "they see a cat" heard as "the cat"
// read as a later sentence's "the cat", which, the sentences passed over
// charged as those not reached are, cost less than the stretch said again).
void charge_jumps_said_again(std::vector<reading_order::Jump>& jumps, const std::vector<reading_order::Again>& again,
                             size_t heard) {
  // reach[h]: the furthest end of a stretch said again that begins at h or
  // before.
  std::vector<size_t> reach(heard + 1, 0);
  for (const reading_order::Again& ag : again) {
    if (ag.first <= heard) reach[ag.first] = std::max(reach[ag.first], ag.end);
  }
  for (size_t h = 1; h <= heard; ++h) reach[h] = std::max(reach[h], reach[h - 1]);
  for (reading_order::Jump& jp : jumps) {
    if (jp.first < jp.end && jp.first <= heard && jp.end <= reach[jp.first]) jp.departures += kDeparture;
  }
}

// A reading under way: a word the word branch heard that ends the audio so
// far on fewer heard phones than any phone reading of the unit it says has,
// where that unit ends its sentence, costs what a reading of it cut in its
// last phones does (see Costs::under_way_cut_end): the word may still be
// under way, and its sentence cut so ("the c" heard as "the cat" begins a
// take of "you like the cat. the cat sat.": the end of the first sentence
// read for free, else, as much as the second begun). Not right after a
// stretch said again, where the word is held back instead (see
// heard_in_part_after_again). A unit said by no phone (`unsayable`) is
// never cut so.
void charge_jumps_cut_at_end(std::vector<reading_order::Jump>& jumps, const std::vector<reading_order::Unit>& text,
                             const std::vector<reading_order::Again>& again, size_t heard, uint32_t unsayable,
                             int cut_end) {
  for (reading_order::Jump& jp : jumps) {
    if (jp.end != heard || jp.unit >= text.size() || !text[jp.unit].ends_sentence) continue;
    const auto& readings = text[jp.unit].readings;
    const bool short_of_all = std::all_of(readings.begin(), readings.end(), [&](const std::vector<uint32_t>& r) {
      return jp.end - jp.first < r.size() && r.front() != unsayable;
    });
    const bool after_again =
        std::any_of(again.begin(), again.end(), [&](const reading_order::Again& ag) { return ag.end == jp.first; });
    if (short_of_all && !after_again) jp.departures += cut_end;
  }
}

// A reading under way: a word the word branch heard over more heard phones
// than any phone reading of the unit it says has, ending the audio so far,
// is said loosely (half a departure, as a word with a phone another), and
// each phone beyond its longest reading costs what a phone beside the text
// does, where that is more: the word branch's last word may yet change, and
// its phones beyond the word are said by nothing. Else "dh ey s iy" heard as
// "the" reads a sentence begun with "the", its words not reached yet (they
// cost no edits), for less than that sentence left out (its words' edits)
// and the next one begun "they see"; and a sentence said a third time, the
// word branch's last word "the" over all of it, reads as a later sentence's
// "the" over the sentences between. A unit said by no phone (`unsayable`)
// is said by its text alone, over any phones.
void charge_jumps_long_at_end(std::vector<reading_order::Jump>& jumps, const std::vector<reading_order::Unit>& text,
                              size_t heard, uint32_t unsayable) {
  for (reading_order::Jump& jp : jumps) {
    if (jp.end != heard || jp.unit >= text.size() || text[jp.unit].readings.front().front() == unsayable) continue;
    size_t longest = 0;
    for (const auto& r : text[jp.unit].readings) longest = std::max(longest, r.size());
    if (jp.end - jp.first <= longest) continue;
    const size_t beyond = std::min<size_t>(jp.end - jp.first - longest, kLongestSaidAgain);
    jp.departures += std::max(kPhoneOff, kPhoneBeside * static_cast<int>(beyond));
  }
}

// The units a heard word (or a run of them) says by its text, in the order
// of the heard words (the alignment looks a block's jumps up by their first
// heard phone).
std::vector<reading_order::Jump> text_jumps(const std::vector<ReciteUnit>& units, const std::vector<HeardWord>& words) {
  // Reading word -> the units with that one-word reading; first word of a
  // longer reading -> (unit, reading).
  std::unordered_map<std::string, std::vector<size_t>> one;
  std::unordered_map<std::string, std::vector<std::pair<size_t, size_t>>> longer;
  for (size_t u = 0; u < units.size(); ++u) {
    for (size_t r = 0; r < units[u].readings.size(); ++r) {
      const auto& reading = units[u].readings[r];
      if (reading.size() == 1) one[reading[0]].push_back(u);
      if (reading.size() > 1) longer[reading[0]].emplace_back(u, r);
    }
  }
  // Heard word text -> the units it says, with the cost of its spelling.
  std::unordered_map<std::string, std::vector<std::pair<size_t, int>>> says;
  std::vector<reading_order::Jump> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const HeardWord& w = words[i];
    auto found = says.find(w.text);
    if (found == says.end()) {
      std::vector<std::pair<size_t, int>> list;
      // A word of the text heard is that word, not another spelled like it
      // ("the" is no "she" or "they").
      const bool of_text = one.count(w.text) != 0;
      for (const auto& r : one) {
        const int c = word_cost(w.text, r.first);
        if (c == kNever || (c != 0 && of_text)) continue;
        for (size_t u : r.second) list.emplace_back(u, c);
      }
      std::sort(list.begin(), list.end());
      found = says.emplace(w.text, std::move(list)).first;
    }
    std::vector<reading_order::Jump> here;
    for (const auto& uc : found->second) {
      here.push_back({uc.first, w.first, w.end, uc.second * kPhoneOff, uc.second * kEditPhone});
    }
    const auto starts = longer.find(w.text);
    if (starts != longer.end()) {
      for (const auto& ur : starts->second) {
        const auto& reading = units[ur.first].readings[ur.second];
        if (i + reading.size() > words.size()) continue;
        bool all = true;
        for (size_t q = 1; q < reading.size() && all; ++q) all = words[i + q].text == reading[q];
        const size_t b = w.first, e = words[i + reading.size() - 1].end;
        if (all && b <= e) here.push_back({ur.first, b, e, 0, 0});
      }
    }
    std::stable_sort(here.begin(), here.end(),
                     [](const reading_order::Jump& a, const reading_order::Jump& b) { return a.unit < b.unit; });
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

// The phones of a unit said by its phones heard on its reading (`on`) and,
// of them, heard right (`right`).
struct HeardOn {
  size_t on = 0;
  size_t right = 0;
};
HeardOn heard_on(const reading_order::Said& s, const std::vector<uint32_t>& reading, const std::vector<uint32_t>& heard,
                 const Kinds& refs, const Kinds& heard_kinds) {
  HeardOn out;
  for (size_t p = 0; p < s.heard.size() && p < reading.size(); ++p) {
    if (s.heard[p] < 0) continue;
    ++out.on;
    const std::string& h = heard_kinds.names()[heard[static_cast<size_t>(s.heard[p])]];
    out.right += plain(refs.names()[reading[p]]) == plain(h) ? 1 : 0;
  }
  return out;
}

// A unit said by its phones is said when more than half of its reading's
// phones were heard right, the phones heard inside it beside its reading
// counted with its own ("dh ey s iy" of a sentence said again is no "the",
// its "dh" and "iy" right: two of four).
bool heard_enough(const reading_order::Said& s, const std::vector<uint32_t>& reading,
                  const std::vector<uint32_t>& heard, const Kinds& refs, const Kinds& heard_kinds) {
  const auto [on, right] = heard_on(s, reading, heard, refs, heard_kinds);
  const size_t inside = s.end > s.first + on ? s.end - s.first - on : 0;
  return right > 0 && (reading.size() + inside) / right < 2;
}

// Whether a unit said by its phones holds every phone of its reading heard
// right, and nothing besides.
bool heard_wholly(const reading_order::Said& s, const std::vector<uint32_t>& reading,
                  const std::vector<uint32_t>& heard, const Kinds& refs, const Kinds& heard_kinds) {
  if (s.end - s.first != reading.size() || s.heard.size() != reading.size()) return false;
  for (size_t p = 0; p < reading.size(); ++p) {
    if (s.heard[p] < 0) return false;
    const std::string& h = heard_kinds.names()[heard[static_cast<size_t>(s.heard[p])]];
    if (plain(refs.names()[reading[p]]) != plain(h)) return false;
  }
  return true;
}

// Whether a unit said by its phones holds a heard twin (see twin).
bool holds_twin(const reading_order::Said& s, const std::vector<uint32_t>& heard, const Kinds& heard_kinds) {
  return std::any_of(s.heard.begin(), s.heard.end(), [&](int h) {
    return h >= 0 && is_twin(heard_kinds.names()[heard[static_cast<size_t>(h)]], kHeardTwin);
  });
}

// The units said by too few phones heard right (see heard_enough), said by
// their phones, and those said by a heard twin other than wholly.
std::vector<size_t> said_too_loosely(const reading_order::Alignment& a, const std::vector<reading_order::Unit>& text,
                                     const std::vector<uint32_t>& said, const Kinds& refs, const Kinds& heard_kinds) {
  std::vector<size_t> out;
  for (size_t u = 0; u < a.units.size(); ++u) {
    const reading_order::Said& s = a.units[u];
    if (!s.said() || s.jumped) continue;
    const std::vector<uint32_t>& reading = text[u].readings[static_cast<size_t>(s.reading)];
    if (!heard_enough(s, reading, said, refs, heard_kinds) ||
        (holds_twin(s, said, heard_kinds) && !heard_wholly(s, reading, said, refs, heard_kinds))) {
      out.push_back(u);
    }
  }
  return out;
}

// A reading under way: the words heard after the last unit said in order
// may begin what the learner reads next, so they go back to no unit left
// out (what follows them decides that, in a later pass).
void keep_going_back_behind_the_reading(reading_order::Alignment& a) {
  size_t reached = 0;
  for (const reading_order::Said& s : a.units) {
    if (s.said() && !s.went_back) reached = std::max(reached, s.end);
  }
  for (reading_order::Said& s : a.units) {
    if (s.said() && s.went_back && s.first >= reached) s = reading_order::Said();
  }
}

// The unit said last (its heard tokens end last); a.units.size() when none.
size_t last_said(const reading_order::Alignment& a) {
  size_t last = a.units.size();
  for (size_t u = 0; u < a.units.size(); ++u) {
    if (a.units[u].said() && (last == a.units.size() || a.units[u].end > a.units[last].end)) last = u;
  }
  return last;
}

// The last unit said, heard in part (fewer heard tokens on it than its
// reading has) right after a stretch said again. What follows a second
// saying may as well begin a later sentence of the same words as go on from
// the one said again ("the | the c..." of a sentence cut after "the", a
// later "the cat" begun), and until the word is heard whole both readings
// can cost alike.
bool heard_in_part_after_again(const reading_order::Said& s, size_t reading,
                               const std::vector<reading_order::Again>& again) {
  const size_t on =
      s.jumped ? s.end - s.first
               : static_cast<size_t>(std::count_if(s.heard.begin(), s.heard.end(), [](int h) { return h >= 0; }));
  return on < reading &&
         std::any_of(again.begin(), again.end(), [&s](const reading_order::Again& ag) { return ag.end == s.first; });
}

// The last unit said, said by its phones and heard in part (tokens of its
// reading after the last one heard not heard yet), where it may as well
// begin a later sentence after a cut (see
// reading_order::may_begin_later_sentence: "we can see | dh" read as
// "them"). A unit the word branch heard is that word.
bool heard_in_part_at_a_cut(const reading_order::Said& s, const reading_order::Unit& unit,
                            const std::vector<uint32_t>& heard, const Kinds& refs, const Kinds& heard_kinds) {
  if (s.jumped || s.heard.empty() || s.heard.back() >= 0) return false;
  const std::vector<uint32_t>& reading = unit.readings[static_cast<size_t>(s.reading)];
  const size_t right = heard_on(s, reading, heard, refs, heard_kinds).right;
  return reading_order::may_begin_later_sentence(unit.ends_sentence, right, reading.size());
}

// The last unit said, said by its phones, that ends its sentence with its
// last phone not heard right, and fewer heard tokens after it (beside the
// text) than its reading has: the phones heard from its last one on may as
// well begin the next sentence, the learner having cut its own ("we can
// see | dh ax k ae" read as "them" with "k" heard for its "m" costs no more
// than the sentence cut and "the cat" begun, whose word not reached yet
// costs a departure as that sentence not reached does).
bool last_phone_off_at_a_cut(const reading_order::Said& s, const reading_order::Unit& unit,
                             const std::vector<uint32_t>& heard, const Kinds& refs, const Kinds& heard_kinds) {
  if (s.jumped || s.heard.empty() || !unit.ends_sentence) return false;
  const std::vector<uint32_t>& reading = unit.readings[static_cast<size_t>(s.reading)];
  if (s.heard.size() != reading.size() || heard.size() - s.end >= reading.size()) return false;
  const int h = s.heard.back();
  return h < 0 || plain(refs.names()[reading.back()]) != plain(heard_kinds.names()[heard[static_cast<size_t>(h)]]);
}

// Per heard token of `heard`: whether a unit `a` says holds it (on its
// reading, or said by the word branch over it).
std::vector<bool> tokens_on_units(const reading_order::Alignment& a, size_t heard) {
  std::vector<bool> on(heard, false);
  for (const reading_order::Said& s : a.units) {
    if (!s.said()) continue;
    for (size_t h = s.first; s.jumped && h < s.end && h < heard; ++h) on[h] = true;
    for (int h : s.heard) {
      if (h >= 0 && static_cast<size_t>(h) < heard) on[static_cast<size_t>(h)] = true;
    }
  }
  return on;
}

// Marks in `on` the heard tokens of the stretches `a` says again.
void mark_said_again(std::vector<bool>& on, const reading_order::Alignment& a) {
  for (const reading_order::Again& ag : a.again) {
    for (size_t t = ag.first; t < ag.end && t < on.size(); ++t) on[t] = true;
  }
}

// Where the last unit said, `last`, ends its sentence: the first heard token
// on no reference token after a token of that sentence was said, before the
// last unit (a saying of the sentence with extra tokens may as well be the
// sentence cut and the next one begun on the same words: "they see a | dh ax
// k ae t" read as "cat" with "dh ax" beside the text); `heard` when none.
size_t beside_inside_before_end(const reading_order::Alignment& a, const std::vector<reading_order::Unit>& text,
                                size_t last, size_t heard) {
  if (!text[last].ends_sentence) return heard;
  size_t start = last;  // the sentence's first unit
  while (start > 0 && !text[start - 1].ends_sentence) --start;
  const std::vector<bool> on = tokens_on_units(a, heard);
  size_t begun = heard;  // the first token said of the sentence before its last unit
  for (size_t u = start; u < last && u < a.units.size(); ++u) {
    if (a.units[u].said()) begun = std::min(begun, a.units[u].first);
  }
  for (size_t h = begun; h < a.units[last].first && h < heard; ++h) {
    if (!on[h]) return h;
  }
  return heard;
}

// The last unit said, with only tokens on no unit after it to the end of
// the audio so far, whose heard tokens lie in a stretch said again that
// the end cuts, after tokens of that stretch beside the text (on no unit,
// in no stretch the path says again): the stretch may as well go on saying
// again what was said before ("you like the cat | you l ay" read as "I" of
// the next sentence by the "ay" of "like", "y uw l" beside the text, costs
// what the two sayings and the stretch cut cost; so does "you l ay k", the
// "k" beside the text too). Its own tokens say again, each, what the
// stretch before said there: a stretch alike but for them (one token in
// kOneOtherIn may differ) says something new with them ("we go home | we go
// home | we go | you", "you" heard for "home" of the third saying).
bool in_cut_again_after_beside(const reading_order::Alignment& a, const reading_order::Said& s,
                               const std::vector<reading_order::Again>& again, const std::vector<uint32_t>& heard) {
  if (s.end > heard.size() || s.jumped) return false;
  std::vector<bool> on = tokens_on_units(a, heard.size());
  if (std::any_of(on.begin() + static_cast<std::ptrdiff_t>(s.end), on.end(), [](bool b) { return b; })) return false;
  mark_said_again(on, a);
  const reading_order::SameSaying same = [&heard](size_t x, size_t y) { return heard[x] == heard[y]; };
  return std::any_of(again.begin(), again.end(), [&](const reading_order::Again& ag) {
    if (ag.end != heard.size() || ag.first >= s.first ||
        std::all_of(on.begin() + static_cast<std::ptrdiff_t>(ag.first),
                    on.begin() + static_cast<std::ptrdiff_t>(s.first), [](bool b) { return b; })) {
      return false;
    }
    const size_t model = reading_order::said_again_of(ag, same, kLongestSaidAgain, kOneOtherIn);
    for (size_t t = s.first; t < s.end && model > 0; ++t) {
      if (!same(t - model, t)) return false;
    }
    return model > 0;
  });
}

// A reading under way: the last unit said, when its heard tokens end the
// audio so far and it is heard in part right after a stretch said again or
// where it may begin a later sentence after a cut, or when it lies in a
// stretch said again that the end cuts (see in_cut_again_after_beside), or
// when it ends its sentence with its last phone off right before a cut (see
// last_phone_off_at_a_cut), is held back (not said; its tokens stand beside
// the text). Where it ends its sentence and heard tokens beside the text
// stand inside that sentence, the units of the sentence from the first of
// those tokens on are held back with it. The next tokens heard decide.
void hold_back_last_unit(reading_order::Alignment& a, const std::vector<reading_order::Unit>& text,
                         const std::vector<reading_order::Again>& again, const std::vector<uint32_t>& heard,
                         const Kinds& refs, const Kinds& heard_kinds) {
  const size_t last = last_said(a);
  if (last == a.units.size() || last >= text.size()) return;
  reading_order::Said& s = a.units[last];
  if (s.reading < 0 || static_cast<size_t>(s.reading) >= text[last].readings.size()) return;
  const size_t reading = text[last].readings[static_cast<size_t>(s.reading)].size();
  const bool at_end = s.end == heard.size();
  const bool held = (at_end && (heard_in_part_after_again(s, reading, again) ||
                                heard_in_part_at_a_cut(s, text[last], heard, refs, heard_kinds))) ||
                    in_cut_again_after_beside(a, s, again, heard) ||
                    last_phone_off_at_a_cut(s, text[last], heard, refs, heard_kinds);
  if (!at_end && !held) return;
  const size_t from = beside_inside_before_end(a, text, last, heard.size());
  if (from == heard.size()) {
    if (held) s = reading_order::Said();
    return;
  }
  for (size_t u = last + 1; u-- > 0 && (u == last || !text[u].ends_sentence);) {
    if (a.units[u].said() && a.units[u].end > from) a.units[u] = reading_order::Said();
  }
}

// The first unit `a` says after text left out over two sentence ends or
// more for which `pick` holds (a.units.size() when none). With `whole`,
// only the ends of sentences left out whole count: a sentence begun and
// left is cut, not passed over.
template <typename Pick>
size_t said_after_two_left_out(const reading_order::Alignment& a, const std::vector<reading_order::Unit>& text,
                               const Pick& pick, bool whole = false) {
  bool begun = false;
  bool sentence_said = false;  // a unit of the sentence so far was said
  size_t ends = 0;             // sentence ends left out since the last unit said
  for (size_t u = 0; u < text.size() && u < a.units.size(); ++u) {
    if (a.units[u].said()) {
      if (begun && ends >= 2 && pick(u)) return u;
      begun = sentence_said = true;
      ends = 0;
    } else if (begun && text[u].ends_sentence && !(whole && sentence_said)) {
      ++ends;
    }
    if (text[u].ends_sentence) sentence_said = false;
  }
  return a.units.size();
}

// A reading under way that reads a sentence said twice as a later sentence
// of the same words over text left out: a unit said by its phones after two
// sentence ends or more left out whose first heard token lies in a stretch
// said again (see said_again), or begins the first saying of one that the
// end of the audio so far does not cut (the stretch right before it, as
// long).
bool read_ahead_on_said_again(const reading_order::Alignment& a, const std::vector<reading_order::Unit>& text,
                              const std::vector<reading_order::Again>& again, size_t heard) {
  const auto on_again = [&](size_t u) {
    const reading_order::Said& s = a.units[u];
    if (s.jumped) return false;
    return std::any_of(again.begin(), again.end(), [&](const reading_order::Again& ag) {
      const size_t len = ag.end - ag.first;
      return (ag.first <= s.first && s.first < ag.end) || (ag.end < heard && ag.first == s.first + len);
    });
  };
  return said_after_two_left_out(a, text, on_again) != a.units.size();
}

// The unit after the end of the sentence after the one the last unit said
// of `a` stands in (the text's size past its end).
size_t horizon_after(const reading_order::Alignment& a, const std::vector<reading_order::Unit>& text) {
  size_t u = last_said(a);
  if (u >= text.size()) return text.size();
  for (int ends = 0; u < text.size(); ++u) {
    if (text[u].ends_sentence && ++ends == 2) return u + 1;
  }
  return text.size();
}

// The stretches said again as a reading whose rest is free weighs them (see
// reading_order::weigh_again_by_sentences; one phone in kOneOtherIn may
// differ). Else the reading of the rest read on after a sentence said twice,
// alike to what was read before it, is that sentence said again and all of
// it the start of a stretch said again (a departure in all), and the reading
// stops at the sentence said twice.
std::vector<reading_order::Again> again_by_sentences(std::vector<reading_order::Again> again,
                                                     const std::vector<uint32_t>& said,
                                                     const std::vector<reading_order::Unit>& text) {
  const size_t longest = std::max<size_t>(reading_order::longest_sentence(text), 1);
  reading_order::weigh_again_by_sentences(
      again, said.size(), longest, kDeparture, [&said](size_t a, size_t b) { return said[a] == said[b]; }, kOneOtherIn);
  return again;
}

// Whether `a` says a unit after two sentences or more left out whole in a
// row. A sentence begun and left is cut, not passed over: else the path
// traced again to the horizon is not taken for "she can swim | she can swim
// | the | you l" (the sentence after the one said twice cut after "the",
// the next one skipped), though it reads that right, and the second saying
// stays read as a later "she can swim" over all between.
bool passes_over_two(const reading_order::Alignment& a, const std::vector<reading_order::Unit>& text) {
  return said_after_two_left_out(
             a, text, [](size_t) { return true; }, true) != a.units.size();
}

// Whether heard tokens [first, end) say a reading of `unit` right, token
// for token.
bool say_a_reading_right(const reading_order::Unit& unit, const std::vector<uint32_t>& said, size_t first, size_t end,
                         const reading_order::Costs& costs) {
  return std::any_of(unit.readings.begin(), unit.readings.end(), [&](const std::vector<uint32_t>& reading) {
    if (end - first != reading.size() || end > said.size()) return false;
    for (size_t i = 0; i < reading.size(); ++i) {
      if (costs.sub[costs.at(reading[i], said[first + i])] != 0) return false;
    }
    return true;
  });
}

// Whether `h` says a unit by a word the word branch heard over heard tokens
// that `a` said no unit by (`a` may say another unit of the same words by
// it: the word then reads no more phones in `h` than in `a`), and that do
// not say it right by their sound (a word heard over its own phones reads
// nothing for nothing: "the" heard on "dh ax", read by `a` as "they" of a
// later sentence).
bool takes_new_jump(const reading_order::Alignment& h, const reading_order::Alignment& a,
                    const std::vector<reading_order::Unit>& text, const std::vector<uint32_t>& said,
                    const reading_order::Costs& costs) {
  std::set<std::pair<size_t, size_t>> taken;
  for (const reading_order::Said& t : a.units) {
    if (t.jumped) taken.emplace(t.first, t.end);
  }
  for (size_t u = 0; u < h.units.size() && u < text.size(); ++u) {
    const reading_order::Said& s = h.units[u];
    if (s.jumped && taken.count({s.first, s.end}) == 0 && !say_a_reading_right(text[u], said, s.first, s.end, costs)) {
      return true;
    }
  }
  return false;
}

// Whether `h` leaves beside the text every heard token of two words or more
// in a row that `a` says whole and right by their phones, before the
// sentence `a` stops in (on no unit of `h`, in no stretch `h` says again):
// words `h` no longer reads at all ("we go home" heard after three sayings
// of "they see a cat", read as the "we go home" four sentences on, heard
// beside the text once the sentences passed over cost more than its phones
// there). So too across a sentence end: "the cat sat | he" (the next
// sentence cut after "he") between two sayings of "you like the cat", read
// as "the cat" said again and "sat he" beside the text, the second saying
// as the sentence alike right after the first one's. The sentence the
// reading stops in may still be read ahead; a word alone says too little.
bool leaves_words_beside(const reading_order::Alignment& h, const reading_order::Alignment& a,
                         const std::vector<reading_order::Unit>& text, const std::vector<uint32_t>& said,
                         const reading_order::Costs& costs) {
  std::vector<bool> on = tokens_on_units(h, said.size());
  mark_said_again(on, h);
  const auto left_beside = [&](size_t u) {  // said whole and right by `a`, beside the text in `h`
    const reading_order::Said& s = a.units[u];
    if (!s.said() || s.jumped || static_cast<size_t>(s.reading) >= text[u].readings.size()) return false;
    const std::vector<uint32_t>& reading = text[u].readings[static_cast<size_t>(s.reading)];
    if (s.heard.size() != reading.size() || s.end - s.first != reading.size() || s.end > said.size()) return false;
    for (size_t i = 0; i < reading.size(); ++i) {
      const int t = s.heard[i];
      if (t < 0 || costs.sub[costs.at(reading[i], said[static_cast<size_t>(t)])] != 0) return false;
    }
    return std::none_of(on.begin() + static_cast<std::ptrdiff_t>(s.first),
                        on.begin() + static_cast<std::ptrdiff_t>(s.end), [](bool b) { return b; });
  };
  size_t stop = last_said(a);  // the first unit of the sentence the reading stops in
  if (stop >= text.size()) return false;
  while (stop > 0 && !text[stop - 1].ends_sentence) --stop;
  size_t run = 0;  // words in a row so far left beside
  for (size_t u = 0; u < stop; ++u) {
    run = left_beside(u) ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

// Whether `h` says again, ending the audio so far, a stretch that `a` does
// not, right after a unit that does not end its sentence: a stretch said
// again inside a sentence, which a take ended there charges as such (see
// Costs::again_inside), though under way the rest of the sentence is not
// reached yet ("the cat sat | he | the cat sat" at the end read as "the cat
// sat he" begun again after "he", the sentences left out before the last
// "the cat sat" no longer charged past the horizon).
bool again_inside_at_end(const reading_order::Alignment& h, const reading_order::Alignment& a,
                         const std::vector<reading_order::Unit>& text, size_t heard) {
  return std::any_of(h.again.begin(), h.again.end(), [&](const reading_order::Again& ag) {
    if (ag.end != heard || holds_stretch(a.again, ag)) return false;
    size_t before = text.size();  // the unit said last before the stretch
    for (size_t u = 0; u < h.units.size() && u < text.size(); ++u) {
      const reading_order::Said& s = h.units[u];
      if (s.said() && s.end <= ag.first && (before == text.size() || s.end > h.units[before].end)) before = u;
    }
    return before < text.size() && !text[before].ends_sentence;
  });
}

// What the alignment of a reading under way needs besides the text, the
// heard tokens and its costs.
struct Realign {
  const std::vector<reading_order::Jump>& jumps;
  const std::vector<reading_order::Again>& again;
  // The stretches said again before charge_long_again, which the free
  // reading weighs by sentences itself (see again_by_sentences).
  const std::vector<reading_order::Again>& again_by_length;
  const reading_order::Bounds& bounds;
  const std::atomic<bool>* keep_running;
  reading_order::BlockCache* cache;
  const Kinds& refs;
  const Kinds& heard_kinds;
};

// Whether `h` says by too few phones heard right (see said_too_loosely) a
// unit over heard tokens of a unit that `a` says wholly right: a word read
// right no longer read so ("he can swim", read by `a` after sentences
// passed over, read as the sentence alike but for its first word right
// after the last one read, "hh iy" as its "she").
bool reads_loosely_what_was_right(const reading_order::Alignment& h, const reading_order::Alignment& a,
                                  const std::vector<reading_order::Unit>& text, const std::vector<uint32_t>& said,
                                  const Realign& r) {
  std::vector<bool> right(said.size(), false);  // heard tokens of units `a` says wholly right
  for (size_t u = 0; u < a.units.size() && u < text.size(); ++u) {
    const reading_order::Said& s = a.units[u];
    if (!s.said() || s.jumped ||
        !heard_wholly(s, text[u].readings[static_cast<size_t>(s.reading)], said, r.refs, r.heard_kinds)) {
      continue;
    }
    std::fill(right.begin() + static_cast<std::ptrdiff_t>(s.first), right.begin() + static_cast<std::ptrdiff_t>(s.end),
              true);
  }
  for (size_t u : said_too_loosely(h, text, said, r.refs, r.heard_kinds)) {
    for (int t : h.units[u].heard) {
      if (t >= 0 && right[static_cast<size_t>(t)]) return true;
    }
  }
  return false;
}

// A reading under way read as in read_ahead_on_said_again: charging every
// sentence not reached makes the jump cheaper by the sentences passed over
// than the sentence said again. The sentences not reached are charged only
// up to a horizon, the end of the sentence after the one where the reading
// stops with all of them free (the reading heard so far at its least
// departures, by its phones alone, its stretches said again weighed by
// sentences: see again_by_sentences): a reading that stops early still
// pays for what it is behind by, a jump beyond the horizon gains nothing.
// The path so found is taken where it passes over no two sentences in a
// row itself (the jump it was found for was then no sentence said again
// read ahead), nor says a unit by a word the word branch heard that the
// path before did not (with the text beyond the horizon free, a word heard
// over many phones reads them all for nothing; so does the free reading,
// hence its phones alone), nor leaves beside the text words the path before
// read whole and right (see leaves_words_beside), nor says again at the end
// a stretch inside a sentence (see again_inside_at_end), nor says loosely
// what the path before read right (see reads_loosely_what_was_right). Once
// per pass (`weighed`).
void weigh_read_ahead_again(const std::vector<reading_order::Unit>& text, const std::vector<uint32_t>& said,
                            const Realign& r, bool& weighed, reading_order::Costs& costs, reading_order::Alignment& a) {
  if (weighed || !costs.under_way || !read_ahead_on_said_again(a, text, r.again, said.size())) return;
  weighed = true;
  reading_order::Costs free_rest = costs;
  free_rest.under_way_rest_free = true;
  const reading_order::Alignment free_end = reading_order::align(
      text, said, free_rest, {}, again_by_sentences(r.again_by_length, said, text), r.bounds, r.keep_running, r.cache);
  if (free_end.units.size() != text.size()) return;
  reading_order::Costs to_horizon = costs;
  to_horizon.under_way_horizon = horizon_after(free_end, text);
  reading_order::Alignment h =
      reading_order::align(text, said, to_horizon, r.jumps, r.again, r.bounds, r.keep_running, r.cache);
  if (h.units.size() != text.size()) return;
  if (passes_over_two(h, text) || takes_new_jump(h, a, text, said, costs) ||
      leaves_words_beside(h, a, text, said, costs) || again_inside_at_end(h, a, text, said.size()) ||
      reads_loosely_what_was_right(h, a, text, said, r)) {
    return;
  }
  costs = to_horizon;
  a = std::move(h);
}

}  // namespace

std::vector<UnitSaid> recite_in_reading_order(const std::vector<ReciteUnit>& units,
                                              const std::vector<std::string>& heard,
                                              const std::vector<HeardWord>& words, bool under_way,
                                              const std::atomic<bool>* keep_running, const ReciteBounds& bounds,
                                              reading_order::BlockCache* cache) {
  Kinds refs, heard_kinds;
  // A reading of this kind is said by no phone (it keeps a unit in the
  // text that its phones may not say).
  const uint32_t unsayable = refs.id(std::string());
  std::vector<reading_order::Unit> text(units.size());
  for (size_t u = 0; u < units.size(); ++u) {
    for (const std::string& reading : units[u].phones) {
      std::vector<std::string> pieces;
      vorozeruduv::common::split(reading, pieces, " ", true);
      if (pieces.empty()) continue;
      std::vector<uint32_t> ids;
      for (const std::string& p : pieces) ids.push_back(refs.id(p));
      text[u].readings.push_back(std::move(ids));
    }
    // A unit with no phone reading can only be said by its text.
    if (text[u].readings.empty()) text[u].readings.push_back({unsayable});
    text[u].ends_sentence = units[u].ends_sentence;
  }
  std::vector<reading_order::Unit> sound_text = text;  // the readings by their phones
  std::vector<uint32_t> said;
  for (const std::string& p : heard) said.push_back(heard_kinds.id(p));
  const std::vector<uint32_t> heard_as = said;  // what each heard phone sounded
  const reading_order::Costs sound_costs = phone_costs(refs, heard_kinds, under_way);
  reading_order::Costs costs = sound_costs;
  const reading_order::SameSaying same = [&said](size_t a, size_t b) { return said[a] == said[b]; };
  // A sentence said again may take another reading of a word ("the" dh ax,
  // then dh iy): one phone in five may differ.
  std::vector<reading_order::Again> again = reading_order::said_again(
      said.size(), same, 2, kLongestSaidAgain, kDeparture, [](size_t) { return kEditPhone; }, kOneOtherIn);
  if (!under_way) {
    reading_order::charge_cut_short_again(again, same, said.size(), kDeparture, kOneOtherIn);
  } else if (reading_order::whole_again_at_end(again, same, said.size(), kOneOtherIn)) {
    // The audio so far may end while a stretch is said again, but not where
    // a stretch said again whole ends it: the stretches it cuts there cost
    // what they cost in the whole take. Else "the sun was hot" said four
    // times reads its fourth saying as the next sentence's "the", then "sun
    // was hot" saying again the start of "sun was hot the" (a departure,
    // and one more for standing inside a sentence, as the sentence not
    // reached costs; fewer tokens said again).
    reading_order::charge_cut_short_again(again, same, said.size(), kDeparture, kOneOtherIn);
  } else {
    charge_cut_again_of_sentences(again, said, text);
  }
  // A stretch said again longer than the longest sentence costs a departure
  // more (see charge_long_again), in a reading under way too where the end
  // of the audio so far does not cut it: else two sentences read after a
  // run passed over, alike to the two read before the run, are taken as
  // one stretch said again at one departure, and the sentence begun after
  // them as the first one of the run, which once the sentences not reached
  // past the next one cost nothing (see weigh_read_ahead_again) costs less
  // than the run passed over. The free reading weighs the stretches by
  // sentences itself.
  const std::vector<reading_order::Again> again_by_length = again;
  charge_long_again(again, text, under_way ? said.size() : said.size() + 1);
  std::vector<reading_order::Jump> jumps = text_jumps(units, words);
  if (under_way) {
    charge_jumps_said_again(jumps, again, said.size());
    charge_jumps_cut_at_end(jumps, text, again, said.size(), unsayable, costs.under_way_cut_end);
    charge_jumps_long_at_end(jumps, text, said.size(), unsayable);
  }
  reading_order::Bounds b;
  b.most_cells = bounds.most_cells;
  if (cache != nullptr) cache->next_pass();
  reading_order::Alignment a = reading_order::align(text, said, costs, jumps, again, b, keep_running, cache);
  const Realign realign{jumps, again, again_by_length, b, keep_running, cache, refs, heard_kinds};
  bool weighed = false;
  weigh_read_ahead_again(text, said, realign, weighed, costs, a);
  // A unit said by too few phones heard right is not said so: the path is
  // found again without that saying, so that its phones do not carry the
  // reading past it (into the words after it of a sentence begun with it).
  // Its phones say then only words they say wholly right (see twin): else
  // the same loose saying moves to a later place of the same words (a word
  // cut short by the end of the audio so far, a sentence further on begun
  // alike), while two sentences alike said in twos, each loose saying taken
  // out, leave the words that read them right unsaid.
  for (size_t round = 0; round < kMostRealignments && a.units.size() == units.size(); ++round) {
    const std::vector<size_t> loose = said_too_loosely(a, text, said, refs, heard_kinds);
    if (loose.empty()) break;
    // A reading under way taken to the horizon (see weigh_read_ahead_again)
    // whose only loose saying is its last unit, ending the audio so far, is
    // a word under way that too little of was heard yet: it is taken out and
    // the path kept. Found again, the path is not weighed again, and the
    // word's phones, beside the text, may tip it back to the read-ahead or
    // into a stretch said again ("sh" begun after "she can swim | the cat
    // sat" taken as the end of a stretch that says again a sentence before).
    if (costs.under_way_horizon != reading_order::kNoHorizon && loose.size() == 1 && loose[0] == last_said(a) &&
        a.units[loose[0]].end == said.size()) {
      a.units[loose[0]] = reading_order::Said();
      break;
    }
    for (size_t u : loose) {
      for (int h : a.units[u].heard) {
        if (h < 0) continue;
        const size_t at = static_cast<size_t>(h);
        const bool twice = is_twin(heard_kinds.names()[said[at]], kHeardTwin);
        said[at] = heard_kinds.id(twin(kHeardTwin, twice ? kBesideOnly : std::to_string(u), heard[at]));
      }
      for (std::vector<uint32_t>& reading : text[u].readings) {
        for (uint32_t& t : reading) {
          const std::string name = refs.names()[t];
          if (!name.empty() && !is_twin(name, kReadTwin)) t = refs.id(twin(kReadTwin, std::to_string(u), name));
        }
      }
    }
    const size_t horizon = costs.under_way_horizon;
    costs = phone_costs(refs, heard_kinds, under_way);
    costs.under_way_horizon = horizon;
    a = reading_order::align(text, said, costs, jumps, again, b, keep_running, cache);
    if (horizon != reading_order::kNoHorizon && passes_over_two(a, text)) {
      // The horizon holds only for a path that passes over no two
      // sentences in a row (see weigh_read_ahead_again).
      costs.under_way_horizon = reading_order::kNoHorizon;
      a = reading_order::align(text, said, costs, jumps, again, b, keep_running, cache);
    }
    weigh_read_ahead_again(text, said, realign, weighed, costs, a);
  }
  if (a.units.size() != units.size()) return {};
  std::vector<bool> may_go_back(units.size());
  for (size_t u : said_too_loosely(a, text, said, refs, heard_kinds)) a.units[u] = reading_order::Said();
  for (size_t u = 0; u < units.size(); ++u) may_go_back[u] = !a.units[u].said();
  // The runs left between units are settled by their sound: a loose
  // saying's phones may say again a sentence read beside them. A unit
  // whose loose saying was taken out and that no other phones said takes
  // none of them.
  for (size_t u = 0; u < units.size(); ++u) {
    const auto& first = text[u].readings.front();
    if (!a.units[u].said() && !first.empty() && is_twin(refs.names()[first.front()], kReadTwin)) {
      sound_text[u].readings = {{unsayable}};
    }
  }
  reading_order::settle_leftovers(sound_text, heard_as, sound_costs, may_go_back, a);
  if (under_way) keep_going_back_behind_the_reading(a);
  if (under_way) hold_back_last_unit(a, text, again, heard_as, refs, heard_kinds);
  std::vector<UnitSaid> out(units.size());
  for (size_t u = 0; u < units.size(); ++u) {
    const reading_order::Said& s = a.units[u];
    if (!s.said()) continue;
    if (!s.jumped && !heard_enough(s, text[u].readings[static_cast<size_t>(s.reading)], heard_as, refs, heard_kinds)) {
      continue;
    }
    out[u] = {s.first, s.end, s.repeated, s.jumped};
  }
  return out;
}

}  // namespace mapping
}  // namespace d2azer
