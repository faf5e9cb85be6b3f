// Weight files: an optional protected two-line header, then named float or
// 8-bit fixed-point tensors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nuvex/tensor.h"

namespace vorozeruduv {
namespace nuvex {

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

// Description of a weight file for the writer.
struct WeightFileHeader {
  std::string kind = "ASR,AM";      // f0
  std::string free_field = "free";  // f1
  std::string lang = "en-US";       // f2 is "<lang>,<sample_rate>"
  int sample_rate = 16000;
  std::string format = "ASR1.0";  // f4
};

struct NamedTensor {
  std::string name;
  std::vector<size_t> shape;
  std::vector<float> values;
};

// Writes a weight file. `fixed_point` selects the 8-bit body (protected
// files only): each tensor gets the exponent whose range best covers its
// largest magnitude. Returns 0; kErrBadData for input that cannot be written
// faithfully (empty name or shape, value count not the product of the shape,
// a count or dimension above 2^24, header fields holding '|' or line breaks
// or a first line with surrounding blanks, non-finite values in an 8-bit
// body, an unprotected 8-bit body, a protected file without tensors);
// kErrFileMissing when the file cannot be written (a partial file is removed).
int write_weight(const std::string& path, const std::vector<NamedTensor>& tensors, bool protected_file,
                 bool fixed_point, const WeightFileHeader& header = WeightFileHeader());
// Builds the same file image in memory.
int encode_weight(const std::vector<NamedTensor>& tensors, bool protected_file, bool fixed_point,
                  const WeightFileHeader& header, std::string& out);

// The exponent byte the 8-bit writer picks for a tensor whose largest
// magnitude is `max_abs`, and the code of one value under that exponent.
uint8_t choose_fix_point_exponent(float max_abs);
int8_t encode_fix_point_int8(float value, uint8_t e);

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
