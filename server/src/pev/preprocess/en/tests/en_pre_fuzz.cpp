// Any bytes as a reference text, in every mode and notation: the
// preprocessor returns a status and never crashes, hangs or throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/record.h"
#include "testkit/en_fixture.h"
#include "testkit/fuzz_support.h"

namespace {

using pev::pre::testing_en::EnResources;

}  // namespace

// The first byte selects the options and the rest is the text, so a one-byte input runs an empty
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the resources are built on the first call and shared by every later input.
  static EnResources fixture(pev::fuzzing::scratch_path(""));
  static const char* const kModes[] = {"phoneme",   "word",   "sentence", "chapter",  "wordcheck", "sentencecheck",
                                       "wordspell", "recite", "qa",       "elective", "freedom"};
  static const char* const kNotations[] = {"CMU", "KK", "IPA88"};
  // An empty input has no selector byte, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const size_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The options share bits of one byte: 0xC1 (193) gives 193 % 11 = 6, "wordspell", and 12 % 3 =
  // 0, "CMU".
  const std::string mode = kModes[selector % (sizeof(kModes) / sizeof(kModes[0]))];
  const std::string notation = kNotations[(selector / 16) % 3];
  pev::pre::Pronunciations pron;
  // With an empty text, substr(0, 64) is still valid and gives an empty string.
  if (selector & 0x80) pron["hello"] = {(selector & 0x40) != 0, text.substr(0, 64)};
  std::vector<pev::WordInfo> words;
  fixture.pre->process(words, text, mode, &fixture.dict, pron, {","}, notation, static_cast<int>(selector & 1));
  return 0;
}
