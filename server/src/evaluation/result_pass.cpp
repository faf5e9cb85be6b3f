// The recognition result pass of the final result: corrections of the
// mapped words per language and mode (accepted Mandarin readings, merged
// Mandarin syllable groups, split misread words, English phoneme entries,
// deleted elective words), times in 10 ms frames that never go backwards,
// and the recognised text with the reference and recognised phone strings.
#include <algorithm>

#include "evaluation/process.h"
#include "evaluation/rules.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using vorozeruduv::common::replace_str;

constexpr int kMaxLeadFrames = 35;  // longest first phone of a word, in frames

std::vector<PhoneInfo>& phones_of(WordInfo& w) {
  if (w.syllables.empty()) w.syllables.emplace_back();
  return w.syllables.front().phones;
}

size_t phone_count(const WordInfo& w) { return w.syllables.empty() ? 0 : w.syllables.front().phones.size(); }

// Whether a Mandarin "sentence" or "elective" word shows a misreading that
// is split into an inserted word and a deleted reference word.
bool misread(const WordInfo& w, const std::string& mode, size_t n0) {
  if (w.syllables.empty()) return false;
  const std::vector<PhoneInfo>& p = w.syllables.front().phones;
  if (mode == "sentence" && p.size() > 4) {
    if (w.err_type == kErrNormal) {
      size_t i = 0;
      while (i < p.size() && p[i].err_type != kErrNormal) ++i;
      int run = 0;
      for (; i < p.size(); ++i) {
        if (p[i].err_type != kErrNormal) {
          ++run;
        } else if (run >= 3) {
          return true;
        } else {
          run = 0;
        }
      }
    } else if (w.err_type == kErrReplace) {
      size_t i = 0;
      while (i < p.size() && (p[i].err_type == kErrNormal || p[i].err_type == kErrReplace)) ++i;
      int inserted = 0;
      for (; i < p.size(); ++i) inserted += p[i].err_type == kErrInsert;
      if (inserted > 2) return true;
    }
    return false;
  }
  if (mode != "elective" || n0 <= 2) return false;
  std::vector<int> said;
  for (const PhoneInfo& ph : p) {
    if (ph.err_type != kErrInsert && ph.err_type != kErrDelete) said.push_back(ph.err_type);
  }
  return said.size() >= 2 && (said[0] == kErrReplace || said[1] == kErrReplace);
}

// The split: the word becomes an insertion and a deleted copy of its
// reference follows it.
void split_misread(std::vector<WordInfo>& words, size_t k) {
  WordInfo& w = words[k];
  WordInfo d;
  d.label = "***";
  d.raw_text = w.raw_text;
  d.ref_label = w.ref_label;
  d.ref_text = w.ref_text;
  d.err_type = kErrDelete;
  d.tone = w.tone;
  for (auto pair : {std::make_pair(&d.zh_tone, &w.zh_tone), std::make_pair(&d.sense, &w.sense),
                    std::make_pair(&d.er, &w.er), std::make_pair(&d.extend, &w.extend)}) {
    pair.first->reference = pair.second->reference;
    pair.first->has_reference = pair.second->has_reference;
    std::copy(std::begin(pair.second->detection), std::end(pair.second->detection), pair.first->detection);
  }
  d.sent_end = w.sent_end;
  d.only_consonant = w.only_consonant;
  d.merge_status = w.merge_status;
  d.answer_end = w.answer_end;
  d.abbreviations_index = w.abbreviations_index;
  std::vector<PhoneInfo>& dp = phones_of(d);
  dp.clear();
  for (PhoneInfo& p : phones_of(w)) {
    if (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) {
      PhoneInfo q;
      q.label = "***";
      q.ref_label = p.ref_label;
      q.raw_label = p.raw_label;
      q.hyp_label = p.hyp_label;
      q.err_type = kErrDelete;
      dp.push_back(q);
    }
    p.err_type = kErrInsert;
    p.ref_label = "***";
    p.gwpp_ = -10.0f;
  }
  w.err_type = kErrInsert;
  w.raw_text = w.ref_label = "***";
  w.tone = ProsodicInfo();
  w.sent_end = false;
  w.answer_end = false;
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(d));
}

