// The Mandarin reference driver: reference text -> one record per syllable.
//
// The text is cut into tokens (characters, user readings "[word", annotation
// contents "(...", blanks); the normalised text goes through the front end,
// which gives the segmented words, one pinyin item per character read and
// the characters no dictionary knows. The tokens are then walked with a
// cursor into the pinyin items and one into the segmented words; each token
// becomes a record, is attached to the record before it or changes it.
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/zh/anno_data.h"
#include "pev/preprocess/zh/driver_call.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// Joins "…" "…" into "……" and "—" "—" into "——" (a third one stays apart).
void join_ellipses(std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (size_t i = 0; i < items.size(); ++i) {
    if ((items[i] == "…" || items[i] == "—") && i + 1 < items.size() && items[i + 1] == items[i]) {
      out.push_back(items[i] + items[i + 1]);
      ++i;
    } else {
      out.push_back(items[i]);
    }
  }
  items = std::move(out);
}

bool is_blank(const std::string& c) { return trimmed(c).empty(); }

// A token of its own; "…" "…" and "—" "—" become one ("……", "——"), a
// third one stays apart.
void push_token(std::vector<std::string>& tokens, const std::string& token) {
  if ((token == "…" || token == "—") && !tokens.empty() && tokens.back() == token) {
    tokens.back() += token;
  } else {
    tokens.push_back(token);
  }
}

}  // namespace

// Full-width letters and digits and the ideographic space, as an input
// method types them in full-width mode, read as their ASCII forms; the
// full-width punctuation of Mandarin text stays as it is. One character for
// one, so places in the text do not move.
std::string ZhPreProcess::half_width_letters_and_digits(const std::string& text) {
  const std::vector<std::string> chars = zh::chars_of(text);
  if (chars.empty()) return text;
  std::string out;
  for (const auto& ch : chars) {
    const int cp = zh::code_point_of(ch);
    const int half = cm::to_half_width(cp);
    const bool alnum = (half >= '0' && half <= '9') || (half >= 'A' && half <= 'Z') || (half >= 'a' && half <= 'z');
    out += half != cp && (alnum || half == ' ') ? std::string(1, static_cast<char>(half)) : ch;
  }
  return out;
}

// A number expression, or the sign of a range between two, at chars[i]
// becomes one token whose reading the number reader gives; a run of letters
// of another script becomes one word token. Neither goes to the front end,
// which is cut there. The number of characters taken, or 0.
size_t ZhPreProcess::take_special_token(Call& call, const std::vector<std::string>& chars, size_t i) const {
  if (call.phoneme) return 0;
  size_t length = 0;
  zh::NumberReading reading;
  if (zh::read_range(chars, i, reading) || zh::read_number(chars, i, reading)) {
    length = reading.length;
    call.numbers.emplace(call.tokens.size(), std::move(reading));
  } else if (zh::is_foreign_letter(zh::code_point_of(chars[i]))) {
    while (i + length < chars.size() && zh::is_foreign_letter(zh::code_point_of(chars[i + length]))) ++length;
    call.foreign.insert(call.tokens.size());
  }
  if (length == 0) return 0;
  std::string token;
  for (size_t k = i; k < i + length; ++k) token += chars[k];
  call.tokens.push_back(token);
  call.cuts.push_back(call.norm_text.size());
  return length;
}

