// Settings of one language, read from its option file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pev {

enum class OptionType { STRING, PATH, INT, COUNT, FLOAT, BOOL };

class Option;

// One accepted key of the option file.
struct OptionKeyInfo {
  const char* key;
  OptionType type;
  void* (*field)(Option&);  // address of the key's field in a record
};

class Option {
 public:
#define PEV_OPTION_TYPE_STRING std::string
#define PEV_OPTION_TYPE_PATH std::string
#define PEV_OPTION_TYPE_INT int32_t
#define PEV_OPTION_TYPE_COUNT uint64_t
#define PEV_OPTION_TYPE_FLOAT float
#define PEV_OPTION_TYPE_BOOL bool
#define PEV_OPTION(type, key, field, def, log, rank) PEV_OPTION_TYPE_##type field;
#define PEV_OPTION_FIELD(type, field, def, label, log, rank) PEV_OPTION_TYPE_##type field;
#include "core/option_keys.def"

  // Keys whose value could not be converted (the line was skipped and the
  // field kept its previous value), in file order.
  std::vector<std::string> invalid_keys;

  Option();

  // Every default; the option folder is left as it is.
  void reset();

  // Reads key=value lines from the file. The option folder becomes the part
  // of the path before its last '/'. Always 0; a file that cannot be opened
  // leaves every value unchanged.
  int parse_option(const char* path);

  // Applies one already trimmed key and value. Unknown keys change nothing.
  // Returns false when the key is known but its value cannot be converted.
  bool get_value(const std::string& key, const std::string& value);

  // The field's value as the option log shows it, for a key or the log label
  // of a keyless field; empty for any other name.
  std::string format_value(const std::string& key) const;
  // A field of the given type as the option log shows it.
  static std::string format_field(OptionType type, const void* field);

  // sqrt(ln(flu-zero-score) / ln(flu-alpha)) in single precision.
  void compute_derived();

  // Every key in declaration order.
  static const std::vector<OptionKeyInfo>& keys();
  static const OptionKeyInfo* find_key(const std::string& key);
};

}  // namespace pev
