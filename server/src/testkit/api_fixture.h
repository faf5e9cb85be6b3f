// Helpers of the tests that drive the engine through its exported functions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "testkit/model_folder.h"

namespace pevtest {

using nlohmann::json;
using Fn = int (*)(char*, int, const char*);

struct Reply {
  int rc = 0;
  std::string text;
  json body;
};

constexpr size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

// Index of the first byte of buf[from, to) that is not `expected`; `to` when
// every byte is. Compared a block at a time, so that checking a large reply
// buffer costs what a memcmp does.
inline size_t first_other_byte(const std::vector<char>& buf, size_t from, size_t to, unsigned char expected) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buf.data());
  unsigned char block[4096];
  std::memset(block, expected, sizeof block);
  size_t i = from;
  while (i < to) {
    const size_t n = std::min(sizeof block, to - i);
    if (std::memcmp(bytes + i, block, n) != 0) break;
    i += n;
  }
  for (; i < to; ++i) {
    if (bytes[i] != expected) return i;
  }
  return to;
}

// The calling thread's reply buffer: `size` bytes, every one the guard byte,
// so that the engine's zero fill and any write past the buffer show. Reused
// from call to call (a fresh multi-megabyte buffer per call costs a test
// more than the engine's work).
inline std::vector<char>& reply_buffer(size_t size) {
  thread_local std::vector<char> buf;
  buf.assign(size, static_cast<char>(kGuardByte));
  return buf;
}

// Calls one exported function with a buffer of `len` bytes followed by a
// guard region, and checks that nothing was written past the buffer and that
// the bytes after the reply are zero.
inline Reply call_raw(Fn fn, const char* request, int len = 1 << 16) {
  const size_t size = len > 0 ? static_cast<size_t>(len) : 0;
  std::vector<char>& buf = reply_buffer(size + kGuard);
  Reply r;
  r.rc = fn(buf.data(), len, request);
  EXPECT_EQ(first_other_byte(buf, size, buf.size(), kGuardByte), buf.size()) << "written past the buffer";
  if (size == 0) return r;
  r.text.assign(buf.data(), strnlen(buf.data(), size));
  EXPECT_EQ(first_other_byte(buf, r.text.size(), size, 0), size) << "a byte after the reply is not zero";
  if (!r.text.empty()) {
    r.body = json::parse(r.text);
    // Compact with sorted keys: the text is exactly the sorted compact dump.
    EXPECT_EQ(r.text, r.body.dump());
    EXPECT_EQ(r.body.value("error_code", 123456), r.rc) << r.text;
  }
  return r;
}

inline Reply call(Fn fn, const json& request, int len = 1 << 16) {
  const std::string text = request.dump();
  return call_raw(fn, text.c_str(), len);
}

inline Reply set_data(const json& request, const std::vector<char>& pcm, int len = 1 << 16) {
  const std::string text = request.dump();
  std::vector<char>& buf = reply_buffer(static_cast<size_t>(len) + kGuard);
  Reply r;
  r.rc = pev_set_data(buf.data(), len, text.c_str(), pcm.data());
  EXPECT_EQ(first_other_byte(buf, static_cast<size_t>(len), buf.size(), kGuardByte), buf.size())
      << "written past the buffer";
  r.text.assign(buf.data(), strnlen(buf.data(), static_cast<size_t>(len)));
  if (!r.text.empty()) r.body = json::parse(r.text);
  return r;
}

// Model folders written once per test program.
inline std::string model_folder(const std::string& name, const pev::testdata::ModelFolderSpec& spec) {
  const std::string dir = ::testing::TempDir() + "pev_models/" + name;
  std::filesystem::remove_all(dir);
  std::string option_path, error;
  const int rc = pev::testdata::write_model_folder(dir, spec, option_path, error);
  EXPECT_EQ(rc, 0) << error;
  return option_path;
}

inline pev::testdata::ModelFolderSpec spec_for(const std::string& tag) {
  pev::testdata::ModelFolderSpec s;
  s.tag = tag;
  return s;
}

inline json load_request(const std::string& tag, const std::string& config) {
  return {{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}};
}

inline json session_request(const std::string& tag, const std::string& id) {
  return {{"lang", tag}, {"sample_rate", "16000"}, {"uuid", id}};
}

inline json reset_request(const std::string& tag, const std::string& old_id, const std::string& new_id,
                          const json& params = {{"mode", "sentence"}, {"refText", "hello world"}}) {
  return {{"old_id", old_id}, {"new_id", new_id}, {"lang", tag},     {"sample_rate", "16000"},
          {"scale", 100},     {"looseness", 4},   {"params", params}};
}

// Folder of an option file.
inline std::string folder_of(const std::string& option_path) { return option_path.substr(0, option_path.rfind('/')); }

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pevtest
