// Sessions on coded model folders for tests of whole takes through the
// exported functions: each folder is written once per program, and a
// language keeps the folder it loaded from take to take.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "testkit/api_fixture.h"

namespace pevtest {

// The option file of the coded folder of `tag` (word branch on or off)
// named after `name`, written once per program: a later write would replace
// files a pass may still read. Safe to call from several threads.
inline std::string coded_folder(const std::string& name, const std::string& tag, bool two_output) {
  static std::mutex m;
  static std::map<std::string, std::string> made;  // folder name -> option file
  const std::lock_guard<std::mutex> lock(m);
  const std::string folder = name + (tag == "en-US" ? "_en" : "_zh") + (two_output ? "_two" : "_one");
  std::string& config = made[folder];
  if (config.empty()) {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = tag;
    spec.coded = true;
    spec.two_output = two_output;
    config = model_folder(folder, spec);
  }
  return config;
}

// A fresh session on the coded folder of `tag` (word branch on or off)
// named `name`; its id, "<name>-<n>".
inline std::string open_coded_session(const std::string& name, const std::string& tag, bool two_output) {
  static std::map<std::string, std::string> loaded;  // language -> option file
  static int sessions = 0;
  const std::string config = coded_folder(name, tag, two_output);
  if (loaded[tag] != config) {
    if (!loaded[tag].empty()) EXPECT_EQ(call(pev_release_model, load_request(tag, loaded[tag])).rc, 0);
    const Reply r = call(pev_init_model, load_request(tag, config));
    EXPECT_EQ(r.rc, 0) << r.text;
    loaded[tag] = config;
  }
  const std::string id = name + "-" + std::to_string(++sessions);
  EXPECT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
  return id;
}

}  // namespace pevtest
