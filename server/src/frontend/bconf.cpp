/*
 * Loads a text file of key=value lines into a table on the heap and answers typed look-ups from
 * it. init_bconf feeds each line to resolve_param and stores what it accepts; the getters then
 * search that table, convert the text and mark the entry as used. The getters that take a default
 * fall back to it when the key is missing and note it in a second table, which no look-up reads.
 * Since look-ups write these marks and notes, even reading a setting changes the handle. Whoever
 * opens a handle releases it with free_bconf.
 */
#include "frontend/bconf.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tools/common/log.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {

namespace {

// Compares without regard to case. The cast matters because std::tolower is undefined for negative
// char values.
bool keys_equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    // Both characters are equal here, so a zero means both keys ended together; "rate" and "rate2"
    // already differ one step earlier.
    if (ca == 0) return true;
  }
}

// Searches from the front, so when a file sets a key twice the first line wins.
int find_entry(_bconf_t* handle, const char* key) {
  for (int i = 0; i < handle->count; ++i) {
    if (keys_equal(handle->entries[i].key, key)) return i;
  }
  return -1;
}

// Cuts text that does not fit and always terminates it: size 4 turns "hello" into "hel". The size
// must be at least 1, or the room computed below would wrap around.
void copy_text(char* dst, int size, const char* src) {
  const size_t n = std::strlen(src);
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t k = n < room ? n : room;
  std::memcpy(dst, src, k);
  dst[k] = '\0';
}

constexpr int32_t kInitialSlots = 64;

// Makes room for slot `index` of a table, doubling up to the capacity.
bool reserve(__bconf_param_t*& table, int32_t& allocated, int32_t capacity, int32_t index) {
  if (index < allocated) return true;
  if (index >= capacity) return false;
  int32_t n = allocated > 0 ? allocated : kInitialSlots;
  while (n <= index) n *= 2;
  // With a capacity of 100 the table grows from 64 to 128 slots, cut here to 100; index 99 then
  // fits and index 100 is refused above.
  if (n > capacity) n = capacity;
  __bconf_param_t* grown = new (std::nothrow) __bconf_param_t[static_cast<size_t>(n)];
  // The old table is released only after the new one exists, so a failed allocation leaves table
  // and count as they were.
  if (grown == nullptr) return false;
  if (allocated > 0) std::memcpy(grown, table, sizeof(__bconf_param_t) * static_cast<size_t>(allocated));
  delete[] table;
  table = grown;
  allocated = n;
  return true;
}

// Repeated look-ups of the same missing key each add a record, as nothing here checks for an
// earlier one.
void record_default(_bconf_t* handle, const char* key, const char* text) {
  // Defaults beyond the capacity are not recorded.
  if (!reserve(handle->defaults, handle->defaults_allocated, handle->capacity, handle->defaults_count)) return;
  __bconf_param_t& rec = handle->defaults[handle->defaults_count++];
  copy_text(rec.key, kBconfFieldSize, key);
  copy_text(rec.value, kBconfFieldSize, text);
  rec.used = 0;
}

}  // namespace

// Reads the leading number and ignores what follows: "12ab" gives 12, "ab" gives 0. Values outside
// the int range are clamped, so 99999999999 becomes INT_MAX.
int bconf_to_int(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool bconf_join_path(const char* dir, const char* name, char* dst, int size) {
  if (dir == nullptr || name == nullptr || dst == nullptr || size <= 0) return false;
  const int n = std::snprintf(dst, static_cast<size_t>(size), "%s/%s", dir, name);
  // snprintf returns the full length without the terminator, so n == size already means a cut.
  // "ab" and "c" need 4 characters: size 5 succeeds, while size 4 returns false and leaves "ab/"
  // in dst.
  return n >= 0 && n < size;
}

// Returns 1 when a setting was read, 0 when the line holds none, and kErrFailed for null arguments
// or a line too long once its blanks are gone. The entry is written only in the first case.
int resolve_param(const char* line, __bconf_param_t* entry) {
  if (line == nullptr || entry == nullptr) return pev::kErrFailed;
  // The mark counts only as the very first character; " #a=1" is read as a setting with the key
  // "#a".
  if (line[0] == '#') return 0;
  // Cut at the last CR and at the last LF.
  size_t len = std::strlen(line);
  const char* cr = std::strrchr(line, '\r');
  if (cr != nullptr) len = static_cast<size_t>(cr - line);
  const char* lf = static_cast<const char*>(std::memchr(line, '\n', len));
  // The last LF within what is left.
  while (lf != nullptr) {
    const char* next = static_cast<const char*>(std::memchr(lf + 1, '\n', len - static_cast<size_t>(lf + 1 - line)));
    if (next == nullptr) break;
    lf = next;
  }
  if (lf != nullptr) len = static_cast<size_t>(lf - line);

  char packed[kBconfLineChars + 1];
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = line[i];
    // Blanks are dropped everywhere, inside values too: "name = my file" is stored as key "name"
    // with value "myfile".
    if (c == ' ' || c == '\t') continue;
    if (n >= static_cast<size_t>(kBconfLineChars)) return pev::kErrFailed;
    packed[n++] = c;
  }
  packed[n] = '\0';
  if (n == 0) return 0;
  // The first equals sign splits the line, so "a=b=c" has n = 5, key_len = 1 and value_len = 3,
  // giving the value "b=c". A line such as "a=" is accepted with an empty value.
  const char* eq = std::strchr(packed, '=');
  if (eq == nullptr) return 0;
  const size_t key_len = static_cast<size_t>(eq - packed);
  const size_t value_len = n - key_len - 1;
  // Keys and values that do not fit their fields are refused, not cut, so
  // that a cut key can never match a different setting.
  if (key_len >= static_cast<size_t>(kBconfFieldSize) || value_len >= static_cast<size_t>(kBconfFieldSize)) return 0;
  std::memcpy(entry->key, packed, key_len);
  entry->key[key_len] = '\0';
  std::memcpy(entry->value, eq + 1, value_len);
  entry->value[value_len] = '\0';
  entry->used = 0;
  return 1;
}

