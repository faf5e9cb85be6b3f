// The driver's last steps over the finished records (reading groups, blanks
// as written, places in the text, tones of mode "phoneme", clause ends) and
// parse, which runs the driver, the whole-list tone rules and the fixed
// readings.
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/zh/driver_call.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// Size of the reading group that starts at `i` (1 for a record of its own).
size_t group_size(const ZhPreProcess::Records& words, size_t i) {
  // A group covers span_size records, but the count is clamped to what is left in the list: a span
  // of 4 with 2 records left gives 2. The result is at least 1 for a valid index, so the loops
  // that step by it always advance and words[i + size - 1] stays in range.
  const pev::WordInfo& w = words[i];
  if (!w.span_start || w.span_size <= 0) return 1;
  return std::min(static_cast<size_t>(w.span_size), words.size() - i);
}

std::string without_blanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// Rebuilds a record's written text from the reference text where the
// tokenizer changed it: full-width brackets, tabs and carriage returns.
std::string restore_written(const std::string& raw, const std::vector<std::string>& text_chars, size_t start) {
  // Both strings are walked in step by character, not by byte, so `start` must be the place in the
  // text of raw's first character. Raw "(好) " against "（好）\t" gives back "（好）\t"; a pair that
  // differs in any other way keeps raw's character.
  const std::vector<std::string> raw_chars = zh::chars_of(raw);
  std::string out;
  size_t r = 0;
  for (size_t p = start; p < text_chars.size() && r < raw_chars.size(); ++p, ++r) {
    const std::string& t = text_chars[p];
    const std::string& c = raw_chars[r];
    const bool take_text = (t == "（" && c == "(") || (t == "）" && c == ")") || ((t == "\t" || t == "\r") && c == " ");
    out += take_text ? t : c;
  }
  // What the text no longer covers stays as it was.
  for (; r < raw_chars.size(); ++r) out += raw_chars[r];
  return out;
}

}  // namespace

void ZhPreProcess::finish_groups_and_blanks(Call& call) const {
  Records& words = call.words;
  if (!call.phoneme) {
    for (size_t i = 0; i < words.size(); i += group_size(words, i)) {
      const size_t size = group_size(words, i);
      // Call::attach adds text to the last record only, so the last record of a group holds the
      // fullest written text and the earlier ones take it over.
      for (size_t k = 0; k + 1 < size; ++k) words[i + k].raw_text = words[i + size - 1].raw_text;
    }
  }
  if (call.blank_is_newline.empty()) return;
  // One cursor runs over the blank flags of the whole call. Each group is read through its last
  // record alone, so a blank shared by its records uses up one flag, not one per record.
  size_t kind = 0;
  for (size_t i = 0; i < words.size();) {
    const size_t size = group_size(words, i);
    for (size_t k = 0; k < size; ++k) words[i + k].label = trimmed(words[i + k].label);
    const std::string raw = words[i + size - 1].raw_text;
    const size_t blank = raw.find(' ');
    // A group whose written text equals its trimmed label, or has no blank, is left as it is and
    // uses up no flags.
    if (raw != words[i + size - 1].label && blank != std::string::npos) {
      // With flags {true, false}, "好，" followed by two blanks becomes "好，", a newline and one
      // blank. Once the flags run out, blanks stay blanks.
      std::string rebuilt = raw.substr(0, blank);
      for (const auto& ch : zh::chars_of(raw.substr(blank))) {
        if (ch != " ") {
          rebuilt += ch;
        } else if (kind < call.blank_is_newline.size()) {
          rebuilt += call.blank_is_newline[kind++] ? "\n" : " ";
        } else {
          rebuilt += " ";
        }
      }
      for (size_t k = 0; k < size; ++k) words[i + k].raw_text = rebuilt;
    }
    i += size;
  }
}

void ZhPreProcess::locate(Call& call) const {
  static const StringList& kLocated =
      *new StringList{"word", "sentence", "chapter", "poem", "recite", "wordcheck", "sentencecheck"};
  if (!in_list(kLocated, call.mode)) return;
  Records& words = call.words;
  const std::vector<std::string> text_chars = zh::chars_of(call.written);
  auto same = [](const std::string& text_char, const std::string& word_char) {
    return text_char == word_char || (text_char == "【" && word_char == "[");
  };
  // The search only moves forward, so repeated words get successive places: in "好好" the first
  // record gets 0 to 0 and the second 1 to 1. Places count characters and the end is inclusive.
  size_t pos = 0;
  for (size_t i = 0; i < words.size();) {
    const size_t size = group_size(words, i);
    const pev::WordInfo& w = words[i];
    // The first record stands for its group in the search; its written text is used only when it
    // has no label.
    const std::vector<std::string> wc = zh::chars_of(w.label.empty() ? w.raw_text : w.label);
    int start = -1, end = -1;
    if (!wc.empty()) {
      const auto hit =
          std::search(text_chars.begin() + static_cast<long>(pos), text_chars.end(), wc.begin(), wc.end(), same);
      if (hit != text_chars.end()) {
        start = static_cast<int>(hit - text_chars.begin());
        end = start + static_cast<int>(wc.size()) - 1;
        pos = static_cast<size_t>(end) + 1;
      }
    }
    // A record that cannot be found has no place (-1, -1), and the search
    // for the records after it starts where it stood.
    for (size_t k = 0; k < size; ++k) {
      words[i + k].start_index = start;
      words[i + k].end_index = end;
    }
    i += size;
  }
  // This needs a second pass because the rebuilding starts from the places set above. Here the
  // last record is read, and what follows the label in its written text decides whether the group
  // is rebuilt.
  for (size_t i = 0; i < words.size();) {
    const size_t size = group_size(words, i);
    const pev::WordInfo& w = words[i + size - 1];
    const size_t at = w.raw_text.find(w.label);
    std::string tail;
    if (at == std::string::npos) {
      if (err_logger) err_logger->error("error : ref_label ={}\t label={}", w.raw_text, w.label);
    } else {
      tail = w.raw_text.substr(at + w.label.size());
    }
    if (need_re_write(tail) && w.start_index >= 0 && w.end_index >= 0) {
      // The first group is aligned with the very start of the text, later ones with the place
      // where their label was found.
      const std::string rebuilt =
          restore_written(w.raw_text, text_chars, i == 0 ? 0 : static_cast<size_t>(words[i].start_index));
      for (size_t k = 0; k < size; ++k) words[i + k].raw_text = rebuilt;
    }
    i += size;
  }
}

