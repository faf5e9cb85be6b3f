// The fuzz targets' data provider takes its values from the input exactly as
// libFuzzer's provider does (numbers from the end, most significant byte
// first; byte strings from the front), so the committed inputs keep driving
// the paths they were found on. Expected values are worked out by hand from
// the bytes beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/fuzzing/data_provider.h"

namespace {

using pev::fuzzing::FuzzedDataProvider;
using Bytes = std::vector<uint8_t>;

TEST(FuzzedDataProvider, NumbersComeFromTheEndAndTakeOnlyTheBytesTheirRangeNeeds) {
  const Bytes bytes = {0x01, 0x02, 0x03};
  FuzzedDataProvider in(bytes.data(), bytes.size());
  // Range 1000 needs two bytes: 0x03, then 0x02 -> 0x0302 = 770.
  EXPECT_EQ(in.ConsumeIntegralInRange<int>(0, 1000), 770);
  EXPECT_EQ(in.remaining_bytes(), 1u);
  EXPECT_TRUE(in.ConsumeBool());  // 0x01
  // Out of bytes: the range's smallest value.
  EXPECT_EQ(in.ConsumeIntegralInRange<int>(-5, 5), -5);
  EXPECT_FALSE(in.ConsumeBool());
}

TEST(FuzzedDataProvider, RangesWrapModuloTheirSize) {
  struct Case {
    const char* name;
    uint8_t byte;
    int min, max, expected;
  } cases[] = {
      {"255 mod 3 is 0", 0xff, -1, 1, -1},
      {"7 mod 3 is 1", 0x07, -1, 1, 0},
      {"200 mod 11 is 2", 200, -2, 8, 0},
      {"single value", 0x42, 4, 4, 4},  // an empty range takes no byte
  };
  for (const Case& c : cases) {
    FuzzedDataProvider in(&c.byte, 1);
    EXPECT_EQ(in.ConsumeIntegralInRange<int>(c.min, c.max), c.expected) << c.name;
    EXPECT_EQ(in.remaining_bytes(), c.min == c.max ? 1u : 0u) << c.name;
  }
}

TEST(FuzzedDataProvider, FullWidthIntegersReadEightBytesBackwards) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  FuzzedDataProvider in(bytes.data(), bytes.size());
  EXPECT_EQ(in.ConsumeIntegral<uint64_t>(), 0x0807060504030201u);
  const Bytes one = {0x80};
  FuzzedDataProvider signed_in(one.data(), one.size());
  EXPECT_EQ(signed_in.ConsumeIntegral<int8_t>(), 0);  // -128 + 128
}

TEST(FuzzedDataProvider, BytesAndStringsComeFromTheFront) {
  const Bytes bytes = {'a', 'b', 'c', 0x05};
  FuzzedDataProvider in(bytes.data(), bytes.size());
  EXPECT_EQ(in.ConsumeIntegralInRange<size_t>(0, 10), 5u);
  EXPECT_EQ(in.ConsumeBytes<uint8_t>(10), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(in.remaining_bytes(), 0u);
  EXPECT_EQ(in.ConsumeRemainingBytesAsString(), "");
}

TEST(FuzzedDataProvider, RandomLengthStringsEndAtAnEscapeOrTheirLimit) {
  const std::string text = "ab\\\\c\\xd";  // a b \ \ c \ x d
  FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(in.ConsumeRandomLengthString(24), "ab\\c");  // "\\" is one backslash, "\x" ends it
  EXPECT_EQ(in.ConsumeRemainingBytesAsString(), "d");

  const std::string long_text = "abcdef";
  FuzzedDataProvider capped(reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size());
  EXPECT_EQ(capped.ConsumeRandomLengthString(3), "abc");
  EXPECT_EQ(capped.remaining_bytes(), 3u);
}

TEST(FuzzedDataProvider, FloatingPointValuesSpanTheirRange) {
  const Bytes ones = {0xff, 0xff, 0xff, 0xff};
  FuzzedDataProvider high(ones.data(), ones.size());
  EXPECT_FLOAT_EQ(high.ConsumeFloatingPointInRange<float>(-64.0f, 64.0f), 64.0f);
  FuzzedDataProvider empty(nullptr, 0);
  EXPECT_FLOAT_EQ(empty.ConsumeFloatingPointInRange<float>(-64.0f, 64.0f), -64.0f);
  EXPECT_EQ(empty.ConsumeProbability<double>(), 0.0);
  // Eight bytes of 0x80.. for a double: 0x8080808080808080 / (2^64 - 1), just above one half.
  const Bytes half = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  FuzzedDataProvider mid(half.data(), half.size());
  EXPECT_NEAR(mid.ConsumeProbability<double>(), 0.50196, 1e-5);
}

}  // namespace
