// Key=value settings files of the feature front end.
//
// A file is a list of lines "key=value". Blanks and tabs are removed
// anywhere on a line, a line whose first byte is '#' is a comment, and keys
// match without regard to ASCII case. Lookups with a default record the key
// and the default's text in a second table of the handle.
#pragma once

#include <cstdint>

namespace asr {
namespace frontend {

constexpr int kBconfFieldSize = 256;     // bytes of a key or value field, NUL included
constexpr int kBconfLineChars = 1023;    // longest line piece read at once
constexpr int kBconfMinCapacity = 1000;  // smallest table size

struct __bconf_param_t {
  char key[kBconfFieldSize];
  char value[kBconfFieldSize];
  uint8_t used;
};

struct _bconf_t {
  int32_t count;
  int32_t capacity;  // most entries (and defaults) the handle takes
  __bconf_param_t* entries;
  int defaults_count;
  __bconf_param_t* defaults;
  // Slots allocated so far; the tables grow on demand up to `capacity`.
  int32_t entries_allocated;
  int32_t defaults_allocated;
};

// Loads dir + "/" + name (the joined path cut to 255 characters). Null when
// an argument is null, the file cannot be opened or memory runs out.
_bconf_t* init_bconf(int capacity, const char* dir, const char* name);

// Parses one line into `entry`: 1 stored, 0 skipped (comment, empty, no '=',
// or a key or value longer than 255 characters), pev::kErrFailed for a null argument or
// more than 1023 characters other than blanks and tabs.
int resolve_param(const char* line, __bconf_param_t* entry);

// The value of `key` copied into dst (at most size - 1 characters, always
// terminated); the entry's index, or pev::kErrFailed when missing or on bad
// arguments.
int getstrconf(_bconf_t* handle, const char* key, char* dst, int size);
int getstrconfdef(_bconf_t* handle, const char* key, char* dst, int size, const char* def);
int getintconf(_bconf_t* handle, const char* key, int* out);
int getintconfdef(_bconf_t* handle, const char* key, int* out, int def);
int getfloatconf(_bconf_t* handle, const char* key, float* out);
int getfloatconfdef(_bconf_t* handle, const char* key, float* out, float def);
int getboolconf(_bconf_t* handle, const char* key, bool* out, bool def);
void free_bconf(_bconf_t* handle);

// A settings file of the front end with room for 1000 keys; prints "Failed
// to load the <what>conf file. " and returns null when it cannot be loaded.
_bconf_t* open_conf(const char* dir, const char* name, const char* what);

// atoi-like conversion that never overflows: a leading decimal integer with
// optional sign, clamped to the int range; 0 when there is none.
int bconf_to_int(const char* text);

// Joins dir, "/" and name into dst (size bytes); false when it does not fit.
bool bconf_join_path(const char* dir, const char* name, char* dst, int size);

}  // namespace frontend
}  // namespace asr
