// Text, PCM and JSON helpers.
#include "tools/common/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testkit/log_capture.h"
#include "tools/common/json_bounds.h"
#include "tools/common/json_text.h"
#include "tools/common/log.h"

namespace vorozeruduv {
namespace common {
namespace {

using Strings = std::vector<std::string>;

// ---- split / trim / replace / merge --------------------------------------

struct SplitCase {
  std::string text;
  std::string delimiter;
  bool skip_empty;
  Strings expected;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesPiecesInOrder) {
  const SplitCase& c = GetParam();
  // Starts with an old entry, so the comparison also shows that split() replaces the output rather
  // than appending to it.
  Strings out{"stale"};
  EXPECT_EQ(split(c.text, out, c.delimiter, c.skip_empty), 0);
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTest,
                         ::testing::Values(SplitCase{"a,,b,", ",", false, {"a", "", "b", ""}},
                                           SplitCase{"a,,b,", ",", true, {"a", "b"}}, SplitCase{"", ",", false, {""}},
                                           SplitCase{"", ",", true, {}}, SplitCase{"a::b", "::", true, {"a", "b"}},
                                           // The delimiter is a whole string, not a set of characters.
                                           SplitCase{"a:b::c", "::", false, {"a:b", "c"}},
                                           // Matches never overlap: ":::" holds one "::" and a ':' behind it.
                                           SplitCase{"x:::y", "::", false, {"x", ":y"}},
                                           SplitCase{"a,b", "", false, {"a,b"}}, SplitCase{"", "", true, {}},
                                           SplitCase{"", "", false, {""}}, SplitCase{",", ",", false, {"", ""}}));

TEST(TrimTest, RemovesOnlyBlankTabCrLfAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b \t", "a b"},
      {"line\r\n", "line"},
      {"\vkeep", "\vkeep"},  // vertical tab is not trimmed
      {"x\f", "x\f"},        // nor form feed
      {std::string("\0a", 2), std::string("\0a", 2)},
      {" \t\r\n", ""},
      {"", ""},
      {"\xC2\xA0"
       "a",
       "\xC2\xA0"
       "a"},  // non-ASCII blanks stay
  };
  for (const auto& c : cases) {
    std::string in_place = c.first;
    // A non-const string selects the overload that edits its argument; the const copy below
    // selects the one that returns the trimmed text.
    trim(in_place);
    EXPECT_EQ(in_place, c.second) << "input [" << c.first << "]";
    const std::string original = c.first;
    EXPECT_EQ(trim(original), c.second);
    EXPECT_EQ(original, c.first) << "const overload must not change its argument";
  }
}

TEST(ToBoolTest, FalseOnlyForFourExactSpellings) {
  for (const char* text : {"0", "false", "False", "FALSE"}) EXPECT_FALSE(to_bool(text)) << text;
  // Anything but the four spellings is true, including the empty string, "no" and a padded "false
  // ". Neither blanks nor letter case are normalised first.
  for (const char* text : {"", "1", "no", "FaLsE", " false", "false ", "00", "true"}) {
    EXPECT_TRUE(to_bool(text)) << "[" << text << "]";
  }
}

TEST(ReplaceStrTest, ReplacesLeftToRightWithoutRescanning) {
  struct Case {
    std::string text, from, to, expected;
  };
  const std::vector<Case> cases = {
      {"aaa", "a", "aa", "aaaaaa"}, {"abc", "", "x", "abc"},        {"abcabc", "bc", "", "aa"},
      {"aaaa", "aa", "b", "bb"},    {"hello", "xyz", "q", "hello"}, {"", "a", "b", ""},
  };
  // In "aaa" each a becomes "aa" and the search goes on behind the inserted text; rescanning it
  // would never end. "aaaa" is consumed in pairs and gives "bb", and an empty search string leaves
  // the text as it is.
  for (const Case& c : cases) EXPECT_EQ(replace_str(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(MergeTest, MergeVecPutsSeparatorsBetweenItemsOnly) {
  EXPECT_EQ(merge_vec({}, ",", "[", "]"), "[]");
  EXPECT_EQ(merge_vec({"a"}, ",", "[", "]"), "[a]");
  EXPECT_EQ(merge_vec({"a", "b", "c"}, ", "), "a, b, c");
  // Empty items still count as items: two of them give one separator.
  EXPECT_EQ(merge_vec({"", ""}, "|"), "|");
}

TEST(MergeTest, MergeVvecRendersEachGroupInBrackets) {
  // Items inside a group are joined by an apostrophe, while the given separator stands between
  // groups. The outer brackets are empty unless passed.
  EXPECT_EQ(merge_vvec<std::string>({{"a", "b"}, {"c"}}, ";"), "[a'b];[c]");
  EXPECT_EQ(merge_vvec<std::string>({{"a", "b"}}, ";"), "[a'b]");
  EXPECT_EQ(merge_vvec<std::string>({}, ";", "<", ">"), "<>");
  // An empty group still renders as "[]", so the number of groups remains visible in the text.
  EXPECT_EQ(merge_vvec<std::string>({{}, {"x"}}, "", "", ""), "[][x]");
}

// ---- audio bytes <-> samples --------------------------------------------

TEST(SamplePackingTest, BytesAreLittleEndianPairs) {
  std::vector<int16_t> samples;
  uchar_to_short({0x34, 0x12}, samples);
  EXPECT_EQ(samples, std::vector<int16_t>{0x1234});
  uchar_to_short({0x01, 0x80, 0xFF}, samples);  // odd trailing byte ignored
  // The pair 0x01, 0x80 forms 0x8001, which is 32769 unsigned and 32769 - 65536 = -32767 as a
  // signed sample.
  EXPECT_EQ(samples, std::vector<int16_t>{static_cast<int16_t>(-32767)});
  // One byte makes no pair, and the sample left from the call before must be cleared.
  uchar_to_short({0x7F}, samples);
  EXPECT_TRUE(samples.empty());

  std::vector<uint8_t> bytes{9, 9, 9};
  // The three old bytes must be replaced. -1 is 0xFFFF and -32768 is 0x8000, whose low byte 0x00
  // goes first.
  short_to_uchar({0x1234, -1, -32768}, bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80}));
}

TEST(SamplePackingTest, RoundTripKeepsEverySample) {
  std::vector<int16_t> samples;
  // The counter is an int because it passes the sample range before the loop stops: after 32743 it
  // becomes 32994, which int16_t cannot hold. The odd step makes both the low and the high bytes
  // vary.
  for (int v = -32768; v <= 32767; v += 251) samples.push_back(static_cast<int16_t>(v));
  std::vector<uint8_t> bytes;
  std::vector<int16_t> back;
  short_to_uchar(samples, bytes);
  ASSERT_EQ(bytes.size(), samples.size() * 2);
  uchar_to_short(bytes, back);
  EXPECT_EQ(back, samples);
}

// ---- JSON ---------------------------------------------------------------

TEST(JsonTest, ParsesWithAndWithoutByteOrderMark) {
  const json plain = cgostr_to_json("{\"b\":1,\"a\":[true,null]}");
  EXPECT_EQ(plain["b"], 1);
  // "b" comes before "a" in the text, so a type that sorts its keys would fail here.
  EXPECT_EQ(plain.begin().key(), "b") << "objects keep insertion order";
  const json bom = cgostr_to_json("\xEF\xBB\xBF{\"k\":\"v\"}");
  EXPECT_EQ(bom["k"], "v");
}

TEST(JsonTest, MalformedTextThrowsParseError) {
  // A byte order mark with nothing behind it counts as empty text, and characters after a complete
  // value are an error as well.
  for (const char* text : {"", "{", "{\"a\":}", "\xEF\xBB\xBF", "[1,]", "nul", "{\"a\":1} x"}) {
    EXPECT_THROW(cgostr_to_json(text), json::parse_error) << "[" << text << "]";
  }
  // A null pointer must be reported like malformed text, not dereferenced.
  EXPECT_THROW(cgostr_to_json(nullptr), json::parse_error);
}

// Nesting and NUL bytes are refused while the text is parsed, named by the
// nearest object key around them.
TEST(JsonTest, BoundedParseRefusesDeepNestingAndNulBytes) {
  using Reason = JsonRefused::Reason;
  // The outermost value is not counted as a level. Under the key "a", 64 arrays pass and 65 are
  // refused, while 65 arrays standing alone pass because the first of them is the top value.
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  struct Case {
    const char* name;
    std::string text;
    bool refused;
    // Reason and key are compared only when the parse is refused; in accepted cases they are
    // fillers.
    Reason reason;
    const char* key;
  } cases[] = {
      {"64 levels below the top", "{\"a\":" + deep64 + "}", false, Reason::kTooDeep, ""},
      {"65 levels below the top", "{\"a\":" + deep65 + "}", true, Reason::kTooDeep, "a"},
      {"a top-level array counts from its first element", deep65 + "", false, Reason::kTooDeep, ""},
      {"a top-level array one deeper", "[" + deep65 + "]", true, Reason::kTooDeep, ""},
      {"objects count as arrays do", "{\"p\":{\"q\":" + std::string(63, '[') + "{}" + std::string(63, ']') + "}}", true,
       Reason::kTooDeep, "q"},
      {"the nearest key, past arrays", "{\"p\":{\"q\":[\"ok\",\"a\\u0000b\"]}}", true, Reason::kNulByte, "q"},
      {"a NUL in a key names the object's key", "{\"p\":{\"k\\u0000\":1}}", true, Reason::kNulByte, "p"},
      {"a NUL at the top", "\"\\u0000\"", true, Reason::kNulByte, ""},
      {"an escaped backslash and zero are no NUL", "{\"p\":\"\\\\u0000\"}", false, Reason::kNulByte, ""},
  };
  for (const Case& c : cases) {
    try {
      // Reaching the next line means the text was accepted, so both outcomes are checked against
      // the refused flag. Another exception type is not caught here and fails the test.
      const json v = parse_bounded<json>(c.text.begin(), c.text.end());
      EXPECT_FALSE(c.refused) << c.name;
    } catch (const JsonRefused& e) {
      EXPECT_TRUE(c.refused) << c.name;
      EXPECT_EQ(e.reason(), c.reason) << c.name;
      EXPECT_EQ(e.key(), c.key) << c.name;
    }
  }
  // The request reader applies the same bound: 100,000 levels (200 KB) are
  // refused without building them.
  const std::string huge = "{\"params\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THROW(cgostr_to_json(huge.c_str()), JsonRefused);
}

// The bounded parse builds the value the library's parse builds: the same
// values and key order, a repeated key in its first place with its last
// value, the same exceptions, for both object types.
TEST(JsonTest, BoundedParseBuildsWhatParseBuilds) {
  std::string many = "{";
  // Keys repeat from i = 2500 on, so k0 to k499 come twice. k0 must stay first in the object but
  // end with the value 2500.
  for (int i = 0; i < 3000; ++i) many += "\"k" + std::to_string(i % 2500) + "\":" + std::to_string(i) + ",";
  // Turns the comma after the last member into the closing brace.
  many.back() = '}';
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"scalars of every kind", "[null,true,false,-7,18446744073709551615,2.5e-3,\"\\u00e9\\n\",\"\"]"},
      {"keys keep their order", "{\"b\":1,\"a\":{\"z\":[],\"y\":{}},\"c\":[{\"q\":1}]}"},
      {"a repeated key keeps its first place and its last value", "{\"a\":1,\"b\":2,\"a\":{\"x\":3},\"c\":4}"},
      {"a repeated key inside an array's object", "[{\"a\":1,\"a\":[2]},{\"a\":3}]"},
      {"a repeated key whose first value was a container", "{\"a\":{\"x\":1},\"a\":5}"},
      {"3000 keys, 500 of them repeated", many},
      {"a scalar at the top", "42"},
  };
  for (const Case& c : cases) {
    const json expected = json::parse(c.text);
    const json got = parse_bounded<json>(c.text.begin(), c.text.end());
    // Comparing the dumped text covers the order of the keys too, which comparing values alone
    // need not show.
    EXPECT_EQ(got.dump(), expected.dump()) << c.name;
    // This type sorts its keys, so its text is compared with its own library parse and not with
    // the ordered result above.
    const nlohmann::json sorted = parse_bounded<nlohmann::json>(c.text.begin(), c.text.end());
    EXPECT_EQ(sorted.dump(), nlohmann::json::parse(c.text).dump()) << c.name;
  }
  for (const std::string text : {"{\"a\":1,}", "{\"a\" 1}", "[1] 2", "{\"a\":tru}"}) {
    EXPECT_THROW(parse_bounded<json>(text.begin(), text.end()), json::parse_error) << text;
  }
  // The text is well-formed, but 1e999 does not fit a double. The library reports that as
  // out_of_range, a different type from parse_error, and the bounded parse must keep the two
  // apart.
  const std::string overflow = "{\"a\":1e999}";
  EXPECT_THROW(parse_bounded<json>(overflow.begin(), overflow.end()), json::out_of_range);
}

// The iterative writer gives dump()'s text, and refuses what dump() refuses.
TEST(JsonTest, IterativeDumpMatchesDump) {
  // Sixty arrays around an object that itself holds an array and an empty object, so the writer
  // has to close both kinds of container in the right order on its way out.
  const std::string deep = std::string(60, '[') + "{\"k\":[1,{}]}" + std::string(60, ']');
  for (const char* text : {"{}", "[]", "null", "-1.5e-07", "\"a\\\"\\u00e9\\n\"",
                           "{\"b\":[1,true,null,{\"x\":[]}],\"a\":{\"\":\"\\u0001\"}}"}) {
    const json v = json::parse(text);
    EXPECT_EQ(dump_iterative(v), v.dump()) << text;
  }
  const json nested = json::parse(deep);
  EXPECT_EQ(dump_iterative(nested), nested.dump());
  // The byte 0xFF never occurs in UTF-8. A string value can hold it, so the error appears only
  // when the value is written.
  const json bad = {{"k", std::string("\xff")}};
  EXPECT_THROW(dump_iterative(bad), json::type_error);
}

// ---- UTF-8 splitting and validation --------------------------------------

TEST(Utf8SplitTest, SplitsIntoWholeCharacters) {
  Utf8Spliter sp;
  Strings out;
  // One character each of one, two, three and four bytes.
  ASSERT_EQ(sp.split_utf8("a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80", out), 0);
  EXPECT_EQ(out, (Strings{"a", "\xC3\xA9", "\xE4\xB8\x80", "\xF0\x9F\x98\x80"}));
  // The explicit length keeps the NUL and the text behind it inside the string; built from the
  // bare literal, it would already end at "ab".
  ASSERT_EQ(sp.split_utf8(std::string("ab\0cd", 5), out), 0);
  EXPECT_EQ(out, (Strings{"a", "b"})) << "text ends at the first NUL";
  ASSERT_EQ(sp.split_utf8("", out), 0);
  // An empty text succeeds and clears the characters left from the call before.
  EXPECT_TRUE(out.empty());
}

TEST(Utf8SplitTest, RejectsInvalidSequencesAndLeavesOutputAlone) {
  const std::vector<std::pair<const char*, std::string>> invalid = {
      {"truncated two-byte", "a\xC3"},          {"truncated three-byte", "\xE4\xB8"},
      {"stray continuation", "\x80"},           {"over-long slash", "\xC0\xAF"},
      {"over-long three-byte", "\xE0\x80\xAF"}, {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},   {"five-byte form", "\xF8\x88\x80\x80\x80"},
      {"bad continuation", "\xE4\x41\x80"},
  };
  Utf8Spliter sp;
  pev::testdata::ToolkitLogCapture log;
  for (const auto& c : invalid) {
    Strings out{"kept"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sp.split_utf8(c.second, out), pev::kErrBadInput) << c.first;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.first << ": the library never prints";
    // take() must also empty the capture: the same object serves each round, and each round
    // expects exactly one message.
    EXPECT_EQ(log.take(), Strings{"Invalid UTF-8 encoding detected"}) << c.first;
    // "a\xC3" starts with a valid character, yet not even that may reach the output. The split has
    // to succeed as a whole before out changes.
    EXPECT_EQ(out, Strings{"kept"}) << c.first;
  }
}

TEST(Utf8SplitTest, SplitCharGroupsBetweenWholeCharacterDelimiters) {
  struct Case {
    std::string text, delimiter;
    // Zero means that the number of groups is not checked. Otherwise a mismatch is an error:
    // ",a,,b," has two groups, so 3 is refused and 2 passes.
    size_t expected_count;
    int rc;
    Strings groups;
  };
  const std::vector<Case> cases = {
      {",a,,b,", ",", 0, 0, {"a", "b"}},
      {",a,,b,", ",", 3, pev::kErrTooLong, {"a", "b"}},
      {",a,,b,", ",", 2, 0, {"a", "b"}},
      {"\xE4\xB8\x80\xE3\x80\x81\xE4\xBA\x8C", "\xE3\x80\x81", 0, 0, {"\xE4\xB8\x80", "\xE4\xBA\x8C"}},
      {"a::b", "::", 0, 0, {"a::b"}},  // multi-character delimiter never matches
      {"ab", "", 5, 0, {"a", "b"}},    // empty delimiter: characters, count ignored
      {"", ",", 3, 0, {}},
      {",,,", ",", 0, 0, {}},
      {"a\xC3", ",", 0, pev::kErrBadInput, {}},
  };
  Utf8Spliter sp;
  for (const Case& c : cases) {
    Strings out{"stale"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sp.split_char(c.text, out, c.delimiter, c.expected_count), c.rc) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library never prints";
    // On a count mismatch the groups found are still handed over. On invalid text the output is
    // emptied, unlike split_utf8, which leaves it alone.
    EXPECT_EQ(out, c.groups) << c.text;
  }
}

TEST(Utf8SplitTest, CReplaceSwapsWholeCharacters) {
  Utf8Spliter sp;
  std::string out = "stale";
  // The literal is split after \x81 because the letter b is a hex digit and would be read as part
  // of the escape.
  EXPECT_EQ(sp.c_replace("a\xE3\x80\x81"
                         "b\xE3\x80\x81",
                         out, "\xE3\x80\x81", ","),
            0);
  EXPECT_EQ(out, "a,b,");
  EXPECT_EQ(sp.c_replace("aXa", out, "a", ""), 0);
  EXPECT_EQ(out, "X");
  testing::internal::CaptureStdout();
  // Invalid text still returns 0 and leaves an empty output, so the return value does not tell a
  // caller that the text was dropped.
  EXPECT_EQ(sp.c_replace("a\xFF", out, "a", "b"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library never prints";
  EXPECT_EQ(out, "");
}

TEST(Utf8ToUnicodeTest, DecodesByLeadByteClass) {
  struct Case {
    std::string bytes;
    int code_point;
  };
  // Payload bits are joined six at a time behind those of the lead byte: C3 A9 gives 3 * 64 + 0x29
  // = 0xE9, and E4 B8 80 gives 0x4000 + 0xE00 = 0x4E00. Nothing is validated, so the five- and
  // six-byte forms that the splitter rejects are decoded here.
  const std::vector<Case> cases = {
      {"", 0},
      {"A", 0x41},
      {"\x80", 0x80},  // stray continuation byte gives its own value
      {"\xC3\xA9", 0xE9},
      {"\xE4\xB8\x80", 0x4E00},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF8\x88\x80\x80\x80", 0x200000},
      {"\xFC\x84\x80\x80\x80\x80", 0x4000000},
      {"\xE4", 0x4000},  // cut character: missing bytes add zero bits, nothing is over-read
  };
  for (const Case& c : cases) {
    // Preset to a value no case expects, so the 0 for empty text must really have been written.
    int cp = -1;
    EXPECT_EQ(utf8_to_unicode(c.bytes, cp), 0);
    EXPECT_EQ(cp, c.code_point) << "bytes of length " << c.bytes.size();
  }
}

// ---- predicates and case conversion ---------------------------------------

TEST(PredicateTest, CharacterClasses) {
  struct Case {
    std::string text;
    bool chinese, en, en_upper;
  };
  // The predicates ask whether each character fits, which makes them true for empty text and false
  // for a mix such as a Chinese character followed by "a". Digits, blanks, apostrophes and hyphens
  // are not letters.
  const std::vector<Case> cases = {
      {"", true, true, true},
      {"abc", false, true, false},
      {"ABC", false, true, true},
      {"AbC", false, true, false},
      {"don't", false, false, false},
      {"a-b", false, false, false},
      {"a b", false, false, false},
      {"a1", false, false, false},
      {"\xE4\xB8\x80", true, false, false},   // U+4E00
      {"\xE3\x90\x80", true, false, false},   // U+3400
      {"\xE9\xBF\xBF", true, false, false},   // U+9FFF
      {"\xEA\x80\x80", false, false, false},  // U+A000
      {"\xE4\xB8\x80"
       "a",
       false, false, false},
      {"\xC3\xA9", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_chinese(c.text), c.chinese) << c.text;
    EXPECT_EQ(is_en(c.text), c.en) << c.text;
    EXPECT_EQ(is_en_upper(c.text), c.en_upper) << c.text;
  }
}

// Full-width forms of a Chinese input method become the ASCII characters they
// stand for, one character for one; everything else stays, invalid bytes too.
TEST(PredicateTest, FullWidthFormsBecomeAscii) {
  // The forms U+FF01 to U+FF5E lie 0xFEE0 above their ASCII characters: U+FF11 - 0xFEE0 = 0x31,
  // the digit 1. The ideographic space U+3000 is outside that range and needs its own mapping.
  const struct {
    const char* name;
    std::string text, half;
  } cases[] = {
      {"digits", "\xEF\xBC\x91\xEF\xBC\x92", "12"},                // U+FF11 U+FF12
      {"letters", "\xEF\xBC\xA1\xEF\xBD\x82", "Ab"},               // U+FF21 U+FF42
      {"first and last forms", "\xEF\xBC\x81\xEF\xBD\x9E", "!~"},  // U+FF01 U+FF5E
      {"ideographic space",
       "a\xE3\x80\x80"
       "b",
       "a b"},  // U+3000
      {"neighbours stay", "\xEF\xBC\x80\xEF\xBD\x9F\xE3\x80\x81",
       "\xEF\xBC\x80\xEF\xBD\x9F\xE3\x80\x81"},  // U+FF00 U+FF5F U+3001
      {"Chinese stays", "\xE4\xB8\x80\xEF\xBC\x91",
       "\xE4\xB8\x80"
       "1"},  // U+4E00 U+FF11
      {"cut form stays", "a\xEF\xBC", "a\xEF\xBC"},
      {"invalid bytes stay", "\xFF\xEF\xBC\x91",
       "\xFF"
       "1"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_half_width(c.text), c.half) << c.name;
  // The overload for a single code point follows the same mapping: 0xFF10 - 0xFEE0 = 0x30. Code
  // points without an ASCII counterpart come back unchanged.
  EXPECT_EQ(to_half_width(0xFF10), '0');
  EXPECT_EQ(to_half_width(0x3000), ' ');
  EXPECT_EQ(to_half_width(0x3001), 0x3001);
  EXPECT_EQ(to_half_width('a'), 'a');
}

// A text that is not valid UTF-8 splits into no characters, so every
// predicate holds for it, and the conversions treat it as a word of letters.
TEST(PredicateTest, InvalidUtf8CountsAsNoCharacters) {
  testing::internal::CaptureStdout();
  // A byte that cannot start a character, a cut two-byte character and an encoded surrogate: one
  // bad sequence voids the whole text, including the valid letters before it.
  for (const char* text : {"\xFF", "ab\xC3", "AB\xED\xA0\x80"}) {
    EXPECT_TRUE(is_chinese(text)) << text;
    EXPECT_TRUE(is_en(text)) << text;
    EXPECT_TRUE(is_en_upper(text)) << text;
  }
  std::string upper = "AB\xFF";
  EXPECT_EQ(en_to_upper(upper), 0) << "every letter is upper case already";
  EXPECT_EQ(upper, "AB\xFF");
  // One lower-case letter is enough for the return value 1. The ASCII letters are converted and
  // the invalid byte is carried over as it is.
  std::string mixed = "aB\xFF";
  EXPECT_EQ(en_to_upper(mixed), 1);
  EXPECT_EQ(mixed, "AB\xFF");
  std::string lower = "ab\xFF";
  EXPECT_EQ(en_to_lower(lower), 0);
  // As long as the inputs below, so a full conversion fits. The first call finds nothing to
  // convert and must leave the z's in place.
  std::string out = "zzz";
  EXPECT_EQ(en_to_lower("ab\xFF", out), 0);
  EXPECT_EQ(out, "zzz");
  EXPECT_EQ(en_to_lower("Ab\xFF", out), 1);
  EXPECT_EQ(out, "ab\xFF");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library never prints";
}

// Every function that splits text into characters reports the UTF-8 message
// to the toolkit's logger exactly once per call on invalid text, and nothing
// on valid or empty text; none of them prints.
TEST(PredicateTest, InvalidUtf8MessageOncePerCall) {
  struct Case {
    const char* what;
    // Wraps functions of different signatures behind one call that takes just the text; their
    // outputs and return codes are thrown away, since only logging and printing matter here.
    std::function<void(const std::string&)> call;
  };
  Utf8Spliter sp;
  const std::vector<Case> cases = {
      {"split_utf8",
       [&](const std::string& t) {
         Strings out;
         sp.split_utf8(t, out);
       }},
      {"split_char",
       [&](const std::string& t) {
         Strings out;
         sp.split_char(t, out, ",", 2);
       }},
      {"split_char no delimiter",
       [&](const std::string& t) {
         Strings out;
         sp.split_char(t, out, "", 0);
       }},
      {"c_replace",
       [&](const std::string& t) {
         std::string out;
         sp.c_replace(t, out, "a", "b");
       }},
      {"is_chinese", [](const std::string& t) { is_chinese(t); }},
      {"is_en", [](const std::string& t) { is_en(t); }},
      {"is_en_upper", [](const std::string& t) { is_en_upper(t); }},
      {"en_to_upper",
       [](const std::string& t) {
         // The conversion edits its argument, so it gets a copy of the const text.
         std::string s = t;
         en_to_upper(s);
       }},
      {"en_to_lower",
       [](const std::string& t) {
         std::string s = t;
         en_to_lower(s);
       }},
      {"en_to_lower copy",
       [](const std::string& t) {
         // Longer than the texts used below, so the converted bytes have room to be written.
         std::string out(8, ' ');
         en_to_lower(t, out);
       }},
  };
  pev::testdata::ToolkitLogCapture log;
  for (const Case& c : cases) {
    // The first text has a valid character before the cut one. A function that split its text
    // twice, for instance once to classify and once to convert, would log two messages and fail.
    for (const std::string& text : {std::string("A\xC3"), std::string("\xF8\x88\x80\x80\x80")}) {
      testing::internal::CaptureStdout();
      c.call(text);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
      EXPECT_EQ(log.take(), Strings{"Invalid UTF-8 encoding detected"}) << c.what;
    }
    for (const std::string& text : {std::string(), std::string("Ab,c"), std::string("\xE4\xB8\x80")}) {
      testing::internal::CaptureStdout();
      c.call(text);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << " on [" << text << "]";
      EXPECT_TRUE(log.take().empty()) << c.what << " on [" << text << "]";
    }
  }
}

TEST(ToolkitLog, MessagesGoToTheLoggerSetLastOrNowhere) {
  Utf8Spliter sp;
  Strings out;
  // Held by pointer so that it can be ended in the middle of the test, before the logger is set to
  // null.
  auto capture = std::make_unique<pev::testdata::ToolkitLogCapture>();
  {
    pev::testdata::ToolkitLogCapture inner;
    sp.split_utf8("\xFF", out);
    EXPECT_EQ(inner.take().size(), 1u);
  }
  // The inner capture gave the logger back.
  sp.split_utf8("\xFF", out);
  // Exactly one message: the one logged while the inner capture was active must not have reached
  // this one.
  EXPECT_EQ(capture->take().size(), 1u);
  // A capture gives the previous logger back when it ends. Ending it after set_logger(nullptr)
  // would put a logger back in place of the null one.
  capture.reset();
  // Without a logger the message is dropped, and still nothing is printed.
  vorozeruduv::common::set_logger(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(sp.split_utf8("\xFF", out), pev::kErrBadInput);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PredicateTest, IsNumberFollowsStreamExtraction) {
  // Blanks on either side are accepted, as are a sign, an exponent and a missing leading digit.
  for (const char* text : {"42", " 42 ", "3.5", "-1e3", "+7", ".5", "\t1\n"}) EXPECT_TRUE(is_number(text)) << text;
  // One number must use up the whole text: "12a", "1 2" and "1.2.3" begin with a number but leave
  // something behind it. "inf" and "nan" do not count as numbers.
  for (const char* text : {"", " ", "12a", "1 2", "inf", "nan", "abc", "--1", "1.2.3", "4,5"}) {
    EXPECT_FALSE(is_number(text)) << "[" << text << "]";
  }
}

TEST(CaseConversionTest, InPlaceConversions) {
  struct Case {
    std::string in;
    // 0 means the word was already in the wanted case and was left alone, 1 that the conversion
    // ran. Text with anything but letters gives 1 even if no byte changes, as "A1" does for upper
    // case.
    int upper_rc;
    std::string upper;
    int lower_rc;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"", 0, "", 0, ""},
      {"ABC", 0, "ABC", 1, "abc"},
      {"abc", 1, "ABC", 0, "abc"},
      {"A1", 1, "A1", 1, "a1"},  // not an all-letter word: converted, reported as 1
      {"Mixed Case", 1, "MIXED CASE", 1, "mixed case"},
      {"\xC3\xA9x", 1, "\xC3\xA9X", 1, "\xC3\xA9x"},  // non-ASCII bytes untouched
  };
  for (const Case& c : cases) {
    // Two copies, because both conversions work in place and each must start from the same input.
    std::string up = c.in, low = c.in;
    EXPECT_EQ(en_to_upper(up), c.upper_rc) << c.in;
    EXPECT_EQ(up, c.upper);
    EXPECT_EQ(en_to_lower(low), c.lower_rc) << c.in;
    EXPECT_EQ(low, c.lower);
  }
}

TEST(CaseConversionTest, CopyingLowerFillsOnlyExistingBytes) {
  std::string out = "zzzzzzz";
  EXPECT_EQ(en_to_lower("abc", out), 0);
  EXPECT_EQ(out, "zzzzzzz") << "an already lower-case word leaves out alone";
  EXPECT_EQ(en_to_lower("ABC", out), 1);
  // The first three bytes are overwritten and the four z's behind them stay: the output is neither
  // resized nor ended after the copied word.
  EXPECT_EQ(out, "abczzzz");
  std::string short_out = "__";
  // The length of the output is the limit, so a caller has to size it first: two bytes receive
  // just "he", and an empty string receives nothing although the call still returns 1.
  EXPECT_EQ(en_to_lower("HELLO", short_out), 1);
  EXPECT_EQ(short_out, "he") << "never written past its length";
  std::string empty_out;
  EXPECT_EQ(en_to_lower("XY", empty_out), 1);
  EXPECT_EQ(empty_out, "");
}

TEST(NowMsTest, NeverGoesBackwards) {
  const double a = now_ms();
  const double b = now_ms();
  // Equality is allowed, since both calls can fall within one tick of the clock.
  EXPECT_GE(b, a);
}

// A member given as its JSON text is written exactly as the tree it stands
// for would be: the reply reads the same whichever form it carried.
TEST(JsonTextTest, SplicedMembersReadAsTheirTrees) {
  using nlohmann::json;
  // Inside this test json is nlohmann's key-sorting type, not the ordered one used above, so the
  // names a, b and z fix which member comes first or last. The value mixes escapes, non-ASCII
  // text, nesting and fractions, where two writers could most easily differ.
  const json partial = {{"hypothesis", "Hello \u00e9 \"w\""}, {"wordInfo", {{{"score", 87.5}}, {{"score", 0.1}}}}};
  const struct {
    const char* name;
    json tree;
    const char* member;  // given as text; empty: none
  } cases[] = {
      {"a member among others", {{"error_code", 0}, {"result", partial}, {"uuid", "u"}}, "result"},
      {"the first member", {{"a", partial}, {"b", 1}}, "a"},
      {"the last member", {{"a", 1}, {"z", partial}}, "z"},
      {"the only member", {{"result", partial}}, "result"},
      {"no member as text", {{"a", 1}, {"b", "two"}}, ""},
      {"an empty object", json::object(), ""},
      {"not an object", json::array({1, "x"}), ""},
  };
  for (const auto& c : cases) {
    json given = c.tree;
    // The key keeps its place and only its value is swapped for the text of the same subtree, so
    // the two outputs can be compared byte for byte.
    if (*c.member != '\0') given[c.member] = json_text(dump_compact(c.tree[c.member]));
    EXPECT_EQ(dump_with_texts(given), c.tree.dump()) << c.name;
    if (*c.member != '\0') EXPECT_TRUE(is_json_text(given[c.member])) << c.name;
  }
  // A plain binary value is not text.
  EXPECT_FALSE(is_json_text(json::binary({1, 2})));
  // Text that is not UTF-8 is refused outside the spliced members, as dump
  // refuses it.
  const json bad = {{"a", std::string("\xff")}, {"b", json_text("1")}};
  EXPECT_THROW(dump_with_texts(bad), json::type_error);
}

}  // namespace
}  // namespace common
}  // namespace vorozeruduv
