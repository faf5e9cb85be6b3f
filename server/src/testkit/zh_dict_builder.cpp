/*
 * Turns text lists of pinyin readings into three tab-separated dictionaries: characters with one
 * reading, characters with several, and words. convert() loads the sources, settles the character
 * readings first, and then fills one map of words from the word list, the phrase list and the
 * traditional forms, in that order. The order carries the priorities: word readings are scored
 * against the character readings, phrases overwrite the word list, and traditional forms copy
 * whatever reading is left at the end. The maps are sorted by key, so the output does not depend
 * on the order of characters or words in the sources.
 */
#include "testkit/zh_dict_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "pev/preprocess/zh/zh_util.h"
#include "testkit/model_folder.h"
#include "tools/common/common.h"

namespace pev {
namespace zh_dict {

namespace cm = vorozeruduv::common;

namespace {

// One table row, matched against a complete UTF-8 character. ü is written as v. Tone 0 marks a
// letter that says nothing about the tone, such as ü, so that a toned letter may still follow.
struct Mark {
  const char* text;
  char letter;
  int tone;  // 0: none
};

// Precomposed marked letters, and the combining tone marks (letter 0).
const Mark kMarks[] = {
    {"ā", 'a', 1}, {"á", 'a', 2}, {"ǎ", 'a', 3},    {"à", 'a', 4},    {"ē", 'e', 1},    {"é", 'e', 2},
    {"ě", 'e', 3}, {"è", 'e', 4}, {"ī", 'i', 1},    {"í", 'i', 2},    {"ǐ", 'i', 3},    {"ì", 'i', 4},
    {"ō", 'o', 1}, {"ó", 'o', 2}, {"ǒ", 'o', 3},    {"ò", 'o', 4},    {"ū", 'u', 1},    {"ú", 'u', 2},
    {"ǔ", 'u', 3}, {"ù", 'u', 4}, {"ǖ", 'v', 1},    {"ǘ", 'v', 2},    {"ǚ", 'v', 3},    {"ǜ", 'v', 4},
    {"ü", 'v', 0}, {"ń", 'n', 2}, {"ň", 'n', 3},    {"ǹ", 'n', 4},    {"ḿ", 'm', 2},    {"ê", 'e', 0},
    {"ế", 'e', 2}, {"ề", 'e', 4}, {"\u0304", 0, 1}, {"\u0301", 0, 2}, {"\u030C", 0, 3}, {"\u0300", 0, 4},
};

// ok reports whether the file could be opened, which tells a missing file from an empty one. Blank
// lines are kept, so callers count them too.
std::vector<std::string> lines_of(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(cm::trim(static_cast<const std::string&>(line)));
  return lines;
}

// Splits into UTF-8 characters, so sizes taken from the result count characters and not bytes.
std::vector<std::string> chars_of(const std::string& text) {
  std::vector<std::string> out;
  cm::Utf8Spliter().split_char(text, out, "");
  return out;
}

// Replaces an existing file. Binary mode keeps the line end a single byte on every platform.
bool write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
  return static_cast<bool>(out);
}

}  // namespace

// Builds the letters and the tone separately, so the digit lands at the end wherever the mark
// stood: "hǎo" collects h, a, o and tone 3 and becomes "hao3". An empty result means the text
// cannot be converted.
std::string to_tone_digits(const std::string& marked) {
  std::string out;
  int tone = 0;
  for (const auto& ch : chars_of(marked)) {
    // Capitals and digits fail this test and are not in the table either, so they make the whole
    // syllable invalid.
    if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z') {
      out += ch;
      continue;
    }
    const auto mark = std::find_if(std::begin(kMarks), std::end(kMarks), [&ch](const Mark& m) { return ch == m.text; });
    if (mark == std::end(kMarks)) return std::string();
    if (mark->letter != 0) out += mark->letter;
    if (mark->tone != 0) {
      // Refuses a second tone, and a combining mark with no letter before it to carry it.
      if (tone != 0 || (mark->letter == 0 && out.empty())) return std::string();
      tone = mark->tone;
    }
  }
  if (out.empty()) return std::string();
  // A syllable without a tone mark is neutral, written as 5: "de" gives "de5".
  return out + std::to_string(tone == 0 ? 5 : tone);
}

