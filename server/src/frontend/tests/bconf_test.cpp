/*
 * Pins down how the settings reader turns `key=value` text into entries, converts them on lookup
 * and records the defaults it hands out. The fixture tests write text to a scratch file, load it
 * with init_bconf and query the resulting handle, which TearDown frees. The last two tests need no
 * loaded handle: one drives the line parser directly, the other gives the loader unusable
 * arguments.
 */
#include "frontend/bconf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace {

class BconfTest : public ::testing::Test {
 protected:
  // Call this at most once per test: a second call would overwrite handle_ and the first handle
  // would never be freed.
  _bconf_t* load(const std::string& text) {
    dir_ = fe_test::scratch_dir("bconf");
    fe_test::write_text(dir_ + "/t.conf", text);
    handle_ = init_bconf(10, dir_.c_str(), "t.conf");
    return handle_;
  }
  void TearDown() override { free_bconf(handle_); }
  std::string str(const char* key) {
    // The prefilled text shows up in a failed comparison if a lookup reports success without
    // writing the buffer.
    char buf[300] = "untouched";
    // Success is an entry index, so 0 is a hit and only negative results count as missing.
    return getstrconf(handle_, key, buf, sizeof(buf)) >= 0 ? std::string(buf) : std::string("<missing>");
  }
  std::string dir_;
  _bconf_t* handle_ = nullptr;
};

// Blanks are dropped inside keys and values too, so "  a b = 1 2 " is stored as "ab" with "12".
// The split is at the first '=', which gives "a==b" the value "=b". A '#' makes a comment only in
// the first column: "  #k=v" yields the key "#k", and "x=1#2" keeps its '#'. Keys match regardless
// of case, and the first of two duplicates wins.
TEST_F(BconfTest, ParsesLinesCommentsAndBlanks) {
  ASSERT_NE(load("# comment=1\n"
                 "\n"
                 "  a b = 1 2 \n"
                 "\tTARGETKIND=MFCCPLP\r\n"
                 "x=1#2\n"
                 "  #k=v\n"
                 "  # only a comment\n"
                 "a==b\n"
                 "=5\n"
                 "e=\n"
                 "noequals\n"
                 "dup=first\n"
                 "dup=second\n"),
            nullptr);
  // The 10 that load passes to init_bconf does not limit the table to ten entries.
  EXPECT_EQ(handle_->capacity, 1000);
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"ab", "12"},
               {"targetkind", "MFCCPLP"},
               {"TargetKind", "MFCCPLP"},
               {"x", "1#2"},
               {"#k", "v"},
               {"a", "=b"},
               {"", "5"},
               {"e", ""},
               {"dup", "first"}};
  for (const auto& c : cases) EXPECT_EQ(str(c.key), c.value) << c.key;
  EXPECT_EQ(str("comment"), "<missing>");
  EXPECT_EQ(str("noequals"), "<missing>");
  EXPECT_EQ(str("#only"), "<missing>");
}

// Conversion takes the leading number and ignores the rest, so "12abc" gives 12, and "2.5e1" gives
// 2 as an int but 25 as a float. Text without a number gives 0 and still counts as success; only a
// missing key fails. An int too large for 32 bits stops at 2147483647.
TEST_F(BconfTest, TypedLookupsConvertLikeTheCLibrary) {
  ASSERT_NE(load("i=12abc\nf=12abc\nz=abc\nneg=-7\nfl=2.5e1\nbig=99999999999\ne=\nx=1#2\n"), nullptr);
  struct Case {
    const char* key;
    int as_int;
    float as_float;
  } cases[] = {{"i", 12, 12.0f}, {"f", 12, 12.0f},           {"z", 0, 0.0f}, {"neg", -7, -7.0f},
               {"fl", 2, 25.0f}, {"big", 2147483647, 1e11f}, {"e", 0, 0.0f}, {"x", 1, 1.0f}};
  for (const auto& c : cases) {
    // Starting values that no case expects prove that the getter really wrote its result.
    int i = -99;
    float f = -99.0f;
    EXPECT_EQ(getintconf(handle_, c.key, &i), 0) << c.key;
    EXPECT_EQ(i, c.as_int) << c.key;
    EXPECT_EQ(getfloatconf(handle_, c.key, &f), 0) << c.key;
    EXPECT_FLOAT_EQ(f, c.as_float) << c.key;
  }
  int i = 5;
  // A failed lookup must leave the caller's variable as it was.
  EXPECT_EQ(getintconf(handle_, "missing", &i), pev::kErrFailed);
  EXPECT_EQ(i, 5);
  float f = 5.0f;
  EXPECT_EQ(getfloatconf(handle_, "missing", &f), pev::kErrFailed);
  EXPECT_EQ(f, 5.0f);
}

