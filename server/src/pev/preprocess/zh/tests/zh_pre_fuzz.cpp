// Any bytes as a Mandarin reference text, in every mode, with and without
// user pronunciations: a status, never a crash, hang or exception.
#include <unistd.h>

#include <filesystem>

#include "testkit/zh_fixture.h"
#include "zh_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pev::pre::testing_zh::ZhResources* resources = [] {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("pev_zh_fuzz_" + std::to_string(static_cast<long>(getpid()))))
            .string();
    return new pev::pre::testing_zh::ZhResources(dir, pev::pre::testing_zh::zh_spec());
  }();
  if (!resources->pre || resources->init_status != 0) __builtin_trap();
  pev_fuzz::run_zh_text(*resources->pre, data, size);
  return 0;
}
