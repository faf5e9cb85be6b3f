#include "testkit/zh_dict_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "testkit/model_folder.h"
#include "tools/common/common.h"

namespace pev {
namespace zh_dict {

namespace cm = vorozeruduv::common;

namespace {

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

std::vector<std::string> lines_of(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(cm::trim(static_cast<const std::string&>(line)));
  return lines;
}

std::vector<std::string> chars_of(const std::string& text) {
  std::vector<std::string> out;
  cm::Utf8Spliter().split_char(text, out, "");
  return out;
}

bool write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
  return static_cast<bool>(out);
}

}  // namespace

std::string to_tone_digits(const std::string& marked) {
  std::string out;
  int tone = 0;
  for (const auto& ch : chars_of(marked)) {
    if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z') {
      out += ch;
      continue;
    }
    const auto mark = std::find_if(std::begin(kMarks), std::end(kMarks), [&ch](const Mark& m) { return ch == m.text; });
    if (mark == std::end(kMarks)) return std::string();
    if (mark->letter != 0) out += mark->letter;
    if (mark->tone != 0) {
      if (tone != 0 || (mark->letter == 0 && out.empty())) return std::string();
      tone = mark->tone;
    }
  }
  if (out.empty()) return std::string();
  return out + std::to_string(tone == 0 ? 5 : tone);
}

namespace {

// Character -> its distinct readings, in file order of the readings.
std::map<std::string, std::vector<std::string>> character_readings(const std::vector<std::string>& lines,
                                                                   Report& report) {
  std::map<std::string, std::vector<std::string>> readings;
  std::vector<std::string> pieces, marked;
  for (const auto& line : lines) {
    ++report.characters;
    cm::split(line, pieces, "\t", true);
    if (pieces.size() != 2 || chars_of(pieces[0]).size() != 1 || !cm::is_chinese(pieces[0])) {
      ++report.skipped;
      continue;
    }
    cm::split(pieces[1], marked, ",", true);
    std::vector<std::string> out;
    for (const auto& m : marked) {
      const std::string r = to_tone_digits(cm::trim(static_cast<const std::string&>(m)));
      if (r.empty()) {
        ++report.skipped;
      } else if (std::find(out.begin(), out.end(), r) == out.end()) {
        out.push_back(r);
      }
    }
    if (!out.empty()) readings[pieces[0]] = std::move(out);
  }
  return readings;
}

// "phrase TAB s1-s2-..." for every phrase with one convertible syllable per
// character.
std::vector<std::string> phrase_entries(const std::vector<std::string>& lines, Report& report) {
  std::vector<std::string> words, pieces, syllables;
  for (const auto& line : lines) {
    ++report.phrases;
    cm::split(line, pieces, "\t", true);
    bool good = pieces.size() == 2 && cm::is_chinese(pieces[0]);
    if (good) {
      cm::split(pieces[1], syllables, " ", true);
      good = chars_of(pieces[0]).size() == syllables.size() && syllables.size() >= 2;
    }
    for (auto& syllable : syllables) {
      syllable = to_tone_digits(syllable);
      good = good && !syllable.empty();
    }
    if (good) {
      words.push_back(pieces[0] + "\t" + cm::merge_vec(syllables, "-"));
    } else {
      ++report.skipped;
    }
  }
  return words;
}

}  // namespace

int convert(const std::string& characters, const std::string& phrases, const std::string& out_dir, Report& report,
            std::string& error) {
  report = Report();
  bool chars_ok = false, phrases_ok = false;
  const std::vector<std::string> char_lines = lines_of(characters, chars_ok);
  const std::vector<std::string> phrase_lines = lines_of(phrases, phrases_ok);
  if (!chars_ok || !phrases_ok) {
    error = "cannot read " + (chars_ok ? phrases : characters);
    return -10000;
  }
  std::vector<std::string> singles, polys;
  for (const auto& entry : character_readings(char_lines, report)) {
    if (entry.second.size() == 1) {
      singles.push_back(entry.first + "\t" + entry.second[0]);
    } else {
      polys.push_back(entry.first + "\t" + cm::merge_vec(entry.second, ","));
    }
  }
  const std::vector<std::string> words = phrase_entries(phrase_lines, report);
  report.singles = singles.size();
  report.polyphones = polys.size();
  report.words = words.size();
  const std::filesystem::path dir(out_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const struct {
    const char* name;
    const std::vector<std::string>* lines;
  } files[] = {
      {testdata::kZhSingleFile, &singles}, {testdata::kZhPolyDictFile, &polys}, {testdata::kZhWordFile, &words}};
  for (const auto& f : files) {
    if (!write_lines(dir / f.name, *f.lines)) {
      error = "cannot write " + (dir / f.name).string();
      return -10000;
    }
  }
  return 0;
}

}  // namespace zh_dict
}  // namespace pev
