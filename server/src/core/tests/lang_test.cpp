/*
 * Pins how language tags are mapped to one full tag, and how the evaluation modes split into basic
 * and advanced for a given language. Each test walks a table or list of inputs and streams the
 * input into the failure message, so a broken row names itself. The tests share no state and can
 * run in any order.
 */
#include "core/lang.h"

#include <gtest/gtest.h>

namespace {

using pev::util::Lang;

// Matching is exact: another case, a blank at either end or an underscore gives the empty text,
// which stands for an unknown tag. Normalising twice is not harmless: "bo" gives "bo-bod-CN", but
// "bo-bod-CN" itself gives "", and the same holds for the results of "ug" and "my".
TEST(Lang, Normalize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"en-US", "en-US"},
      {"en-BR", "en-BR"},
      {"en-IN", "en-IN"},
      {"ja-JP", "ja-JP"},
      {"ko-KR", "ko-KR"},
      {"zh-cmn-Hans-CN", "zh-cmn-Hans-CN"},
      {"hi-IN", "hi-IN"},
      {"en", "en-US"},
      {"us", "en-US"},
      {"ja", "ja-JP"},
      {"jp", "ja-JP"},
      {"ko", "ko-KR"},
      {"kr", "ko-KR"},
      {"zh", "zh-cmn-Hans-CN"},
      {"zh-CN", "zh-cmn-Hans-CN"},
      {"zh-Hans", "zh-cmn-Hans-CN"},
      {"hindi", "hi-IN"},
      {"hi", "hi-IN"},
      {"bo", "bo-bod-CN"},
      {"ug", "ug-CN"},
      {"my", "my-MM"},
      {"en-GB", ""},
      {"EN", ""},
      {"zh-cn", ""},
      {"bo-bod-CN", ""},
      {"ug-CN", ""},
      {"my-MM", ""},
      {"fr-FR", ""},
      {"", ""},
      {" en-US", ""},
      {"EN-US", ""},
      {"en_US", ""},
      {"en-US ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Lang::normalize(c.in), c.out) << '"' << c.in << '"';
}

TEST(Lang, IsEnglish) {
  for (const char* t : {"en", "us", "en-US", "en-BR", "en-IN"}) EXPECT_TRUE(Lang::is_en(t)) << t;
  for (const char* t : {"en-GB", "zh", "", "ja-JP", "EN"}) EXPECT_FALSE(Lang::is_en(t)) << t;
}

// Since the two sizes are added up, a new mode in either list breaks the count of 16 and calls for
// a look at the language rules below.
TEST(Modes, CheckType) {
  for (const auto& m : pev::basic_types()) EXPECT_TRUE(pev::check_type(m)) << m;
  for (const auto& m : pev::advanced_types()) EXPECT_TRUE(pev::check_type(m)) << m;
  for (const char* m : {"Word", "exchoice", "", "word ", "sentence_kids"}) EXPECT_FALSE(pev::check_type(m)) << m;
  EXPECT_EQ(pev::basic_types().size() + pev::advanced_types().size(), 16u);
}

// Expected class of every advanced-list mode per language, written out by
// hand from the language rules.
TEST(Modes, BasicAndAdvancedByLanguage) {
  // The table holds pointers to these strings, so that a null pointer can stand for no language at
  // all.
  const std::string en = "en-US", zh = "zh", fr = "fr-FR";
  const struct {
    const char* mode;
    const std::string* tag;
    bool basic;
    bool advanced;
  } cases[] = {
      {"recite", &en, true, false},     {"poem", &en, false, true},       {"elective", &en, false, true},
      {"qa", &en, false, true},         {"recite", &zh, true, false},     {"poem", &zh, true, false},
      {"elective", &zh, true, false},   {"freedom", &zh, false, true},    {"choice", &zh, false, true},
      {"poem", nullptr, false, true},   {"recite", nullptr, false, true}, {"word", nullptr, true, false},
      {"word", &en, true, false},       {"chapter", &zh, true, false},    {"bogus", &en, false, false},
      {"bogus", nullptr, false, false},
  };
  for (const auto& c : cases) {
    // The tag is tested before it is printed, since some rows carry null.
    EXPECT_EQ(pev::is_basic_type(c.mode, c.tag), c.basic) << c.mode << " " << (c.tag ? *c.tag : "null");
    EXPECT_EQ(pev::is_advanced_type(c.mode, c.tag), c.advanced) << c.mode << " " << (c.tag ? *c.tag : "null");
  }
  // A tag that normalises to nothing: every advanced-list mode stays advanced.
  for (const auto& m : pev::advanced_types()) {
    EXPECT_FALSE(pev::is_basic_type(m, &fr)) << m;
    EXPECT_TRUE(pev::is_advanced_type(m, &fr)) << m;
  }
}

}  // namespace
