/*
 * Turns a weight file, a flat run of names and little-endian 32-bit floats, into named tensors in
 * a model. parse_weight calls read_record on one Reader until the bytes run out; read_record takes
 * the name and read_tensor the shape and values, and a Step passed back says whether to go on,
 * stop or fail. Lengths, dimensions and counts are stored as floats too, and go through to_count
 * before use. A record cut short ends the parse as success, so completeness is left to the caller:
 * CpuPunc::load follows up with check_network.
 */
#include "asrpost/punc/cpu_resource.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "tools/common/log.h"
#include "tools/common/status.h"

namespace punc {

namespace {

// Cursor over the file's bytes.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  // Cannot wrap, because each read checks the remaining bytes before it moves pos_.
  size_t left() const { return size_ - pos_; }

  bool read_float(float& out) {
    if (left() < 4) return false;
    const unsigned char* p = data_ + pos_;
    // Shifting makes the result independent of the host's byte order: the bytes 00 00 80 3F give
    // 0x3F800000, which is 1.0f.
    const uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    std::memcpy(&out, &bits, sizeof(out));
    pos_ += 4;
    return true;
  }

  bool read_bytes(size_t n, std::string& out) {
    if (left() < n) return false;
    out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// kRecord also covers a record skipped for having no tensor; kEnd covers both a clean end and a
// truncated record.
enum class Step { kRecord, kEnd, kBad };

// A float read as a count: rounded half away from zero; false when it is not
// finite or outside the int range.
bool to_count(float f, int64_t& out) {
  // NaN compares false with both bounds below, so it has to be caught here.
  if (!std::isfinite(f)) return false;
  const double r = std::round(static_cast<double>(f));
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

Step bad(std::string* problem, const std::string& why) {
  if (problem != nullptr) *problem = why;
  return Step::kBad;
}

// Reads the shape and values of the record named `name`; `tensor` stays null
// for a record without one.
Step read_tensor(Reader& in, const std::string& name, std::unique_ptr<nuvex::TensorCpu>& tensor, std::string* problem) {
  float f = 0.0f;
  int64_t dims = 0;
  if (!in.read_float(f)) return Step::kEnd;
  if (!to_count(f, dims) || dims < 0) return bad(problem, "tensor \"" + name + "\": bad dimension count");
  if (dims == 0) return Step::kRecord;
  // Checked before the loop, so the reads inside it cannot fail and the file's size bounds the
  // dimension count.
  if (static_cast<uint64_t>(dims) * 4 > in.left()) return Step::kEnd;
  std::vector<int> shape;
  int64_t product = 1;
  for (int64_t i = 0; i < dims; ++i) {
    int64_t d = 0;
    in.read_float(f);
    if (!to_count(f, d) || d < 0) return bad(problem, "tensor \"" + name + "\": bad dimension");
    // Both factors are at most INT32_MAX, so the 64-bit product cannot overflow before the test
    // below.
    product *= d;
    if (product > INT32_MAX) return bad(problem, "tensor \"" + name + "\": too many values");
    shape.push_back(static_cast<int>(d));
  }
  int64_t count = 0;
  if (!in.read_float(f)) return Step::kEnd;
  if (!to_count(f, count) || count < 0) return bad(problem, "tensor \"" + name + "\": bad value count");
  if (count == 0) return Step::kRecord;
  if (count != product) return bad(problem, "tensor \"" + name + "\": value count differs from its shape");
  // Testing against the bytes left before allocating keeps a tiny file from claiming a huge
  // tensor.
  if (static_cast<uint64_t>(count) * 4 > in.left()) return Step::kEnd;
  tensor.reset(new nuvex::TensorCpu());
  if (tensor->auto_resize(shape) != 0) return bad(problem, "tensor \"" + name + "\": cannot be allocated");
  float* values = tensor->data();
  for (int64_t i = 0; i < count; ++i) in.read_float(values[i]);
  return Step::kRecord;
}

// One record into `model`.
Step read_record(Reader& in, nuvex::ModelCpu& model, std::string* problem) {
  float f = 0.0f;
  int64_t length = 0;
  if (!in.read_float(f)) return Step::kEnd;
  if (!to_count(f, length)) return bad(problem, "bad name length");
  // Only the length itself has been consumed, so parsing resumes at the very next float.
  if (length < 2) return Step::kRecord;
  if (length > static_cast<int64_t>(kMaxWeightNameBytes)) return bad(problem, "tensor name longer than 255 bytes");
  std::string name;
  if (!in.read_bytes(static_cast<size_t>(length), name)) return Step::kEnd;
  name.resize(std::strlen(name.c_str()));  // the name ends at its first NUL
  std::unique_ptr<nuvex::TensorCpu> tensor;
  const Step step = read_tensor(in, name, tensor, problem);
  if (step != Step::kRecord || !tensor) return step;
  // Keeps the first dimension and makes the second 1, the two-dimensional form check_network
  // expects: [512] becomes [512, 1].
  if (name == "Wa_y") tensor->auto_resize({tensor->shape()[0], 1});
  model.add(name, tensor.release());
  return Step::kRecord;
}

}  // namespace

int CpuResource::parse_weight(const unsigned char* data, size_t size, nuvex::ModelCpu& model,
                              std::string* problem) const {
  Reader in(data, size);
  // Each pass that continues has consumed at least four bytes, so the loop ends. Tensors added
  // before a bad record stay in the model.
  while (true) {
    const Step step = read_record(in, model, problem);
    if (step == Step::kEnd) return pev::kOk;
    if (step == Step::kBad) return pev::kErrBadData;
  }
}

int CpuResource::load_weight(const std::string& path, nuvex::ModelCpu& model, std::string* problem) const {
  // Only a regular file is read: a folder opens, but reading it throws.
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    vorozeruduv::common::error("open model file error: " + path + " ");
    if (problem != nullptr) *problem = "cannot open " + path;
    return pev::kErrFailed;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_weight(bytes.data(), bytes.size(), model, problem);
}

}  // namespace punc