TEST_F(BconfTest, StringLookupReturnsIndexAndRespectsSize) {
  ASSERT_NE(load("first=abcdef\nsecond=x\n"), nullptr);
  char buf[4] = "zz";
  EXPECT_EQ(getstrconf(handle_, "first", buf, sizeof(buf)), 0);
  // Four bytes hold three characters and the terminator, so a long value is cut rather than
  // refused.
  EXPECT_STREQ(buf, "abc");
  // Reading an entry marks that entry alone as used.
  EXPECT_EQ(handle_->entries[0].used, 1);
  EXPECT_EQ(handle_->entries[1].used, 0);
  EXPECT_EQ(getstrconf(handle_, "second", buf, sizeof(buf)), 1);
  // None of the refused calls below may touch this buffer.
  char keep[4] = "kk";
  EXPECT_EQ(getstrconf(handle_, "second", keep, 0), pev::kErrFailed);
  EXPECT_EQ(getstrconf(handle_, "nope", keep, 4), pev::kErrFailed);
  EXPECT_EQ(getstrconf(nullptr, "second", keep, 4), pev::kErrFailed);
  EXPECT_EQ(getstrconf(handle_, nullptr, keep, 4), pev::kErrFailed);
  EXPECT_EQ(getstrconf(handle_, "second", nullptr, 4), pev::kErrFailed);
  EXPECT_STREQ(keep, "kk");
}

// A default is recorded only when the key is absent, as text in call order. Asking for "n" twice
// records it twice, so the five calls with absent keys leave five records, while "present" leaves
// none.
TEST_F(BconfTest, DefaultsAreAppliedAndRecorded) {
  ASSERT_NE(load("present=3\n"), nullptr);
  int i = 0;
  float f = 0.0f;
  bool b = false;
  char s[16];
  EXPECT_EQ(getintconfdef(handle_, "present", &i, 9), 0);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(handle_->defaults_count, 0);
  EXPECT_EQ(getintconfdef(handle_, "n", &i, 9), 0);
  EXPECT_EQ(getintconfdef(handle_, "n", &i, 9), 0);
  EXPECT_EQ(getfloatconfdef(handle_, "f", &f, 2.0f), 0);
  EXPECT_EQ(getboolconf(handle_, "b", &b, true), 0);
  EXPECT_EQ(getstrconfdef(handle_, "s", s, sizeof(s), "dflt"), 0);
  EXPECT_EQ(i, 9);
  EXPECT_EQ(f, 2.0f);
  EXPECT_TRUE(b);
  EXPECT_STREQ(s, "dflt");
  ASSERT_EQ(handle_->defaults_count, 5);
  const char* expected[][2] = {{"n", "9"}, {"n", "9"}, {"f", "2.000000"}, {"b", "1"}, {"s", "dflt"}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_STREQ(handle_->defaults[k].key, expected[k][0]);
    EXPECT_STREQ(handle_->defaults[k].value, expected[k][1]);
  }
  // Null handle: default given, nothing recorded anywhere.
  EXPECT_EQ(getintconfdef(nullptr, "n", &i, 4), 0);
  EXPECT_EQ(i, 4);
}

