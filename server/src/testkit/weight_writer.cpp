/*
 * Serialises named tensors into a weight file, as raw floats or as one-byte codes with an exponent
 * per tensor. write_weight builds the complete image through encode_weight before it opens the
 * file, and encode_weight relies on build_body to validate the tensors and lay them out. A
 * protected image puts two text lines before the body: a readable header, and the Base64 of an
 * encrypted copy of that header extended with the body size. The body has to be built first, since
 * the header holds part of its MD5 and its length.
 */
#include "testkit/weight_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include "tools/common/common.h"
#include "tools/common/settings.h"
#include "tools/nuvex/weight.h"

namespace vorozeruduv {

namespace {

using pev::kErrBadData;
using pev::kErrFileMissing;
using pev::kOk;

// Appends the four bytes as they lie in memory, in the byte order of the host. Lengths and
// dimensions are written this way too, not only values.
void put_float(std::string& out, float v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// '|' separates the header fields and a line break ends the header, so a field holding either
// would be split by a reader.
bool header_field_ok(const std::string& f) { return f.find_first_of("|\r\n") == std::string::npos; }

// Appends to body in two passes: the first checks all tensors, the second writes. Bad input is
// therefore refused before a byte is added. An empty tensor list succeeds and adds nothing.
int build_body(const std::vector<nuvex::NamedTensor>& tensors, bool fixed_point, std::string& body) {
  for (const auto& t : tensors) {
    // Counts are stored as 32-bit floats, which hold whole numbers exactly up to 2^24; a larger
    // count could be rounded.
    if (t.name.empty() || t.shape.empty() || static_cast<double>(t.name.size()) > nuvex::kWeightMaxCount ||
        static_cast<double>(t.shape.size()) > nuvex::kWeightMaxCount) {
      return kErrBadData;
    }
    uint64_t product = 1;
    for (size_t d : t.shape) {
      if (d == 0 || static_cast<double>(d) > nuvex::kWeightMaxCount) return kErrBadData;
      product *= d;
      // Checked after each factor, which also prevents overflow: both operands are at most 2^24,
      // so the product before the check is at most 2^48.
      if (static_cast<double>(product) > nuvex::kWeightMaxCount) return kErrBadData;
    }
    if (product != t.values.size()) return kErrBadData;
    if (fixed_point) {
      for (float v : t.values) {
        if (!std::isfinite(v)) return kErrBadData;
      }
    }
  }
  for (const auto& t : tensors) {
    // Record layout: name length, name, number of dimensions, dimensions, value count, data. A
    // tensor "w" of shape {2, 3} takes 4 + 1 + 4 + 8 + 4 = 21 bytes, then 24 bytes of floats or,
    // in the 8-bit form, 1 exponent byte and 6 codes.
    put_float(body, static_cast<float>(t.name.size()));
    body += t.name;
    put_float(body, static_cast<float>(t.shape.size()));
    for (size_t d : t.shape) put_float(body, static_cast<float>(d));
    put_float(body, static_cast<float>(t.values.size()));
    if (fixed_point) {
      float max_abs = 0.0f;
      for (float v : t.values) max_abs = std::max(max_abs, std::fabs(v));
      const uint8_t e = nuvex::choose_fix_point_exponent(max_abs);
      body += static_cast<char>(e);
      for (float v : t.values) body += static_cast<char>(nuvex::encode_fix_point_int8(v, e));
    } else {
      const size_t at = body.size();
      // The address must be taken after the resize, which may move the buffer.
      body.resize(at + 4 * t.values.size());
      if (!t.values.empty()) std::memcpy(&body[at], t.values.data(), 4 * t.values.size());
    }
  }
  return kOk;
}

}  // namespace

namespace nuvex {

// Codes stand for signed squares times 2^k, so the largest reachable magnitude is 127 * 127 * 2^k.
// For max_abs 1.0, k = -13 reaches about 1.97 while k = -14 reaches only 0.98, so k is -13 and the
// byte is 241 + 13 = 254.
uint8_t choose_fix_point_exponent(float max_abs) {
  constexpr int kMaxCode = 127 * 127;
  constexpr int kMinExp = -14;  // e = 255
  constexpr int kMaxExp = 127;  // e = 114, the largest finite scale
  // Zero, negative and NaN maxima give 241, which is k = 0; infinity gives the largest scale.
  if (!(max_abs > 0.0f) || !std::isfinite(max_abs)) return max_abs > 0.0f ? 114 : 241;
  // Smallest power k with kMaxCode * 2^k >= max_abs: the finest step that
  // still reaches the largest magnitude.
  int k = static_cast<int>(std::ceil(std::log2(static_cast<double>(max_abs) / kMaxCode)));
  // The clamp keeps the byte within 114 to 255. The two loops then correct k where rounding in the
  // logarithm put it one step off.
  k = std::min(std::max(k, kMinExp), kMaxExp);
  while (k < kMaxExp && std::ldexp(static_cast<double>(kMaxCode), k) < max_abs) ++k;
  while (k > kMinExp && std::ldexp(static_cast<double>(kMaxCode), k - 1) >= max_abs) --k;
  return static_cast<uint8_t>(241 - k);
}

int8_t encode_fix_point_int8(float value, uint8_t e) {
  if (!std::isfinite(value)) return 0;
  // The step is taken from the decoder's value for code 1, so writer and reader agree on the
  // scale.
  const double scale = static_cast<double>(decode_fix_point_int8(1, e));
  if (!(scale > 0.0) || std::isinf(scale)) return 0;
  const double mag = std::fabs(static_cast<double>(value)) / scale;
  // For a magnitude of 7 steps the root is cut to 2; 3 * 3 is 2 away and 2 * 2 is 3 away, so the
  // next line raises q to 3. Magnitudes beyond the range stop at 127.
  int q = static_cast<int>(std::min(127.0, std::floor(std::sqrt(mag))));
  // Pick the neighbouring code whose square lies closer to the magnitude.
  if (q < 127 && std::fabs((q + 1.0) * (q + 1.0) - mag) < std::fabs(static_cast<double>(q) * q - mag)) ++q;
  return static_cast<int8_t>(value < 0 ? -q : q);
}

int encode_weight(const std::vector<NamedTensor>& tensors, bool protected_file, bool fixed_point,
                  const WeightFileHeader& header, std::string& out) {
  // Cleared first, so a refused call leaves no earlier image in the output.
  out.clear();
  if (fixed_point && !protected_file) return kErrBadData;
  std::string body;
  const int rc = build_body(tensors, fixed_point, body);
  if (rc != kOk) return rc;
  if (!protected_file) {
    out = std::move(body);
    return kOk;
  }
  if (body.empty()) return kErrBadData;  // a protected body holds at least one byte
  const std::string lang_rate = header.lang + "," + std::to_string(header.sample_rate);
  for (const std::string* f : {&header.kind, &header.free_field, &lang_rate, &header.format}) {
    if (!header_field_ok(*f)) return kErrBadData;
  }
  const std::string digest = MD5(body).toStr();
  std::string md5_prefix = digest.substr(0, 8);
  common::en_to_upper(md5_prefix);
  const std::string line1 =
      common::merge_vec({header.kind, header.free_field, lang_rate, md5_prefix, header.format}, "|");
  if (common::trim(line1) != line1) return kErrBadData;  // would not survive the reader's trim
  // The encrypted text repeats the first line and adds the body size. The 8-bit tag appears here
  // and not in the readable line.
  std::string plain = line1 + "|";
  if (fixed_point) plain += std::string(nuvex::kFixPointTag) + "|";
  plain += std::to_string(body.size());
  const std::string sealed = CFB_encode(plain);
  if (sealed.empty()) return kErrBadData;
  // The body follows the second line break as raw bytes and may contain line breaks itself, so its
  // end is given by the stored size.
  out = line1 + "\n" + BASE64_encode(sealed) + "\n" + body;
  return kOk;
}

int write_weight(const std::string& path, const std::vector<NamedTensor>& tensors, bool protected_file,
                 bool fixed_point, const WeightFileHeader& header) {
  std::string image;
  const int rc = encode_weight(tensors, protected_file, fixed_point, header, image);
  if (rc != kOk) return rc;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return kErrFileMissing;
  // An unprotected file without tensors has an empty image, and an empty file is then written.
  const bool written = image.empty() || std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // Buffered data may reach the disk only on closing, so the result of fclose counts as part of
  // the write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    return kErrFileMissing;
  }
  return kOk;
}

}  // namespace nuvex

// Returns the IV followed by the ciphertext, or an empty string on failure. Success cannot look
// like failure, because the IV alone makes the result non-empty. Without a given IV, the same text
// encrypts differently on each call.
std::string CFB_encode(const std::string& plain, const std::string& iv) {
  std::string vector = iv;
  const std::string key = common::weight_header_key();
  std::string out;
  try {
    if (vector.empty()) {
      vector.resize(nuvex::kWeightIvBytes);
      CryptoPP::AutoSeededRandomPool rng;
      rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&vector[0]), nuvex::kWeightIvBytes);
    }
    if (vector.size() != nuvex::kWeightIvBytes) return std::string();
    // The sink appends to this string, so the IV has to be in place before the filter runs.
    out = vector;
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption enc;
    enc.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                     reinterpret_cast<const CryptoPP::byte*>(vector.data()), nuvex::kWeightIvBytes);
    CryptoPP::StringSource source(plain, true,
                                  new CryptoPP::StreamTransformationFilter(enc, new CryptoPP::StringSink(out)));
  } catch (const CryptoPP::Exception&) {
    return std::string();
  }
  return out;
}

std::string BASE64_encode(const std::string& bytes) {
  std::string out;
  // The false turns off line breaks; the encoded header must stay on one line because a line break
  // marks its end.
  CryptoPP::StringSource source(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

}  // namespace vorozeruduv
