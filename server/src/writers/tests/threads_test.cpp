// Writers share only constant tables: sessions writing their own records on
// several threads at once get the documents a single thread writes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "writers/tests/fixtures.h"

namespace writers_test {
namespace {

std::vector<std::string> all_documents() {
  std::vector<std::string> docs;
  for (const DocumentWriter& w : document_writers()) {
    for (const auto& fixture : {std::make_pair(std::string("en-US"), en_sentence()),
                                std::make_pair(std::string("zh-cmn-Hans-CN"), zh_sentence()),
                                std::make_pair(std::string("ja-JP"), ja_sentence())}) {
      pev::SentInfo s = fixture.second;
      docs.push_back(w.write(s, fixture.first).dump());
    }
  }
  return docs;
}

TEST(WritersOnThreads, SameDocumentsAsOneThread) {
  const std::vector<std::string> expected = all_documents();
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r] {
      for (int round = 0; round < 5; ++round) r = all_documents();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace writers_test