// With a capacity of 1000 the loop makes 1050 calls. The last 50 are no longer recorded but still
// deliver their default, so v ends at 1049.
TEST_F(BconfTest, DefaultsTableNeverOverflows) {
  ASSERT_NE(load(""), nullptr);
  EXPECT_EQ(handle_->count, 0);
  int v = 0;
  for (int k = 0; k < handle_->capacity + 50; ++k) getintconfdef(handle_, "k", &v, k);
  EXPECT_EQ(handle_->defaults_count, handle_->capacity);
  EXPECT_EQ(v, handle_->capacity + 49);
}

// Keys and values hold at most 255 characters plus the terminator. Longer ones drop the whole
// entry instead of being shortened, which is why the 255-character prefix of the long key is not
// found either. A refused line does not stop the load: "after" is still read.
TEST_F(BconfTest, LongKeysValuesAndLinesAreRefusedNotOverrun) {
  const std::string long_key(300, 'k');
  const std::string long_value(300, 'v');
  const std::string max_key(255, 'm');
  // A line longer than one read piece continues as a further line.
  const std::string huge = "h=" + std::string(1100, 'x') + "\n";
  ASSERT_NE(load(long_key + "=1\nshort=" + long_value + "\n" + max_key + "=ok\n" + huge + "after=2\n"), nullptr);
  EXPECT_EQ(str(long_key.c_str()), "<missing>");
  EXPECT_EQ(str(long_key.substr(0, 255).c_str()), "<missing>");
  EXPECT_EQ(str("short"), "<missing>");
  EXPECT_EQ(str(max_key.c_str()), "ok");
  EXPECT_EQ(str("h"), "<missing>");
  EXPECT_EQ(str("after"), "2");
  for (int k = 0; k < handle_->count; ++k) {
    EXPECT_LT(std::strlen(handle_->entries[k].key), 256u);
    EXPECT_LT(std::strlen(handle_->entries[k].value), 256u);
  }
}

// Entries past the limit, key1000 to key1004, are dropped without making the load fail.
TEST_F(BconfTest, KeepsTheFirstThousandEntries) {
  std::string text;
  for (int k = 0; k < 1005; ++k) text += "key" + std::to_string(k) + "=" + std::to_string(k) + "\n";
  ASSERT_NE(load(text), nullptr);
  EXPECT_EQ(handle_->count, 1000);
  EXPECT_EQ(str("key999"), "999");
  EXPECT_EQ(str("key1000"), "<missing>");
}

// The result is 1 for a parsed entry, 0 for a line that holds none and -1 for one that is too
// long. Length counts after blanks are removed: 2000 spaces before "a=b" are accepted, while 1024
// letters are refused.
TEST(BconfResolve, LineCases) {
  __bconf_param_t e;
  struct Case {
    std::string line;
    int result;
    const char* key;
    const char* value;
  } cases[] = {{"k = v\r\n", 1, "k", "v"},
               {"#k=v", 0, "", ""},
               {"", 0, "", ""},
               {" \t \n", 0, "", ""},
               {"novalue", 0, "", ""},
               {"k=v=w", 1, "k", "v=w"},
               {std::string(1024, 'a'), -1, "", ""},
               {std::string(2000, ' ') + "a=b", 1, "a", "b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_param(c.line.c_str(), &e), c.result) << c.line.substr(0, 20);
    // The output entry is compared only when a line was parsed; for other results its content is
    // not relied on.
    if (c.result == 1) {
      EXPECT_STREQ(e.key, c.key);
      EXPECT_STREQ(e.value, c.value);
    }
  }
  EXPECT_EQ(resolve_param(nullptr, &e), pev::kErrFailed);
  EXPECT_EQ(resolve_param("a=b", nullptr), pev::kErrFailed);
}

TEST(BconfInit, BadArgumentsAndMissingFiles) {
  EXPECT_EQ(init_bconf(10, nullptr, "x"), nullptr);
  EXPECT_EQ(init_bconf(10, ".", nullptr), nullptr);
  EXPECT_EQ(init_bconf(10, "/nonexistent-dir", "x.conf"), nullptr);
  // Freeing null must be harmless, because TearDown also runs when a load has failed and handle_
  // is null.
  free_bconf(nullptr);
}

}  // namespace
}  // namespace frontend
}  // namespace asr
