// The Mandarin reference check: can the list be evaluated; the syllables of
// mode "phoneme" joined and completed; the placeholder reading for whatever
// cannot be scored; the sentence-final tone check.
#include <unordered_set>

#include "core/record.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"

namespace pev {
namespace pre {

namespace {

using Symbols = std::vector<std::string>;

// The phones the recogniser knows. Its unit list names an initial bare and a
// final once per tone ("ang0" .. "ang4"), while a reference phone is written
// without its tone; a phone is known when the list holds it bare or with a
// tone digit 0-4. No list: every phone is known.
class KnownPhones {
 public:
  explicit KnownPhones(const Symbols* units) : any_(units == nullptr) {
    if (units == nullptr) return;
    for (const std::string& u : *units) toneless_.insert(zh::ends_with_tone_digit(u) ? u.substr(0, u.size() - 1) : u);
  }

  bool known(const pev::PhoneInfo& phone) const {
    const std::string& text = zh::phone_text(phone);
    return any_ || (!text.empty() && toneless_.count(text) != 0);
  }

  bool any_known(const pev::WordInfo& w) const {
    for (const auto& p : zh::first_phones(w)) {
      if (known(p)) return true;
    }
    return false;
  }

  // The first phone the recogniser does not know, or null.
  const pev::PhoneInfo* first_unknown(const pev::WordInfo& w) const {
    for (const auto& p : zh::first_phones(w)) {
      if (!known(p)) return &p;
    }
    return nullptr;
  }

 private:
  bool any_;
  std::unordered_set<std::string> toneless_;
};

// The reference text a result shows for the record: the character (or text
// unit) as written; in mode "phoneme" the syllable's pinyin.
void fill_ref_text(pev::WordInfo& w, const std::string& mode) {
  if (!w.ref_text.empty()) return;
  if (mode == "phoneme" && w.err_type != pev::kErrOov && !w.chn_label.empty()) {
    w.ref_text = w.chn_label;
  } else {
    w.ref_text = w.label.empty() ? trimmed(w.raw_text) : w.label;
  }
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
  const KnownPhones units(static_cast<const Symbols*>(dict));
  bool skipped_all = true, usable = false;
  for (const auto& w : words) {
    if (w.err_type == pev::kErrOov || (zh::first_phones(w).empty() && w.ref_phoneme.empty())) continue;
    skipped_all = false;
    if (!zh::first_phones(w).empty() && w.tone.reference != -1 && units.any_known(w)) {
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
    if (w.err_type == pev::kErrOov || no_tone || zh::first_phones(w).empty()) {
      set_oov_word_info(w);
    } else if (const pev::PhoneInfo* unknown = units.first_unknown(w)) {
      // The recogniser cannot hear this syllable: it stays out of the
      // evaluation as out of vocabulary but keeps its reading for the result.
      w.err_type = pev::kErrOov;
      if (logger) logger->debug("[pre::ZhPreProcess::check] {} unknown phone : {}", w.label, zh::phone_text(*unknown));
    }
  }
  for (auto& w : words) fill_ref_text(w, mode);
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
