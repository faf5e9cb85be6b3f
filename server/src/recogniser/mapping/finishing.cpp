// Repeat detection and the final pass's finishing steps per mode and
// language: repeated English words, Mandarin phoneme-mode words, Mandarin
// recite readings, the end of long Mandarin readings, forced scores and two
// English vowel pairs.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "pev/tables/zh_tables.h"
#include "recogniser/align/aligner.h"
#include "recogniser/mapping/rules.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

using pev::PhoneInfo;
using pev::WordInfo;

bool is_tone_digit(char c) { return c >= '0' && c <= '4'; }

std::string trimmed(std::string s) {
  vorozeruduv::common::trim(s);
  return s;
}

// The heard phone sequence of a normal word ("***" for a phone heard wrong)
// and its length; empty for any other word.
std::string heard_sequence(const WordInfo& w, size_t& count) {
  count = 0;
  if (w.err_type != pev::kErrNormal) return std::string();
  std::string s;
  for (const PhoneInfo& p : phones_of(w)) {
    if (p.err_type == pev::kErrInsert || p.err_type > pev::kErrReplace) continue;
    const bool same = p.err_type != pev::kErrDelete && p.label == p.ref_label;
    s += (same ? p.ref_label : std::string("***")) + " ";
    ++count;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Every phone a word heard (all but its deleted ones), in order, and how many.
std::string heard_phones(const WordInfo& w, size_t& count) {
  count = 0;
  std::string s;
  for (const PhoneInfo& p : phones_of(w)) {
    if (p.err_type == pev::kErrDelete || p.label.empty() || p.label == "***") continue;
    s += p.label + " ";
    ++count;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Removes the first occurrence of `phrase` as whole phones from `text`.
void remove_once(std::string& text, const std::string& phrase) {
  for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const size_t end = at + phrase.size();
    if ((at > 0 && text[at - 1] != ' ') || (end < text.size() && text[end] != ' ')) continue;
    text.erase(at > 0 ? at - 1 : at, phrase.size() + (at > 0 || end < text.size() ? 1 : 0));
    return;
  }
}

}  // namespace

void detect_repeats(Words& words, const Strings& phones) {
  std::string text = vorozeruduv::common::merge_vec(phones, " ", "", "");
  std::vector<std::string> seq(words.size());
  std::vector<size_t> count(words.size());
  for (size_t i = 0; i < words.size(); ++i) seq[i] = heard_sequence(words[i], count[i]);
  std::vector<size_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  // The phones of a word that was heard, but not wholly as its reference
  // (a phone heard wrong, or a word not judged normal), were said once, for
  // it: they are taken out first, so that a shorter word's sequence is not
  // found again inside them ("a" inside "two thousand one" with a wrong
  // phone). Longer words first.
  std::vector<std::string> heard(words.size());
  std::vector<size_t> heard_count(words.size());
  for (size_t i = 0; i < words.size(); ++i) heard[i] = heard_phones(words[i], heard_count[i]);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return heard_count[a] > heard_count[b]; });
  for (size_t i : order) {
    if (!heard[i].empty() && (seq[i].empty() || seq[i].find("***") != std::string::npos)) remove_once(text, heard[i]);
  }
  std::iota(order.begin(), order.end(), 0);
  // Longer sequences first, so their occurrences are not counted again
  // inside shorter ones.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return count[a] > count[b]; });
  std::unordered_map<std::string, int> total, used;
  for (size_t i : order) {
    if (seq[i].empty()) continue;
    const int c = Aligner::count_number(text, seq[i]);
    const bool seen = used.count(seq[i]) != 0;
    if (c > 0 && !seen) {
      total[seq[i]] = c;
      used[seq[i]] = 1;
    } else if (seen) {
      ++used[seq[i]];
    }
  }
  // A word the alignment found said twice in a row holds the extra saying
  // of its sequence: another word of the same sequence (one said once
  // elsewhere in the take) is not marked for it.
  for (size_t i : order) {
    if (seq[i].empty() || !words[i].repeated) continue;
    int& t = total[seq[i]];
    if (t > used[seq[i]]) --t;
  }
  for (size_t i : order) {
    if (seq[i].empty() || words[i].repeated) continue;
    int& t = total[seq[i]];
    if (t >= 2 && t > used[seq[i]]) {
      words[i].repeated = true;
      --t;
    }
  }
}