// Normalises a syllable that already ends in a tone digit: "lu:4" becomes "lv4". An empty result
// means the syllable is refused.
std::string cedict_syllable(const std::string& syllable) {
  std::string lower = cm::replace_str(syllable, "u:", "v");
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Requiring two characters guarantees a letter before the digit; parse_cedict relies on that
  // when it looks at the last but one character.
  if (lower.size() < 2 || lower.back() < '1' || lower.back() > '5') return std::string();
  for (size_t i = 0; i + 1 < lower.size(); ++i) {
    if (lower[i] < 'a' || lower[i] > 'z') return std::string();
  }
  return lower;
}

namespace {

using Readings = std::map<std::string, std::vector<std::string>>;

// False for an empty list, because all_of alone would accept a blank word.
bool all_han(const std::vector<std::string>& chars) {
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), [](const std::string& c) {
    return pev::pre::zh::is_han(pev::pre::zh::code_point_of(c));
  });
}

// Keeps the first occurrence, so the position of a reading still tells its rank. Empty readings,
// the sign of a failed conversion, are dropped.
void add_reading(std::vector<std::string>& readings, const std::string& r) {
  if (!r.empty() && std::find(readings.begin(), readings.end(), r) == readings.end()) readings.push_back(r);
}

// Character -> its distinct readings, in file order of the readings.
Readings character_readings(const std::vector<std::string>& lines, Report& report) {
  Readings readings;
  std::vector<std::string> pieces, marked;
  for (const auto& line : lines) {
    // Counts lines, including those rejected just below.
    ++report.characters;
    cm::split(line, pieces, "\t", true);
    if (pieces.size() != 2 || chars_of(pieces[0]).size() != 1 || !all_han(chars_of(pieces[0]))) {
      ++report.skipped;
      continue;
    }
    cm::split(pieces[1], marked, ",", true);
    std::vector<std::string> out;
    for (const auto& m : marked) {
      const std::string r = to_tone_digits(cm::trim(static_cast<const std::string&>(m)));
      // A reading that cannot be converted counts as skipped on its own, while the other readings
      // of the line are still used.
      if (r.empty()) ++report.skipped;
      add_reading(out, r);
    }
    // A later line for the same character replaces the earlier readings instead of extending them.
    if (!out.empty()) readings[pieces[0]] = std::move(out);
  }
  return readings;
}

// One reading of a word of the word list.
struct WordReading {
  std::vector<std::string> syllables;  // tone digits, an erhua joined to its syllable ("huar1")
  bool proper = false;                 // written capitalised: a name
  size_t erhua = 0;                    // erhua syllables joined to the one before
};

// One accepted line of the word list. The definitions are kept because they tell whether a neutral
// reading belongs to a particle.
struct WordEntry {
  std::string word;
  WordReading reading;
  std::string definitions;
  std::string traditional;  // the word in traditional characters, when given
};

// "word TAB syl syl TAB definitions [TAB traditional]"; false for a line that
// gives no reading.
bool parse_cedict(const std::string& line, WordEntry& entry) {
  std::vector<std::string> pieces, syllables;
  cm::split(line, pieces, "\t", false);
  if (pieces.size() < 2 || pieces[0].empty()) return false;
  // Resets the caller's entry so that no syllables from an earlier use remain.
  entry = WordEntry();
  entry.word = pieces[0];
  entry.definitions = pieces.size() > 2 ? pieces[2] : std::string();
  entry.traditional = pieces.size() > 3 ? pieces[3] : std::string();
  cm::split(pieces[1], syllables, " ", true);
  for (const auto& raw : syllables) {
    const std::string s = cedict_syllable(raw);
    if (s.empty()) return false;
    // Looks at the raw syllable, since s is already lower case. One capitalised syllable marks the
    // whole reading as a name.
    entry.reading.proper = entry.reading.proper || (raw[0] >= 'A' && raw[0] <= 'Z');
    std::vector<std::string>& out = entry.reading.syllables;
    // True when the syllable before already has r in front of its digit, as in "er2" or "huar1".
    // An r5 after it is then kept as a syllable of its own.
    const bool joined = !out.empty() && out.back()[out.back().size() - 2] == 'r';
    if (s == "r5" && !out.empty() && !joined) {
      // Erhua: the r joins the syllable before it (hua1 r5 -> huar1).
      out.back().insert(out.back().size() - 1, "r");
      ++entry.reading.erhua;
    } else {
      out.push_back(s);
    }
  }
  return !entry.reading.syllables.empty();
}

