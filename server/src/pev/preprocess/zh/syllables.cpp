// Syllable records, the placeholder syllable, the token tests of the driver
// and the front-end step that turns normalised text into pinyin.
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/zh/anno_data.h"
#include "pev/preprocess/zh/cws/cws_model.h"
#include "pev/preprocess/zh/polyphone/gop_data.h"
#include "pev/preprocess/zh/polyphone/proto_data.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// True when the recogniser's units hold the final of `syllable` with its
// tone ("nar3": "ar3"; the neutral tone 5 is the units' 0); false without
// units.
bool hears_final(const std::vector<std::string>* units, const std::string& syllable) {
  // The caller may have no unit list; answering false then makes get_tts_pre_result split every
  // erhua syllable.
  if (units == nullptr) return false;
  std::string final_part = syllable.substr(pev::zh_initial_of(syllable).size());
  // The dictionaries write the neutral tone as 5 while the units write 0, so "ar5" has to be
  // looked up as "ar0".
  if (!final_part.empty() && final_part.back() == '5') final_part.back() = '0';
  return std::find(units->begin(), units->end(), final_part) != units->end();
}

}  // namespace

// Appends one record built from separate phones. For {"h", "ao3"} chn_label becomes "hao",
// chn_ref_label "h ao3" and the tone 3, while the phones of the first syllable are stored without
// tone. Phones are trimmed first, so surrounding blanks reach neither label.
void ZhPreProcess::add_token(Records& words, const std::string& text, const std::vector<std::string>& phones) const {
  pev::WordInfo word;
  word.raw_text = text;
  word.label = trimmed(text);
  auto& syllable_phones = word.syllables.front().phones;
  syllable_phones.resize(phones.size());
  for (size_t i = 0; i < phones.size(); ++i) {
    const std::string p = trimmed(phones[i]);
    const std::string s = zh::ends_with_digit(p) ? p.substr(0, p.size() - 1) : p;
    word.chn_label += s;
    word.chn_ref_label += (i > 0 ? " " : "") + p;
    zh::set_phone(syllable_phones[i], s);
  }
  // A lone consonant, or a label in zh_bound_finals, has no tone to read and keeps the record's
  // initial tone. Otherwise the first phone that is not a consonant decides, with -1 when it ends
  // in no digit.
  if (!pev::is_zh_consonant(word.chn_label) && !in_list(zh_bound_finals, word.chn_label)) {
    for (const auto& phone : phones) {
      const std::string p = trimmed(phone);
      if (pev::is_zh_consonant(p)) continue;
      word.tone.reference = zh::ends_with_digit(p) ? p.back() - '0' : -1;
      break;
    }
  }
  // The spelling is changed only now, since the test above compares chn_label with the lists as
  // the phones spelled it.
  word.chn_ref_label = pev::zh_spell_v(word.chn_ref_label);
  word.chn_label = pev::zh_spell_v(word.chn_label);
  words.push_back(std::move(word));
}

// Cuts each blank-separated syllable into initial and final and passes the phones to the other
// overload: "ni3 hao3" gives "n", "i3", "h", "ao3" in a single record.
void ZhPreProcess::add_token(Records& words, const std::string& text, const std::string& reading) const {
  std::vector<std::string> pieces, phones;
  cm::split(reading, pieces, " ", true);
  // -2 means that no piece has set the tone yet, which keeps it apart from the -1 of a bare
  // initial.
  int tone = -2;
  for (const auto& piece : pieces) {
    const std::string initial = pev::zh_initial_of(piece);
    if (!initial.empty()) phones.push_back(initial);
    const std::string final_part = trimmed(piece.substr(initial.size()));
    if (final_part.empty()) {
      // A piece with no final makes the tone -1 for good, because later finals set it only while
      // it is still -2.
      tone = -1;
      continue;
    }
    phones.push_back(final_part);
    // The first final decides: "ni3 hao3" gives 3. A final with no digit gives 0 here, where the
    // other overload would store -1.
    if (tone == -2) tone = zh::ends_with_digit(final_part) ? final_part.back() - '0' : 0;
  }
  add_token(words, text, phones);
  // Must follow the call, which pushes the record and stores a tone by its own rule; this value
  // replaces it.
  words.back().tone.reference = tone;
}

// Gives the record the placeholder reading "a1". The tone becomes 1 to match it, unless tone_given
// is set, in which case the tone already there stays.
void ZhPreProcess::set_oov_word_info(pev::WordInfo& word) {
  word.chn_label = "a";
  word.chn_ref_label = "a1";
  if (!word.tone_given) word.tone.reference = 1;
  zh::reset_to_placeholder_phone(word);
}

