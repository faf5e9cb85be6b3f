// Start-up of a language's recognised-text post-processing chain.
#include <map>
#include <string>

#include "engine.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace pev {

// Needs the language's option and its loaded model to be registered first. The reply gets a
// message for configuration and chain errors, but not for kErrNotReady.
int initPost(nlohmann::json& reply, const std::string& tag) {
  const double start = vorozeruduv::common::now_ms();
  auto option_it = g_pev_m_option.find(tag);
  auto am_it = acoustic_models.find(tag);
  if (option_it == g_pev_m_option.end() || !option_it->second || am_it == acoustic_models.end() || !am_it->second ||
      !am_it->second->model) {
    return kErrNotReady;
  }
  AcousticModel& am = *am_it->second;
  const std::string& path = option_it->second->post_conf_path;
  // An empty path means the language has no post-processing, which still counts as success; an
  // existing chain is not rebuilt.
  if (!am.post && !path.empty()) {
    std::map<std::string, std::string> conf;
    int max_seq_len = 0;
    std::string message;
    int rc = asr::offline::read_post_conf(path, conf, max_seq_len, message);
    if (rc != kOk) {
      reply["message"] = message;
      return rc;
    }
    // The chain stays registered whatever init returns; release frees it.
    am.post.reset(new asr::offline::AsrPost(conf, max_seq_len, am.log));
    // The message is filled by the chain, so it is passed on behind a fixed prefix that tells
    // which step failed.
    rc = am.post->init(message);
    if (rc != kOk) {
      reply["message"] = msg::kPostInitError + message;
      return rc;
    }
  }
  if (am.log) am.log->info("[init_post] cost time : {}", vorozeruduv::common::now_ms() - start);
  return kOk;
}

}  // namespace pev
