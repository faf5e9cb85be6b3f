// Weight files: an optional protected two-line header, then named float or
// 8-bit fixed-point tensors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nuvex/tensor.h"

namespace vorozeruduv {
namespace nuvex {

// Reads a weight file into `model`. Returns 0; -10000 when the file is
// missing or unreadable; -11001 when the header is rejected or the body is
// damaged (nothing is added to the model then).
int load_weight(const char* path, Model& model, std::string& header_line, const std::string& tag,
                const bool& protected_file);

// Description of a weight file for the writer.
struct WeightFileHeader {
  std::string kind = "ASR,AM";     // f0
  std::string free_field = "free";  // f1
  std::string lang = "en-US";       // f2 is "<lang>,<sample_rate>"
  int sample_rate = 16000;
  std::string format = "ASR1.0";    // f4
};

struct NamedTensor {
  std::string name;
  std::vector<size_t> shape;
  std::vector<float> values;
};

// Writes a weight file. `fixed_point` selects the 8-bit body: each tensor
// gets the exponent that best represents its largest magnitude.
int write_weight(const std::string& path, const std::vector<NamedTensor>& tensors, bool protected_file,
                 bool fixed_point, const WeightFileHeader& header = WeightFileHeader());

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
// IV (16 bytes, random unless given) followed by ciphertext.
std::string CFB_encode(const std::string& plain, const std::string& iv = std::string());
std::string BASE64_decode(const std::string& text);
// Base64 on one line, no wrapping.
std::string BASE64_encode(const std::string& bytes);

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
