// Vocabulary files of the punctuation restorer.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include <spdlog/common.h>

#include "asrpost/punc/vocab.h"
#include "testkit/log_capture.h"

namespace {

// Besides the three rejected lines, two odd ones must be accepted: "d\t3\r" because a carriage
// return may trail the digits, and "e\t\t7" because dropping the empty middle field leaves exactly
// two.
TEST(Vocab, ReadsPairsAndReportsBadLines) {
  punc::Vocab v;
  std::istringstream in("a\t1\nb\t2\nbad line\nc\tx\nd\t3\r\na\t5\ne\t\t7\n\t9\nf\t2\n");
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(v.load(in), 0);
  // A line splits at tabs with empty fields dropped, so "\t9" has one field.
  EXPECT_EQ(log.take_lines(),
            (std::vector<pev::testdata::LogLine>{{spdlog::level::warn, "warning: invalid line: bad line "},
                                                 {spdlog::level::warn, "warning: invalid line: c\tx "},
                                                 {spdlog::level::warn, "warning: invalid line: \t9 "}}));
  // A later pairing of a token or an id wins in its own map.
  EXPECT_EQ(v.token_to_id, (std::map<std::string, int>{{"a", 5}, {"b", 2}, {"d", 3}, {"e", 7}, {"f", 2}}));
  // The maps are not inverses after duplicates. "a" moves from 1 to 5, yet id 1 still yields "a";
  // "b" and "f" both map to 2, but id 2 yields only the later "f".
  EXPECT_EQ(v.id_to_token, (std::map<int, std::string>{{1, "a"}, {2, "f"}, {3, "d"}, {5, "a"}, {7, "e"}}));
  EXPECT_EQ(v.unknown_token, "<UNK>");
  EXPECT_EQ(v.idx2word(2), "f");
  EXPECT_EQ(v.idx2word(4), "");
}

// The unknown token is looked up at each call, not fixed at load, so renaming it to a token
// without an id turns the answer from 7 to 0.
TEST(Vocab, WordIdsFallBackToTheUnknownTokenThenZero) {
  punc::Vocab v;
  std::istringstream in("<UNK>\t7\nhello\t3\n");
  v.load(in);
  EXPECT_EQ(v.word2idx("hello"), 3);
  EXPECT_EQ(v.word2idx("nobody"), 7);
  v.unknown_token = "<none>";
  EXPECT_EQ(v.word2idx("nobody"), 0);
  EXPECT_EQ(v.token_to_id.size(), 2u);  // lookups never insert
}

// The token stays empty because only the stream overload sets "<UNK>", and a failed open returns
// before reaching it.
TEST(Vocab, MissingFile) {
  punc::Vocab v;
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(v.load("/nonexistent/vocab.txt"), -1);
  EXPECT_EQ(log.take_lines(),
            (std::vector<pev::testdata::LogLine>{{spdlog::level::err, "open dict error: /nonexistent/vocab.txt"}}));
  EXPECT_TRUE(v.token_to_id.empty());
  EXPECT_EQ(v.unknown_token, "");
}

TEST(Vocab, RulesOverwrite) {
  punc::Vocab v;
  v.update_punc_rules({{"a", "1"}, {"b", "2"}});
  v.update_punc_rules({{"a", "3"}});
  EXPECT_EQ(v.punc_rules, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
}

}  // namespace