void ZhPreProcess::tokenize(Call& call) const {
  const std::vector<std::string> chars = zh::chars_of(call.input);
  const size_t n = chars.size();
  for (size_t i = 0; i < n;) {
    const std::string& c = chars[i];
    if (is_blank(c)) {
      call.tokens.push_back(" ");
      call.norm_text += c;
      call.blank_is_newline.push_back(c == "\n");
      ++i;
    } else if (const size_t taken = take_special_token(call, chars, i)) {
      i += taken;
    } else if (zh::is_digit_token(c)) {
      call.tokens.push_back(c);
      ++i;
    } else if ((c == "[" || c == "【") && call.phoneme) {
      call.tokens.push_back(c);
      ++i;
    } else if (c == "[" || c == "【") {
      size_t close = i + 1;
      std::string word;
      while (close < n && chars[close] != "]" && chars[close] != "】") word += chars[close++];
      size_t next = close + 1;
      while (next < n && is_blank(chars[next])) ++next;
      bool reading = close < n && !trimmed(word).empty() && next < n && (chars[next] == "(" || chars[next] == "（");
      if (reading) {
        reading = std::any_of(chars.begin() + static_cast<long>(next), chars.end(),
                              [](const std::string& x) { return x == ")" || x == "）"; });
      }
      if (reading) {
        call.tokens.push_back("[" + word);
        i = close + 1;
      } else {
        call.tokens.push_back(c);
        if (!is_special_punc(c)) call.norm_text += c;
        ++i;
      }
    } else if (c == "(" || c == "（") {
      size_t close = i + 1;
      std::string content;
      while (close < n && chars[close] != ")" && chars[close] != "）") {
        content += chars[close] == "：" ? std::string(":") : chars[close];
        ++close;
      }
      if (close >= n || trimmed(content).empty()) {
        call.tokens.push_back(c);
        ++i;
      } else if (!is_legal_sign(content)) {
        // Chinese in brackets is read: every character a token of its own.
        for (size_t k = i; k <= close;) {
          const size_t taken = k < close ? take_special_token(call, chars, k) : 0;
          if (taken == 0) {
            push_token(call.tokens, chars[k]);
            call.norm_text += chars[k];
          }
          k += taken == 0 ? 1 : taken;
        }
        i = close + 1;
      } else {
        call.tokens.push_back("(" + content);
        call.brackets.push_back(c);
        call.brackets.push_back(chars[close]);
        i = close + 1;
      }
    } else {
      // Punctuation of the dictionaries and every other character.
      push_token(call.tokens, c);
      if (!(anno_data->is_punc(c) && is_special_punc(c))) call.norm_text += c;
      ++i;
    }
  }
  if (logger) {
    logger->debug("[pre::ZhPreProcess::norm_text] {}", call.norm_text);
    logger->debug("[pre::ZhPreProcess::clean_text] {}", cm::merge_vec(call.tokens, " "));
  }
}

void ZhPreProcess::run_front_end(Call& call) const {
  std::string text = call.norm_text;
  for (char& ch : text) {
    if (ch == '\n' || ch == '\t' || ch == '\r') ch = ' ';
  }
  // Each stretch between two cuts is read on its own.
  std::vector<size_t> cuts = call.cuts;
  cuts.push_back(text.size());
  size_t from = 0;
  for (const size_t to : cuts) {
    if (to <= from) continue;
    std::string line;
    std::vector<std::string> words, unknown, pinyins;
    get_tts_pre_result(line, words, unknown, text.substr(from, to - from), call.units);
    cm::split(cm::replace_str(line, ".", " ."), pinyins, " ", true);
    call.seg_words.insert(call.seg_words.end(), words.begin(), words.end());
    call.unknown.insert(call.unknown.end(), unknown.begin(), unknown.end());
    call.pinyins.insert(call.pinyins.end(), pinyins.begin(), pinyins.end());
    from = to;
  }
  call.unknown.erase(std::remove_if(call.unknown.begin(), call.unknown.end(),
                                    [](const std::string& u) { return u.empty() || u == " "; }),
                     call.unknown.end());
  join_ellipses(call.seg_words);
  join_ellipses(call.pinyins);
  call.start_segment(0);
}

// Step b: a pause mark gives the word before it its sense-group break.
bool ZhPreProcess::take_pause(Call& call, size_t t) const {
  const std::string& token = call.tokens[t];
  const int p = pause(token);
  if (p == 0 || call.words.empty() || call.words.back().sense.reference != -1) return false;
  pev::WordInfo& last = call.words.back();
  last.sense.reference = p == 2 ? 2 : 1;
  last.sense.has_reference = true;
  if (is_sent_end(token, call.clause_signs)) return false;
  last.raw_text += token;
  call.next_item();
  // The mark may finish the current segmented word: the segment cursor moves
  // on, so that later words are still matched to their own segments.
  if (call.consumed >= call.seg_count) call.start_segment(call.seg + 1);
  return true;
}

