// Phone notations: KK and IPA88 symbols in, internal phones out.
#include <algorithm>

#include "pev/tables/lang_tables.h"
#include "testkit/en_test_fixture.h"

namespace pev {
namespace pre {
namespace {

// std::count returns a signed type; the cast lets the result be compared with unsigned literals
// such as 1u.
size_t count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// Counts UTF-8 characters, not bytes, by skipping continuation bytes, whose top two bits are 10.
// "oʊ" takes three bytes but counts as 2, so the order check is not misled by symbols with long
// encodings.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The order matters to code that tries symbols in turn: "oʊ" has to come before "o", or the
// shorter one would match first and leave "ʊ" behind.
TEST(EnNotation, SymbolListsAreLongestFirst) {
  EnPreProcess pre(nullptr);
  for (const char* notation : {"KK", "IPA88", "CMU", "other"}) {
    std::vector<std::string> symbols;
    pre.get_phoneme(symbols, notation);
    // An empty list must stop the test here, since the loop below would then compare nothing and
    // pass.
    ASSERT_FALSE(symbols.empty()) << notation;
    for (size_t i = 1; i < symbols.size(); ++i) {
      EXPECT_GE(char_count(symbols[i - 1]), char_count(symbols[i])) << notation << " at " << i;
    }
  }
  std::vector<std::string> kk;
  pre.get_phoneme(kk, "KK");
  EXPECT_EQ(count_of(kk, "o"), 1u);
  EXPECT_EQ(count_of(kk, "oʊ"), 1u);
  EXPECT_EQ(count_of(kk, "aʊ"), 1u);
  EXPECT_EQ(count_of(kk, "ɑʊ"), 1u);
  // Two phones share this symbol, and the list keeps both entries, so the size checked below
  // counts duplicates.
  EXPECT_EQ(count_of(kk, "ɔ"), 2u);
  // A table entry with two spellings must be split at the bar into separate symbols, never listed
  // in its joined form.
  EXPECT_EQ(count_of(kk, "o|oʊ"), 0u);
  EXPECT_EQ(kk.size(), 50u);  // 48 phones, two of them with a second symbol

  std::vector<std::string> ipa;
  pre.get_phoneme(ipa, "IPA88");
  for (const char* s : {"iː", "i", "uː", "u"}) EXPECT_EQ(count_of(ipa, s), 1u) << s;

  std::vector<std::string> cmu;
  pre.get_phoneme(cmu, "CMU");
  // get_phoneme orders by length, so both sides are sorted before comparing. Sorting copies also
  // leaves the shared en_phones table untouched.
  std::vector<std::string> sorted_cmu = cmu;
  std::vector<std::string> phones = pev::en_phones;
  std::sort(sorted_cmu.begin(), sorted_cmu.end());
  std::sort(phones.begin(), phones.end());
  EXPECT_EQ(sorted_cmu, phones);
}

TEST(EnNotation, WrittenPhonesAreCutIntoSymbols) {
  EnPreProcess pre(nullptr);
  std::vector<std::string> kk;
  std::vector<std::string> ipa;
  pre.get_phoneme(kk, "KK");
  pre.get_phoneme(ipa, "IPA88");
  struct Case {
    const std::vector<std::string>* symbols;
    std::vector<std::string> tokens;
    std::vector<std::string> out;
  };
  // Slashes, the stress mark and punctuation disappear, and a plain colon after a vowel is read as
  // the length mark "ː". A token with an unknown letter stays whole: "hɛx" is not cut into "h" and
  // "ɛ".
  const std::vector<Case> cases = {
      {&kk, {"/ˈhɛloʊ/"}, {"h", "ɛ", "l", "oʊ"}},
      {&ipa, {"i:"}, {"iː"}},
      {&kk, {"hɛx"}, {"hɛx"}},         // a Latin letter outside the notation
      {&kk, {"", ",.?", "ɛ"}, {"ɛ"}},  // nothing left of the first two
      {&kk, {"tʃ", "aɪ"}, {"tʃ", "aɪ"}},
  };
  for (const auto& c : cases) {
    // The leftover entry proves that split_phoneme replaces the contents of its output and does
    // not append to them.
    std::vector<std::string> out = {"stale"};
    pre.split_phoneme(c.tokens, *c.symbols, out);
    EXPECT_EQ(out, c.out) << c.tokens.front();
  }
}

TEST(EnNotation, OneSymbolTokensMapToInternalPhones) {
  EnPreProcess pre(nullptr);
  std::vector<std::string> kk;
  std::vector<std::string> ipa;
  pre.get_phoneme(kk, "KK");
  pre.get_phoneme(ipa, "IPA88");
  struct Case {
    const std::vector<std::string>* symbols;
    std::string token;
    std::string notation;
    bool to_internal;
    std::string out;
  };
  // With to_internal false the symbol stays in its own notation. "aɪt" holds two symbols and comes
  // back unchanged, "xyz" is reduced to its one known symbol, and "qq", which has none, is
  // returned as it is.
  const std::vector<Case> cases = {
      {&kk, "aɪ", "KK", false, "aɪ"},   {&kk, "aɪ", "KK", true, "ay"},     {&kk, "aɪt", "KK", true, "aɪt"},
      {&kk, "ɔ", "KK", true, "ao"},     {&kk, "oʊ", "KK", true, "ow"},     {&kk, "xyz", "KK", true, "z"},
      {&kk, "qq", "KK", true, "qq"},    {&ipa, "ɜː", "IPA88", true, "er"}, {&ipa, "e", "IPA88", true, "eh"},
      {&ipa, "i", "IPA88", true, "iy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pre.normalize_phoneme(*c.symbols, c.token, c.notation, c.to_internal), c.out) << c.token;
  }
}

TEST(EnNotation, ReferencePhonesCombinePartsFirstPartFastest) {
  EnPreProcess pre(nullptr);
  EXPECT_EQ(pre.generate_refphoneme({{"a1", "a2"}, {"b1", "b2", "b3"}}), "a1 b1|a2 b1|a1 b2|a2 b2|a1 b3|a2 b3");
  EXPECT_EQ(pre.generate_refphoneme({{"x", "y", "z"}}), "x|y|z");
  // One part without choices leaves no combination at all, so the result is empty, not just "x".
  EXPECT_EQ(pre.generate_refphoneme({{"x"}, {}}), "");

  const auto count_alternatives = [](const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '|')) + 1;
  };
  // Twenty-five parts with two choices would give 2^25 combinations, yet 400 come back. Each takes
  // 25 letters and 24 blanks, so with the bars the string has 400 * 49 + 399 = 19999 bytes; the
  // count stops it here, well before the size limit.
  EXPECT_EQ(count_alternatives(pre.generate_refphoneme(std::vector<std::vector<std::string>>(25, {"p", "b"}))), 400u);
  // Far more parts than a size_t product can hold: the combinations start
  // as usual and stop once the string passes 64 KiB.
  const std::string many = pre.generate_refphoneme(std::vector<std::vector<std::string>>(100, {"p", "b"}));
  // One hundred single-letter phones and the 99 blanks between them make 199 bytes. With one bar
  // between combinations, 327 of them give 65399 bytes and 328 give 65599, so the loop below ends
  // at 328, under the 400 seen above.
  const size_t per_combination = 2 * 100 - 1;
  size_t expected = 1;
  while (expected * per_combination + (expected - 1) < 65536) ++expected;
  EXPECT_EQ(count_alternatives(many), expected);
  // The first part changes fastest, so the second combination differs from the first in its
  // leading phone alone.
  std::string first = "p";
  std::string second = "b";
  for (int i = 1; i < 100; ++i) {
    first += " p";
    second += " p";
  }
  EXPECT_EQ(many.substr(0, first.size() + 1 + second.size()), first + "|" + second);
}

// Characters that are not digits are skipped without leaving a gap, and text with no digits gives
// an empty string.
TEST(EnNotation, DigitsReadOneByOne) {
  EnPreProcess pre(nullptr);
  EXPECT_EQ(pre.phone_to_word("555-0123"), "five five five zero one two three");
  EXPECT_EQ(pre.phone_to_word("abc-"), "");
}

}  // namespace
}  // namespace pre
}  // namespace pev
