/*
 * Holds the settings of one language and converts them between text and typed fields. The option
 * table is included several times under different macros, which yields the fields, their defaults,
 * the key list and the labelled fields, so these stay in step. Reading a file sets the option
 * folder first, then passes key and value pairs to the typed setter, which finds the field through
 * the key index. The log formatter goes the opposite way, from field to text.
 */
#include "core/option.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "tools/common/common.h"

namespace pev {

namespace {

using vorozeruduv::common::split;
using vorozeruduv::common::to_bool;
using vorozeruduv::common::trim;

// The standard conversions: leading blanks skipped, the longest numeric
// prefix used, the rest ignored; no prefix or overflow fails.
bool parse_int(const std::string& v, int32_t& out) {
  try {
    // When the conversion throws, the assignment has not happened, so the output keeps its value.
    out = std::stoi(v, nullptr, 10);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool parse_float(const std::string& v, float& out) {
  try {
    out = std::stof(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

const std::unordered_map<std::string, const OptionKeyInfo*>& key_index() {
  static const std::unordered_map<std::string, const OptionKeyInfo*>& index =
      *new std::unordered_map<std::string, const OptionKeyInfo*>([] {
        std::unordered_map<std::string, const OptionKeyInfo*> m;
        // The stored pointers refer to elements of the key table, which is never changed or freed
        // after it is built. Should a key occur twice, the first entry wins.
        for (const OptionKeyInfo& k : Option::keys()) m.emplace(k.key, &k);
        return m;
      }());
  return index;
}

}  // namespace

Option::Option() { reset(); }

void Option::reset() {
  // The folder is itself one of the table's fields and would be overwritten by its default, so it
  // is set aside and put back at the end.
  const std::string folder = option_dir;
#define PEV_OPTION(type, key, field, def, log, rank) field = def;
#define PEV_OPTION_FIELD(type, field, def, label, log, rank) field = def;
#include "core/option_keys.def"
  option_dir = folder;
}

// A lambda without captures gives the field's address as an untyped pointer. The type stored
// beside it is the sole guide for casting it back, so both must come from the same table row.
const std::vector<OptionKeyInfo>& Option::keys() {
  static const std::vector<OptionKeyInfo>& table = *new std::vector<OptionKeyInfo>{
#define PEV_OPTION(type, key, field, def, log, rank) \
  {key, OptionType::type, [](Option& o) -> void* { return &o.field; }},
#include "core/option_keys.def"
  };
  return table;
}

const OptionKeyInfo* Option::find_key(const std::string& key) {
  const auto& index = key_index();
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

bool Option::get_value(const std::string& key, const std::string& value) {
  const OptionKeyInfo* info = find_key(key);
  // An unknown key counts as success, which keeps it out of invalid_keys.
  if (info == nullptr) return true;
  void* field = info->field(*this);
  switch (info->type) {
    case OptionType::STRING:
      *static_cast<std::string*>(field) = value;
      return true;
    // With the folder "/m", the value "a.txt" becomes "/m/a.txt" and an empty value becomes "/m/".
    case OptionType::PATH:
      // A relative value lives in the option folder; an absolute one is
      // taken as it is.
      if (!value.empty() && value[0] == '/') {
        *static_cast<std::string*>(field) = value;
      } else {
        *static_cast<std::string*>(field) = option_dir + "/" + value;
      }
      return true;
    case OptionType::INT: {
      int32_t v = 0;
      if (!parse_int(value, v)) return false;
      *static_cast<int32_t*>(field) = v;
      return true;
    }
    // The number is read as a 32-bit integer and then widened, so 2147483648 is refused although
    // the field could hold it.
    case OptionType::COUNT: {
      int32_t v = 0;
      if (!parse_int(value, v)) return false;
      *static_cast<uint64_t*>(field) = static_cast<uint64_t>(static_cast<int64_t>(v));
      return true;
    }
    case OptionType::FLOAT: {
      float v = 0.0f;
      if (!parse_float(value, v)) return false;
      *static_cast<float*>(field) = v;
      return true;
    }
    case OptionType::BOOL:
      *static_cast<bool*>(field) = to_bool(value);
      return true;
  }
  return true;
}

int Option::parse_option(const char* path) {
  const std::string p = path == nullptr ? std::string() : std::string(path);
  const size_t slash = p.rfind('/');
  // This must precede the reading loop, because relative paths are joined to it. "conf/a.opt"
  // gives "conf", "a.opt" gives "." and "/a.opt" gives an empty folder, so that "x" still becomes
  // "/x". It is set even when the file then fails to open.
  option_dir = slash == std::string::npos ? std::string(".") : p.substr(0, slash);

  std::ifstream in(p, std::ios::binary);
  if (!in) return 0;
  std::string line;
  while (std::getline(in, line)) {
    // A '#' anywhere drops the whole line, not just the part after it, so a value cannot contain
    // one.
    if (line.find('#') != std::string::npos) continue;
    std::vector<std::string> pieces;
    split(line, pieces, "=", true);
    // Lines that do not give exactly two pieces are passed over without being noted in
    // invalid_keys.
    if (pieces.size() != 2) continue;
    trim(pieces[0]);
    trim(pieces[1]);
    if (!get_value(pieces[0], pieces[1])) invalid_keys.push_back(pieces[0]);
  }
  return 0;
}

// The quotient is the logarithm of the zero score to the base alpha: 0.0625 and 0.5 give 4, whose
// root is 2. Both inputs must be above 0 and on the same side of 1, or the result is not a usable
// number. Parsing does not call this, so it has to run after the values are read.
void Option::compute_derived() { flu_const0 = std::sqrt(std::log(flu_zero_score) / std::log(flu_alpha)); }

std::string Option::format_value(const std::string& key) const {
  // Keyless fields that the option log shows, under their labels.
  static const std::vector<OptionKeyInfo>& kLabelled = *new std::vector<OptionKeyInfo>{
#define PEV_OPTION_FIELD(type, field, def, label, log, rank) \
  {label, OptionType::type, [](Option& o) -> void* { return &o.field; }},
#include "core/option_keys.def"
  };
  const OptionKeyInfo* info = find_key(key);
  for (const OptionKeyInfo& l : kLabelled) {
    // Real keys take precedence over labels, and among equal labels the first one wins. Fields
    // with an empty label cannot be asked for.
    if (info == nullptr && !key.empty() && key == l.key) info = &l;
  }
  if (info == nullptr) return std::string();
  // The accessor takes a mutable record, but the address is just read from here, so the object
  // stays unchanged.
  return format_field(info->type, info->field(const_cast<Option&>(*this)));
}

// The pointer must address a field of exactly the type given, since nothing here can check the
// cast.
std::string Option::format_field(OptionType type, const void* field) {
  switch (type) {
    case OptionType::STRING:
    case OptionType::PATH:
      return *static_cast<const std::string*>(field);
    case OptionType::INT:
      return fmt::format("{}", *static_cast<const int32_t*>(field));
    case OptionType::COUNT:
      return fmt::format("{}", *static_cast<const uint64_t*>(field));
    case OptionType::FLOAT:
      return fmt::format("{}", *static_cast<const float*>(field));
    case OptionType::BOOL:
      return *static_cast<const bool*>(field) ? "true" : "false";
  }
  return std::string();
}

}  // namespace pev