_bconf_t* init_bconf(int capacity, const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return nullptr;
  char path[kBconfFieldSize];
  std::snprintf(path, sizeof(path), "%s/%s", dir, name);  // cut to 255 characters
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  if (capacity < kBconfMinCapacity) capacity = kBconfMinCapacity;

  _bconf_t* handle = new (std::nothrow) _bconf_t();
  if (handle == nullptr) {
    std::fclose(file);
    return nullptr;
  }
  handle->count = 0;
  handle->capacity = capacity;
  handle->entries = nullptr;
  handle->defaults_count = 0;
  handle->defaults = nullptr;
  handle->entries_allocated = 0;
  handle->defaults_allocated = 0;

  char line[kBconfLineChars + 1];
  __bconf_param_t entry;
  // A full table ends the reading, and the remaining lines are ignored without an error.
  while (handle->count < handle->capacity && std::fgets(line, sizeof(line), file) != nullptr) {
    if (resolve_param(line, &entry) != 1) continue;
    // The loop condition keeps count below capacity, so this can fail only for lack of memory.
    if (!reserve(handle->entries, handle->entries_allocated, handle->capacity, handle->count)) {
      free_bconf(handle);
      std::fclose(file);
      return nullptr;
    }
    handle->entries[handle->count++] = entry;
  }
  std::fclose(file);
  return handle;
}

// Success is the index of the entry, which may be 0, so callers test for >= 0. A value longer than
// the buffer is cut to size - 1 characters.
int getstrconf(_bconf_t* handle, const char* key, char* dst, int size) {
  if (handle == nullptr || key == nullptr || dst == nullptr || size <= 0) return pev::kErrFailed;
  const int i = find_entry(handle, key);
  if (i < 0) return pev::kErrFailed;
  copy_text(dst, size, handle->entries[i].value);
  handle->entries[i].used = 1;
  return i;
}

int getstrconfdef(_bconf_t* handle, const char* key, char* dst, int size, const char* def) {
  if (dst == nullptr || size <= 0) return 0;
  // With no handle or key there is nowhere to record the default, so it is only copied out.
  if (handle == nullptr || key == nullptr) {
    copy_text(dst, size, def != nullptr ? def : "");
    return 0;
  }
  if (getstrconf(handle, key, dst, size) >= 0) return 0;
  copy_text(dst, size, def != nullptr ? def : "");
  record_default(handle, key, def != nullptr ? def : "");
  return 0;
}

namespace {

// The value of `key` converted into *out; the entry is marked used.
template <typename T, typename Convert>
int get_number(_bconf_t* handle, const char* key, T* out, Convert convert) {
  if (handle == nullptr || key == nullptr || out == nullptr) return pev::kErrFailed;
  const int i = find_entry(handle, key);
  // A missing key leaves *out untouched.
  if (i < 0) return pev::kErrFailed;
  *out = convert(handle->entries[i].value);
  handle->entries[i].used = 1;
  return 0;
}

// The value of `key`, or `def` (recorded with its text `def_text`) when the
// key is missing; always 0.
template <typename T, typename Get>
int get_number_or(_bconf_t* handle, const char* key, T* out, T def, const char* def_text, Get get) {
  if (out == nullptr) return 0;
  if (handle == nullptr || key == nullptr) {
    *out = def;
    return 0;
  }
  if (get(handle, key, out) == 0) return 0;
  *out = def;
  record_default(handle, key, def_text);
  return 0;
}

}  // namespace

int getintconf(_bconf_t* handle, const char* key, int* out) { return get_number(handle, key, out, bconf_to_int); }

int getintconfdef(_bconf_t* handle, const char* key, int* out, int def) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d", def);
  return get_number_or(handle, key, out, def, text, getintconf);
}

int getfloatconf(_bconf_t* handle, const char* key, float* out) {
  return get_number(handle, key, out, [](const char* v) { return static_cast<float>(std::strtod(v, nullptr)); });
}

int getfloatconfdef(_bconf_t* handle, const char* key, float* out, float def) {
  char text[64];
  // The record keeps six decimals while the caller gets the exact value: a default of 1e-7 is
  // noted as 0.000000. Even the largest float needs only 46 characters, so the buffer suffices.
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(def));
  return get_number_or(handle, key, out, def, text, getfloatconf);
}

int getboolconf(_bconf_t* handle, const char* key, bool* out, bool def) {
  if (out == nullptr) return 0;
  int v = 0;
  // Going through the int getter records a missing flag as "1" or "0". Any non-zero number reads
  // as true; a word such as "true" converts to 0 and so reads as false.
  getintconfdef(handle, key, &v, def ? 1 : 0);
  *out = v != 0;
  return 0;
}

_bconf_t* open_conf(const char* dir, const char* name, const char* what) {
  _bconf_t* h = init_bconf(1000, dir, name);
  // The text in what is joined directly to "conf file", so it must bring its own trailing blank,
  // as in "vad ".
  if (h == nullptr) vorozeruduv::common::error(std::string("Failed to load the ") + what + "conf file. ");
  return h;
}

// Also accepts the half-filled handle init_bconf gives up on, since deleting a null table does
// nothing. Strings fetched earlier are copies and stay valid.
void free_bconf(_bconf_t* handle) {
  if (handle == nullptr) return;
  delete[] handle->entries;
  delete[] handle->defaults;
  delete handle;
}

}  // namespace frontend
}  // namespace asr
