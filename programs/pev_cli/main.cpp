// pev_cli: tries the engine from the command line through its exported
// functions only. Loads a language from an option file, opens a session,
// resets it with a mode and a reference text (or the params JSON of an
// answer mode), feeds a 16 kHz 16-bit mono WAV file in 20 ms packets (the
// last one flagged), prints the partial results of real-time takes and the
// final result. Exits 1 when a call answers an error code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "program_support/usage.h"
#include "program_support/wav.h"

namespace {

constexpr int kReplySize = 1 << 20;
constexpr size_t kPacketBytes = 640;  // 20 ms

const pev::programs::Usage kUsage(
    "pev_cli",
    "usage: pev_cli --config <option file> [--lang <tag>] [--mode <mode>] [--text <reference>]\n"
    "               [--params <params JSON>] [--realtime 1] [--wav <16 kHz mono 16-bit WAV>] [--uuid <id>]\n"
    "  Loads the language of the option file, resets a session with the mode and reference text\n"
    "  (default: en-US, sentence), feeds the WAV file in 20 ms packets and prints every reply.\n"
    "  --params replaces the reset's params (answer modes: answers, keywords, points);\n"
    "  its \"mode\" defaults to --mode and its \"refText\" to --text.\n");

struct Args {
  std::string config, lang = "en-US", mode = "sentence", text, wav, uuid = "cli-session", params;
  bool realtime = false;
};

// Reads the command line; returns -1 to go on, or the status to exit with.
int parse_args(int argc, char** argv, Args& a) {
  if (pev::programs::Usage::help_asked(argc, argv)) return kUsage.help();
  const std::pair<const char*, std::string*> values[] = {
      {"--config", &a.config}, {"--lang", &a.lang}, {"--mode", &a.mode},    {"--text", &a.text},
      {"--wav", &a.wav},       {"--uuid", &a.uuid}, {"--params", &a.params}};
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    std::string* target = nullptr;
    std::string realtime;
    for (const auto& v : values) {
      if (key == v.first) target = v.second;
    }
    if (key == "--realtime") target = &realtime;
    if (target == nullptr) {
      return pev::programs::is_option(key) ? kUsage.unknown_option(key) : kUsage.refuse("unexpected argument " + key);
    }
    if (i + 1 >= argc) return kUsage.refuse(key + " needs a value");
    *target = argv[++i];
    if (key == "--realtime") a.realtime = realtime != "0";
  }
  if (a.config.empty()) return kUsage.refuse("--config is required");
  return -1;
}

// The PCM bytes (little-endian 16-bit samples) of a 16 kHz mono WAV file.
bool read_pcm(const std::string& path, std::vector<char>& pcm, std::string& error) {
  pev::programs::WavAudio audio;
  if (!pev::programs::read_wav(path, audio, error)) return false;
  if (audio.sample_rate != 16000 || audio.channels != 1) {
    error = path + ": " + std::to_string(audio.sample_rate) + " Hz, " + std::to_string(audio.channels) +
            " channels; the engine takes 16 kHz mono (sox -D in.wav -r 16000 -c 1 -b 16 out.wav)";
    return false;
  }
  pcm.resize(audio.samples.size() * 2);
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(audio.samples[i]);
    pcm[2 * i] = static_cast<char>(v & 0xff);
    pcm[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return true;
}

int call(const char* name, int (*fn)(char*, int, const char*), const nlohmann::json& request,
         std::vector<char>& reply) {
  const std::string text = request.dump();
  const int rc = fn(reply.data(), static_cast<int>(reply.size()), text.c_str());
  std::printf("%s -> %d %s\n", name, rc, reply.data());
  return rc;
}

// Feeds the take in 20 ms packets. Prints every reply that carries a
// partial result or an error, and the last one; returns the first error code
// (silence warnings end the feed too).
int feed(const Args& a, const std::string& take, const std::vector<char>& pcm, std::vector<char>& reply) {
  std::string last_partial;
  for (size_t at = 0; at < pcm.size() || at == 0; at += kPacketBytes) {
    const size_t n = std::min(kPacketBytes, pcm.size() - at);
    const bool last = at + n >= pcm.size();
    const std::string req = nlohmann::json{
        {"lang", a.lang},
        {"sample_rate", "16000"},
        {"uuid", take},
        {"bool_last_packet", last},
        {"wav_data_size", n}}.dump();
    const int rc = pev_set_data(reply.data(), static_cast<int>(reply.size()), req.c_str(), pcm.data() + at);
    const nlohmann::json body = nlohmann::json::parse(reply.data(), nullptr, false);
    const std::string partial = body.is_object() && body.contains("result") ? body["result"].dump() : std::string();
    if (rc != 0 || last || (!partial.empty() && partial != last_partial)) {
      std::printf("pev_set_data -> %d %s\n", rc, reply.data());
    }
    last_partial = partial;
    if (rc != 0) return rc;
    if (last) break;
  }
  return 0;
}

// The reset's params: --params, with "mode" and "refText" from --mode and
// --text unless it names them. False for text that is not a JSON object.
bool reset_params(const Args& a, nlohmann::json& params) {
  params = nlohmann::json::object();
  if (!a.params.empty()) {
    params = nlohmann::json::parse(a.params, nullptr, false);
    if (!params.is_object()) return false;
  }
  if (!params.contains("mode")) params["mode"] = a.mode;
  if (!params.contains("refText") && (a.params.empty() || !a.text.empty())) params["refText"] = a.text;
  return true;
}

int run_take(const Args& a, const nlohmann::json& params, const std::vector<char>& pcm, std::vector<char>& reply) {
  const std::string take = a.uuid + "-1";
  nlohmann::json reset = {{"old_id", a.uuid}, {"new_id", take}, {"lang", a.lang},  {"sample_rate", "16000"},
                          {"scale", 100},     {"looseness", 4}, {"params", params}};
  if (a.realtime) reset["realtime"] = true;
  int rc = call("pev_reset_session", pev_reset_session, reset, reply);
  if (rc != 0 || a.wav.empty()) return rc;
  rc = feed(a, take, pcm, reply);
  const int result =
      call("pev_get_result", pev_get_result, {{"lang", a.lang}, {"sample_rate", "16000"}, {"uuid", take}}, reply);
  return rc != 0 ? rc : result;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  const int status = parse_args(argc, argv, a);
  if (status >= 0) return status;
  // Everything the command line names is read before the engine starts (and
  // writes its logs).
  nlohmann::json params;
  if (!reset_params(a, params)) return kUsage.refuse("--params is not a JSON object");
  std::vector<char> pcm;
  std::string error;
  if (!a.wav.empty() && !read_pcm(a.wav, pcm, error)) {
    std::fprintf(stderr, "pev_cli: %s\n", error.c_str());
    return 1;
  }
  std::vector<char> reply(kReplySize);
  const int vrc = pev_get_version(reply.data(), static_cast<int>(reply.size()), nullptr);
  std::printf("pev_get_version -> %d %s\n", vrc, reply.data());
  int rc = call("pev_init_model", pev_init_model,
                {{"lang", a.lang}, {"sample_rate", "16000"}, {"config_path", a.config}}, reply);
  if (rc != 0) return 1;
  rc =
      call("pev_init_session", pev_init_session, {{"lang", a.lang}, {"sample_rate", "16000"}, {"uuid", a.uuid}}, reply);
  if (rc == 0) rc = run_take(a, params, pcm, reply);
  std::printf("pev_release_all -> %d\n", pev_release_all());
  return rc == 0 ? 0 : 1;
}
