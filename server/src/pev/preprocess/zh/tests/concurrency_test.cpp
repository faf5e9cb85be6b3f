// One Mandarin preprocessor used by several sessions at once: every call
// gives the result a call on its own gives.
#include <gtest/gtest.h>

#include <thread>

#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

// Flattens the records to one string, so a single comparison covers their number, order and five
// fields each: label, written text, reading, tone reference and start index. A difference in
// another field goes unnoticed.
std::string dump(const Records& words) {
  std::string out;
  for (const auto& w : words) {
    out += w.label + "|" + w.raw_text + "|" + w.chn_ref_label + "|" + std::to_string(w.tone.reference) + "|" +
           std::to_string(w.start_index) + ";";
  }
  return out;
}

TEST(ZhConcurrency, SessionsShareOnePreprocessor) {
  testing_zh::ZhResources r(::testing::TempDir() + "concurrent", testing_zh::zh_spec());
  ASSERT_EQ(r.init_status, 0) << r.error;
  const Pronunciations pron = {{"银行", {false, "yin2 hang2"}}, {"行", {false, "xing2"}}};
  const struct {
    const char* text;
    const char* mode;
  } inputs[] = {{"中国银行在行。[行](hang2)", "sentence"},
                {"你好，展览馆一天一样。", "chapter"},
                {"我有3个A", "word"},
                {"ba1 zhōng", "phoneme"}};
  // Filled by calls made one after another before a thread starts; from then on the threads only
  // read it.
  std::vector<std::string> expected;
  for (const auto& in : inputs) {
    const auto result = testing_zh::run(*r.pre, in.text, in.mode, pron);
    ASSERT_EQ(result.status, 0) << in.text;
    expected.push_back(dump(result.words));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        // Thread 5 starts at input 1 and goes on with 2, 3, 0, so neighbouring threads work on
        // different texts and modes, and ten rounds reach every input at least twice.
        const size_t k = (t + static_cast<size_t>(round)) % expected.size();
        const auto result = testing_zh::run(*r.pre, inputs[k].text, inputs[k].mode, pron);
        // Each thread writes only its own element, which needs no lock; the counts are read after
        // the joins.
        if (result.status != 0 || dump(result.words) != expected[k]) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace pre
}  // namespace pev