// Grades a token as a long pause (2), a short one (1) or none (0). The whole token must match, so
// a single "…" gives 0, as do the ASCII marks.
int ZhPreProcess::pause(const std::string& token) {
  static const char* const kLong[] = {"。", "？", "！", "……", "；", "——"};
  static const char* const kShort[] = {"，", "：", "、", "·"};
  for (const char* p : kLong) {
    if (token == p) return 2;
  }
  for (const char* p : kShort) {
    if (token == p) return 1;
  }
  return 0;
}

// A non-empty clause_signs replaces the built-in ends instead of adding to them.
bool ZhPreProcess::is_sent_end(const std::string& token, const std::vector<std::string>& clause_signs) {
  if (!clause_signs.empty()) return in_list(clause_signs, token);
  // Allocated once and not freed, so the list stays usable while other statics are destroyed at
  // exit.
  static const StringList& kEnds = *new StringList{".", "?", "!", ";", "。", "？", "！", "；"};
  return in_list(kEnds, token);
}

// True as soon as one byte is not ASCII whitespace. A full-width space therefore counts as
// content.
bool ZhPreProcess::is_legal_ph(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

bool ZhPreProcess::is_special_punc(const std::string& token) {
  return token == ":" || token == "{" || token == "}" || token == "-" || token == "/";
}

bool ZhPreProcess::is_legal_sign(const std::string& token) { return !zh::has_chinese(token); }

// True for text with a blank in it, or with a "(" somewhere before the last ")". "a(b)" qualifies;
// "a)(b" does not, since its last ")" comes before the first "(". Only ASCII brackets are looked
// for.
bool ZhPreProcess::need_re_write(const std::string& text) {
  if (text.empty()) return false;
  if (text.find(' ') != std::string::npos) return true;
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  return open != std::string::npos && close != std::string::npos && close > open;
}

// Segments the text, tags each word with its part of speech, lets the polyphone model label the
// characters and has the dictionaries turn words and labels into syllables. The words of the
// segmenter and the unknown characters go back to the caller beside the pinyin line. Only the
// logger may be null; the segmenter and the three data members are used unchecked.
void ZhPreProcess::get_tts_pre_result(std::string& pinyin_line, std::vector<std::string>& words,
                                      std::vector<std::string>& unknown_chars, const std::string& text,
                                      const std::vector<std::string>* units) const {
  if (logger) logger->trace("[pre::ZhPreProcess::input] {}", text);
  std::vector<std::string> pos;
  segment->process(text, words, pos);
  if (logger) logger->trace("[pre::ZhPreProcess::seg] {}", cm::merge_vec(words, " "));
  std::vector<std::string> tagged;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (logger) logger->trace("[pre::ZhPreProcess::seg] i : {}, char : {}, pos : {}", i, w, pos[i]);
    // A word's trailing blank becomes a token of its own with tag "w": "好 " tagged "a" turns into
    // "好/a  /w", where the first blank separates and the second is the token. A word that is just
    // one blank takes the other branch.
    if (w.size() >= 2 && w.back() == ' ') {
      tagged.push_back(w.substr(0, w.size() - 1) + "/" + pos[i] + "  /w");
    } else {
      tagged.push_back(w + "/" + pos[i]);
    }
  }
  const std::string tagged_text = cm::merge_vec(tagged, " ");
  if (logger) logger->trace("[pre::ZhPreProcess::poly] char : {}", tagged_text);
  std::vector<std::string> lines, labels, syllables;
  seq_data->format_text(tagged_text, lines);
  if (logger) logger->trace("[pre::ZhPreProcess::seq] char : {}", cm::merge_vec(lines, " "));
  gop_data->process(lines, labels);
  if (logger) logger->trace("[pre::ZhPreProcess::gop] char : {}", cm::merge_vec(labels, " "));
  anno_data->forward(words, labels, syllables, unknown_chars);
  std::string line;
  for (const auto& s : syllables) {
    // An erhua syllable stays whole only if the recogniser has a unit for its final; otherwise it
    // is spelled as two syllables it can score.
    if (zh::is_erhua(s) && !hears_final(units, s)) {
      line += s.substr(0, s.size() - 2) + s.back() + " er2 ";  // erhua: huar1 -> hua1 er2
    } else if (!s.empty() && cm::is_en_upper(s)) {
      // An upper-case word is spelled letter by letter, "OK" as "O K".
      for (char c : s) line += std::string(1, c) + " ";
    } else {
      line += s + " ";
    }
  }
  // Lowering has to wait until here, because upper case is what marked the English words in the
  // loop above.
  line = lowered(trimmed(line));
  std::vector<std::string> pieces;
  cm::split(line, pieces, " ", true);
  for (auto& p : pieces) {
    // Neutral tone 5 becomes the units' 0, "de5" to "de0". A piece of one character is left alone,
    // so a lone "5" survives.
    if (p.size() > 1) p = cm::replace_str(p, "5", "0");
  }
  pinyin_line = cm::merge_vec(pieces, " ");
  if (logger) logger->debug("[pre::ZhPreProcess::output] {}", pinyin_line);
}

}  // namespace pre
}  // namespace pev