// A particle or marker said with the neutral tone (得 de5 "structural
// particle"): alone, the character is mostly that.
bool neutral_particle(const WordEntry& e) {
  return e.reading.syllables.size() == 1 && !e.reading.proper && e.reading.syllables[0].back() == '5' &&
         (e.definitions.find("particle") != std::string::npos || e.definitions.find("marker") != std::string::npos);
}

// Character readings from the single characters of the word list: readings
// for characters the character list lacks, and neutral particles first.
void add_single_characters(const std::vector<WordEntry>& entries, Readings& readings) {
  for (const auto& e : entries) {
    const std::vector<std::string> chars = chars_of(e.word);
    // Names are left out, so a surname reading cannot become the reading of a character.
    if (chars.size() != 1 || !all_han(chars) || e.reading.syllables.size() != 1 || e.reading.proper) continue;
    // Creates an empty entry for a character the list lacks; one of the two branches below then
    // fills it.
    std::vector<std::string>& r = readings[e.word];
    if (neutral_particle(e)) {
      // Removing the reading before inserting it moves it to the front without a duplicate: de2,
      // dei3, de5 becomes de5, de2, dei3. With several particle lines for one character, the last
      // one ends up in front.
      r.erase(std::remove(r.begin(), r.end(), e.reading.syllables[0]), r.end());
      r.insert(r.begin(), e.reading.syllables[0]);
    } else if (r.empty()) {
      add_reading(r, e.reading.syllables[0]);
    }
  }
  for (auto it = readings.begin(); it != readings.end();) it = it->second.empty() ? readings.erase(it) : ++it;
}

// How well a reading agrees with its characters' first readings.
int agreement(const std::vector<std::string>& chars, const WordReading& r, const Readings& readings) {
  // The 1000 ranks an ordinary reading above a name, since matching syllables add only one point
  // each. Two matches give 1002 for an ordinary reading and 2 for a name.
  int score = r.proper ? 0 : 1000;
  // A joined erhua leaves fewer syllables than characters, so positions no longer correspond and
  // the base score stands.
  if (r.syllables.size() != chars.size()) return score;
  for (size_t k = 0; k < chars.size(); ++k) {
    const auto it = readings.find(chars[k]);
    if (it != readings.end() && it->second.front() == r.syllables[k]) ++score;
  }
  return score;
}

// Word -> syllables: the word list's words of two or more Han characters,
// each word's best reading.
std::map<std::string, std::vector<std::string>> word_list_words(const std::vector<WordEntry>& entries,
                                                                const Readings& readings) {
  std::map<std::string, std::vector<std::string>> words;
  std::map<std::string, int> best;
  for (const auto& e : entries) {
    const std::vector<std::string> chars = chars_of(e.word);
    // Adds the joined syllables back for the comparison with the characters: 花儿 has one syllable,
    // huar1, plus one erhua, which matches its two characters.
    const size_t said = e.reading.syllables.size() + e.reading.erhua;
    if (chars.size() < 2 || !all_han(chars) || said != chars.size()) continue;
    const int score = agreement(chars, e.reading, readings);
    const auto known = best.find(e.word);
    // On equal scores the earlier line stays. A name is kept when it is the word's only reading.
    if (known != best.end() && known->second >= score) continue;
    best[e.word] = score;
    words[e.word] = e.reading.syllables;
  }
  return words;
}

// Phrase -> syllables for every phrase with one convertible syllable per
// character.
void add_phrases(const std::vector<std::string>& lines, Report& report,
                 std::map<std::string, std::vector<std::string>>& words) {
  std::vector<std::string> pieces, syllables;
  for (const auto& line : lines) {
    ++report.phrases;
    cm::split(line, pieces, "\t", true);
    bool good = pieces.size() == 2 && all_han(chars_of(pieces[0]));
    if (good) {
      cm::split(pieces[1], syllables, " ", true);
      // Single characters are refused here, since their readings come from the character lists.
      good = chars_of(pieces[0]).size() == syllables.size() && syllables.size() >= 2;
    }
    // good can only turn false in this loop. When the line failed the first test, syllables still
    // holds an earlier line's values, and they cannot make it pass.
    for (auto& syllable : syllables) {
      syllable = to_tone_digits(syllable);
      good = good && !syllable.empty();
    }
    if (good) {
      // Assignment, not insertion: a phrase replaces the word list's reading, and a later phrase
      // line replaces an earlier one.
      words[pieces[0]] = syllables;
    } else {
      ++report.skipped;
    }
  }
}