// English phoneme entry: every normal phone becomes an inserted entry of its
// own, and the best-scored entry heard as the entry's last normal phone
// becomes the normal reading.
void split_phoneme_entry(std::vector<WordInfo>& words, size_t k) {
  std::vector<PhoneInfo> phones = phones_of(words[k]);
  const std::string word_ref = words[k].ref_text;
  PhoneInfo remembered;
  bool any = false;
  for (PhoneInfo& p : phones) {
    if (p.err_type != kErrNormal) continue;
    remembered = p;
    any = true;
    p.err_type = kErrInsert;
    p.ref_label = "***";
  }
  for (size_t j = phones.size() - 1; j >= 1; --j) {
    WordInfo n;
    n.raw_text = n.ref_label = phones[j].ref_label;
    n.label = phones[j].label;
    n.err_type = phones[j].err_type;
    phones_of(n) = {phones[j]};
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(n));
  }
  WordInfo& w = words[k];
  phones_of(w) = {phones.front()};
  w.label = phones.front().label;
  w.raw_text = w.ref_label = "***";
  w.err_type = kErrInsert;
  if (!any) return;
  WordInfo* best = nullptr;
  float best_gwpp = -10.0f;
  auto consider = [&](WordInfo& e) {
    const PhoneInfo& p = phones_of(e).front();
    if (p.label == remembered.label && p.gwpp_ > best_gwpp) {
      best = &e;
      best_gwpp = p.gwpp_;
    }
  };
  for (size_t j = k + 1; j < k + phones.size(); ++j) consider(words[j]);
  consider(words[k]);
  if (best == nullptr) return;
  best->err_type = kErrNormal;
  best->label = remembered.label;
  best->raw_text = best->ref_label = remembered.ref_label;
  best->ref_text = word_ref;
  PhoneInfo& p = phones_of(*best).front();
  p.label = remembered.label;
  p.hyp_label = remembered.hyp_label;
  p.ref_label = remembered.ref_label;
  p.err_type = kErrNormal;
}

// Phone j of `to` takes the times of phone j of `from` in frames; the word
// spans its phones with non-zero times.
void adopt_times(WordInfo& to, const WordInfo& from) {
  if (to.syllables.empty() || from.syllables.empty()) return;
  std::vector<PhoneInfo>& tp = to.syllables.front().phones;
  const std::vector<PhoneInfo>& fp = from.syllables.front().phones;
  for (size_t j = 0; j < tp.size() && j < fp.size(); ++j) {
    tp[j].start_time = fp[j].start_time / 10;
    tp[j].end_time = fp[j].end_time / 10;
  }
  if (tp.empty()) return;
  const PhoneInfo* first = nullptr;
  for (const PhoneInfo& p : tp) {
    if (p.start_time != 0) {
      first = &p;
      break;
    }
  }
  if (first == nullptr) return;
  const PhoneInfo* last = &tp.front();
  for (const PhoneInfo& p : tp) {
    if (p.end_time != 0) last = &p;
  }
  to.start_time = first->start_time;
  to.end_time = last->end_time;
}

bool heard_reference(int type) { return type == kErrNormal || type == kErrReplace; }
bool not_inserted(int type) { return type != kErrInsert; }

// The first and last phone of `phones` whose type `keep` takes; false when
// there is none.
bool range_of(const std::vector<PhoneInfo>& phones, bool (*keep)(int), std::pair<size_t, size_t>& range) {
  bool found = false;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (!keep(phones[i].err_type)) continue;
    if (!found) range.first = i;
    range.second = i;
    found = true;
  }
  return found;
}

