// Engine requests of the script methods: compact JSON text with keys in byte
// order, "sample_rate" as decimal text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel {

// Settings of one "resetSession" call, as read from its script arguments.
struct ResetSettings {
  std::string new_id;
  std::string lang;
  int looseness = 0;
  int scale = 0;
  int sample_rate = 0;
  std::string format;
  double ratio = 1.0;
  nlohmann::json params = nlohmann::json::object();
  bool realtime = false;
  int max_prefix_silence = 0;
  int max_suffix_silence = 0;
  int connti = 0;
  int max_prefix_silence_ms = 0;
  int max_suffix_silence_ms = 0;
  std::string precision;
  int pause_interval = 0;
};

std::string init_model_request(const std::string& config_path, const std::string& lang, int sample_rate);
// The session request of "initModel": the language's session under the empty id.
std::string init_session_request(const std::string& lang, int sample_rate);
std::string reset_request(const ResetSettings& settings, const std::string& old_id);
std::string set_data_request(const std::string& lang, int sample_rate, const std::string& uuid, size_t bytes);
std::string get_result_request(const std::string& lang, int sample_rate, const std::string& uuid);

// The id the session holds after a reset: the reply's "uuid" (the new id once
// the engine renamed the session, the old one otherwise); `old_id` when the
// reply cannot be read or names none.
std::string session_id_after_reset(const std::string& reply, const std::string& old_id);

// The engine's reply as the script sees it: a top-level "uuid" naming
// `engine_id` names `script_id` instead; everything else is as the engine
// wrote it (a reply that is not a JSON object is left as it is).
std::string reply_naming(const std::string& reply, const std::string& engine_id, const std::string& script_id);

// The buffer a result call needs when the engine answered `rc` with `reply`
// into a buffer of `had` bytes: the reply's "size" when the buffer was too
// small (-32767) and the size is larger than `had` and at most `largest`;
// 0 otherwise.
size_t needed_reply_size(int rc, const std::string& reply, size_t had, size_t largest);

}  // namespace quorvel