void ZhPreProcess::take_tone_vowel(Call& call, const std::string& token, bool merge) const {
  const auto& vowel = tone_vowels.at(token);
  const std::string letter(1, vowel.first);
  if (merge) {
    const pev::WordInfo old = call.words.back();
    call.words.pop_back();
    const std::string text = (old.tone_given ? old.label : old.raw_text) + letter;
    add_token(call.words, text, text);
    pev::WordInfo& w = call.words.back();
    w.raw_text = old.raw_text + token;
    if (!(old.tone_given && w.tone.reference != 0)) {
      w.tone.reference = vowel.second;
      w.tone_given = true;
    }
    return;
  }
  pev::WordInfo w;
  w.raw_text = token;
  w.label = letter;
  w.chn_label = letter;
  w.tone.reference = vowel.second;
  w.tone_given = true;
  call.words.push_back(std::move(w));
}

// Step c: characters that no dictionary knows, and digits that the
// char-phone table cannot read: they never take a pinyin item.
bool ZhPreProcess::take_unknown(Call& call, size_t t) const {
  const std::string& token = call.tokens[t];
  if (call.char_map->count(token) != 0) return false;
  const bool unread_digit = !call.phoneme && zh::is_digit_token(token);
  if (!unread_digit && !call.is_unknown(token)) return false;
  if (err_logger) err_logger->error("[pre::parse] out of vocabulary : {}", token);
  ++call.placeholders;
  if (call.phoneme && tone_vowels.count(token) != 0) {
    bool merge = !call.words.empty() && t > 0 && call.tokens[t - 1] != " ";
    if (merge) {
      const pev::WordInfo& last = call.words.back();
      merge = (!last.tone_given && !zh::ends_with_tone_digit(last.raw_text)) ||
              (last.tone_given && last.tone.reference == 0);
    }
    take_tone_vowel(call, token, merge);
    return true;
  }
  // A character no dictionary knows is a word of its own, marked out of
  // vocabulary: never attached to the word before it, never dropped.
  add_placeholder(call, token);
  return true;
}

void ZhPreProcess::add_placeholder(Call& call, const std::string& token) const {
  pev::WordInfo w;
  w.raw_text = token;
  w.label = trimmed(token);
  w.err_type = pev::kErrOov;
  w.tone.reference = 1;
  const int detection[5] = {0, 100, 0, 0, 0};
  std::copy(detection, detection + 5, w.tone.detection);
  w.tone.confidence = 0.0f;
  w.chn_label = "a";
  w.chn_ref_label = "a1";
  w.syllables.front().phones.assign(1, zh::make_phone("a"));
  call.words.push_back(std::move(w));
}

// A number read aloud: one record per syllable said, each labelled with the
// number as written and holding the numeral it stands for; the records of a
// number said in several syllables form one reading group.
bool ZhPreProcess::take_number(Call& call, size_t t) const {
  const auto reading = call.numbers.find(t);
  if (reading == call.numbers.end()) return false;
  const std::string& written = call.tokens[t];
  const size_t first = call.words.size();
  for (const auto& s : reading->second.syllables) {
    add_token(call.words, written, s.reading);
    pev::WordInfo& w = call.words.back();
    w.alt_label = s.character;
    w.tone_given = s.tone_kept;
    for (const auto& alt : s.alternatives) w.candidates.push_back({zh::phones_of_reading(alt)});
  }
  const size_t said = call.words.size() - first;
  if (said >= 2) {
    call.words[first].span_start = true;
    call.words[first].span_size = static_cast<int>(said);
  }
  return true;
}

