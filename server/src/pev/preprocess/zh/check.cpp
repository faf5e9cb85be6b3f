// The Mandarin reference check: can the list be evaluated; the syllables of
// mode "phoneme" joined and completed; the placeholder reading for whatever
// cannot be scored; the sentence-final tone check.
#include "core/record.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"

namespace pev {
namespace pre {

namespace {

using Symbols = std::vector<std::string>;

// A phone the recogniser knows: every phone when no list was passed.
bool known(const Symbols* symbols, const pev::PhoneInfo& phone) {
  return symbols == nullptr || in_list(*symbols, zh::phone_text(phone));
}

bool any_known(const Symbols* symbols, const pev::WordInfo& w) {
  for (const auto& p : zh::first_phones(w)) {
    if (known(symbols, p)) return true;
  }
  return false;
}

bool all_known(const Symbols* symbols, const pev::WordInfo& w) {
  if (symbols != nullptr && symbols->empty()) return false;
  for (const auto& p : zh::first_phones(w)) {
    if (!known(symbols, p)) return false;
  }
  return true;
}

// Runs of words not separated by a blank become one syllable.
void join_syllables(ZhPreProcess::Records& words) {
  for (size_t i = 1; i < words.size();) {
    pev::WordInfo& prev = words[i - 1];
    const pev::WordInfo& w = words[i];
    if (zh::ends_with(prev.raw_text, " ") || prev.merge_status >= 0 || w.merge_status >= 0) {
      ++i;
      continue;
    }
    prev.raw_text += w.raw_text;
    prev.ref_label += w.ref_label;
    auto& phones = prev.syllables.front().phones;
    const auto& more = zh::first_phones(w);
    phones.insert(phones.end(), more.begin(), more.end());
    prev.chn_label += w.chn_label;
    prev.chn_ref_label += " " + w.chn_ref_label;
    prev.tone.reference = w.tone.reference;
    words.erase(words.begin() + static_cast<long>(i));
  }
}

// A syllable that is only an initial gets the vowel read with it.
void complete_initial(pev::WordInfo& w, const std::shared_ptr<spdlog::logger>& logger) {
  auto& phones = w.syllables.front().phones;
  if (phones.size() != 1 || !pev::is_zh_consonant(phones[0].label)) return;
  const std::string& initial = phones[0].label;
  if (logger) logger->debug("[pre::ZhPreProcess::check] {} only consonant", initial);
  const std::string vowel = in_list(zh_initials_with_o, initial)   ? "o"
                            : in_list(zh_initials_with_e, initial) ? "e"
                            : initial == "w"                       ? "u"
                                                                   : "i";
  phones.push_back(zh::make_phone(vowel));
  w.chn_label += vowel;
  w.chn_ref_label += " " + vowel + "1";
  w.only_consonant = true;
  w.tone.reference = 1;
}

}  // namespace

int ZhPreProcess::check(Records& words, const std::string& mode, const void* dict) {
  if (words.empty()) return pev::kErrAllOov;
  const Symbols* symbols = static_cast<const Symbols*>(dict);
  bool skipped_all = true, usable = false;
  for (const auto& w : words) {
    if (w.err_type == pev::kErrOov || (zh::first_phones(w).empty() && w.ref_phoneme.empty())) continue;
    skipped_all = false;
    if (!zh::first_phones(w).empty() && w.tone.reference != -1 && any_known(symbols, w)) {
      usable = true;
      break;
    }
  }
  if (!usable) return skipped_all ? pev::kErrAllOov : pev::kErrNotReady;

  if (mode == "phoneme") {
    join_syllables(words);
    for (auto& w : words) {
      if (w.err_type == pev::kErrOov) continue;
      process_double_rhyming_part(w);
      complete_initial(w, logger);
    }
    for (auto& w : words) {
      if (w.err_type == pev::kErrOov || w.chn_ref_label.empty() || zh::ends_with_digit(w.chn_ref_label)) continue;
      w.chn_ref_label += "1";
      w.tone.reference = 1;
    }
    if (log_level() < 2 && logger) {
      for (const auto& w : words) {
        nlohmann::json j;
        pev::to_json(j, w);
        logger->debug("[pre::ZhPreProcess::check] after merge result wordinfo : {}",
                      j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
    }
  }
  for (auto& w : words) {
    const bool no_tone = w.tone.reference < 0 || w.tone.reference > 4;
    if (w.err_type == pev::kErrOov || no_tone || zh::first_phones(w).empty() || !all_known(symbols, w)) {
      set_oov_word_info(w);
    }
  }
  if (log_level() < 2 && logger) {
    for (const auto& w : words) {
      nlohmann::json j;
      pev::to_json(j, w);
      logger->debug("[pre::ZhPreProcess::check] check result wordinfo : {}",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  if (mode == "sentence" || mode == "sentencecheck") {
    pev::WordInfo& last = words.back();
    if (last.err_type != pev::kErrOov && last.zh_tone.reference == -1) {
      last.zh_tone.reference = 1;
      last.zh_tone.has_reference = true;
    }
  }
  return pev::kOk;
}

}  // namespace pre
}  // namespace pev
