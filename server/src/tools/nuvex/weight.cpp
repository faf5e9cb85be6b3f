#include "tools/nuvex/weight.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#ifndef CRYPTOPP_ENABLE_NAMESPACE_WEAK
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1  // MD5 is only a content check here
#endif
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/settings.h"
#include "tools/common/status.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "weight files are read with little-endian memory copies"
#endif

namespace vorozeruduv {

namespace {

constexpr size_t kBodyChunk = 4u << 20;       // 4 MiB streaming buffer
constexpr size_t kMaxHeaderLine = 64u << 10;  // a header line longer than this is not a header

using pev::kErrBadData;
using pev::kErrFailed;
using pev::kErrFileMissing;
using pev::kOk;

std::string hex_digest(const unsigned char* digest, bool upper) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0xF];
  }
  return out;
}

// Random-access byte source behind the reader: a file or a memory image.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  virtual bool seek(uint64_t pos) = 0;
  // Reads up to n bytes; fewer only at the end (or on an I/O error).
  virtual size_t read(char* dst, size_t n) = 0;
};

class FileSource : public Source {
 public:
  FileSource(FILE* f, uint64_t size) : f_(f), size_(size) {}
  ~FileSource() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t size() const override { return size_; }
  bool seek(uint64_t pos) override { return fseeko(f_, static_cast<off_t>(pos), SEEK_SET) == 0; }
  size_t read(char* dst, size_t n) override { return std::fread(dst, 1, n, f_); }

 private:
  FILE* f_;
  uint64_t size_;
};

class MemorySource : public Source {
 public:
  explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool seek(uint64_t pos) override {
    if (pos > bytes_.size()) return false;
    pos_ = static_cast<size_t>(pos);
    return true;
  }
  size_t read(char* dst, size_t n) override {
    const size_t take = std::min(n, bytes_.size() - pos_);
    if (take > 0) std::memcpy(dst, bytes_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

// Streams a body of known length through one reusable buffer. The buffer
// starts at min(body, 4 MiB) and grows only for a single field that does not
// fit; data blocks are streamed piecewise and never need it to grow.
class BodyReader {
 public:
  BodyReader(Source& src, uint64_t body_len)
      : src_(src), unread_(body_len), buf_(static_cast<size_t>(std::min<uint64_t>(body_len, kBodyChunk))) {}

  // Bytes of the body not consumed yet.
  uint64_t left() const { return static_cast<uint64_t>(end_ - pos_) + unread_; }

  // Makes n contiguous bytes available at peek(); false when the body ends first.
  bool need(size_t n) {
    if (end_ - pos_ >= n) return true;
    if (n > left()) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < n) buf_.resize(std::max(n, buf_.size() * 2));
    while (end_ < buf_.size() && unread_ > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size() - end_, unread_));
      const size_t got = src_.read(buf_.data() + end_, want);
      end_ += got;
      unread_ -= got;
      if (got < want) {
        unread_ = 0;  // the source ended early: what is missing never comes
        break;
      }
    }
    return end_ - pos_ >= n;
  }

  const char* peek() const { return buf_.data() + pos_; }
  void consume(size_t n) { pos_ += n; }

  // Hands `total` bytes to sink(pointer, count, offset) in buffer-sized pieces.
  template <typename Sink>
  bool stream(uint64_t total, Sink sink) {
    if (total > left()) return false;
    uint64_t offset = 0;
    while (offset < total) {
      if (end_ == pos_ && !need(1)) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - pos_, total - offset));
      sink(peek(), take, offset);
      consume(take);
      offset += take;
    }
    return true;
  }

 private:
  Source& src_;
  uint64_t unread_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Reads one float-encoded integral field, rounded half away from zero.
// Fails on a cut field, a non-finite value or a value outside [lo, hi].
bool read_count(BodyReader& in, double lo, double hi, uint64_t& value) {
  if (!in.need(4)) return false;
  float f;
  std::memcpy(&f, in.peek(), 4);
  in.consume(4);
  if (!std::isfinite(f)) return false;
  const double r = std::round(static_cast<double>(f));
  if (r < lo || r > hi) return false;
  value = static_cast<uint64_t>(r);
  return true;
}

using Staged = std::vector<std::pair<std::string, std::unique_ptr<nuvex::Tensor>>>;

