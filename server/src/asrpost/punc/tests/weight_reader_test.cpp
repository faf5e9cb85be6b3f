// The punctuation weight file reader, on small hand-built files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "asrpost/punc/cpu_resource.h"
#include "testkit/log_capture.h"
#include "testkit/post_files.h"
#include "tools/common/status.h"

namespace {

using pev::testdata::append_float;

// Bytes of a single record from the test kit's writer, so that records can be concatenated into a
// file.
std::string record(const std::string& name, std::vector<int> shape, std::vector<float> values) {
  return pev::testdata::punc_weight_bytes({{name, std::move(shape), std::move(values)}});
}

int parse(const std::string& bytes, nuvex::ModelCpu& model, std::string* problem = nullptr) {
  return punc::CpuResource().parse_weight(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), model,
                                          problem);
}

std::vector<float> values_of(const nuvex::TensorCpu* t) { return {t->data(), t->data() + t->size()}; }

TEST(WeightReader, ReadsRecords) {
  std::string bytes = record("ab", {2, 2}, {1, 2, 3, 4});
  std::string padded;  // a name whose counted length includes a NUL
  append_float(padded, 4.0f);
  // The explicit length 4 keeps the two NULs. Without it the string would stop at "xy", and the
  // counted name would swallow two bytes of the dimension count.
  padded += std::string("xy\0\0", 4);
  append_float(padded, 1.0f);
  append_float(padded, 1.0f);
  append_float(padded, 1.0f);
  append_float(padded, 9.0f);
  bytes += padded;
  bytes += record("Wa_y", {4}, {1, 2, 3, 4});  // made a column
  bytes += record("empty", {0}, {});           // N = 0: no tensor
  bytes += record("ab", {1, 3}, {7, 8, 9});    // replaces the first "ab"
  nuvex::ModelCpu model;
  ASSERT_EQ(parse(bytes, model), 0);
  const nuvex::TensorCpu* ab = model.find("ab");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->shape(), (std::vector<int>{1, 3}));
  EXPECT_EQ(values_of(ab), (std::vector<float>{7, 8, 9}));
  // Found under the two-letter name although four bytes were counted, so the name ends at its
  // first NUL.
  ASSERT_NE(model.find("xy"), nullptr);
  EXPECT_EQ(values_of(model.find("xy")), std::vector<float>{9});
  ASSERT_NE(model.find("Wa_y"), nullptr);
  EXPECT_EQ(model.find("Wa_y")->shape(), (std::vector<int>{4, 1}));
  EXPECT_EQ(model.find("empty"), nullptr);
}

// Each skipped record is one float and nothing more. If the reader consumed anything after it,
// "ok" would be read from the wrong offset and not be found.
TEST(WeightReader, ShortNameRecordsAreSkipped) {
  // Lengths 1 and 0 (and negative ones) end their record at once.
  std::string bytes;
  append_float(bytes, 1.0f);
  append_float(bytes, 0.0f);
  append_float(bytes, -3.0f);
  bytes += record("ok", {1}, {5});
  nuvex::ModelCpu model;
  ASSERT_EQ(parse(bytes, model), 0);
  EXPECT_EQ(model.size(), 1u);
  EXPECT_EQ(values_of(model.find("ok")), std::vector<float>{5});
}

// The halves tell the rounding rules apart: 2.5 must become 3. Rounding halves to even would give
// a shape of 2 with two values, and the leftover 3.0 would be taken for the next name length.
TEST(WeightReader, CountsRoundHalfAwayFromZero) {
  std::string bytes;
  append_float(bytes, 1.5f);  // name length 2
  bytes += "ab";
  append_float(bytes, 0.6f);  // one dimension
  append_float(bytes, 2.5f);  // of 3
  append_float(bytes, 2.5f);  // three values
  for (float v : {1.0f, 2.0f, 3.0f}) append_float(bytes, v);
  nuvex::ModelCpu model;
  ASSERT_EQ(parse(bytes, model), 0);
  ASSERT_NE(model.find("ab"), nullptr);
  EXPECT_EQ(model.find("ab")->shape(), std::vector<int>{3});
}

// Cuts the second record at each possible byte, from nothing of it present up to one byte missing,
// so the cut falls inside the name, the counts and the values in turn. Each time the parse
// succeeds and keeps just "ok".
TEST(WeightReader, RecordCutShortIsDropped) {
  const std::string whole = record("ok", {1}, {5}) + record("cut", {2, 2}, {1, 2, 3, 4});
  for (size_t keep = record("ok", {1}, {5}).size(); keep < whole.size(); ++keep) {
    nuvex::ModelCpu model;
    ASSERT_EQ(parse(whole.substr(0, keep), model), 0) << keep;
    EXPECT_EQ(model.size(), 1u) << keep;
    EXPECT_EQ(model.find("cut"), nullptr);
  }
}

struct BadCase {
  const char* name;
  std::string bytes;
  const char* problem;
};

// The length is passed apart from the name's bytes and written as given, which lets a case state a
// length such as 256 directly.
std::string header(float length, const std::string& name) {
  std::string b;
  append_float(b, length);
  return b + name;
}

// After a header the floats follow the record layout: {2, 2, 2, 3, 1, 2, 3} is two dimensions, 2
// by 2, then a value count of 3 and the values 1, 2, 3. The shape needs four, hence the mismatch.
std::string with_floats(std::string b, std::initializer_list<float> fs) {
  for (float f : fs) append_float(b, f);
  return b;
}

// The range cases pass what an int holds: 3e9 is above 2147483647, and 65536 * 65536 is
// 4294967296. The latter has a value count of 1 but must be reported as too many values, not as a
// count that differs from the shape.
TEST(WeightReader, MalformedRecordsAreErrors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BadCase cases[] = {
      {"value count differs from the shape", with_floats(header(2, "ab"), {2, 2, 2, 3, 1, 2, 3}),
       "tensor \"ab\": value count differs from its shape"},
      {"name over 255 bytes", header(256, std::string(256, 'n')), "tensor name longer than 255 bytes"},
      {"length not a number", with_floats("", {nan}), "bad name length"},
      {"dimension count not finite", with_floats(header(2, "ab"), {INFINITY}), "tensor \"ab\": bad dimension count"},
      {"negative dimension", with_floats(header(2, "ab"), {1, -2, 2}), "tensor \"ab\": bad dimension"},
      {"huge value count", with_floats(header(2, "ab"), {1, 2, 3e9f}), "tensor \"ab\": bad value count"},
      {"dimensions beyond the int range", with_floats(header(2, "ab"), {2, 65536, 65536, 1}),
       "tensor \"ab\": too many values"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    nuvex::ModelCpu model;
    std::string problem;
    // A good record goes in front of each bad one, to show that an error stops the parse without
    // undoing what was already stored.
    EXPECT_EQ(parse(record("ok", {1}, {5}) + c.bytes, model, &problem), pev::kErrBadData);
    EXPECT_EQ(problem, c.problem);
    EXPECT_NE(model.find("ok"), nullptr);  // tensors before it stay
  }
}

// Failure to open is -1, distinct from kErrBadData for malformed content; callers can tell the two
// apart. The blank that ends the message is part of the expected text.
TEST(WeightReader, MissingFile) {
  nuvex::ModelCpu model;
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(punc::CpuResource().load_weight("/nonexistent/punc.weight", model), -1);
  EXPECT_EQ(
      log.take_lines(),
      (std::vector<pev::testdata::LogLine>{{spdlog::level::err, "open model file error: /nonexistent/punc.weight "}}));
}

}  // namespace
