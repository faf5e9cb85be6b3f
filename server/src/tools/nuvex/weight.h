// Weight files: an optional protected two-line header, then named float or
// 8-bit fixed-point tensors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nuvex/tensor.h"

namespace vorozeruduv {
namespace nuvex {

// Format constants shared by the reader and the writers of weight files.
constexpr size_t kWeightIvBytes = 16;              // IV in front of the protected header's ciphertext
constexpr double kWeightMaxCount = 16777216.0;     // 2^24: larger counts are not exact in a float
constexpr char kFixPointTag[] = "fix_point_int8";  // header field of an 8-bit body

// Reads a weight file into `model`. Returns 0; kErrFileMissing when the file is
// missing or unreadable; kErrBadData when the header is rejected or the body is
// damaged (nothing is added to the model then). A protected file's body must
// be exactly as long as its header says; every record must be whole, with a
// value count equal to the product of its dimensions. `header_line` is the
// trimmed first line after a successful protected load, else empty. An empty
// `tag` skips the format-tag check.
int load_weight(const char* path, Model& model, std::string& header_line, const std::string& tag,
                const bool& protected_file);
// The same over a file image held in memory.
int load_weight_from_memory(const std::string& bytes, Model& model, std::string& header_line, const std::string& tag,
                            bool protected_file);

// Decodes one 8-bit value: q * |q| * 2^(241 - e).
float decode_fix_point_int8(int8_t q, uint8_t e);

}  // namespace nuvex

// AES-128-CFB (128-bit feedback, no padding) under the weight-header key.
namespace CFB {
class CFB_Decode {
 public:
  CFB_Decode();
  ~CFB_Decode();
  CFB_Decode(const CFB_Decode&) = delete;
  CFB_Decode& operator=(const CFB_Decode&) = delete;
  // `in` is a 16-byte IV followed by ciphertext; plaintext is appended to out.
  int CFB_decode(std::string& out, const std::string& in);

 private:
  unsigned char* key_ = nullptr;
  size_t key_len_ = 0;
};
}  // namespace CFB

std::string CFB_decode(const std::string& in);
std::string BASE64_decode(const std::string& text);

// RFC 1321 digest.
class MD5 {
 public:
  explicit MD5(const std::string& data);
  const unsigned char* getDigest() const { return digest_; }
  std::string toStr() const;

 private:
  unsigned char digest_[16];
};

}  // namespace vorozeruduv
