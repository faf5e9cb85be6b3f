// Feeds arbitrary bytes to the weight-file reader, both as a protected file
// (header, digest and body checks) and as a bare body. Half of the inputs are
// first wrapped in a valid protected header so the body parser behind the
// header checks is reached as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testkit/weight_writer.h"
#include "tools/nuvex/weight.h"

namespace {

std::string wrap_in_header(const std::string& body, bool fixed_point) {
  const std::string digest = vorozeruduv::MD5(body).toStr().substr(0, 8);
  std::string upper = digest;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string line1 = "ASR,AM|free|en-US,16000|" + upper + "|ASR1.0";
  const std::string plain = line1 + (fixed_point ? "|fix_point_int8|" : "|") + std::to_string(body.size());
  const std::string iv(16, '\x5c');
  return line1 + "\n" + vorozeruduv::BASE64_encode(vorozeruduv::CFB_encode(plain, iv)) + "\n" + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  vorozeruduv::nuvex::Model model;
  std::string header_line;
  switch (mode % 4) {
    case 0:
      vorozeruduv::nuvex::load_weight_from_memory(bytes, model, header_line, "", false);
      break;
    case 1:
      vorozeruduv::nuvex::load_weight_from_memory(bytes, model, header_line, "ASR1.0", true);
      break;
    default:
      if (!bytes.empty()) {
        vorozeruduv::nuvex::load_weight_from_memory(wrap_in_header(bytes, mode % 4 == 3), model, header_line, "ASR1.0",
                                                    true);
      }
      break;
  }
  return 0;
}