// The first and last phone a word spans: its reference phones that were
// heard (normal or replaced), else every phone not inserted, else all. Phones
// heard before or after them (insertions) lie outside the word; a phone never
// heard (deleted) has no time of its own. A word heard without a known
// reading (its reference the placeholder "OOV") owns every phone heard for it.
std::pair<size_t, size_t> own_phones(const std::vector<PhoneInfo>& phones) {
  std::pair<size_t, size_t> range{0, phones.size() - 1};
  const bool placeholder =
      std::any_of(phones.begin(), phones.end(), [](const PhoneInfo& p) { return p.ref_label == "OOV"; });
  if (placeholder) return range;
  if (!range_of(phones, heard_reference, range)) range_of(phones, not_inserted, range);
  return range;
}

}  // namespace

int Process::parse_asr_result(std::string& content, std::string& ref_phones, std::string& asr_phones) {
  std::vector<WordInfo>& w = words();
  const std::vector<WordInfo> s = w;  // the words as the mapping left them (times in ms)
  const size_t n0 = w.size();
  int prev = 0;
  for (const WordInfo& word : w) {
    if (word.err_type != kErrDelete && word.err_type != kErrOov && phone_count(word) != 0) {
      prev = word.syllables.front().phones.front().start_time / 10;
      break;
    }
  }
  if (res_.option != nullptr && res_.option->log_level < 2 && res_.log) {
    for (const WordInfo& word : w) res_.log->debug("[parse::input] asr result : {}", nlohmann::json(word).dump());
  }
  if (mandarin() && config_.mode != "recite") accept_zh_variants(w);
  if (!w.empty()) result_main_pass(w, n0, prev, content, ref_phones, asr_phones);
  if (mandarin() && config_.mode != "phoneme") content = replace_str(content, " ", "");
  vorozeruduv::common::trim(content);
  vorozeruduv::common::trim(ref_phones);
  vorozeruduv::common::trim(asr_phones);
  adopt_reference_times(w, s);
  if (res_.log) {
    res_.log->debug("[parse] asr result asr content : {}", content);
    res_.log->debug("[parse] asr result ref phonemes : {}", ref_phones);
    res_.log->debug("[parse] asr result asr phonemes : {}", asr_phones);
  }
  return kOk;
}

void Process::accept_zh_variants(std::vector<WordInfo>& words) const {
  if (res_.fix_zh_phone == nullptr) return;
  for (WordInfo& w : words) {
    if (w.err_type == kErrNormal || w.err_type == kErrOov) continue;
    auto hit = res_.fix_zh_phone->find(w.chn_label);
    if (hit == res_.fix_zh_phone->end() || w.syllables.empty()) continue;
    std::vector<PhoneInfo>& phones = w.syllables.front().phones;
    std::string heard;
    std::vector<float> scores;
    for (const PhoneInfo& p : phones) {
      if (p.err_type == kErrDelete) continue;
      heard += p.label;
      scores.push_back(p.gwpp_);
    }
    if (std::find(hit->second.begin(), hit->second.end(), heard) == hit->second.end()) continue;
    const float mean = eval::mean_gwpp(scores);
    if (res_.log) res_.log->debug("[parse::process] {}/{} hit change to norm", w.chn_label, heard);
    w.err_type = kErrNormal;
    if (!w.raw_label.empty()) w.label = w.raw_label;
    for (PhoneInfo& p : phones) {
      if (p.err_type != kErrDelete && p.err_type != kErrReplace) continue;
      p.err_type = kErrNormal;
      p.label = p.ref_label;
      p.gwpp_ = mean;
    }
  }
}

