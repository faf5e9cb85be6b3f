// File tests and the binary dictionary file.
#include "tools/common/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testkit/dict_file_writer.h"
#include "testkit/log_capture.h"
#include "tools/common/common.h"
#include "tools/common/settings.h"

namespace vorozeruduv {
namespace common {
namespace {

using Table = std::map<std::string, std::string>;
using Records = std::vector<std::pair<std::string, std::string>>;

// A scratch folder in the test's working directory, removed afterwards.
class DictFileTest : public ::testing::Test {
 protected:
  // The folder name joins the test name with the process id, for example
  // dict_tmp_EmptyFileIsNoRecords_4711, so tests running at the same time from one working
  // directory do not share files.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string("dict_tmp_") + info->name() + "_" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0755);
  }
  // The files must go first, because rmdir removes a folder only when it is empty. Failures are
  // ignored, so a name that was registered twice or never created on disk does no harm here.
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    ::rmdir(dir_.c_str());
  }
  // Registers the name for removal in TearDown but does not create the file. A test that puts a
  // file in the folder without calling this would leave the folder behind.
  std::string path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // The temporary stream closes at the end of its statement, so the bytes are on disk before the
  // path is returned. Opening truncates, which lets the case loops reuse one name for different
  // contents.
  std::string write_bytes(const std::string& name, const std::string& bytes) {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// Encodes one length word by hand: XOR with the scrambling constant, then
// eight little-endian bytes.
std::string length_word(uint64_t len, bool scramble = true) {
  if (scramble) len ^= dict_scramble_constant();
  std::string out(8, '\0');
  // The lowest byte comes first: an unscrambled length of 258 (0x0102) gives the bytes 02 01
  // followed by six zeros.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return out;
}

// The layout is 8 + key + 8 + value bytes, so record("a", "1") is 18 bytes long. No limit is
// checked here, which lets tests build records that the reader has to refuse.
std::string record(const std::string& key, const std::string& value) {
  return length_word(key.size()) + key + length_word(value.size()) + value;
}

// ---- file tests ----------------------------------------------------------

TEST_F(DictFileTest, FileExistAndSize) {
  const std::string empty = write_bytes("empty", "");
  const std::string five = write_bytes("five", "12345");
  EXPECT_EQ(file_exist(empty), 0);
  EXPECT_EQ(get_file_size(empty), 0);
  EXPECT_EQ(file_exist(five), 0);
  EXPECT_EQ(get_file_size(five), 5);

  // take() also empties the capture, so each later check sees just the messages logged since the
  // previous one.
  pev::testdata::ToolkitLogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(file_exist(dir_ + "/missing"), pev::kErrFileMissing);
  EXPECT_EQ(get_file_size(dir_ + "/missing"), pev::kErrFileMissing);
  EXPECT_TRUE(log.take().empty()) << "a missing path is silent";

  // A folder exists but is not a regular file. It gets the same code as a missing path, yet unlike
  // one it is logged, once per call, hence two equal messages below.
  EXPECT_EQ(file_exist(dir_), pev::kErrFileMissing);
  EXPECT_EQ(get_file_size(dir_), pev::kErrFileMissing);
  const std::string msg = "Failed to read file: " + dir_;
  EXPECT_EQ(log.take(), (std::vector<std::string>{msg, msg}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library never prints";
}

// ---- record reader -------------------------------------------------------

TEST_F(DictFileTest, ReaderReturnsKeyTabValueAndCleanEnd) {
  // At this level an empty key is still a valid record and comes back as a line starting with a
  // tab. It is read_file and reverse_read_file that refuse such a line.
  const std::string p = write_bytes("two", record("k1", "v1") + record("", "x"));
  BinFileConverter r;
  ASSERT_EQ(r.OpenReader(p.c_str()), 0);
  std::string line;
  EXPECT_EQ(r.getlineByTable(line, true), 0);
  EXPECT_EQ(line, "k1\tv1");
  EXPECT_EQ(r.getlineByTable(line, true), 0);
  EXPECT_EQ(line, "\tx");
  // The end of the file and a cut record share this return code, so a caller needs at_clean_end()
  // to tell a complete file from a truncated one.
  EXPECT_EQ(r.getlineByTable(line, true), pev::kErrNoRecord);
  EXPECT_TRUE(r.at_clean_end());
  EXPECT_EQ(r.CloseReader(), 0);
}

TEST_F(DictFileTest, ReaderCodesForDamagedRecords) {
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
    bool clean_end;
  };
  // This record takes 8 + 3 + 8 + 5 = 24 bytes. A cut at 5 falls inside the first length word, a
  // cut at 10 leaves two of the three key bytes, and a cut at 23 drops the last value byte.
  const std::string good = record("key", "value");
  const std::vector<Case> cases = {
      {"key length above 1024", length_word(1025) + std::string(1025, 'k'), pev::kErrBadData, false},
      {"value length above 1024", length_word(1) + "k" + length_word(5000), pev::kErrBadData, false},
      {"cut length word", good.substr(0, 5), pev::kErrNoRecord, false},
      {"cut key", good.substr(0, 10), pev::kErrNoRecord, false},
      {"cut value", good.substr(0, good.size() - 1), pev::kErrNoRecord, false},
      {"unscrambled length", length_word(3, false) + "abc" + length_word(1, false) + "x", pev::kErrBadData, false},
  };
  for (const Case& c : cases) {
    const std::string p = write_bytes("case", c.bytes);
    BinFileConverter r;
    ASSERT_EQ(r.OpenReader(p.c_str()), 0);
    // The output string may be assigned only once a whole record has been read, so a marker value
    // shows whether a failed read wrote to it.
    std::string line = "untouched";
    EXPECT_EQ(r.getlineByTable(line, true), c.rc) << c.what;
    EXPECT_EQ(line, "untouched") << c.what;
    // Whether the end was clean matters only when the reader ran out of data; for a refused length
    // the flag is not checked.
    if (c.rc == pev::kErrNoRecord) {
      EXPECT_EQ(r.at_clean_end(), c.clean_end) << c.what;
    }
  }
}

TEST_F(DictFileTest, ReaderWithoutOpenFileAndMissingFile) {
  BinFileConverter r;
  std::string line;
  // Reading before a successful open must end like an exhausted file, not touch a stream that does
  // not exist.
  EXPECT_EQ(r.getlineByTable(line, true), pev::kErrNoRecord);
  EXPECT_EQ(r.OpenReader((dir_ + "/missing").c_str()), pev::kErrFileMissing);
  EXPECT_EQ(r.OpenReader(nullptr), pev::kErrFileMissing);
  testing::internal::CaptureStdout();
  // On Linux, opening a folder for reading can succeed and fail only at the first read, so the
  // refusal has to come from OpenReader itself.
  EXPECT_EQ(r.OpenReader(dir_.c_str()), pev::kErrFileMissing) << "a folder is not a dictionary";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A failed open leaves the reader as if it had never been opened: reads report no record, and
  // closing still succeeds.
  EXPECT_EQ(r.getlineByTable(line, true), pev::kErrNoRecord);
  EXPECT_EQ(r.CloseReader(), 0);
}

// ---- whole-file readers ----------------------------------------------------

TEST_F(DictFileTest, LongestFieldsAreAcceptedAndDuplicatesResolved) {
  // 1024 bytes is the longest length accepted for a key or a value; the tests for damaged input
  // use 1025 as the first refused one.
  const std::string k1024(1024, 'k'), v1024(1024, 'v');
  const std::string p = write_bytes("dict", record(k1024, v1024) + record("a", "1") + record("a", "2"));
  // read_file adds to the table it is given. The existing entry stays, and of the two records for
  // "a" the later one wins.
  Table table{{"pre", "existing"}};
  ASSERT_EQ(read_file(p, table, "\t"), 0);
  EXPECT_EQ(table, (Table{{"pre", "existing"}, {k1024, v1024}, {"a", "2"}}));
  std::vector<std::string> keys;
  ASSERT_EQ(reverse_read_file(p, keys, "\t"), 0);
  // reverse_read_file keeps file order and repeats, so "a" appears twice here while the map holds
  // it once.
  EXPECT_EQ(keys, (std::vector<std::string>{k1024, "a", "a"}));
}

TEST_F(DictFileTest, EmptyFileIsNoRecords) {
  // Zero bytes are a clean end before the first record, so this counts as success and leaves the
  // table alone.
  const std::string p = write_bytes("empty", "");
  Table table{{"x", "y"}};
  EXPECT_EQ(read_file(p, table, "\t"), 0);
  EXPECT_EQ(table, (Table{{"x", "y"}}));
}

TEST_F(DictFileTest, RecordsThatAreNotKeyValuePairsAreReportedAndSkipped) {
  struct Case {
    const char* what;
    std::string key, value;
    bool invalid_utf8;
  };
  // The lengths in these records are fine, but the text is not a usable pair. A value "a\tb" turns
  // the line into k, a and b, three fields instead of two, and the byte 0xFF cannot occur in
  // UTF-8.
  const std::vector<Case> cases = {
      {"empty value", "k", "", false},
      {"empty key", "", "v", false},
      {"tab inside value", "k", "a\tb", false},
      {"invalid UTF-8", "k\xFF", "v", true},
  };
  for (const Case& c : cases) {
    // The good record comes second, so finding it in the result proves that reading goes on after
    // the bad one.
    const std::string p = write_bytes("bad", record(c.key, c.value) + record("good", "1"));
    // The record is reported as read: key, tab, value.
    const std::string shown = p + ": " + c.key + "\t" + c.value;
    // Broken UTF-8 logs its own message first, followed by the format message that the other cases
    // give too.
    std::vector<std::string> utf8_msg;
    if (c.invalid_utf8) utf8_msg.push_back("Invalid UTF-8 encoding detected");
    pev::testdata::ToolkitLogCapture log;
    testing::internal::CaptureStdout();
    Table table;
    EXPECT_EQ(read_file(p, table, "\t"), 0) << c.what;
    std::vector<std::string> expected = utf8_msg;
    expected.push_back("unknown format in " + shown);
    EXPECT_EQ(log.take(), expected) << c.what;
    EXPECT_EQ(table, (Table{{"good", "1"}})) << c.what;

    std::vector<std::string> keys;
    EXPECT_EQ(reverse_read_file(p, keys, "\t"), 0) << c.what;
    // The list starts afresh because take() has already removed what read_file logged; the second
    // reader words its message with a prefix.
    expected = utf8_msg;
    expected.push_back("[pre::anno]: unknown format in " + shown);
    EXPECT_EQ(log.take(), expected) << c.what;
    EXPECT_EQ(keys, std::vector<std::string>{"good"}) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << ": the library never prints";
  }
}

// A damaged file fails as a whole: nothing of it reaches the caller, and the
// bytes behind a rejected length word are never taken for a record.
TEST_F(DictFileTest, DamagedOrCutFileFailsWithoutPartialResult) {
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
  };
  const std::string good = record("a", "1");
  // A rejected key length followed by bytes that happen to parse as a record.
  const std::string smuggled = length_word(2000) + record("evil", "9");
  // In the fourth case record("b", "22") has 19 bytes and 18 are kept, so one of two value bytes
  // is present. The last case leaves three bytes of an eight-byte length word.
  const std::vector<Case> cases = {
      {"key length 1025", good + record(std::string(1025, 'k'), "v"), pev::kErrBadData},
      {"value length 1025", good + record("k", std::string(1025, 'v')), pev::kErrBadData},
      {"record after a rejected length", good + smuggled, pev::kErrBadData},
      {"last value byte missing", good + record("b", "22").substr(0, 8 + 1 + 8 + 1), pev::kErrNoRecord},
      {"cut inside a length word", good + std::string("\x01\x02\x03", 3), pev::kErrNoRecord},
  };
  for (const Case& c : cases) {
    const std::string p = write_bytes("damaged", c.bytes);
    // Both containers start with an entry of their own. It must survive, and the valid record "a"
    // at the front of the file must not show up, so results have to be handed over only after the
    // whole file was read.
    Table table{{"pre", "existing"}};
    EXPECT_EQ(read_file(p, table, "\t"), c.rc) << c.what;
    EXPECT_EQ(table, (Table{{"pre", "existing"}})) << c.what;
    std::vector<std::string> keys{"pre"};
    EXPECT_EQ(reverse_read_file(p, keys, "\t"), c.rc) << c.what;
    EXPECT_EQ(keys, std::vector<std::string>{"pre"}) << c.what;
  }
}

TEST_F(DictFileTest, MissingPathsAndFolders) {
  Table table;
  std::vector<std::string> keys;
  EXPECT_EQ(read_file(dir_ + "/missing", table, "\t"), pev::kErrFileMissing);
  EXPECT_EQ(reverse_read_file(dir_ + "/missing", keys, "\t"), pev::kErrFileMissing);
  // The capture starts after the calls on the missing path, so the single expected message belongs
  // to the folder.
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(read_file(dir_, table, "\t"), pev::kErrFileMissing);
  EXPECT_EQ(log.take(), std::vector<std::string>{"Failed to read file: " + dir_});
}

// ---- writer ---------------------------------------------------------------

TEST_F(DictFileTest, WriterProducesTheRecordLayout) {
  const std::string p = path("written");
  // The second key is one character but three bytes in UTF-8; its length word must hold 3, since
  // lengths count bytes.
  ASSERT_EQ(write_dict_file(p, {{"ab", "1"}, {"\xE4\xB8\x80", "22"}}), 0);
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The comparison uses the hand-made encoding, so a mistake shared by writer and reader cannot
  // hide as it could in a round trip.
  EXPECT_EQ(bytes, record("ab", "1") + record("\xE4\xB8\x80", "22"));
}

TEST_F(DictFileTest, WriteThenReadRoundTrip) {
  Records records;
  for (int i = 0; i < 300; ++i) records.emplace_back("unit" + std::to_string(i), std::to_string(i));
  records.emplace_back("\xE4\xBD\xA0\xE5\xA5\xBD", "300");
  const std::string p = path("units");
  ASSERT_EQ(write_dict_file(p, records), 0);
  Table table;
  ASSERT_EQ(read_file(p, table, "\t"), 0);
  std::vector<std::string> keys;
  ASSERT_EQ(reverse_read_file(p, keys, "\t"), 0);
  // Must hold before the loop, which indexes keys by the position in records. The keys are all
  // distinct, so the map lookup finds the value of the same record.
  ASSERT_EQ(keys.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(keys[i], records[i].first);
    EXPECT_EQ(table[records[i].first], records[i].second);
  }
}

TEST_F(DictFileTest, WriterRejectsOverlongFieldsAndUnwritablePaths) {
  const std::string p = path("rejected");
  // The first record is valid, yet no file may exist afterwards: one overlong field refuses the
  // whole list.
  EXPECT_EQ(write_dict_file(p, {{"ok", "1"}, {std::string(1025, 'k'), "v"}}), pev::kErrBadData);
  EXPECT_NE(file_exist(p), 0) << "nothing is written for rejected input";
  EXPECT_EQ(write_dict_file(dir_ + "/no/such/folder/x", {{"k", "v"}}), pev::kErrFileMissing);

  BinFileWriter w;
  EXPECT_EQ(w.write_record("k", "v"), pev::kErrFileMissing) << "writer not open";
  ASSERT_EQ(w.OpenWriter(p.c_str()), 0);
  // A refused record must add no bytes and leave the writer usable. The size of 2064 bytes checked
  // below accounts for the following record alone.
  EXPECT_EQ(w.write_record("k", std::string(1025, 'v')), pev::kErrBadData);
  EXPECT_EQ(w.write_record(std::string(1024, 'k'), std::string(1024, 'v')), 0);
  // Closing comes before the size check, as buffered bytes might not have reached the file yet.
  EXPECT_EQ(w.CloseWriter(), 0);
  EXPECT_EQ(get_file_size(p), 8 + 1024 + 8 + 1024);
}

// A file written under one scrambling constant is unreadable under another.
TEST_F(DictFileTest, ScramblingConstantMustMatch) {
  const uint64_t original = dict_scramble_constant();
  const std::string p = path("scrambled");
  ASSERT_EQ(write_dict_file(p, {{"k", "v"}}), 0);
  // This flips bit 56, so the key length 1 decodes as 2^56 + 1, far above the limit of 1024, and
  // the file is refused at its first word.
  set_dict_scramble_constant(original ^ 0x0100000000000000ull);
  Table table;
  EXPECT_EQ(read_file(p, table, "\t"), pev::kErrBadData);
  EXPECT_TRUE(table.empty());
  // The constant is shared by the whole process and must be put back, or later tests would read
  // and write with the wrong one. The checks in between are EXPECT, not ASSERT, so a failure still
  // reaches this line.
  set_dict_scramble_constant(original);
  EXPECT_EQ(read_file(p, table, "\t"), 0);
  EXPECT_EQ(table, (Table{{"k", "v"}}));
}

}  // namespace
}  // namespace common
}  // namespace vorozeruduv
