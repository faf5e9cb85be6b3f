// A post-processing chain built from a folder written by write_post_files,
// the way engine start-up builds it. Header-only: users link pev_asrpost.
#pragma once

#include <memory>
#include <string>

#include "asrpost/asr_post.h"
#include "testkit/post_files.h"

namespace pev {
namespace testdata {

// Writes the folder, then reads its configuration and initialises a chain.
// Null with the reason in `error` when any step fails.
inline std::unique_ptr<asr::offline::AsrPost> make_post_chain(const std::string& dir, const PostFilesSpec& spec,
                                                              asr::offline::PostLogger logger, std::string& error) {
  std::string conf_path;
  if (write_post_files(dir, spec, conf_path, error) != 0) return nullptr;
  std::map<std::string, std::string> conf;
  int max_seq_len = 0;
  if (asr::offline::read_post_conf(conf_path, conf, max_seq_len, error) != 0) return nullptr;
  auto chain = std::make_unique<asr::offline::AsrPost>(conf, max_seq_len, std::move(logger));
  if (chain->init(error) != 0) return nullptr;
  return chain;
}

}  // namespace testdata
}  // namespace pev