void finish_repeated_words(Words& words) {
  for (WordInfo& w : words) {
    if (!w.repeated || w.syllables.empty() || w.syllables[0].phones.empty()) continue;
    Phones& ph = w.syllables[0].phones;
    for (size_t j = 1; j < ph.size(); ++j) {
      if (ph[j].err_type != pev::kErrNormal) continue;
      for (size_t p = j; p-- > 0;) {
        if (ph[p].err_type == pev::kErrInsert && ph[p].label == ph[j].label) {
          ph[j].gwpp_ = std::max(ph[j].gwpp_, ph[p].gwpp_);
        }
      }
    }
    const PhoneInfo* first = nullptr;
    const PhoneInfo* last = nullptr;
    for (const PhoneInfo& p : ph) {
      if (p.err_type != pev::kErrNormal) continue;
      if (first == nullptr) first = &p;
      last = &p;
    }
    if (first != nullptr) {
      w.start_time = first->start_time;
      w.end_time = last->end_time;
    }
  }
}

void finish_zh_phoneme_words(Words& words) {
  for (WordInfo& w : words) {
    if (!w.from_reading) continue;
    const Phones& ph = phones_of(static_cast<const WordInfo&>(w));
    PhoneInfo one;
    float sum = 0.0f;
    bool any = false;
    for (const PhoneInfo& p : ph) {
      sum += p.gwpp_;
      if (p.err_type == pev::kErrInsert) continue;
      if (!any) one.start_time = p.start_time;
      one.end_time = p.end_time;
      any = true;
    }
    one.err_type = w.err_type;
    // A word without phones keeps the score of a phone never heard.
    one.gwpp_ = ph.empty() ? -10.0f : sum / static_cast<float>(ph.size());
    one.label = w.label;
    one.ref_label = w.ref_label;
    one.raw_label = w.raw_label;
    Phones& dst = phones_of(w);
    dst.assign(1, std::move(one));
  }
}

namespace {

// A reading's phones with the tone digits of every final but the last
// removed.
std::string without_inner_tones(const std::string& reading) {
  Strings pieces;
  vorozeruduv::common::split(reading, pieces, " ", true);
  std::string out;
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::string p = pieces[k];
    if (k + 1 < pieces.size() && !p.empty() && is_tone_digit(p.back())) p.pop_back();
    out += (k > 0 ? " " : "") + p;
  }
  return out;
}

}  // namespace

void finish_zh_recite_readings(Words& words, const std::vector<Strings>& hotwords) {
  for (size_t i = 0; i < words.size() && i < hotwords.size(); ++i) {
    if (hotwords[i].size() < 2) continue;
    WordInfo& w = words[i];
    Phones& ph = phones_of(w);
    Phones kept;
    std::string said;
    for (const PhoneInfo& p : ph) {
      if (p.err_type == pev::kErrDelete) continue;
      kept.push_back(p);
      said += p.label + " ";
    }
    said = trimmed(said) + std::to_string(w.tone.reference);
    // The phones keep no tone; a reading of several syllables is compared
    // without the tones of its finals before the last.
    const auto heard_as = [&said](const std::string& reading) { return without_inner_tones(reading) == said; };
    if (std::any_of(hotwords[i].begin(), hotwords[i].end(), heard_as)) {
      ph = std::move(kept);
      w.err_type = pev::kErrNormal;
      continue;
    }
    Strings pieces;
    vorozeruduv::common::split(hotwords[i][0], pieces, " ", true);
    ph.clear();
    for (std::string& piece : pieces) {
      PhoneInfo p;
      p.err_type = pev::kErrDelete;
      p.label = "***";
      if (is_tone_digit(piece.back())) {
        w.tone.reference = piece.back() - '0';
        piece.pop_back();
      }
      p.ref_label = piece;
      ph.push_back(std::move(p));
    }
  }
}

