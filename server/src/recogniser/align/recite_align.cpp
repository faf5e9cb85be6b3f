// Mandarin recite alignment: recognised syllables matched to reference
// characters in reading order, then (on the last call of an utterance) a
// tone-free pass and a partial-match pass for the characters still open. A
// syllable matched by its initial or its final alone is the character's
// whole syllable: the other phone is recorded as replacing its reference.
#include <algorithm>

#include "pev/tables/zh_tables.h"
#include "recogniser/align/aligner.h"
#include "tools/common/common.h"

namespace d2azer {

namespace {

std::vector<std::string> pieces_of(const std::string& reading) {
  std::vector<std::string> pieces;
  vorozeruduv::common::split(reading, pieces, " ", true);
  return pieces;
}

std::string toned(std::string phone) {
  Aligner::erase_tone(phone);
  return phone;
}

bool is_toned_final(const std::string& phone) { return !phone.empty() && phone.back() >= '0' && phone.back() <= '4'; }

// Pass 1 match of a syllable (one or two phones) against a reading.
bool reading_matches(const std::string& reading, const std::vector<std::string>& syllable) {
  std::vector<std::string> pieces = pieces_of(reading);
  if (syllable.size() == 1) {
    std::string joined;
    if (pieces.size() >= 2) {
      std::string a = pieces[0], b = pieces[1];
      vorozeruduv::common::trim(a);
      vorozeruduv::common::trim(b);
      joined = a + b;
    } else if (!pieces.empty()) {
      joined = pieces[0];
    }
    return toned(joined) == toned(syllable[0]);
  }
  if (pieces.size() >= 2) return pieces[0] == syllable[0] && toned(pieces[1]) == toned(syllable[1]);
  return pieces.size() == 1 && syllable[0].empty() && toned(pieces[0]) == toned(syllable[1]);
}

// The last reading of a slot that matches, or -1.
int matching_reading(const std::vector<std::string>& slot, const std::vector<std::string>& syllable) {
  int found = -1;
  for (size_t j = 0; j < slot.size(); ++j) {
    if (reading_matches(slot[j], syllable)) found = static_cast<int>(j);
  }
  return found;
}

// Unit index of the first phone of each reading of each slot.
std::vector<std::vector<size_t>> unit_starts(const std::vector<std::vector<std::string>>& slots, size_t& units) {
  std::vector<std::vector<size_t>> starts(slots.size());
  units = 0;
  for (size_t k = 0; k < slots.size(); ++k) {
    for (const std::string& reading : slots[k]) {
      starts[k].push_back(units);
      units += pieces_of(reading).size();
    }
  }
  return starts;
}

// A recognised final with the initial before it, when there is one.
std::vector<std::string> syllable_at(const std::vector<std::string>& hyp, size_t j) {
  if (j > 0 && pev::is_zh_consonant(hyp[j - 1])) return {hyp[j - 1], hyp[j]};
  return {hyp[j]};
}

// The first reading of a slot that a syllable matches without tones: as many
// pieces, the initials equal and the finals equal without their tones; -1
// when none.
int reading_without_tone(const std::vector<std::string>& slot, const std::vector<std::string>& syllable) {
  for (size_t r = 0; r < slot.size(); ++r) {
    const std::vector<std::string> pieces = pieces_of(slot[r]);
    if (pieces.size() != syllable.size()) continue;
    const bool match = pieces.size() == 1
                           ? Aligner::erase_tone_not_recite(pieces[0]) == Aligner::erase_tone_not_recite(syllable[0])
                           : pieces[0] == syllable[0] && Aligner::erase_tone_not_recite(pieces[1]) ==
                                                             Aligner::erase_tone_not_recite(syllable[1]);
    if (match) return static_cast<int>(r);
  }
  return -1;
}

// The first reading of a slot of two-phone readings that an initial and a
// final share one of: the initial, or the final without its tone
// (`same_initial` tells which); -1 when none.
int reading_in_part(const std::vector<std::string>& slot, const std::vector<std::string>& syllable,
                    bool& same_initial) {
  if (syllable.size() != 2 || !Aligner::is_need_process(slot)) return -1;
  for (size_t r = 0; r < slot.size(); ++r) {
    const std::vector<std::string> pieces = pieces_of(slot[r]);
    if (pieces.size() != 2) continue;
    same_initial = pieces[0] == syllable[0];
    if (same_initial || Aligner::erase_tone_not_recite(pieces[1]) == Aligner::erase_tone_not_recite(syllable[1])) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

}  // namespace

// One recite alignment: its inputs and the state its passes share.
struct Aligner::ReciteRun {
  const std::vector<std::vector<std::string>>& slots;
  const std::vector<std::string>& hyp_phones;
  std::vector<int>& unit_hyp_index;
  std::vector<std::vector<size_t>> starts;  // unit of the first phone of each reading of each slot
  size_t units = 0;
  std::vector<bool> used;  // recognised phones already matched
};

int Aligner::do_recite_alignment(const std::vector<std::vector<std::string>>& slots,
                                 const std::vector<std::string>& hyp_phones, std::vector<int>& unit_hyp_index,
                                 bool final_pass) {
  ReciteRun run{slots, hyp_phones, unit_hyp_index, {}, 0, {}};
  run.starts = unit_starts(slots, run.units);
  if (recite_list_types_.size() != slots.size() || recite_unit_types_.size() != run.units ||
      recite_aligned_.size() != run.units || unit_hyp_index.size() != run.units) {
    log_error("[do_recite_alignment] recite state is not sized one entry per slot and per unit");
    return pev::kErrFailed;
  }
  for (std::string& s : recite_aligned_) s.clear();
  run.used.assign(hyp_phones.size(), false);
  recite_in_reading_order(run, final_pass);
  if (!final_pass) return 0;
  recite_without_tones(run);
  recite_initial_or_final(run);
  return 0;
}

void Aligner::record_recite_match(ReciteRun& run, size_t k, size_t j, const std::vector<std::string>& syllable,
                                  size_t u) {
  const size_t i = run.starts[k][j];
  recite_list_types_[k] = 0;
  run.used[u] = true;
  recite_unit_types_[i] = 0;
  recite_aligned_[i] = syllable[0];
  run.unit_hyp_index[i] = static_cast<int>(u);
  if (syllable.size() == 2 && i + 1 < run.units) {
    recite_unit_types_[i + 1] = 0;
    recite_aligned_[i + 1] = syllable[1];
    run.unit_hyp_index[i + 1] = static_cast<int>(u);
    run.unit_hyp_index[i] = static_cast<int>(u) - 1;
    if (u > 0) run.used[u - 1] = true;
  }
}

void Aligner::record_recite_part(ReciteRun& run, size_t k, size_t r, bool same_initial, size_t u) {
  // Both heard phones are the character's: the one that matches is normal,
  // the other replaces its reference phone.
  recite_list_types_[k] = 0;
  run.used[u] = true;
  run.used[u - 1] = true;
  const size_t initial = run.starts[k][r];
  recite_unit_types_[initial] = same_initial ? 0 : pev::kErrReplace;
  recite_aligned_[initial] = run.hyp_phones[u - 1];
  run.unit_hyp_index[initial] = static_cast<int>(u - 1);
  recite_unit_types_[initial + 1] = same_initial ? pev::kErrReplace : 0;
  recite_aligned_[initial + 1] = run.hyp_phones[u];
  run.unit_hyp_index[initial + 1] = static_cast<int>(u);
}

bool Aligner::recite_loosely(ReciteRun& run, size_t k, size_t u) {
  const std::vector<std::string> syllable = syllable_at(run.hyp_phones, u);
  const int whole = reading_without_tone(run.slots[k], syllable);
  if (whole >= 0) {
    record_recite_match(run, k, static_cast<size_t>(whole), syllable, u);
    return true;
  }
  bool same_initial = false;
  const int part = reading_in_part(run.slots[k], syllable, same_initial);
  if (part < 0) return false;
  record_recite_part(run, k, static_cast<size_t>(part), same_initial, u);
  return true;
}

void Aligner::recite_in_reading_order(ReciteRun& run, bool final_pass) {
  const auto& slots = run.slots;
  const auto& hyp_phones = run.hyp_phones;
  int64_t offset = static_cast<int32_t>(word_info_offset_);
  if (offset < 0) offset = 0;
  std::vector<std::string> buffer;
  for (size_t u = 0; u < hyp_phones.size(); ++u) {
    buffer.push_back(hyp_phones[u]);
    if (!is_toned_final(hyp_phones[u])) continue;
    const std::vector<std::string> syllable = buffer.size() >= 2
                                                  ? std::vector<std::string>{buffer[buffer.size() - 2], buffer.back()}
                                                  : std::vector<std::string>{buffer.back()};
    buffer.clear();
    int64_t taken = -1;
    int reading = -1;
    for (int64_t k = offset; k < static_cast<int64_t>(slots.size()) && taken < 0; ++k) {
      if (slots[k].empty() || (final_pass && recite_list_types_[k] == 0)) continue;
      if ((reading = matching_reading(slots[k], syllable)) >= 0) taken = k;
    }
    // Back from the offset (an offset past the last slot starts at the last).
    for (int64_t k = std::min<int64_t>(offset, static_cast<int64_t>(slots.size())) - 1; taken < 0 && k >= 0; --k) {
      if (recite_list_types_[k] == 0) continue;
      if ((reading = matching_reading(slots[k], syllable)) >= 0) taken = k;
    }
    if (taken >= 0) {
      record_recite_match(run, static_cast<size_t>(taken), static_cast<size_t>(reading), syllable, u);
      offset = taken + 1;
    } else if (!final_pass && offset < static_cast<int64_t>(slots.size()) && !slots[offset].empty() &&
               recite_loosely(run, static_cast<size_t>(offset), u)) {
      // Partial calls hear the take in reading order: a syllable that is no
      // character's exactly is the next character's when it is that
      // character's without its tone, or by its initial or its final. (The
      // last call's looser passes give it to any character still open.)
      offset = offset + 1;
    }
  }
  recite_next_slot_ = offset < static_cast<int64_t>(slots.size()) ? static_cast<uint64_t>(offset) : 0;
}

void Aligner::recite_without_tones(ReciteRun& run) {
  const auto& slots = run.slots;
  const auto& hyp_phones = run.hyp_phones;
  for (size_t k = 0; k < slots.size(); ++k) {
    for (size_t j = 0; j < hyp_phones.size() && recite_list_types_[k] != 0; ++j) {
      if (!is_toned_final(hyp_phones[j]) || run.used[j]) continue;
      const std::vector<std::string> syllable = syllable_at(hyp_phones, j);
      const int r = reading_without_tone(slots[k], syllable);
      if (r >= 0) record_recite_match(run, k, static_cast<size_t>(r), syllable, j);
    }
  }
}

void Aligner::recite_initial_or_final(ReciteRun& run) {
  const auto& slots = run.slots;
  const auto& hyp_phones = run.hyp_phones;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (recite_list_types_[k] == 0) continue;
    for (size_t i = 0; i < hyp_phones.size() && recite_list_types_[k] != 0; ++i) {
      if (!is_toned_final(hyp_phones[i]) || run.used[i]) continue;
      bool same_initial = false;
      const int r = reading_in_part(slots[k], syllable_at(hyp_phones, i), same_initial);
      if (r >= 0) record_recite_part(run, k, static_cast<size_t>(r), same_initial, i);
    }
  }
}

}  // namespace d2azer
