// Annotations after a character ("(hao3)", "(er:1)", "(*)", ...), user
// readings, the placeholder for a lone medial final, and the fixed readings
// of whole references.
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// A tone outside 0..4 (none, or no syllable) counts as the neutral tone.
void clamp_tone(pev::WordInfo& w) {
  // Without this, check would turn a user reading that lacks a usable tone into an
  // out-of-vocabulary record. Both -1 and 5 become 0.
  if (w.tone.reference < 0 || w.tone.reference > 4) w.tone.reference = 0;
}

// Reports and nothing more: the callers carry on with the next item, and the record keeps what it
// had.
void content_error(const std::shared_ptr<spdlog::logger>& err_logger, const std::string& item) {
  if (err_logger) err_logger->error("[pre::parse] content parse error : {}", item);
}

}  // namespace

// Copies a-z and looks up each run of other bytes in tone_vowels. The last tone found goes to the
// end, so the value should hold one syllable: "hǎo" becomes "hao3" if the table maps "ǎ" to "a"
// and 3. An unknown run, such as the digit in "hao3", is copied as it is.
std::string ZhPreProcess::tone_marks_to_digits(const std::string& value) const {
  std::string out;
  int tone = -1;
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c >= 'a' && c <= 'z') {
      out += c;
      ++i;
      continue;
    }
    // The bytes of a multi-byte UTF-8 character all lie outside a-z, so a run never cuts a
    // character in two.
    size_t end = i + 1;
    while (end < value.size() && !(value[end] >= 'a' && value[end] <= 'z')) ++end;
    const std::string group = value.substr(i, end - i);
    const auto it = tone_vowels.find(group);
    if (it != tone_vowels.end()) {
      out += it->second.first;
      tone = it->second.second;
    } else {
      out += group;
    }
    i = end;
  }
  if (tone >= 0) out += std::to_string(tone);
  return out;
}

// Takes the last record, or the group it belongs to, off the list and adds it again with the given
// reading. With multi set, blanks separate several readings, and a single reading that gives no
// syllable is kept as plain text instead.
void ZhPreProcess::specify_reading_method(Records& words, const std::string& reading, bool multi) const {
  if (words.empty()) return;
  // A copy, because the record itself is removed below while its text is still needed.
  const pev::WordInfo last = words.back();
  const std::vector<std::string> chars = zh::chars_of(last.label);
  // A reading already given stays, unless the label is a single character; then the later reading
  // wins.
  if (!last.ref_phoneme.empty() && chars.size() != 1) return;
  // The records being replaced: an earlier user reading's whole group, or
  // the last record.
  size_t remove = 1;
  // A group counts only if it reaches the end of the list: with 5 records, a start at index 3 and
  // span_size 2 fits, since 3 + 2 = 5, and both records go.
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].span_start && i + static_cast<size_t>(words[i].span_size) == words.size() && words[i].span_size > 0) {
      remove = static_cast<size_t>(words[i].span_size);
      break;
    }
  }
  words.resize(words.size() - remove);
  std::vector<std::string> readings;
  cm::split(reading, readings, " ", true);
  if (!multi || readings.size() < 2) {
    add_token(words, last.raw_text, reading);
    // The reading gave no syllable, so the old record returns with the bracket text attached, for
    // example "好(abc)".
    if (multi && words.back().chn_label.empty()) {
      words.back() = last;
      words.back().raw_text += "(" + reading + ")";
    }
    if (logger) {
      logger->debug("[pre::ZhPreProcess::specify_reading_method] label : {}, phones : {}", last.raw_text, reading);
    }
    pev::WordInfo& w = words.back();
    clamp_tone(w);
    std::vector<std::string> labels;
    for (const auto& p : zh::first_phones(w)) labels.push_back(p.label);
    // Phones h and ao with tone 3 give "h ao3". The tone digit makes the field non-empty even
    // without phones, and a non-empty ref_phoneme is what marks a user reading here and in
    // update_phones.
    w.ref_phoneme = cm::merge_vec(labels, " ") + std::to_string(w.tone.reference);
    return;
  }
  // Two readings for a two-character label are dealt out one per character. Three readings for it
  // give three records that each carry the whole label, tied together by span_size 3 on the first.
  const bool per_char = readings.size() == chars.size();
  for (size_t k = 0; k < readings.size(); ++k) {
    add_token(words, per_char ? chars[k] : last.label, readings[k]);
    pev::WordInfo& w = words.back();
    w.raw_text = per_char ? chars[k] : last.raw_text;
    clamp_tone(w);
    w.ref_phoneme = readings[k];
    if (!per_char && k == 0) {
      w.span_start = true;
      w.span_size = static_cast<int>(readings.size());
    }
  }
}

