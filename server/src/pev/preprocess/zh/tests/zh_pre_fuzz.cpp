// Any bytes as a Mandarin reference text, in every mode, with and without
// user pronunciations: a status, never a crash, hang or exception.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testkit/zh_fixture.h"
#include "zh_fuzz_body.h"

namespace {

// The Mandarin files in a temporary folder, removed when the run ends.
struct Fixture {
  std::string dir =
      (std::filesystem::temp_directory_path() / ("pev_zh_fuzz_" + std::to_string(static_cast<long>(getpid()))))
          .string();
  pev::pre::testing_zh::ZhResources resources{dir, pev::pre::testing_zh::zh_spec()};
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (!fixture.resources.pre || fixture.resources.init_status != 0) __builtin_trap();
  pev_fuzz::run_zh_text(*fixture.resources.pre, data, size);
  return 0;
}