void ZhPreProcess::finish_phoneme_tones(Records& words) const {
  for (auto& w : words) {
    if (!w.tone_given) continue;
    // Gives the tone digit to append. A tone of 0 stays 0 if the written text ends in a tone
    // digit; otherwise it becomes 1, and that 1 is also stored in the record.
    auto worked_out = [&w]() {
      if (w.tone.reference != 0) return w.tone.reference;
      if (zh::ends_with_tone_digit(w.raw_text)) return 0;
      w.tone.reference = 1;
      return 1;
    };
    const std::string& ref = w.chn_ref_label;
    if (ref.empty()) {
      w.chn_ref_label = w.chn_label + std::to_string(worked_out());
      w.syllables.front().phones.push_back(zh::make_phone(w.chn_label));
    } else if (ref.size() == 1 && ref[0] >= '0' && ref[0] <= '4') {
      // The reference is a bare tone digit, so the syllable is put in front; the digit written
      // comes from tone.reference, not from the old string.
      w.chn_ref_label = w.chn_label + std::to_string(w.tone.reference);
      if (w.syllables.front().phones.empty()) w.syllables.front().phones.push_back(zh::make_phone(w.chn_label));
    } else if (!zh::ends_with_digit(ref) && without_blanks(ref).find(w.chn_label) != std::string::npos) {
      // A reference that contains the label, blanks ignored, but ends in no digit only gets the
      // tone added: "ma" with tone 3 becomes "ma3".
      w.chn_ref_label += std::to_string(worked_out());
    }
  }
}

void ZhPreProcess::mark_clause_ends(Call& call) const {
  if ((call.mode != "chapter" && call.mode != "poem") || call.clause_signs.empty()) return;
  Records& words = call.words;
  for (auto& w : words) {
    w.sent_end = false;
    std::string raw = w.raw_text;
    // Blanks and line ends are stripped from a copy, so a sign followed by a newline still ends
    // the clause and raw_text is unchanged.
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
      raw.pop_back();
    }
    const std::vector<std::string> chars = zh::chars_of(raw);
    w.sent_end = !chars.empty() && is_sent_end(chars.back(), call.clause_signs);
  }
  for (size_t i = 0; i < words.size(); i += group_size(words, i)) {
    const size_t size = group_size(words, i);
    // Testing the first record is enough, because in these modes finish_groups_and_blanks has
    // given the whole group the same written text. Only the last record keeps the mark, so a group
    // ends a clause once.
    if (size < 2 || !words[i].sent_end) continue;
    for (size_t k = 0; k + 1 < size; ++k) words[i + k].sent_end = false;
    words[i + size - 1].sent_end = true;
  }
}

int ZhPreProcess::parse(const std::string& text, Records& words, const std::string& mode, const void* dict,
                        const Pronunciations& pronunciations, const std::vector<std::string>& clause_signs,
                        const std::string& dict_input, const int symbol) {
  words.clear();
  // The cast is unchecked: a non-null `dict` must point to a vector of strings.
  const int rc = process(text, words, mode, pronunciations, clause_signs, dict_input,
                         static_cast<const std::vector<std::string>*>(dict));
  if (rc != pev::kOk) return rc;
  update_tone(words);
  update_phones(words);
  // Invalid UTF-8 is replaced in the dump, as the default handler would throw and a log line would
  // end the call.
  if (log_level() < 2 && logger) {
    for (const auto& w : words) {
      nlohmann::json j;
      pev::to_json(j, w);
      logger->debug("[pre::ZhPreProcess::parse] preprocess result wordinfo : {}",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  // Set last, so it takes the final texts: with a nonzero `symbol` the written form with its signs
  // and blanks, otherwise the bare label.
  for (auto& w : words) w.ref_label = symbol != 0 ? w.raw_text : w.label;
  return rc;
}

}  // namespace pre
}  // namespace pev