// Words in traditional characters: each reads as the word it writes in
// simplified characters finally does (the word list's or the phrase list's
// reading). The first line of a traditional word wins; a word written the
// same in both scripts, or one whose simplified form has no reading, adds
// nothing.
void add_traditional_words(const std::vector<WordEntry>& entries,
                           std::map<std::string, std::vector<std::string>>& words) {
  // Collected apart from words, so a traditional form added here cannot serve as the simplified
  // form of another entry.
  std::map<std::string, std::vector<std::string>> added;
  for (const auto& e : entries) {
    // A form that already has a reading in words keeps it, and both forms must have the same
    // number of characters.
    if (e.traditional.empty() || e.traditional == e.word || words.count(e.traditional) != 0 ||
        added.count(e.traditional) != 0 || chars_of(e.traditional).size() != chars_of(e.word).size() ||
        !all_han(chars_of(e.traditional))) {
      continue;
    }
    const auto simplified = words.find(e.word);
    // Takes the reading from words and not from the entry, so a correction from the phrase list
    // carries over: 音樂 gets yin1 yue4 even if its own line says le4.
    if (simplified != words.end()) added[e.traditional] = simplified->second;
  }
  words.insert(added.begin(), added.end());
}

}  // namespace

int convert(const Sources& sources, const std::string& out_dir, Report& report, std::string& error) {
  report = Report();
  // cedict_ok starts as true because that source is optional; an empty path means no word list and
  // is no error.
  bool chars_ok = false, phrases_ok = false, cedict_ok = true;
  const std::vector<std::string> char_lines = lines_of(sources.characters, chars_ok);
  const std::vector<std::string> phrase_lines = lines_of(sources.phrases, phrases_ok);
  std::vector<std::string> cedict_lines;
  if (!sources.cedict.empty()) cedict_lines = lines_of(sources.cedict, cedict_ok);
  // Checked before any output is written, so an unreadable source leaves existing dictionaries as
  // they were. If several are unreadable, the message names the first in the order characters,
  // phrases, word list.
  if (!chars_ok || !phrases_ok || !cedict_ok) {
    error = "cannot read " + (!chars_ok ? sources.characters : !phrases_ok ? sources.phrases : sources.cedict);
    return -10000;
  }
  std::vector<WordEntry> entries;
  for (const auto& line : cedict_lines) {
    ++report.cedict;
    WordEntry e;
    if (parse_cedict(line, e)) {
      entries.push_back(std::move(e));
    } else {
      ++report.skipped;
    }
  }
  Readings readings = character_readings(char_lines, report);
  // Has to come before the words are chosen: it may change which reading of a character is first,
  // and agreement() compares with that one.
  add_single_characters(entries, readings);
  std::map<std::string, std::vector<std::string>> words = word_list_words(entries, readings);
  add_phrases(phrase_lines, report, words);
  // Runs last, once the word list and the phrases have settled the simplified readings.
  add_traditional_words(entries, words);
  std::vector<std::string> singles, polys, word_lines;
  for (const auto& entry : readings) {
    (entry.second.size() == 1 ? singles : polys).push_back(entry.first + "\t" + cm::merge_vec(entry.second, ","));
  }
  for (const auto& w : words) word_lines.push_back(w.first + "\t" + cm::merge_vec(w.second, "-"));
  report.singles = singles.size();
  report.polyphones = polys.size();
  report.words = word_lines.size();
  const std::filesystem::path dir(out_dir);
  std::error_code ec;
  // An error is not examined here; if the directory is missing, the first write below fails and is
  // reported.
  std::filesystem::create_directories(dir, ec);
  const struct {
    const char* name;
    const std::vector<std::string>* lines;
  } files[] = {
      {testdata::kZhSingleFile, &singles}, {testdata::kZhPolyDictFile, &polys}, {testdata::kZhWordFile, &word_lines}};
  for (const auto& f : files) {
    // Stops at the first file that fails, so files earlier in the list may already have been
    // replaced.
    if (!write_lines(dir / f.name, *f.lines)) {
      error = "cannot write " + (dir / f.name).string();
      return -10000;
    }
  }
  return 0;
}

// Leaves the word list path empty, so the words come from the phrase list alone.
int convert(const std::string& characters, const std::string& phrases, const std::string& out_dir, Report& report,
            std::string& error) {
  Sources sources;
  sources.characters = characters;
  sources.phrases = phrases;
  return convert(sources, out_dir, report, error);
}

}  // namespace zh_dict
}  // namespace pev