// A word of another script: one word, marked out of vocabulary.
bool ZhPreProcess::take_foreign(Call& call, size_t t) const {
  if (call.foreign.count(t) == 0) return false;
  if (err_logger) err_logger->error("[pre::parse] out of vocabulary : {}", call.tokens[t]);
  add_placeholder(call, call.tokens[t]);
  return true;
}

// Step d: "[word" before "(reading)": a record whose reading the annotation
// sets.
bool ZhPreProcess::take_user_reading(Call& call, size_t& t) const {
  const std::string& token = call.tokens[t];
  if (token.empty() || token[0] != '[') return false;
  size_t next = t + 1;
  while (next < call.tokens.size() && call.tokens[next] == " ") ++next;
  if (next >= call.tokens.size() || !zh::starts_with(call.tokens[next], "(")) return false;
  if (call.phoneme) {
    call.attach(token);
    return true;
  }
  const std::string word = token.substr(1);
  if (word.empty()) {
    if (err_logger) err_logger->error("error:2155:{}", call.text);
    call.next_item();
    return true;
  }
  std::string text = word;
  for (size_t k = t + 1; k < next; ++k) text += " ";
  add_token(call.words, text, std::string());
  t = next - 1;  // the loop goes on with the "(" token
  return true;
}

// Steps e and f: closing brackets and annotation contents.
bool ZhPreProcess::take_bracket(Call& call, size_t t) const {
  const std::string& token = call.tokens[t];
  if (token == ")" || token == "）") {
    call.attach(token);
    if (call.item_is(token)) call.next_item();
    return true;
  }
  if (!zh::starts_with(token, "(")) return false;
  if (call.words.empty()) {
    call.leading += token;
    if (call.item_is(token)) call.next_item();
    return true;
  }
  const pev::WordInfo& last = call.words.back();
  if (logger) {
    logger->debug("[pre::ZhPreProcess::process_sub_con] char : {}, ref chn label : {}, con : {}", last.raw_text,
                  last.chn_ref_label, token);
  }
  const std::string content = token.substr(1);
  if (!content.empty()) {
    process_sub_con(call.words, content, call.mode, call.brackets, call.pronunciations, call.clause_signs,
                    call.dict_input);
    return true;
  }
  if (err_logger) err_logger->error("error:2195:{}", call.text);
  call.words.back().raw_text += token;
  if (call.item_is("(")) call.next_item();
  return true;
}

// Steps g and h: letters and digits read through the char-phone tables.
bool ZhPreProcess::take_char_map(Call& call, size_t t) const {
  const std::string& token = call.tokens[t];
  const auto hit = call.char_map->find(token);
  if (hit == call.char_map->end()) {
    if (call.phoneme || !cm::is_en(token)) return false;
    const auto lower = char_phones.find(lowered(token));
    if (lower == char_phones.end()) return false;
    if (logger) {
      logger->debug("[pre::ZhPreProcess::char_phone_pair_lower] char : {}, phones : [{}]", token,
                    cm::merge_vec(lower->second, ","));
    }
    add_token(call.words, token, lower->second);
    call.next_item();
    return true;
  }
  if (logger) {
    logger->debug("[pre::ZhPreProcess::char_phone_pair] char : {}, phones : [{}]", token,
                  cm::merge_vec(hit->second, ","));
  }
  const bool merge = call.phoneme && !call.words.empty() &&
                     (cm::is_en(call.words.back().raw_text) || !call.words.back().syllable_closed);
  if (merge) {
    const pev::WordInfo old = call.words.back();
    call.words.pop_back();
    const std::string text = (old.tone_given ? old.label : old.raw_text) + token;
    add_token(call.words, text, text);
    pev::WordInfo& w = call.words.back();
    if (old.tone_given) {
      w.raw_text = old.raw_text + token;
      w.tone.reference = old.tone.reference;
    }
    w.tone_given = old.tone_given;
  } else {
    add_token(call.words, token, hit->second);
  }
  if (call.phoneme && !call.words.back().tone_given) call.words.back().tone.reference = 1;
  if (call.py < call.pinyins.size() && (cm::is_en(token) || zh::is_han_text(token) || call.item_is(token))) {
    call.next_item();
  }
  return true;
}

