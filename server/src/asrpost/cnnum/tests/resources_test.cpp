// Resource files and derived tables of the Chinese number normaliser.
#include <gtest/gtest.h>

#include "asrpost/cnnum/tests/cn_fixture.h"

namespace {

using cntest::load;
using cntest::Resources;

TEST(CnResources, DerivedTablesFromTheMap) {
  asr::CnNum n;
  load(n, Resources());
  EXPECT_EQ(n.digit_values.size(), 12u);
  EXPECT_EQ(n.digit_values.at("一"), 1);
  EXPECT_EQ(n.digit_values.at("幺"), 1);
  EXPECT_EQ(n.digit_values.at("二"), 2);
  EXPECT_EQ(n.digit_values.at("两"), 2);
  EXPECT_EQ(n.nonzero_digit_values.size(), 11u);
  EXPECT_EQ(n.nonzero_digit_values.count("零"), 0u);
  EXPECT_EQ(n.unit_values, (std::map<std::string, int64_t>{{"十", 10}, {"百", 100}, {"千", 1000}}));
  EXPECT_EQ(n.digit_strings.size(), 13u);
  EXPECT_EQ(n.digit_strings.at("十"), "10");
  EXPECT_EQ(n.separator_words, (std::vector<std::string>{"年", "月", "日", "号", "时", "点", "分", "秒"}));
  EXPECT_EQ(n.char_length, 3u);  // UTF-8 length of the character for one
  EXPECT_TRUE(n.is_sep("点"));
  EXPECT_FALSE(n.is_sep("天"));
  EXPECT_EQ(n.operator_chars, "=≈≤≡≠≥<>+-×÷/");
}

TEST(CnResources, MapLinesAndLaterEntries) {
  asr::CnNum n;
  // A later line wins; extra tokens are ignored; blanks, tabs and CR are
  // white space; a line without a text adds nothing.
  load(n, {"ten 十\nten 拾 extra\none\t一\r\nlonely\n\n", "", "", "", ""});
  EXPECT_EQ(n.zh_words, (std::map<std::string, std::string>{{"ten", "拾"}, {"one", "一"}}));
  EXPECT_EQ(n.char_length, 3u);
  asr::CnNum without_one;
  load(without_one, {"ten 十\n", "", "", "", ""});
  EXPECT_EQ(without_one.char_length, 0u);
}

// A key the map lacks must not be filed under the empty string: an empty
// word (two blanks in a row) is then no digit and no separator.
TEST(CnResources, MissingKeysAddNoEmptyEntries) {
  asr::CnNum n;
  load(n, {"one 一\nthree 三\nfive 五\n", "", "", "", ""});
  EXPECT_EQ(n.digit_values, (std::map<std::string, int64_t>{{"一", 1}, {"三", 3}, {"五", 5}}));
  EXPECT_TRUE(n.separator_words.empty());
  EXPECT_FALSE(n.is_sep(""));
  EXPECT_EQ(n.digit_strings.count(""), 0u);
  // Two digits with an empty word between stay apart (no "35").
  std::string out;
  std::vector<std::string> sources, conversions;
  n.process("三  五", out, sources, conversions);
  EXPECT_EQ(out, "三  五 ");
  EXPECT_TRUE(conversions.empty());
}

TEST(CnResources, ListFiles) {
  asr::CnNum n;
  Resources r;
  r.terms = "一心一意\n\n三心二意\r\n一心一意\n";
  r.names = "张三\n\n老\n";
  r.links = "到\n\n点\n到\n";
  load(n, r);
  // Blank lines skipped, nothing trimmed, duplicates kept.
  EXPECT_EQ(n.number_terms, (std::vector<std::string>{"一心一意", "三心二意\r", "一心一意"}));
  EXPECT_EQ(n.name_words, (std::vector<std::string>{"张三", "老"}));
  EXPECT_EQ(n.link_words, (std::set<std::string>{"到", "点"}));
}

TEST(CnResources, SpecialCharacterLines) {
  asr::CnNum n;
  Resources r;
  r.special = "度\t°\na\tb\tc\n度数\t\n无\n加\t+\r\n度\t℃\n";
  load(n, r);
  const std::unordered_map<std::string, std::string> expected = {{"度", "℃"}, {"度数", ""}, {"加", "+\r"}};
  EXPECT_EQ(n.special_characters, expected);
}

TEST(CnResources, MissingFilesLoadNothing) {
  asr::CnNum n;
  EXPECT_EQ(n.load("/nonexistent/a"), 0);
  EXPECT_EQ(n.load_one_word("/nonexistent/b"), 0);
  EXPECT_EQ(n.load_zh_word("/nonexistent/c"), 0);
  EXPECT_EQ(n.load_name("/nonexistent/d"), 0);
  EXPECT_EQ(n.load_special_charater("/nonexistent/e"), 0);
  EXPECT_TRUE(n.digit_values.empty());
  EXPECT_EQ(n.cn2arb(cntest::units(n, "三十")), "");
}

}  // namespace
