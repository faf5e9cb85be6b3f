// Model packages from the resources folder: whatever the archive holds,
// extraction writes nothing outside the language's model folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "Offline/Code/ModelInstaller.h"
#include "testkit/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using namespace sprevian;
  if (size > (1u << 18)) return 0;
  const std::string scratch = pev::fuzzing::scratch_path("");
  const std::string in = scratch + "package.tar.gz";
  const std::string dest = scratch + "dest";
  if (!pev::fuzzing::write_file(in, data, size)) return 0;
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest, ec);
  // Small bounds: a package may not unpack past them, whatever it claims.
  static const bool bounded = [] {
    ModelInstaller::Limits l;
    l.maxBytes = 8u << 20;
    l.maxEntries = 2000;
    ModelInstaller::setLimits(l);
    return true;
  }();
  (void)bounded;
  ModelInstaller::extractTar(in, dest, "model/pev/en-US");
  uint64_t written = 0;
  // Only the model folder (and the folders leading to it) may exist.
  for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dest, ec).generic_string();
    const bool inside =
        rel == "model" || rel == "model/pev" || rel == "model/pev/en-US" || rel.rfind("model/pev/en-US/", 0) == 0;
    if (!inside) __builtin_trap();
    if (it->is_regular_file(ec)) written += fs::file_size(it->path(), ec);
    // Every link resolves inside the model folder (the system's own resolution).
    if (it->is_symlink(ec)) {
      const std::string model = fs::canonical(dest, ec).string() + "/model/pev/en-US";
      const std::string to = fs::weakly_canonical(it->path(), ec).string();
      if (!ec && to != model && to.rfind(model + "/", 0) != 0) __builtin_trap();
    }
  }
  if (written > (8u << 20)) __builtin_trap();
  for (const auto& e : fs::directory_iterator(scratch, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "dest" && name != "package.tar.gz") __builtin_trap();
  }
  fs::remove_all(dest, ec);
  return 0;
}
