// The Chinese number normalisation driver, the placeholder recovery and the
// special symbols.
#include <gtest/gtest.h>

#include "asrpost/cnnum/tests/cn_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class CnDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    cntest::Resources r;
    r.names = "老\n";
    r.links = "点\n到\n";
    // One key here is a prefix of another, so the symbol test can tell whether the longer one is
    // matched first.
    r.special = "度\t°\n加\t+\n等\tx\n等于\t=\n";
    cntest::load(n, r);
  }
  asr::CnNum n;
};

// Entry i of sources holds the original characters behind entry i of conversions, and both follow
// the order of the placeholders in out. A fraction therefore lists its numerator first although it
// is spoken last.
struct DriverCase {
  const char* name;
  std::string text;
  std::string out;
  Strings conversions;
  Strings sources;
};

// The expected texts keep the blank after each output word, which is why even empty text yields
// one blank and the decimal percentage ends in three.
TEST_F(CnDriver, Process) {
  // Outputs worked out by hand from the driver's rules.
  const DriverCase cases[] = {
      {"run before a word", "二 十 三 岁", "<num> 岁 ", {"23"}, {"二十三"}},
      {"run before a separator", "十 一 月", "<num> 月 ", {"11"}, {"十一"}},
      {"single digit stays", "三 月", "三 月 ", {}, {}},
      {"ten alone converts", "十 月", "<num> 月 ", {"10"}, {"十"}},
      {"fraction: numerator first", "三 分 之 一", "<num> / <num> ", {"1", "3"}, {"一", "三"}},
      {"decimal after the point", "三 点 一 四", "<num> <num> <num> ", {"3", ".", "14"}, {"三", "点", "一四"}},
      {"clock time", "三 点 五", "<num> 点 <num> ", {"3", "5"}, {"三", "五"}},
      {"run before the point word", "十 二 点 三 十", "<num> 点 <num> ", {"12", "30"}, {"十二", "三十"}},
      {"link word", "三 到 五", "<num> 到 <num> ", {"3", "5"}, {"三", "五"}},
      {"percentage", "百 分 之 五 十", "<num> ", {"50%"}, {"百分之五十"}},
      {"approximate percentage", "百 分 之 二 十 三 四", "百分之二十三四 ", {}, {}},
      {"approximate number", "二 十 三 四", "二十三四 ", {}, {}},
      {"man before a run and a number word", "男 十 一 号", "男 <num> 号 ", {"11"}, {"十一"}},
      {"name before a short run", "老 十 二", "老 十二 ", {}, {}},
      {"decimal percentage", "百 分 之 三 点 五", "<num>   ", {"3.5%"}, {"百分之三点五"}},
      {"ten over a fraction", "十 分 之 三", "<num> / <num> ", {"3", "10"}, {"三", "十"}},
      {"ten before a link", "十 到 十 五", "<num> 到 <num> ", {"10", "15"}, {"十", "十五"}},
      {"plain text", "你 好", "你 好 ", {}, {}},
      {"empty text", "", " ", {}, {}},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // The list starts non-empty so that a driver that cleared it would fail the comparison below.
    Strings sources = {"earlier"}, conversions;
    EXPECT_EQ(n.process(c.text, out, sources, conversions), 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(conversions, c.conversions);
    Strings expected_sources = {"earlier"};  // the lists are appended to
    expected_sources.insert(expected_sources.end(), c.sources.begin(), c.sources.end());
    EXPECT_EQ(sources, expected_sources);
  }
}

TEST_F(CnDriver, PostProcessFillsPlaceholdersInOrder) {
  EXPECT_EQ(n.post_process("<num> 岁 ", {"23"}, "<num>"), "23 岁 ");
  // With one value for two markers, the second marker has to stay in the text.
  EXPECT_EQ(n.post_process("<num>x<num>", {"1"}, "<num>"), "1x<num>");
  // The search resumes after the inserted text, which may hold the marker.
  EXPECT_EQ(n.recover("<num><num>", {"<num>", "2"}, "<num>"), "<num>2");
  // An empty marker would be found at every position, so the text must come back as it was.
  EXPECT_EQ(n.recover("abc", {"1"}, ""), "abc");
}

// The unchanged cases lack a suitable neighbour: nothing stands before the sign, nothing follows
// it, or the number before it is in Chinese characters. After "=" and "+" the Chinese operand
// becomes a digit too, while after "x" it stays.
TEST_F(CnDriver, SpecialSymbols) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"30度", "30°"},    {"度30", "度30"},  {"三十度", "三十度"}, {"3加五", "3+5"}, {"3加好", "3加好"},
      {"1等于二", "1=2"}, {"1等二", "1x二"}, {"1度2度", "1°2°"},   {"3加", "3加"},
  };
  for (const auto& c : cases) EXPECT_EQ(n.Special_symbol(c.text), c.expected) << c.text;
}

// Descending order puts a longer key ahead of its own prefix, so a scan in that order meets "等于"
// before "等". Equal keys must compare false, as std::sort requires of a strict ordering.
TEST(CnDriverOrder, CompSortsKeysDescending) {
  EXPECT_TRUE(asr::CnNum::comp({"b", ""}, {"a", ""}));
  EXPECT_TRUE(asr::CnNum::comp({"等于", ""}, {"等", ""}));
  EXPECT_FALSE(asr::CnNum::comp({"a", ""}, {"a", ""}));
}

}  // namespace
