// Hot words: answer, keyword and point words join the reference word list,
// and per word the strings the recogniser's hot-word tries are built from
// (English phone sequences, Mandarin readings, Japanese phones).
#include "core/lang.h"
#include "evaluation/process.h"
#include "evaluation/rules.h"
#include "pev/dict/zipdict.h"
#include "postprocess/scoring/post_packet.h"

namespace pev {

namespace {

using vorozeruduv::common::replace_str;
using vorozeruduv::common::split;
using vorozeruduv::common::trim;

// The text's pieces between blanks, joined by single blanks.
std::string single_spaced(const std::string& text) {
  std::vector<std::string> pieces;
  split(text, pieces, " ", true);
  return vorozeruduv::common::merge_vec(pieces, " ");
}

std::string without(std::string text, const char* chars) {
  for (const char* c = chars; *c != '\0'; ++c) text = replace_str(text, std::string(1, *c), "");
  return text;
}

// The alternatives of a reference pronunciation ("a b|c d"), single-spaced.
std::vector<std::string> phone_alternatives(const std::string& ref_phoneme) {
  std::string text = replace_str(without(ref_phoneme, "',-"), "  ", " ");
  text = single_spaced(text);
  std::vector<std::string> pieces, out;
  split(text, pieces, "|", true);
  for (std::string& p : pieces) {
    trim(p);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

}  // namespace

void Process::update_hotwords(const std::vector<WordInfo>& words) {
  const bool en = english();
  if (!en && !mandarin()) return;
  std::vector<WordInfo>& ref = this->words();
  for (const WordInfo& w : words) {
    if (en && res_.post_packet != nullptr && config_.mode != "recite" &&
        res_.post_packet->stopwords.count(pre::lowered(w.label)) != 0) {
      continue;
    }
    ref.push_back(w);
    if (res_.log) res_.log->debug("[update_hotwords] [{}] hotword : {}", config_.uuid, w.label);
  }
  if (!en && config_.mode == "elective" && !ref.empty()) ref.back().answer_end = true;
}

void Process::process_word_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words) {
  units.assign(words.size(), {});
  if (english() && res_.dict != nullptr) {
    english_hotwords(units, words);
  } else if (mandarin()) {
    mandarin_hotwords(units, words);
  } else if (japanese()) {
    japanese_hotwords(units, words);
  }
  for (auto& entry : units) {
    if (entry.empty()) entry.emplace_back();
  }
}

void Process::english_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words) const {
  const auto* dict = static_cast<const dict::ZipDict*>(res_.dict);
  size_t followers = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const WordInfo& w = words[i];
    // Recite: a token read as several words expects every phone of its
    // readings on the reading's first word; the later words expect none.
    if (followers > 0) {
      --followers;
      continue;
    }
    followers = reading_group_size(w) - 1;
    std::vector<std::string> alternatives = phone_alternatives(w.ref_phoneme);
    if (!alternatives.empty()) {
      units[i] = std::move(alternatives);
      continue;
    }
    std::vector<syllable> variants;
    if (!dict->find(w.label) || !dict->get_syllable(variants, w.label)) continue;
    for (const syllable& s : eval::accent_variants(variants, config_.mode, config_.accent)) {
      const std::string phones = without(s.phones, ",-");
      if (phones.empty()) continue;
      units[i].push_back(single_spaced(without(phones, "'")));
    }
  }
}

// A character offers every reading of its polyphone only when it stands
// alone: no Chinese character runs into it from the one before (whose text
// ends in one, or has no text) and it runs into none after it (its own text
// ends in the character, and a character follows). A character inside a
// word, or that begins or ends a clause with a character beside it, keeps
// its word's reading. Latin letters offer their readings too.
void Process::mandarin_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words) {
  const size_t n = words.size();
  std::vector<std::vector<std::string>> chars(n);
  for (size_t i = 0; i < n; ++i) utf8_spliter_.split_utf8(words[i].raw_text, chars[i]);
  auto ends_chinese = [&chars](size_t i) {
    return !chars[i].empty() && vorozeruduv::common::is_chinese(chars[i].back());
  };
  auto joined_before = [&](size_t i) { return i > 0 && (chars[i - 1].empty() || ends_chinese(i - 1)); };
  auto joined_after = [&](size_t i) { return i + 1 < n && ends_chinese(i); };
  int counter = 0;
  for (size_t i = 0; i < n; ++i) {
    const WordInfo& w = words[i];
    if (w.span_start && counter == 0) counter = w.span_size;
    // A last word without text after one without text offers nothing.
    if (i + 1 == n && i != 0 && chars[i - 1].empty() && chars[i].empty()) break;
    const bool alone = !chars[i].empty() && !joined_before(i) && !joined_after(i);
    bool own = true;
    if (counter > 0) {
      --counter;
    } else if (alone || (vorozeruduv::common::is_en(w.label) && w.ref_phoneme.empty())) {
      std::vector<std::string> readings;
      if (res_.pre != nullptr) res_.pre->get_multi_reading_method(readings, w.label, false);
      if (!readings.empty() && w.ref_phoneme.empty()) {
        units[i] = std::move(readings);
        own = false;
      }
    }
    if (own) {
      units[i].push_back(w.chn_ref_label);
      // Further readings a speaker may give the syllable (两 said er4).
      for (const auto& alternative : w.candidates) {
        if (!alternative.empty()) units[i].push_back(alternative.front());
      }
    }
  }
}

void Process::japanese_hotwords(HotwordUnits& units, const std::vector<WordInfo>& words) const {
  for (size_t i = 0; i < words.size(); ++i) {
    const WordInfo& w = words[i];
    if (w.err_type == kErrOov || w.syllables.empty()) continue;
    std::string phones;
    for (const PhoneInfo& p : w.syllables.front().phones) phones += p.label + " ";
    trim(phones);
    units[i].push_back(phones);
  }
}

}  // namespace pev