// Parses every record of the body. Any malformed or cut record fails the
// whole body; nothing is handed out then.
int parse_body(BodyReader& in, bool fixed_point, Staged& staged) {
  const size_t value_bytes = fixed_point ? 1 : 4;
  while (in.left() > 0) {
    uint64_t name_len = 0;
    if (!read_count(in, 1, static_cast<double>(in.left()), name_len)) return kErrBadData;
    if (!in.need(static_cast<size_t>(name_len))) return kErrBadData;
    std::string name(in.peek(), static_cast<size_t>(name_len));
    in.consume(static_cast<size_t>(name_len));

    uint64_t dim_count = 0;
    if (!read_count(in, 1, static_cast<double>(in.left() / 4), dim_count)) return kErrBadData;
    // Every value needs at least one body byte, so no honest dimension or
    // product exceeds what is left of the body.
    const double max_values = static_cast<double>(in.left() / value_bytes);
    std::vector<size_t> shape(static_cast<size_t>(dim_count));
    uint64_t product = 1;
    for (size_t& d : shape) {
      uint64_t dim = 0;
      if (!read_count(in, 1, max_values, dim)) return kErrBadData;
      d = static_cast<size_t>(dim);
      if (product > static_cast<uint64_t>(max_values) / dim) return kErrBadData;
      product *= dim;
    }
    uint64_t count = 0;
    if (!read_count(in, 1, static_cast<double>(in.left()), count)) return kErrBadData;
    if (count != product) return kErrBadData;
    const uint64_t data_bytes = fixed_point ? count + 1 : count * 4;
    if (data_bytes > in.left()) return kErrBadData;

    auto tensor = std::make_unique<nuvex::Tensor>();
    tensor->auto_resize(shape);
    char* dst = reinterpret_cast<char*>(tensor->data());
    if (fixed_point) {
      if (!in.need(1)) return kErrBadData;
      const uint8_t e = static_cast<uint8_t>(*in.peek());
      in.consume(1);
      float table[256];
      for (int q = -128; q < 128; ++q) table[q + 128] = nuvex::decode_fix_point_int8(static_cast<int8_t>(q), e);
      float* out = tensor->data();
      const bool ok = in.stream(count, [&](const char* p, size_t n, uint64_t off) {
        float* o = out + off;
        for (size_t i = 0; i < n; ++i) o[i] = table[static_cast<int>(static_cast<int8_t>(p[i])) + 128];
      });
      if (!ok) return kErrBadData;
    } else {
      const bool ok =
          in.stream(data_bytes, [&](const char* p, size_t n, uint64_t off) { std::memcpy(dst + off, p, n); });
      if (!ok) return kErrBadData;
    }
    staged.emplace_back(std::move(name), std::move(tensor));
  }
  return kOk;
}

// Finds the end of the line starting at `from` within `head`: the line and
// the position after its line feed. False when no line feed occurs within
// the limit, unless the image simply ends first (`head_is_whole`).
bool next_line(const std::string& head, size_t from, bool head_is_whole, std::string& line, size_t& next) {
  const size_t lf = head.find('\n', from);
  if (lf == std::string::npos) {
    if (!head_is_whole || head.size() - from > kMaxHeaderLine) return false;
    line.assign(head, from, std::string::npos);
    next = head.size();
    return true;
  }
  if (lf - from > kMaxHeaderLine) return false;
  line.assign(head, from, lf - from);
  next = lf + 1;
  return true;
}

// Reads a decimal integer the way strtol does: leading blanks and a sign,
// trailing text ignored. False when there is no number or it overflows.
bool parse_length(const std::string& text, long long& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return end != text.c_str() && errno == 0;
}

// Verifies the protected header. On success `body_start`, `fixed_point`
// and `line1` describe the body.
int check_header(Source& src, const std::string& tag, uint64_t& body_start, bool& fixed_point, std::string& line1) {
  const uint64_t file_size = src.size();
  const size_t head_len = static_cast<size_t>(std::min<uint64_t>(file_size, 2 * (kMaxHeaderLine + 1)));
  std::string head(head_len, '\0');
  if (!src.seek(0) || src.read(&head[0], head_len) != head_len) return kErrFileMissing;
  const bool head_is_whole = head_len == file_size;

  std::string line2;
  size_t pos = 0;
  if (!next_line(head, 0, head_is_whole, line1, pos)) return kErrBadData;
  if (!next_line(head, pos, head_is_whole, line2, pos)) return kErrBadData;
  body_start = pos;
  common::trim(line1);
  common::trim(line2);

  std::vector<std::string> fields;
  common::split(CFB_decode(BASE64_decode(line2)), fields, "|", false);
  if (fields.size() < 6) return kErrBadData;
  fixed_point = fields.size() >= 7 && fields[5] == nuvex::kFixPointTag;

  const std::vector<std::string> first_five(fields.begin(), fields.begin() + 5);
  if (common::merge_vec(first_five, "|") != line1) return kErrBadData;

  long long body_len = 0;
  if (!parse_length(fields.back(), body_len) || body_len < 1) return kErrBadData;
  // The body is exactly the digested bytes: nothing missing, nothing extra.
  if (file_size < body_start || static_cast<uint64_t>(body_len) != file_size - body_start) return kErrBadData;

  CryptoPP::Weak::MD5 md5;
  if (!src.seek(body_start)) return kErrFileMissing;
  {
    BodyReader body(src, static_cast<uint64_t>(body_len));
    const bool ok = body.stream(static_cast<uint64_t>(body_len), [&md5](const char* p, size_t n, uint64_t) {
      md5.Update(reinterpret_cast<const CryptoPP::byte*>(p), n);
    });
    if (!ok) return kErrBadData;
  }
  unsigned char digest[16];
  md5.Final(digest);
  if (hex_digest(digest, true).substr(0, 8) != fields[3]) return kErrBadData;

  if (!tag.empty()) {
    std::vector<std::string> formats;
    common::split(fields[4], formats, ",", false);
    if (formats.empty() || formats[0] != tag) return kErrBadData;
  }
  return kOk;
}

