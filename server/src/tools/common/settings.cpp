/*
 * Holds two process-wide settings, a key string and a 64-bit scrambling constant, behind one
 * mutex. The first accessor or setter to run builds them from compiled-in defaults, which
 * PEV_WEIGHT_KEY and PEV_DICT_SCRAMBLE in the environment can replace; later changes come through
 * the setters alone. Getters return copies made under the lock.
 */
#include "tools/common/settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "settings_defaults.h"

namespace vorozeruduv {
namespace common {

namespace {

// Decimal, 0x-prefixed hexadecimal or 0-prefixed octal, digits only: no
// sign (strtoull would wrap "-1" to the largest value) and no blanks.
bool parse_u64(const std::string& text, uint64_t& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would be
  // taken for a new one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // 0x1F gives 31 and 010 gives 8, while 12ab stops at the a and is refused with value unchanged.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  value = static_cast<uint64_t>(v);
  return true;
}

struct Secrets {
  std::mutex mtx;
  std::string key;
  uint64_t scramble = 0;

  Secrets() {
    key = PEV_DEFAULT_WEIGHT_KEY;
    if (const char* env = std::getenv("PEV_WEIGHT_KEY")) {
      std::string k(env);
      if (k.size() == 16) key = k;
    }
    parse_u64(PEV_DEFAULT_DICT_SCRAMBLE, scramble);
    if (const char* env = std::getenv("PEV_DICT_SCRAMBLE")) {
      uint64_t v = 0;
      if (parse_u64(env, v)) scramble = v;
    }
  }
};

Secrets& secrets() {
  static Secrets& s = *new Secrets();
  return s;
}

}  // namespace

std::string weight_header_key() {
  Secrets& s = secrets();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.key;
}

bool set_weight_header_key(const std::string& key) {
  if (key.size() != 16) return false;
  Secrets& s = secrets();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.key = key;
  return true;
}

uint64_t dict_scramble_constant() {
  Secrets& s = secrets();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.scramble;
}

void set_dict_scramble_constant(uint64_t value) {
  Secrets& s = secrets();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.scramble = value;
}

}  // namespace common
}  // namespace vorozeruduv
