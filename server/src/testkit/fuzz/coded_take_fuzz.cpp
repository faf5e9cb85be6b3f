// libFuzzer target: the text form of coded takes, and writing what parses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testkit/coded_audio.h"

// Parses the bytes as a coded take and writes it when that succeeds, in en-US for an odd input
// size and zh-cmn-Hans-CN for an even one. The caps allow at most 8 * 8 * 400 = 25600 frames.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pev::testdata::CodedTake take;
  std::string error;
  if (!pev::testdata::parse_coded_take(text, take, error) || take.words.size() > 8) return 0;
  for (pev::testdata::CodedWord& w : take.words) {
    if (w.phones.size() > 8) return 0;
    for (pev::testdata::CodedUnit& u : w.phones) {
      if (u.frames > 400) return 0;
    }
  }
  (void)pev::testdata::coded_take(size % 2 ? "en-US" : "zh-cmn-Hans-CN", take);
  return 0;
}