void Process::result_main_pass(std::vector<WordInfo>& w, size_t n0, int& prev, std::string& content,
                               std::string& ref_phones, std::string& asr_phones) {
  const std::string& mode = config_.mode;
  for (size_t k = 0; k < w.size();) {
    if (mandarin() && mode == "phoneme" && w[k].merge_status > 0) {
      const int g = eval::merge_recognised_group(w, k);
      if (g < 3 && res_.err_log) res_.err_log->error("[parse::process] merge count : {}", g);
    }
    if (mandarin() && mode != "freedom" && misread(w[k], mode, n0)) split_misread(w, k);
    const int e = w[k].err_type;
    if (english() && mode == "phoneme" && phone_count(w[k]) > 1 && (e == kErrNormal || e == kErrReplace)) {
      split_phoneme_entry(w, k);
    }
    if (english() && mode == "elective" && w[k].err_type == kErrDelete) {
      w.erase(w.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    take_word_times(w[k], prev, content, ref_phones, asr_phones);
    if (res_.option != nullptr && res_.option->log_level < 2 && res_.log) {
      res_.log->debug("[parse::output] asr result wordinfo : {}", nlohmann::json(w[k]).dump());
    }
    ++k;
  }
}

void Process::take_word_times(WordInfo& word, int& prev, std::string& content, std::string& ref_phones,
                              std::string& asr_phones) const {
  if (word.err_type != kErrDelete && word.err_type != kErrOov && word.label != "***") content += word.label + " ";
  if (mandarin() && word.only_consonant) process_only_consonant(word);
  if (phone_count(word) == 0) {
    word.start_time = prev;
    word.end_time = prev;
    return;
  }
  std::vector<PhoneInfo>& phones = word.syllables.front().phones;
  for (PhoneInfo& p : phones) {
    if (p.err_type != kErrInsert) ref_phones += p.ref_label + " ";
    if (p.err_type == kErrDelete) {
      p.start_time = p.end_time = prev;
      p.label = "***";
      continue;
    }
    asr_phones += p.label + " ";
    p.start_time = std::max(p.start_time / 10, prev);
    p.end_time = std::max(p.end_time / 10, prev);
    prev = p.end_time;
  }
  prev = phones.back().end_time;
  const std::pair<size_t, size_t> own = own_phones(phones);
  PhoneInfo& first = phones[own.first];
  if (first.end_time - first.start_time > kMaxLeadFrames) first.start_time = first.end_time - kMaxLeadFrames;
  word.start_time = first.start_time;
  word.end_time = phones[own.second].end_time;
}

// Steps after the texts: Mandarin elective words and recite words take the
// reference times of the words as the mapping left them; phoneme entries
// take their texts back after splits.
void Process::adopt_reference_times(std::vector<WordInfo>& w, const std::vector<WordInfo>& s) const {
  const std::string& mode = config_.mode;
  if (mandarin() && mode == "elective" && w.size() != s.size()) {
    size_t i = 0, k = 0;
    while (i < s.size() && k + i < w.size()) {
      WordInfo& t = w[k + i];
      const bool same_count = phone_count(t) == phone_count(s[i]);
      if ((t.label == "***" && (s[i].label != "***" || !same_count)) || !same_count) {
        ++k;
        continue;
      }
      adopt_times(t, s[i]);
      ++i;
    }
  }
  if (mandarin() && mode == "elective" && w.size() == s.size()) {
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i].label.empty()) w[i].label = "***";
      adopt_times(w[i], s[i]);
    }
  }
  auto written = [](WordInfo& t, const WordInfo& from) { t.raw_text = t.ref_label = from.raw_text; };
  if (mode == "phoneme" && w.size() == s.size()) {
    for (size_t i = 0; i < w.size(); ++i) written(w[i], s[i]);
  } else if (mode == "phoneme" && english()) {
    size_t i = 0;
    for (WordInfo& t : w) {
      if (t.err_type == kErrInsert && t.raw_text == "***") continue;
      if (i < s.size()) written(t, s[i++]);
    }
  }
  if (mode == "recite") {
    for (size_t i = 0; i < w.size() && i < s.size(); ++i) {
      if (s[i].label != "***" && phone_count(s[i]) != 0) adopt_times(w[i], s[i]);
    }
  }
}

}  // namespace pev