// Steps i and j: blanks, and tone digits of mode "phoneme".
bool ZhPreProcess::take_blank_or_digit(Call& call, size_t t) const {
  const std::string& token = call.tokens[t];
  if (token == " ") {
    if (call.words.empty()) {
      call.leading += token;
      return true;
    }
    ++call.consumed;
    if (logger) {
      logger->trace("[pre::ZhPreProcess::change_tone] seg : {}, size : {}, len : {}", call.seg, call.seg_count,
                    call.consumed);
    }
    call.words.back().raw_text += " ";
    change_tone(call.words, static_cast<size_t>(call.consumed), call.placeholders, true);
    call.seg_count -= call.consumed;
    call.consumed = 0;
    call.cut = true;
    call.words.back().syllable_closed = true;
    return true;
  }
  if (!call.phoneme || !zh::is_digit_token(token)) return false;
  if (call.words.empty()) {
    call.leading += token;
    return true;
  }
  pev::WordInfo& last = call.words.back();
  last.raw_text = zh::without_trailing_digit(last.raw_text) + token;
  const int digit = token[0] - '0';
  if (digit <= 4) {
    if (!last.tone_given || last.tone.reference == 0) last.tone.reference = digit;
  } else if (!last.tone_given) {
    last.tone.reference = 1;
  }
  last.chn_ref_label = zh::without_trailing_digit(last.chn_ref_label) + std::to_string(last.tone.reference);
  const auto& phones = zh::first_phones(last);
  if (phones.size() == 1 && (pev::is_zh_consonant(phones[0].label) || in_list(pev::zh_bound_finals, phones[0].label))) {
    last.syllable_closed = true;
  }
  if (call.item_is(token)) {
    if (logger)
      logger->debug("do thia part ++ :{}\t phones[phones_i]:{}\tchars_i:{}\tchars[chars_i]:{}", call.py, *call.item(),
                    t, token);
    call.next_item();
  }
  return true;
}

// Steps k and l: punctuation, and tone-marked vowels of mode "phoneme".
bool ZhPreProcess::take_punctuation(Call& call, size_t t) const {
  const std::string& token = call.tokens[t];
  if (anno_data->is_punc(token)) {
    call.attach(token);
    if (!call.words.empty() && !call.words.back().sent_end && is_sent_end(token, call.clause_signs)) {
      call.words.back().sent_end = true;
    }
    if (!is_special_punc(token) && !zh::is_digit_token(token) && call.item_is(token)) call.next_item();
    return true;
  }
  if (!call.phoneme || !call.item_is(token) || tone_vowels.count(token) == 0) return false;
  const std::string letter(1, tone_vowels.at(token).first);
  const bool merge =
      !call.words.empty() && call.char_map->count(letter) != 0 && !zh::ends_with(call.words.back().raw_text, " ");
  take_tone_vowel(call, token, merge);
  if (merge) {
    pev::WordInfo& w = call.words.back();
    w.tone.reference = tone_vowels.at(token).second;
    w.tone_given = true;
  }
  call.next_item();
  return true;
}

// An erhua syllable the front end kept whole (the recogniser hears its
// r-coloured final) and the 儿 after the character: one record for both
// characters, said as one syllable and expected r-coloured. The loop goes on
// after the 儿.
bool ZhPreProcess::take_erhua(Call& call, size_t& t) const {
  const std::string* item = call.item();
  if (item == nullptr || !zh::is_erhua(*item) || t + 1 >= call.tokens.size() ||
      (call.tokens[t + 1] != "儿" && call.tokens[t + 1] != "兒")) {
    return false;
  }
  add_token(call.words, call.tokens[t] + call.tokens[t + 1], *item);
  pev::WordInfo& w = call.words.back();
  w.er.reference = 1;
  w.er.has_reference = true;
  call.next_item();
  // The segmented word counts the two characters as one syllable.
  --call.seg_count;
  ++t;
  return true;
}