void finish_zh_long_reading_end(Words& words) {
  if (words.size() < 10) return;
  // The last word counted fully heard, walking back over replaced words.
  size_t b = words.size();
  for (size_t i = words.size(); i-- > 0;) {
    if (words[i].err_type == pev::kErrReplace) continue;
    const Phones& ph = phones_of(static_cast<const WordInfo&>(words[i]));
    const bool clean = std::none_of(ph.begin(), ph.end(), [](const PhoneInfo& p) {
      return p.err_type == pev::kErrDelete || p.err_type == pev::kErrReplace;
    });
    if (ph.empty() || clean) {
      b = i;
      break;
    }
  }
  if (b >= words.size() - 1) return;
  int changed = 0;
  for (size_t i = words.size() - 1; i > b && changed < 2; --i) {
    WordInfo& w = words[i];
    if (w.err_type != pev::kErrNormal && w.err_type != pev::kErrReplace) continue;
    Phones& ph = phones_of(w);
    size_t present = 0, good = 0;
    PhoneInfo* last_good = nullptr;
    for (PhoneInfo& p : ph) {
      if (p.err_type != pev::kErrInsert) ++present;
      const bool ok = p.err_type == pev::kErrNormal || (p.err_type == pev::kErrReplace && p.gwpp_ >= -8.0f);
      if (ok && p.label != "***") {
        ++good;
        last_good = &p;
      }
    }
    if (present != 2 || good != 1 || pev::is_zh_consonant(last_good->label)) continue;
    last_good->label = "***";
    last_good->err_type = pev::kErrDelete;
    last_good->gwpp_ = -10.0f;
    for (int& d : w.tone.detection) d = 0;
    ++changed;
  }
}

namespace {

std::string squeezed(std::string s) {
  s = vorozeruduv::common::replace_str(s, "***", "");
  s = vorozeruduv::common::replace_str(s, "  ", " ");
  return trimmed(s);
}

}  // namespace

void apply_forced_scores(Words& words, const ForceTable& table) {
  if (table.empty()) return;
  for (WordInfo& w : words) {
    const auto entry = table.find(w.raw_label.empty() ? w.label : w.raw_label);
    if (entry == table.end() || (w.err_type != pev::kErrNormal && w.err_type != pev::kErrReplace)) continue;
    Phones& ph = phones_of(w);
    std::string heard, reference;
    for (const PhoneInfo& p : ph) {
      heard += p.label + " ";
      if (p.err_type != pev::kErrInsert) reference += p.ref_label + " ";
    }
    heard = squeezed(heard);
    reference = squeezed(reference);
    const auto match = std::find_if(entry->second.begin(), entry->second.end(), [&](const pev::force_data& f) {
      return f.rec_phones == heard && f.ref_phones == reference;
    });
    if (match == entry->second.end()) continue;
    for (PhoneInfo& p : ph) {
      if (p.err_type == pev::kErrInsert || p.gwpp_ > match->score) continue;
      p.gwpp_ = match->score;
      p.label = p.ref_label;
      p.err_type = pev::kErrNormal;
    }
    w.err_type = pev::kErrNormal;
  }
}

void finish_en_vowel_pairs(Words& words) {
  static const char* const kPairs[] = {"eh r", "ih ax"};
  for (WordInfo& w : words) {
    if (w.err_type != pev::kErrNormal && w.err_type != pev::kErrReplace) continue;
    Phones& ph = phones_of(w);
    std::string refs;
    for (const PhoneInfo& p : ph) refs += p.ref_label + " ";
    refs = trimmed(refs);
    size_t at = std::string::npos;
    for (const char* pair : kPairs) {
      at = refs.find(pair);
      if (at != std::string::npos) break;
    }
    if (at == std::string::npos) continue;
    const size_t k = static_cast<size_t>(std::count(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(at), ' '));
    if (k + 1 >= ph.size()) continue;
    const auto heard = [](const PhoneInfo& p) {
      return p.err_type == pev::kErrNormal || p.err_type == pev::kErrReplace;
    };
    if (!heard(ph[k]) || !heard(ph[k + 1])) continue;
    for (size_t i = k; i <= k + 1; ++i) {
      ph[i].label = ph[i].ref_label;
      ph[i].hyp_label.clear();
      ph[i].raw_label.clear();
      ph[i].err_type = pev::kErrNormal;
      ph[i].gwpp_ /= 10.0f;
    }
  }
}

}  // namespace mapping
}  // namespace d2azer
