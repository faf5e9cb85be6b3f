/*
 * Checks the dictionary loader and its lookups against small files written to the test temp
 * folder. Symbol numbers become code bytes, those become word lines, and the lines follow a common
 * header into a file that ZipDict::init reads back. Lines of different hashes must be in ascending
 * hash order, so bodies with such lines are sorted by the real headword_hash first. The tests then
 * cover grouping into variants, headwords that share a hash, rejected files, and the state left
 * behind by a failed load or by none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "pev/dict/zipdict.h"

namespace {

using pev::dict::headword_hash;
using pev::dict::ZipDict;

// Code byte of symbol n.
std::string code(std::initializer_list<int> symbols) {
  // Symbol 0 becomes byte 33 and symbol 8 byte 41, so codes of the test tables never collide with
  // a tab, a newline or the accent tags "0" to "3" (bytes 48 to 51).
  std::string s;
  for (int n : symbols) s += static_cast<char>(n + 33);
  return s;
}

// Phone table: hh ax - 'l ow k 'k ae t ; spelling table: 1 2 3_4 5 3
const std::string kHeader =
    "test dictionary \n"
    "4\n"
    "hh\tax\t-\t'l\tow\tk\t'k\tae\tt\n"
    "1\t2\t3_4\t5\t3\n";

// Binary mode keeps the bytes as given, and truncation lets tests reuse a name. The stream closes
// on return, so the content is on disk before the caller loads the path.
std::string write_file(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path;
}

std::string word_line(const std::string& word, const std::vector<std::string>& pieces) {
  std::string line = word;
  for (const auto& p : pieces) line += "\t" + p;
  return line + "\n";
}

// Lines sorted by hash, as writers must produce them.
std::string sorted_lines(std::vector<std::pair<std::string, std::string>> lines) {
  // The sort must be stable: lines of one headword have equal hashes, and their given order
  // decides the order of the variants.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return headword_hash(a.first) < headword_hash(b.first); });
  std::string out;
  for (const auto& l : lines) out += l.second;
  return out;
}

// Bytes below 0x80 hash as in plain FNV-1a. From 0x80 up, sign extension also flips the upper 24
// bits: 0xC3 enters the XOR as 0xFFFFFFC3.
TEST(ZipDictHash, SignedByteFnv1a) {
  EXPECT_EQ(headword_hash(""), 0x811C9DC5u);
  EXPECT_EQ(headword_hash("abc"), 0x1A47E90Bu);
  EXPECT_EQ(headword_hash("caf\xC3\xA9"), 0x7572C049u);  // differs from unsigned-byte FNV-1a (0xA82B5049)
}

// A test may call load several times: the file is overwritten and init clears the same dictionary
// object before reading it.
class ZipDictLoad : public ::testing::Test {
 protected:
  int load(const std::string& body) { return dict_.init(write_file("zipdict_load.txt", kHeader + body)); }
  // A miss is reported but does not stop the test; it yields an empty vector, so callers assert
  // the size before they index it.
  std::vector<pev::syllable> variants(const std::string& word) {
    std::vector<pev::syllable> out;
    EXPECT_TRUE(dict_.get_syllable(out, word)) << word;
    return out;
  }
  ZipDict dict_;
};

const std::string kHello = code({0, 1, 2, 3, 4});  // hh ax - 'l ow
const std::string kHelloSpell = code({0, 1, 2, 3});
const std::string kCat = code({6, 7, 8});  // 'k ae t
// Skips symbols 2 and 3 and takes the last one, index 4, which decodes to "1 2 3".
const std::string kCatSpell = code({0, 1, 4});

TEST_F(ZipDictLoad, DecodesVariantsWithAccentTags) {
  // The last of the six pieces of "hello" is a tag, so they are read in threes and give two
  // variants.
  ASSERT_EQ(load(sorted_lines({{"hello", word_line("hello", {kHello, kHelloSpell, "1", kHello, kHelloSpell, "3"})},
                               {"cat", word_line("cat", {kCat, kCatSpell})}})),
            0);
  EXPECT_EQ(dict_.get_info(), "test dictionary ");  // kept as read
  EXPECT_EQ(dict_.size(), 2u);
  auto hello = variants("hello");
  ASSERT_EQ(hello.size(), 2u);
  EXPECT_EQ(hello[0].phones, "hh ax - 'l ow");
  EXPECT_EQ(hello[0].spelling, "1 2 3_4 5");
  EXPECT_EQ(hello[0].accent, 1);
  EXPECT_EQ(hello[1].accent, 3);
  auto cat = variants("cat");
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0].phones, "'k ae t");
  EXPECT_EQ(cat[0].spelling, "1 2 3");
  EXPECT_EQ(cat[0].accent, 0);  // groups of two: no tag
}

TEST_F(ZipDictLoad, GroupSizeFollowsTheLastPiece) {
  // Last piece "4" is no tag: groups of two, so "4" forms a trailing incomplete group.
  // Last piece "3" with a missing tag in the final group: that group is dropped.
  ASSERT_EQ(load(sorted_lines({{"cat", word_line("cat", {kCat, kCatSpell, "4"})},
                               {"hello", word_line("hello", {kHello, kHelloSpell, "2", kHello, "3"})}})),
            0);
  // The leftover "4" is byte 52, symbol 19, outside both tables. The load still succeeds because
  // only complete groups are checked.
  auto cat = variants("cat");
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0].accent, 0);
  // Five pieces read in threes give one full group; the second would need a sixth piece.
  auto hello = variants("hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0].accent, 2);
}

TEST_F(ZipDictLoad, LinesOfOneHeadwordMerge) {
  // The second line has the same hash and headword as the first, so its pieces are appended to the
  // entry already open.
  ASSERT_EQ(load(sorted_lines({{"hello", word_line("hello", {kHello, kHelloSpell})},
                               {"hello", word_line("hello", {kCat, kCatSpell})}})),
            0);
  auto hello = variants("hello");
  ASSERT_EQ(hello.size(), 2u);
  EXPECT_EQ(hello[0].phones, "hh ax - 'l ow");  // first line first
  EXPECT_EQ(hello[1].phones, "'k ae t");
}

TEST_F(ZipDictLoad, HeadwordsSharingAHashKeepTheirOwnVariants) {
  // Each pair has one 32-bit hash; "deuterons" and "harbach" are both in the
  // public word list the full dictionary is built from.
  ASSERT_EQ(headword_hash("glbvs"), headword_hash("yacxa"));
  ASSERT_EQ(headword_hash("deuterons"), headword_hash("harbach"));
  struct Case {
    std::string name;
    std::string lines;                                                       // in file order
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // word -> phones of its variants
  };
  // Lines with equal hashes pass the order check in any sequence, so these bodies are written by
  // hand. In the last case the entry of "deuterons" has already moved to the shared table when its
  // second line arrives, and the line must find it there.
  const std::vector<Case> cases = {
      {"two headwords",
       word_line("glbvs", {kCat, kCatSpell}) + word_line("yacxa", {kHello, kHelloSpell}),
       {{"glbvs", {"'k ae t"}}, {"yacxa", {"hh ax - 'l ow"}}}},
      {"the first one on two lines",
       word_line("glbvs", {kCat, kCatSpell}) + word_line("glbvs", {kHello, kHelloSpell}) +
           word_line("yacxa", {kHello, kHelloSpell}),
       {{"glbvs", {"'k ae t", "hh ax - 'l ow"}}, {"yacxa", {"hh ax - 'l ow"}}}},
      {"a line of the first one after the second",
       word_line("deuterons", {kCat, kCatSpell}) + word_line("harbach", {kHello, kHelloSpell}) +
           word_line("deuterons", {kHello, kHelloSpell}),
       {{"deuterons", {"'k ae t", "hh ax - 'l ow"}}, {"harbach", {"hh ax - 'l ow"}}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(load(c.lines), 0) << c.name;
    // size() counts distinct hashes, not headwords, so two words give 1.
    EXPECT_EQ(dict_.size(), 1u) << c.name;
    for (const auto& word : c.expected) {
      std::vector<std::string> phones;
      for (const auto& v : variants(word.first)) phones.push_back(v.phones);
      EXPECT_EQ(phones, word.second) << c.name << ": " << word.first;
    }
  }
  // A third word of that hash has no entry; blanks are still ignored.
  ASSERT_EQ(headword_hash("adbqklje"), headword_hash("glbvs"));
  ASSERT_EQ(load(word_line("glbvs", {kCat, kCatSpell}) + word_line("yacxa", {kHello, kHelloSpell})), 0);
  // Blanks are removed before both the hashing and the comparison with the stored headword text.
  EXPECT_TRUE(dict_.find("glb vs"));
  std::vector<pev::syllable> out;
  // The first word reaches the shared list and matches no headword in it. The second was loaded by
  // an earlier case and must be gone after the reload; the third is only a prefix of a stored
  // word.
  for (const char* other : {"adbqklje", "deuterons", "glbv"}) {
    EXPECT_FALSE(dict_.find(other)) << other;
    EXPECT_FALSE(dict_.get_syllable(out, other)) << other;
  }
}

TEST_F(ZipDictLoad, LookupIgnoresBlanksAndKeepsCallerVectorOnMiss) {
  ASSERT_EQ(load(word_line("icecream", {kCat, kCatSpell})), 0);
  EXPECT_TRUE(dict_.find("ice cream"));
  EXPECT_TRUE(dict_.find(" icecream "));
  // Only the space character is dropped from a word; a tab stays in the key and is hashed with it.
  EXPECT_FALSE(dict_.find("ice\tcream"));
  std::vector<pev::syllable> out(3);
  out[0].phones = "keep";
  EXPECT_FALSE(dict_.get_syllable(out, "unknown"));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].phones, "keep");
  EXPECT_TRUE(dict_.get_syllable(out, "ice cream"));
  EXPECT_EQ(out.size(), 1u);  // replaced, not appended
}

TEST_F(ZipDictLoad, ShortAndEmptyLinesAreSkipped) {
  // The "lonely" line has two pieces where three are the minimum. It is skipped before its hash is
  // compared, so its place in the order does not matter.
  ASSERT_EQ(load("\n   \nlonely\t" + kCat + "\n" + word_line("cat", {kCat, kCatSpell})), 0);
  EXPECT_EQ(dict_.size(), 1u);
  EXPECT_FALSE(dict_.find("lonely"));
  EXPECT_TRUE(dict_.find("cat"));
}

TEST(ZipDictReject, HeaderAndCountErrors) {
  // The count is judged before the symbol tables are read: no digits parse as 0, and anything not
  // above 0 is bad data. "12abc" stops at 12 and "  +7" gives 7; those files load with no word
  // lines at all.
  const struct {
    const char* name;
    std::string content;
    int expected;
  } cases[] = {
      {"three lines", "info\n3\nhh\tax\n", pev::kErrBadInput},
      {"empty file", "", pev::kErrBadInput},
      {"count 0", "info\n0\nhh\n1\n", pev::kErrBadData},
      {"count -5", "info\n-5\nhh\n1\n", pev::kErrBadData},
      {"count without digits", "info\nabc\nhh\n1\n", pev::kErrBadData},
      {"count 12 then letters", "info\n12abc\nhh\n1\n", 0},
      {"count with blanks and sign", "info\n  +7\nhh\n1\n", 0},
  };
  for (const auto& c : cases) {
    ZipDict dict;
    EXPECT_EQ(dict.init(write_file("zipdict_reject.txt", c.content)), c.expected) << c.name;
  }
  ZipDict dict;
  EXPECT_EQ(dict.init(::testing::TempDir() + "no_such_dictionary.txt"), pev::kErrFileMissing);
  EXPECT_EQ(dict.init(::testing::TempDir()), pev::kErrFileMissing);  // a folder
  EXPECT_FALSE(dict.find("hh"));
}

TEST(ZipDictReject, AbsurdCountDoesNotReserveForIt) {
  // A count far beyond what the file can hold is only a capacity hint.
  for (const char* count : {"999999999999999999999999", "4000000000", "2147483647"}) {
    ZipDict dict;
    const std::string body = kHeader.substr(0, kHeader.find('\n') + 1) + count + "\n" +
                             kHeader.substr(kHeader.find('\n', kHeader.find('\n') + 1) + 1) +
                             word_line("cat", {kCat, kCatSpell});
    ASSERT_EQ(dict.init(write_file("zipdict_count.txt", body)), 0) << count;
    EXPECT_TRUE(dict.find("cat"));
  }
}

TEST(ZipDictReject, OutOfOrderLinesAndForeignCodesFailTheLoad) {
  // Two words written against hash order.
  std::vector<std::pair<std::string, std::string>> lines = {{"hello", word_line("hello", {kHello, kHelloSpell})},
                                                            {"cat", word_line("cat", {kCat, kCatSpell})}};
  const std::string in_order = sorted_lines(lines);
  std::string reversed;
  {
    // Cuts after the first line and swaps the two halves, so the higher hash comes first.
    const size_t cut = in_order.find('\n') + 1;
    reversed = in_order.substr(cut) + in_order.substr(0, cut);
  }
  // The tables hold 9 phones and 5 spellings, so codes 9 and 5 are the first ones outside. Bytes
  // 0x01 and 0xF0 wrap to indexes 224 and 207, also outside. In the last case the final "1" sets
  // groups of three, and the third piece of the first group is a phone field instead of a tag.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"lines out of hash order", reversed},
      {"phone code past the table", word_line("cat", {code({6, 7, 9}), kCatSpell})},
      {"spelling code past the table", word_line("cat", {kCat, code({0, 1, 5})})},
      {"control byte as code", word_line("cat", {kCat, std::string("\x01")})},
      {"high byte as code", word_line("cat", {std::string("\xF0"), kCatSpell})},
      {"middle group without tag", word_line("cat", {kCat, kCatSpell, kCat, kCat, kCatSpell, "1"})},
  };
  for (const auto& c : cases) {
    ZipDict dict;
    // A good file is loaded first, so that the failed reload has something to clear.
    const std::string path = write_file("zipdict_foreign.txt", kHeader + in_order);
    ASSERT_EQ(dict.init(path), 0);
    ASSERT_TRUE(dict.find("cat"));
    // A rejected reload leaves an empty dictionary, not the earlier file.
    EXPECT_EQ(dict.init(write_file("zipdict_foreign_bad.txt", kHeader + c.body)), pev::kErrBadInput) << c.name;
    EXPECT_FALSE(dict.find("cat")) << c.name;
    EXPECT_TRUE(dict.phone_symbols.empty()) << c.name;
    EXPECT_EQ(dict.size(), 0u) << c.name;
  }
}

TEST(ZipDictDecode, SymbolsJoinedAndForeignBytesIgnored) {
  ZipDict dict;
  const std::vector<std::string> table = {"a", "b", "c"};
  EXPECT_EQ(dict.decode(table, code({0, 2, 1})), "a c b");
  EXPECT_EQ(dict.decode(table, ""), "");
  // Index 7 is past the three symbols and is skipped without leaving a trailing blank.
  EXPECT_EQ(dict.decode(table, code({0, 7})), "a");
  EXPECT_EQ(dict.decode({}, code({0})), "");
  std::vector<std::string> parsed = {"x"};
  // Pieces are added behind what the table already holds, and the empty ones between neighbouring
  // tabs are dropped.
  EXPECT_EQ(dict.parse_dict(parsed, "\ta\t\tb\t"), 0);
  EXPECT_EQ(parsed, (std::vector<std::string>{"x", "a", "b"}));
}

// With no hashes the lookup returns before the binary search, so asking before any init is
// allowed.
TEST(ZipDictEmpty, NeverFilledAnswersFalse) {
  ZipDict dict;
  std::vector<pev::syllable> out;
  EXPECT_FALSE(dict.find(""));
  EXPECT_FALSE(dict.get_syllable(out, "cat"));
  EXPECT_TRUE(out.empty());
}

}  // namespace