void ZhPreProcess::process_double_rhyming_part(pev::WordInfo& word) {
  if (!in_list(zh_medial_finals, word.label)) return;
  word.raw_text = "a";
  word.label = "a";
  word.chn_label = "a";
  word.chn_ref_label = "a1";
  zh::reset_to_placeholder_phone(word);
}

namespace {

// The "*" item of mode "phoneme": the syllable's initial, medial and rest of
// the final as records of their own before it.
void split_syllable(ZhPreProcess::Records& words) {
  // The caller makes sure that words is not empty. This reference may dangle after the insert at
  // the end, so the record is changed before that.
  pev::WordInfo& last = words.back();
  const auto& phones = zh::first_phones(last);
  if (phones.size() <= 1) {
    ZhPreProcess::process_double_rhyming_part(last);
    return;
  }
  if (in_list(zh_whole_syllables, last.chn_label)) return;
  const std::string p0 = phones[0].label;
  const std::string f = phones[1].label;
  const int tone = last.tone.reference;
  auto part = [](int status, int part_tone, const std::vector<std::string>& part_phones, const std::string& text,
                 const std::string& ref) {
    pev::WordInfo w;
    // A status of 0 or more also keeps join_syllables from merging these records again.
    w.merge_status = status;
    w.tone.reference = part_tone;
    for (const auto& p : part_phones) w.syllables.front().phones.push_back(zh::make_phone(p));
    w.raw_text = w.label = w.chn_label = text;
    w.chn_ref_label = ref;
    return w;
  };
  std::vector<pev::WordInfo> parts;
  // The initial goes in without a vowel; check later completes a lone consonant with the vowel
  // read with it.
  parts.push_back(part(1, 1, {p0}, p0, p0));
  const bool medial = in_list(zh_medial_finals, f) || f == "ie" || f == "iu" || f == "ui" || f == "un";
  std::string rest = f;
  if (medial) {
    // For "ui" the glide is "w", the middle record is "wu" with reference "w u1", and the rest is
    // "ei". "iu", "ui" and "un" are short spellings, so their rest comes from the table below;
    // "ie" just drops its first letter and leaves "e".
    const std::string glide = f[0] == 'u' ? "w" : "y";
    const std::string m = f.substr(0, 1);
    parts.push_back(part(2, 1, {glide, m}, glide + m, glide + " " + m + "1"));
    rest = f == "iu" ? "ou" : f == "ui" ? "ei" : f == "un" ? "en" : f.substr(1);
  }
  // The rest of the final carries the syllable's own tone, while the parts before it get tone 1.
  parts.push_back(part(3, tone, {rest}, rest, rest + std::to_string(tone)));
  last.merge_status = 4;
  last.raw_text += "(*)";
  // Inserting before the last record leaves the full syllable at the end, where the caller expects
  // it.
  words.insert(words.end() - 1, parts.begin(), parts.end());
}

}  // namespace