int load_from_source(Source& src, nuvex::Model& model, std::string& header_line, const std::string& tag,
                     bool protected_file) {
  uint64_t body_start = 0;
  bool fixed_point = false;
  std::string line1;
  Staged staged;
  try {
    if (protected_file) {
      const int rc = check_header(src, tag, body_start, fixed_point, line1);
      if (rc != kOk) return rc;
    }
    if (!src.seek(body_start)) return kErrFileMissing;
    BodyReader body(src, src.size() - body_start);
    const int rc = parse_body(body, fixed_point, staged);
    if (rc != kOk) return rc;
  } catch (const std::exception&) {
    return kErrBadData;  // allocation failure on a huge (but well-formed) body
  }
  for (auto& entry : staged) model.add(entry.first, entry.second.release());
  if (protected_file) header_line = line1;
  return kOk;
}

}  // namespace

namespace nuvex {

int load_weight(const char* path, Model& model, std::string& header_line, const std::string& tag,
                const bool& protected_file) {
  header_line.clear();
  if (path == nullptr) return kErrFileMissing;
  const int exist = common::file_exist(path);
  if (exist != kOk) return exist;
  const int64_t size = common::get_file_size(path);
  if (size < 0) return kErrFileMissing;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return kErrFileMissing;
  FileSource src(f, static_cast<uint64_t>(size));
  return load_from_source(src, model, header_line, tag, protected_file);
}

int load_weight_from_memory(const std::string& bytes, Model& model, std::string& header_line, const std::string& tag,
                            bool protected_file) {
  header_line.clear();
  MemorySource src(bytes);
  return load_from_source(src, model, header_line, tag, protected_file);
}

float decode_fix_point_int8(int8_t q, uint8_t e) {
  const int exponent = 241 - static_cast<int>(e);
  // The scale is a power of two; beyond the float range it is infinite.
  const float scale = exponent > FLT_MAX_EXP - 1 ? INFINITY : std::ldexp(1.0f, exponent);
  const double product = static_cast<double>(q) * std::abs(static_cast<int>(q)) * static_cast<double>(scale);
  if (std::fabs(product) > static_cast<double>(FLT_MAX)) return product > 0 ? INFINITY : -INFINITY;
  return static_cast<float>(product);
}

}  // namespace nuvex

namespace CFB {

CFB_Decode::CFB_Decode() {
  const std::string key = common::weight_header_key();
  key_len_ = key.size();
  key_ = new unsigned char[key_len_];
  std::memcpy(key_, key.data(), key_len_);
}

CFB_Decode::~CFB_Decode() {
  if (key_ != nullptr) std::memset(key_, 0, key_len_);
  delete[] key_;
}

int CFB_Decode::CFB_decode(std::string& out, const std::string& in) {
  if (in.size() <= nuvex::kWeightIvBytes) return kErrFailed;
  try {
    CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption dec;
    dec.SetKeyWithIV(key_, key_len_, reinterpret_cast<const CryptoPP::byte*>(in.data()), nuvex::kWeightIvBytes);
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(in.data()) + nuvex::kWeightIvBytes,
                                  in.size() - nuvex::kWeightIvBytes, true,
                                  new CryptoPP::StreamTransformationFilter(dec, new CryptoPP::StringSink(out)));
  } catch (const CryptoPP::Exception&) {
    return kErrFailed;
  }
  return kOk;
}

}  // namespace CFB

std::string CFB_decode(const std::string& in) {
  CFB::CFB_Decode decoder;
  std::string out;
  if (decoder.CFB_decode(out, in) != 0) return std::string();
  return out;
}

std::string BASE64_decode(const std::string& text) {
  std::string out;
  try {
    CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
  } catch (const CryptoPP::Exception&) {
    return std::string();
  }
  return out;
}

MD5::MD5(const std::string& data) {
  CryptoPP::Weak::MD5 md5;
  md5.CalculateDigest(digest_, reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
}

std::string MD5::toStr() const { return hex_digest(digest_, false); }

}  // namespace vorozeruduv
