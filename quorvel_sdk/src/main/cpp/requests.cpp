/*
 * Builds the JSON text sent to the engine and reads back the few reply fields the module needs.
 * Replies are parsed with exceptions turned off, so text that is not JSON fails the object check
 * and gets the function's fallback. Building can still throw: dump refuses strings that are not
 * valid UTF-8.
 */
#include "requests.h"

#include "tools/common/status.h"

namespace quorvel {

using nlohmann::json;

std::string init_model_request(const std::string& config_path, const std::string& lang, int sample_rate) {
  // The library's objects are sorted maps, so the keys come out in byte order whatever the order
  // of the assignments.
  json r = json::object();
  r["config_path"] = config_path;
  r["lang"] = lang;
  r["sample_rate"] = std::to_string(sample_rate);
  return r.dump();
}

std::string init_session_request(const std::string& lang, int sample_rate) {
  json r = json::object();
  r["lang"] = lang;
  r["sample_rate"] = std::to_string(sample_rate);
  r["uuid"] = "";
  return r.dump();
}

std::string reset_request(const ResetSettings& s, const std::string& old_id) {
  json r = json::object();
  r["new_id"] = s.new_id;
  r["old_id"] = old_id;
  r["lang"] = s.lang;
  r["looseness"] = s.looseness;
  r["scale"] = s.scale;
  r["sample_rate"] = std::to_string(s.sample_rate);
  r["format"] = s.format;
  r["ratio"] = s.ratio;
  r["params"] = s.params;
  r["realtime"] = s.realtime;
  r["maxPrefixSilence"] = s.max_prefix_silence;
  r["maxSuffixSilence"] = s.max_suffix_silence;
  r["connti"] = s.connti;
  r["maxPrefixSilenceMs"] = s.max_prefix_silence_ms;
  r["maxSuffixSilenceMs"] = s.max_suffix_silence_ms;
  r["precision"] = s.precision;
  r["pauseInterval"] = s.pause_interval;
  return r.dump();
}

std::string set_data_request(const std::string& lang, int sample_rate, const std::string& uuid, size_t bytes) {
  json r = json::object();
  // The same for each packet, as setData has no argument that marks the last one.
  r["bool_last_packet"] = false;
  r["lang"] = lang;
  r["sample_rate"] = std::to_string(sample_rate);
  r["uuid"] = uuid;
  r["wav_data_size"] = bytes;
  return r.dump();
}

std::string get_result_request(const std::string& lang, int sample_rate, const std::string& uuid) {
  json r = json::object();
  r["lang"] = lang;
  r["sample_rate"] = std::to_string(sample_rate);
  r["uuid"] = uuid;
  return r.dump();
}

std::string session_id_after_reset(const std::string& reply, const std::string& old_id) {
  const json body = json::parse(reply, nullptr, false);
  if (!body.is_object()) return old_id;
  const auto it = body.find("uuid");
  if (it == body.end() || !it->is_string()) return old_id;
  return it->get<std::string>();
}

std::string reply_naming(const std::string& reply, const std::string& engine_id, const std::string& script_id) {
  // The engine writes compact text with its keys in byte order: "uuid" is
  // the top level's last key, so a reply of any size is renamed without
  // being parsed again.
  const std::string tail = "\"uuid\":" + json(engine_id).dump() + "}";
  // The length is checked first, because the subtraction would wrap round for a reply shorter than
  // the tail. With "env1:en:a" and "a", an ending "uuid":"env1:en:a"} becomes "uuid":"a"}.
  if (reply.size() >= tail.size() && reply.compare(reply.size() - tail.size(), tail.size(), tail) == 0) {
    return reply.substr(0, reply.size() - tail.size()) + "\"uuid\":" + json(script_id).dump() + "}";
  }
  json body = json::parse(reply, nullptr, false);
  if (!body.is_object()) return reply;
  const auto it = body.find("uuid");
  // An id other than the one asked about is left alone, so the script sees it as the engine wrote
  // it.
  if (it == body.end() || !it->is_string() || it->get<std::string>() != engine_id) return reply;
  *it = script_id;
  return body.dump();
}

size_t needed_reply_size(int rc, const std::string& reply, size_t had, size_t largest) {
  if (rc != pev::kErrBufferTooSmall) return 0;
  const json body = json::parse(reply, nullptr, false);
  if (!body.is_object()) return 0;
  const auto it = body.find("size");
  // Negative and fractional sizes are refused here, which makes the unsigned read below exact.
  if (it == body.end() || !it->is_number_unsigned()) return 0;
  const uint64_t size = it->get<uint64_t>();
  return size > had && size <= largest ? static_cast<size_t>(size) : 0;
}

}  // namespace quorvel