// Step m: Chinese characters and everything else, read with the pinyin item
// at the cursor.
void ZhPreProcess::take_other(Call& call, size_t& t) const {
  const std::string& token = call.tokens[t];
  if (call.item() == nullptr) {
    call.trailing += token;
    return;
  }
  if (take_erhua(call, t)) return;
  // The front end had no reading for the token: it goes with the text
  // around it, except that a token other than a sign with no word before it
  // and no reading after it is a word out of vocabulary. A sign is never
  // said.
  const bool same = call.item_is(token);
  if (same && (!(call.words.empty() && call.py + 1 == call.pinyins.size()) || zh::is_sign_text(token))) {
    (call.words.empty() ? call.leading : call.trailing) += token;
    call.next_item();
    return;
  }
  add_token(call.words, token, *call.item());
  if (same) {
    pev::WordInfo& w = call.words.back();
    w.err_type = pev::kErrOov;
    w.chn_label.clear();
    w.chn_ref_label.clear();
  }
  call.next_item();
  pev::WordInfo& w = call.words.back();
  if (!call.phoneme && token == "一" && w.tone.reference == 1 && yi_ends_word(call, t)) {
    // 一 ending a word (唯一, 统一) is said yi1 whatever follows the word:
    // its tone is fixed as a numeral's is.
    w.alt_label = token;
    w.tone_given = true;
  }
  if (!call.phoneme) offer_particle_reading(call, t);
}

// An aspect particle (了, 着, 过) that ends a two-character dictionary word
// which reads it otherwise, after a one-character word part (a verb as often
// as not). A word of zh_particle_words (到了 dào liǎo, a rare reading) is
// said with the particle wherever it stands (我们到了北京 dào le): the record
// expects the particle's reading and accepts the word's. Any other such word
// (睡着 shuì zháo, 难过 nán guò) keeps its reading and, where the particle
// ends a clause, takes the particle's as a further one (他还没睡着。). A
// longer word needs its own reading (受不了, 用不着, 只不过).
void ZhPreProcess::offer_particle_reading(Call& call, size_t t) const {
  const auto particle = pev::zh_aspect_particles.find(call.tokens[t]);
  if (particle == pev::zh_aspect_particles.end() || call.cut || call.seg >= call.seg_words.size()) return;
  const std::string& word = call.seg_words[call.seg];
  if (call.consumed != 2 || zh::chars_of(word).size() != 2 || anno_data->word_dict.count(word) == 0) return;
  const std::string reading = zh::phones_of_reading(particle->second);
  if (call.words.back().chn_ref_label == reading) return;
  if (in_list(pev::zh_particle_words, word)) {
    const std::string listed = call.words.back().chn_ref_label;
    call.words.pop_back();
    add_token(call.words, call.tokens[t], particle->second);
    call.words.back().candidates.push_back({listed});
    return;
  }
  size_t next = t + 1;
  while (next < call.tokens.size() && call.tokens[next] == " ") ++next;
  if (next < call.tokens.size() && !anno_data->is_punc(call.tokens[next])) return;
  call.words.back().candidates.push_back({reading});
}

// True when the 一 just read (token t) ends a dictionary word of two or more
// characters: the current segmented word, or the first part of it when the
// rest is a dictionary word too (统一 of 统一思想). Not before a measure word,
// where 一 counts (同一个 yi2 ge4).
bool ZhPreProcess::yi_ends_word(const Call& call, size_t t) const {
  if (call.cut || call.seg >= call.seg_words.size() || call.consumed < 2) return false;
  const std::vector<std::string> chars = zh::chars_of(call.seg_words[call.seg]);
  const size_t end = static_cast<size_t>(call.consumed);
  if (end > chars.size()) return false;
  std::string first, rest;
  for (size_t k = 0; k < chars.size(); ++k) (k < end ? first : rest) += chars[k];
  const auto& dict = anno_data->word_dict;
  if (dict.count(first) == 0 || (!rest.empty() && dict.count(rest) == 0)) return false;
  std::string next;
  for (size_t k = t + 1; k < call.tokens.size() && k <= t + 2; ++k) next += call.tokens[k];
  for (const auto& m : pev::zh_measure_words) {
    if (zh::starts_with(next, m)) return false;
  }
  return true;
}

