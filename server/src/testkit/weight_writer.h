// Writer of weight files (test data and model-folder preparation only; the
// engine only reads them): named float or 8-bit fixed-point tensors, with an
// optional protected header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/status.h"

namespace vorozeruduv {
namespace nuvex {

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

}  // namespace nuvex

// IV (16 bytes, random unless given) followed by ciphertext.
std::string CFB_encode(const std::string& plain, const std::string& iv = std::string());
// Base64 on one line, no wrapping.
std::string BASE64_encode(const std::string& bytes);

}  // namespace vorozeruduv
