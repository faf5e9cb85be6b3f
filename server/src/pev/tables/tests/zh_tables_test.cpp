#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pev/tables/zh_tables.h"

namespace {

using pev::StringList;

std::set<std::string> as_set(const StringList& list) { return std::set<std::string>(list.begin(), list.end()); }

TEST(ZhTables, ListSizesAndNoRepeats) {
  const struct {
    const char* name;
    const StringList* list;
    size_t size;
  } cases[] = {
      {"initials", &pev::zh_consonants, 23},
      {"bound finals", &pev::zh_bound_finals, 12},
      {"whole syllables", &pev::zh_whole_syllables, 28},
      {"medial finals", &pev::zh_medial_finals, 9},
      {"with o", &pev::zh_initials_with_o, 4},
      {"with e", &pev::zh_initials_with_e, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.list->size(), c.size) << c.name;
    EXPECT_EQ(as_set(*c.list).size(), c.size) << c.name;
  }
  // The completion lists only hold initials.
  for (const auto& i : pev::zh_initials_with_o) EXPECT_TRUE(pev::is_zh_consonant(i)) << i;
  for (const auto& i : pev::zh_initials_with_e) EXPECT_TRUE(pev::is_zh_consonant(i)) << i;
}

// A front-to-back scan must meet every initial before any shorter initial
// that it begins with, so the first match is the longest one.
TEST(ZhTables, InitialsPutLongerPrefixesFirst) {
  const StringList& list = pev::zh_consonants;
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = 0; j < list.size(); ++j) {
      if (i == j || list[j].size() <= list[i].size()) continue;
      if (list[j].compare(0, list[i].size(), list[i]) == 0) EXPECT_LT(j, i) << list[j] << " after " << list[i];
    }
  }
}

TEST(ZhTables, InitialOfASyllable) {
  // Hand-split syllables: the initial is the longest listed prefix.
  const struct {
    const char* syllable;
    const char* initial;
  } cases[] = {
      {"shi", "sh"}, {"ci", "c"},  {"zhong1", "zh"}, {"zi", "z"},  {"chuang2", "ch"},
      {"yue4", "y"}, {"wu3", "w"}, {"er2", ""},      {"ang", ""},  {"", ""},
      {"s", "s"},    {"h", "h"},   {"Zhi", ""},      {"nv3", "n"}, {"lve4", "l"},
  };
  for (const auto& c : cases) EXPECT_EQ(pev::zh_initial_of(c.syllable), c.initial) << c.syllable;
}

TEST(ZhTables, IsZhConsonant) {
  const struct {
    const char* text;
    bool initial;
  } cases[] = {
      {"zh", true},   {" zh ", true}, {"\tsh\n", true}, {"y", true},   {"w", true},    {"b", true},
      {"Zh", false},  {"zh1", false}, {"", false},      {"  ", false}, {"ong", false}, {"i", false},
      {"z h", false}, {"ng", false},  {"v", false},     {"er", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pev::is_zh_consonant(c.text), c.initial) << "'" << c.text << "'";
  for (const auto& i : pev::zh_consonants) EXPECT_TRUE(pev::is_zh_consonant(i)) << i;
  for (const auto& f : pev::zh_bound_finals) EXPECT_FALSE(pev::is_zh_consonant(f)) << f;
  for (const auto& f : pev::zh_medial_finals) EXPECT_FALSE(pev::is_zh_consonant(f)) << f;
}

// ü after j, q, x and y is written "v" in readings with or without blanks
// between initial and final; "lv", "nv", "wu" and finals without ü stay.
TEST(ZhTables, OneSpellingOfUUmlaut) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"j u4", "j v4"}, {"q u1", "q v1"},   {"x uan3", "x van3"}, {"y un2", "y vn2"},         {"x ue2", "x ve2"},
      {"ju4", "jv4"},   {"yuan2", "yvan2"}, {"qun", "qvn"},       {"l v4", "l v4"},           {"n v3", "n v3"},
      {"w u3", "w u3"}, {"q iu1", "q iu1"}, {"j iu3", "j iu3"},   {"y ou3", "y ou3"},         {"zh u1", "zh u1"},
      {"j v4", "j v4"}, {"", ""},           {"u", "u"},           {"y u2 j u4", "y v2 j v4"},
  };
  for (const auto& c : cases) EXPECT_EQ(pev::zh_spell_v(c.in), c.out) << c.in;
}

TEST(ZhTables, ToneMarks) {
  const auto& marks = pev::pinyin_tone_marks;
  EXPECT_EQ(marks.size(), 30u);
  // Code points of the precomposed letters (Unicode charts).
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"a1", "\u0101"}, {"a2", "\u00E1"}, {"a3", "\u01CE"}, {"a4", "\u00E0"}, {"e3", "\u011B"},
      {"i2", "\u00ED"}, {"o1", "\u014D"}, {"u4", "\u00F9"}, {"v0", "\u00FC"}, {"v1", "\u01D6"},
      {"v3", "\u01DA"}, {"v4", "\u01DC"}, {"a0", "a"},      {"u0", "u"},      {"i0", "i"},
  };
  for (const auto& c : cases) EXPECT_EQ(marks.at(c.key), c.value) << c.key;
  for (const auto& row : marks) {
    ASSERT_EQ(row.first.size(), 2u) << row.first;
    EXPECT_NE(std::string("aeiouv").find(row.first[0]), std::string::npos) << row.first;
    EXPECT_GE(row.first[1], '0') << row.first;
    EXPECT_LE(row.first[1], '4') << row.first;
  }
  EXPECT_EQ(marks.count("a5"), 0u);
  EXPECT_EQ(marks.count("y1"), 0u);
}

// The writers' kana conversion: the katakana key of the first row (in key
// order) whose hiragana value is the whole input; anything else unchanged.
std::string to_katakana(const std::string& hiragana) {
  for (const auto& row : pev::katakana_to_hiragana) {
    if (row.second == hiragana) return row.first;
  }
  return hiragana;
}

TEST(ZhTables, Kana) {
  const auto& kana = pev::katakana_to_hiragana;
  EXPECT_EQ(kana.size(), 84u);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u3041", "\u30A1"},              // small a
      {"\u3094", "\u30F4"},              // vu
      {"\u3042", "\u30A2"},              // a
      {"\u3093", "\u30F3"},              // n
      {"\u30FC", "\u30FC"},              // prolonged sound mark stays
      {"\u3042\u3044", "\u3042\u3044"},  // two letters: unchanged
      {"\u308E", "\u308E"},              // small wa has no row
      {"a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_katakana(c.in), c.out) << c.in;
  EXPECT_EQ(kana.count("\u30EE"), 0u);
  // Every other row is 0x60 code points apart: same lead byte, and the last
  // two bytes of the three-byte forms differ by 0x60 in the code point.
  for (const auto& row : kana) {
    ASSERT_EQ(row.first.size(), 3u);
    ASSERT_EQ(row.second.size(), 3u);
    auto cp = [](const std::string& s) {
      return ((static_cast<unsigned char>(s[0]) & 0x0F) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3F) << 6) |
             (static_cast<unsigned char>(s[2]) & 0x3F);
    };
    if (cp(row.first) == 0x30FC) {
      EXPECT_EQ(row.second, row.first);
    } else {
      EXPECT_EQ(cp(row.first) - cp(row.second), 0x60) << row.first;
    }
  }
}

}  // namespace
