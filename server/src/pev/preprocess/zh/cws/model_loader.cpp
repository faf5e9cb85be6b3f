// Parsing of the segmentation model image: every count and offset is checked
// against the bytes that are left before anything is read or allocated.
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "pev/preprocess/zh/cws/cws_model.h"
#include "tools/common/status.h"

namespace rnn_cws {

namespace {

using core_rnn_cell::GRUCell;
using core_rnn_cell::Matrix;
using core_rnn_cell::RowVector;
using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A read position in the image that refuses to pass its end.
class Cursor {
 public:
  // Keeps a pointer into the string without copying it, so the image must outlive the cursor and
  // every pointer that bytes() hands out.
  explicit Cursor(const std::string& image)
      : data_(reinterpret_cast<const uint8_t*>(image.data())), size_(image.size()) {}

  // pos_ never passes size_, because each read checks first and advances afterwards; the
  // subtraction therefore cannot wrap.
  size_t left() const { return size_ - pos_; }
  size_t pos() const { return pos_; }

  bool u32(uint32_t& out) {
    if (left() < 4) return false;
    const uint8_t* p = data_ + pos_;
    out = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
          (static_cast<uint32_t>(p[3]) << 24);
    pos_ += 4;
    return true;
  }
  bool i32(int32_t& out) {
    uint32_t u = 0;
    if (!u32(u)) return false;
    out = static_cast<int32_t>(u);
    return true;
  }
  // `count` bytes, or false when fewer are left.
  bool bytes(uint64_t count, const uint8_t*& out) {
    // The count is compared with what is left rather than added to pos_, so a huge count cannot
    // wrap round and pass.
    if (count > left()) return false;
    out = data_ + pos_;
    pos_ += static_cast<size_t>(count);
    return true;
  }
  // `count` little-endian floats.
  bool floats(uint64_t count, std::vector<float>& out) {
    // Dividing what is left avoids the overflow that count * 4 could have. With 10 bytes left, 2
    // floats pass and 3 fail. The test comes before the resize, so an absurd count allocates
    // nothing.
    if (count > left() / 4) return false;
    out.resize(static_cast<size_t>(count));
    const uint8_t* p = data_ + pos_;
    for (size_t i = 0; i < out.size(); ++i, p += 4) {
      const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      // Copies the bit pattern into the float; a pointer cast would break the aliasing rules.
      std::memcpy(&out[i], &u, 4);
    }
    pos_ += static_cast<size_t>(count) * 4;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// a * b, or false when it does not fit in 64 bits.
bool mul(uint64_t a, uint64_t b, uint64_t& out) {
  // Dividing the maximum by a tests the product without computing it; a zero a is let through
  // first, as it cannot overflow and must not be a divisor.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
  out = a * b;
  return true;
}

Matrix row_major(const std::vector<float>& values, uint64_t rows, uint64_t cols) {
  // The map reads the file's row-major order, and the conversion to the column-major Matrix copies
  // the values, so the caller may reuse its buffer.
  return Eigen::Map<const RowMajor>(values.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
}

RowVector row(const std::vector<float>& values) {
  return Eigen::Map<const RowVector>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// The reads must follow the file's order: gate kernel, gate bias, candidate kernel, candidate
// bias. For input 4 and units 2 they take 6 x 4 = 24, 4, 6 x 2 = 12 and 2 floats. Both sizes come
// from positive 32-bit counts, so only the products need an overflow check.
bool read_gru(Cursor& c, uint64_t input, uint64_t units, GRUCell& out) {
  uint64_t gate = 0, candidate = 0;
  if (!mul(input + units, 2 * units, gate) || !mul(input + units, units, candidate)) return false;
  std::vector<float> gk, gb, ck, cb;
  if (!c.floats(gate, gk) || !c.floats(2 * units, gb) || !c.floats(candidate, ck) || !c.floats(units, cb)) {
    return false;
  }
  out = GRUCell(row_major(gk, input + units, 2 * units), row(gb), row_major(ck, input + units, units), row(cb));
  return true;
}

}  // namespace

int cws_model::load(const std::string& image, std::unique_ptr<cws_model>& out, std::string& error) {
  auto fail = [&error](const std::string& why) {
    error = why;
    return static_cast<int>(pev::kErrBadData);
  };
  // The model is built aside and moved to `out` only after the last check, so a failed load leaves
  // `out` as it was.
  std::unique_ptr<cws_model> m(new cws_model());
  Cursor c(image);
  uint32_t units = 0;
  int32_t dim = 0, tags = 0, hidden = 0;
  if (!c.u32(units) || !c.i32(dim)) return fail("truncated header");
  // Unit id 1 stands for every unknown unit, so ids 0 and 1 must exist.
  if (units < 2) return fail("unit count below 2");
  if (dim < 1) return fail("embedding width below 1");
  uint64_t table = 0;
  const uint8_t* p = nullptr;
  if (!mul(units, static_cast<uint64_t>(dim), table) || !c.bytes(table, p)) return fail("truncated embedding table");
  m->embedding_.assign(p, p + table);
  if (!c.floats(static_cast<uint64_t>(dim), m->embedding_scale_) ||
      !c.floats(static_cast<uint64_t>(dim), m->embedding_base_)) {
    return fail("truncated embedding scale or base");
  }
  if (!c.i32(tags) || !c.i32(hidden)) return fail("truncated tag or unit count");
  if (tags < 2 || tags > kMaxTags) return fail("tag count " + std::to_string(tags) + " outside 2..65");
  if (hidden < 1) return fail("GRU unit count below 1");
  // Widened before doubling, since 2 * hidden can exceed the range of int32.
  const uint64_t m2 = 2 * static_cast<uint64_t>(hidden);
  uint64_t out_size = 0;
  std::vector<float> values;
  if (!mul(m2, static_cast<uint64_t>(tags), out_size) || !c.floats(out_size, values)) {
    return fail("truncated output weights");
  }
  m->output_weight_ = row_major(values, m2, static_cast<uint64_t>(tags));
  if (!c.floats(static_cast<uint64_t>(tags), values)) return fail("truncated output bias");
  m->output_bias_ = row(values);
  if (!read_gru(c, static_cast<uint64_t>(dim), static_cast<uint64_t>(hidden), m->forward_cell_) ||
      !read_gru(c, static_cast<uint64_t>(dim), static_cast<uint64_t>(hidden), m->backward_cell_)) {
    return fail("truncated GRU layer");
  }
  int32_t unit_trie_size = 0, word_trie_size = 0;
  const uint8_t* unit_trie = nullptr;
  const uint8_t* word_trie = nullptr;
  // The sign is tested before the cast to an unsigned type would hide it.
  if (!c.i32(unit_trie_size) || unit_trie_size < 0 || !c.bytes(static_cast<uint64_t>(unit_trie_size), unit_trie)) {
    return fail("unit trie size outside the file");
  }
  if (!c.i32(word_trie_size) || word_trie_size < 0 || !c.bytes(static_cast<uint64_t>(word_trie_size), word_trie)) {
    return fail("word trie size outside the file");
  }
  uint32_t words = 0;
  // Doubling in 64 bits cannot overflow for a 32-bit count.
  if (!c.u32(words) || !c.bytes(2 * static_cast<uint64_t>(words), p)) return fail("word table outside the file");
  m->word_info_.assign(p, p + 2 * static_cast<uint64_t>(words));
  if (c.left() != 0) return fail(std::to_string(c.left()) + " bytes after the word table");
  for (uint32_t w = 0; w < words; ++w) {
    if (m->word_info_[2 * w] == 0) return fail("dictionary word " + std::to_string(w) + " has no characters");
  }
  std::string why;
  // The tries are checked last because the word trie's limit, the word count, comes after them in
  // the file. The limits make each stored unit id a row of the embedding table and each stored
  // word index an entry of word_info_.
  if (!m->unit_trie_.assign(unit_trie, static_cast<size_t>(unit_trie_size), units, why)) return fail("unit " + why);
  if (!m->word_trie_.assign(word_trie, static_cast<size_t>(word_trie_size), words, why)) return fail("word " + why);
  m->unit_count_ = units;
  m->embedding_size_ = dim;
  m->tag_count_ = tags;
  m->hidden_size_ = hidden;
  out = std::move(m);
  return 0;
}

}  // namespace rnn_cws

namespace tts {

int Segment::load(const std::string& path, std::string& error) {
  // Dropping the old model first means that a failed load leaves the segmenter unloaded, not
  // running on earlier data.
  model_.reset();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return pev::kErrFileMissing;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return pev::kErrFileMissing;
  }
  std::string why;
  const int rc = rnn_cws::cws_model::load(image, model_, why);
  if (rc != 0) error = path + ": " + why;
  return rc;
}

}  // namespace tts