// Step n: a finished segmented word gets its per-word tone rules.
void ZhPreProcess::end_of_token(Call& call, size_t t) const {
  const bool follows =
      t + 1 < call.tokens.size() && call.tokens[t + 1] != " " && !zh::starts_with(call.tokens[t + 1], "(");
  if (call.consumed >= call.seg_count && follows) {
    if (logger) {
      logger->trace("[pre::ZhPreProcess::change_tone] seg : {}, size : {}, len : {}", call.seg, call.seg_count,
                    call.consumed);
    }
    change_tone(call.words, static_cast<size_t>(std::max(0L, call.seg_count)), call.placeholders, call.cut);
    call.start_segment(call.seg + 1);
  }
  if (!call.words.empty() && logger) {
    logger->debug("[pre::ZhPreProcess::chars] char : {}, ref chn label : {}", call.words.back().raw_text,
                  call.words.back().chn_ref_label);
  }
  if (!call.trailing.empty()) {
    call.attach(call.trailing);
    call.trailing.clear();
  }
}

int ZhPreProcess::process(const std::string& text, Records& words, const std::string& mode,
                          const Pronunciations& pronunciations, const std::vector<std::string>& clause_signs,
                          const std::string& dict_input, const std::vector<std::string>* units) const {
  if (!ready()) return kErrNotReady;
  Call call(text, mode, pronunciations, clause_signs, dict_input);
  call.char_map = call.phoneme ? &char_phonemes : &char_phones;
  // Erhua as one syllable in the modes that read a reference aloud as
  // written; the modes that map characters one by one onto what was heard
  // (recite, poem, elective) and the answer modes keep a record per
  // character.
  static const StringList& kErhuaModes = *new StringList{"word", "sentence", "chapter", "wordcheck", "sentencecheck"};
  call.units = in_list(kErhuaModes, mode) ? units : nullptr;
  call.written = call.phoneme ? text : half_width_letters_and_digits(text);
  call.input =
      pronunciations.empty() || call.phoneme ? call.written : apply_pronunciations(call.written, pronunciations);
  if (call.input.size() > 2 * kMaxTextBytes) return pev::kErrTooLong;
  if (logger) logger->debug("[pre::ZhPreProcess::input] {}", call.input);
  tokenize(call);
  if (call.tokens.empty() && call.norm_text.empty()) return pev::kOk;
  run_front_end(call);
  for (size_t t = 0; t < call.tokens.size(); ++t) {
    const std::string& token = call.tokens[t];
    if (logger) logger->debug("[pre::ZhPreProcess::chars] char : {}", token);
    if (take_number(call, t) || take_foreign(call, t)) {
      end_of_token(call, t);
      continue;
    }
    if (take_pause(call, t)) continue;
    const bool done = take_unknown(call, t) || take_user_reading(call, t) || take_bracket(call, t) ||
                      take_char_map(call, t) || take_blank_or_digit(call, t) || take_punctuation(call, t);
    if (!done) take_other(call, t);
    end_of_token(call, t);
  }
  if (!call.words.empty() && !call.leading.empty()) {
    call.words.front().raw_text = call.leading + call.words.front().raw_text;
  }
  finish_groups_and_blanks(call);
  locate(call);
  if (call.phoneme) finish_phoneme_tones(call.words);
  mark_clause_ends(call);
  words.insert(words.end(), std::make_move_iterator(call.words.begin()), std::make_move_iterator(call.words.end()));
  return pev::kOk;
}

}  // namespace pre
}  // namespace pev
