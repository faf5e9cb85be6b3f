// User pronunciations of a request rewritten as inline user readings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

const Pronunciations kBankAndRow = {{"银行", {false, "yin2 hang2"}}, {"行", {false, "xing2"}}};

TEST(ZhUserPronunciations, Rewrite) {
  const ZhPreProcess pre(nullptr);
  const struct {
    const char* name;
    const char* text;
    Pronunciations pron;
    const char* result;
  } cases[] = {
      {"both keys", "中国银行在行", kBankAndRow, "中国[银行](yin2 hang2)在[行](xing2)"},
      {"shorter key only inside the longer", "中国银行", kBankAndRow, "中国[银行](yin2 hang2)"},
      {"annotated word protects the key", "[行](hang2)去行", {{"行", {false, "xing2"}}}, "[行](hang2)去行"},
      {"empty reading", "行", {{"行", {false, ""}}}, "行"},
      {"blank key", "行 行", {{"  ", {false, "xing2"}}}, "行 行"},
      {"key absent", "你好", {{"行", {false, "xing2"}}}, "你好"},
      // An item list of annotations is not protected.
      {"item list", "好(g:1,z:a,p:b,er:1,e:1,t:1)", {{"a", {true, "ei1"}}}, "好(g:1,z:[a](ei1),p:b,er:1,e:1,t:1)"},
      // Every occurrence outside the protected strings.
      {"several occurrences", "行行好(xing2)", {{"行", {false, "hang2"}}}, "[行](hang2)[行](hang2)好(xing2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(pre.apply_pronunciations(c.text, c.pron), c.result) << c.name;
}

// The rewrite keeps its own generator: the process-wide one is neither
// seeded nor drawn from, and equal inputs give equal results.
TEST(ZhUserPronunciations, LeavesTheProcessGeneratorAlone) {
  const ZhPreProcess pre(nullptr);
  std::srand(12345);
  const int first = std::rand();
  const int second = std::rand();
  std::srand(12345);
  EXPECT_EQ(std::rand(), first);
  const std::string once = pre.apply_pronunciations("中国银行在行", kBankAndRow);
  EXPECT_EQ(std::rand(), second);  // the sequence went on where it was
  EXPECT_EQ(pre.apply_pronunciations("中国银行在行", kBankAndRow), once);
}

}  // namespace
}  // namespace pre
}  // namespace pev