// Applies comma-separated items in order, each to whatever record is last at that moment. Chinese
// text is the exception: it goes back through process and may add records, so the items after it
// act on the new last record.
void ZhPreProcess::process_sub_con(Records& words, const std::string& content, const std::string& mode,
                                   std::deque<std::string>& brackets, const Pronunciations& pronunciations,
                                   const std::vector<std::string>& clause_signs, const std::string& dict_input) const {
  if (words.empty()) return;
  std::vector<std::string> items;
  cm::split(content, items, ",", true);
  const bool phoneme = mode == "phoneme";
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string item = trimmed(items[i]);
    if (zh::is_han_text(item)) {
      // With "(" and ")" queued, "(" is attached to the record before the text and ")" to the last
      // record after it. For other first items the front entry is dropped.
      if (i == 0 && !brackets.empty()) {
        words.back().raw_text += brackets.front();
        brackets.pop_front();
      }
      process(item, words, mode, pronunciations, clause_signs, dict_input);
      if (!brackets.empty() && !words.empty()) words.back().raw_text += brackets.front();
      continue;
    }
    if (i == 0 && !brackets.empty()) brackets.pop_front();
    if (words.empty()) return;
    if (item.find(':') != std::string::npos) {
      std::vector<std::string> kv;
      cm::split(item, kv, ":", true);
      if (kv.size() != 2) {
        content_error(err_logger, item);
        continue;
      }
      pev::WordInfo& last = words.back();
      const std::string& key = kv[0];
      const std::string& value = kv[1];
      if (key == "er" || key == "g" || key == "e" || key == "t") {
        if (zh::first_phones(last).empty()) {
          content_error(err_logger, item);
        } else if (!phoneme) {
          // Another value becomes -1 and is ignored without an error; 2 is accepted for "g" only.
          const int v = value == "1" ? 1 : value == "0" ? 0 : value == "2" ? 2 : -1;
          // The text asks for these verdicts: they count as given by it.
          auto expect = [](pev::ProsodicInfo& verdict, int value) {
            verdict.reference = value;
            verdict.has_reference = true;
          };
          if (key == "er" && v == 1 && mode != "elective" && mode != "poem" && mode != "recite") {
            expect(last.er, 1);
            // The "r" goes before the tone digit: "h ao3" becomes "h aor3".
            if (!last.chn_ref_label.empty()) last.chn_ref_label.insert(last.chn_ref_label.size() - 1, "r");
          } else if (key == "er" && v == 0) {
            expect(last.er, 0);
          } else if (key == "g" && v >= 0) {
            expect(last.sense, v);
          } else if ((key == "e" || key == "t") && (v == 0 || v == 1)) {
            // An explicit "t:0" also survives check, which sets the sentence-final tone verdict
            // only while it is still -1.
            expect(key == "e" ? last.extend : last.zh_tone, v);
          }
        }
      } else if (key == "z" && !phoneme) {
        const std::string reading = trimmed(value);
        std::vector<std::string> syllables;
        cm::split(reading, syllables, " ", true);
        // A lone syllable is passed with multi off, so it is not put back as text if it gives no
        // syllable.
        specify_reading_method(words, reading, syllables.size() > 1);
      } else if (key == "p" &&
                 in_list({"word", "sentence", "chapter", "poem", "recite", "elective", "sentencecheck"}, mode)) {
        specify_reading_method(words, tone_marks_to_digits(trimmed(value)), false);
      } else {
        content_error(err_logger, item);
      }
    } else if (item == "*") {
      if (!phoneme) continue;
      split_syllable(words);
      if (logger) logger->debug("[pre::parse] result last : {}", words.back().raw_text);
    } else if (!phoneme) {
      // Plain text such as "hao3" may turn out not to be a reading, hence multi: the bracket then
      // stays in the raw text.
      specify_reading_method(words, item, true);
    }
  }
}

// Gives the whole list fixed readings when its text equals a key. Records with a user reading, or
// with anything but one Chinese character, count as a blank, so an ordinary key no longer matches
// and the user's choice stands.
void ZhPreProcess::update_phones(Records& words) const {
  if (fix_phone_keys.empty() || words.empty()) return;
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // The last record is compared by label, so extra raw text after the final character does not
    // prevent a match; inside the list it does.
    const std::string& taken = i + 1 == words.size() ? words[i].label : words[i].raw_text;
    const std::vector<std::string> chars = zh::chars_of(taken);
    const bool one_chinese = chars.size() == 1 && zh::is_han_text(chars[0]);
    text += words[i].ref_phoneme.empty() && one_chinese ? taken : " ";
  }
  const auto key = std::find(fix_phone_keys.begin(), fix_phone_keys.end(), text);
  if (key == fix_phone_keys.end()) return;
  std::vector<std::string> readings;
  // Each key in fix_phone_keys must also be in fix_phones, since at throws for a missing one.
  cm::split(trimmed(fix_phones.at(*key)), readings, "-", true);
  // If the counts differ, the shorter one decides, and the remaining records keep their readings.
  for (size_t k = 0; k < words.size() && k < readings.size(); ++k) {
    pev::WordInfo& w = words[k];
    w.chn_label.clear();
    w.chn_ref_label.clear();
    w.tone.reference = 0;
    w.syllables.assign(1, pev::default_syllable());
    const std::string initial = pev::zh_initial_of(readings[k]);
    std::string final_part = trimmed(readings[k].substr(initial.size()));
    // Such a record stays with empty labels and tone 0.
    if (final_part.empty()) continue;
    if (zh::ends_with_digit(final_part)) {
      const int digit = final_part.back() - '0';
      // "hao3" splits into "h" and "ao" with tone 3; a digit above 4 counts as neutral.
      w.tone.reference = digit <= 4 ? digit : 0;
      final_part.pop_back();
    }
    std::vector<std::string> phones;
    if (!initial.empty()) phones.push_back(initial);
    phones.push_back(final_part);
    for (const auto& p : phones) w.syllables.front().phones.push_back(zh::make_phone(p));
    w.chn_label = pev::zh_spell_v(cm::merge_vec(phones, ""));
    w.chn_ref_label = pev::zh_spell_v(cm::merge_vec(phones, " ") + std::to_string(w.tone.reference));
  }
}

}  // namespace pre
}  // namespace pev
