// Helpers of the tests that drive the engine through its exported functions.
#pragma once

#include <gtest/gtest.h>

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

// Calls one exported function with a buffer of `len` bytes followed by a
// guard region, and checks that nothing was written past the buffer.
inline Reply call_raw(Fn fn, const char* request, int len = 1 << 16) {
  const size_t size = len > 0 ? static_cast<size_t>(len) : 0;
  std::vector<char> buf(size + kGuard, static_cast<char>(kGuardByte));
  Reply r;
  r.rc = fn(len > 0 ? buf.data() : buf.data(), len, request);
  for (size_t i = size; i < buf.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(buf[i]), kGuardByte) << "written past the buffer at " << i;
  }
  if (size == 0) return r;
  r.text.assign(buf.data(), strnlen(buf.data(), size));
  for (size_t i = r.text.size(); i < size; ++i) EXPECT_EQ(buf[i], 0) << "byte after the reply at " << i;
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
  std::vector<char> buf(static_cast<size_t>(len) + kGuard, static_cast<char>(kGuardByte));
  Reply r;
  r.rc = pev_set_data(buf.data(), len, text.c_str(), pcm.data());
  for (size_t i = static_cast<size_t>(len); i < buf.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(buf[i]), kGuardByte);
  }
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
