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
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "testkit/audio.h"

namespace {

constexpr int kReplySize = 1 << 20;
constexpr size_t kPacketBytes = 640;  // 20 ms

struct Args {
  std::string config, lang = "en-US", mode = "sentence", text, wav, uuid = "cli-session", params;
  bool realtime = false;
};

void usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s --config <option file> [--lang <tag>] [--mode <mode>] [--text <reference>]\n"
               "          [--params <params JSON>] [--realtime 1] [--wav <16 kHz mono 16-bit WAV>] [--uuid <id>]\n"
               "  --params replaces the reset's params (answer modes: answers, keywords, points);\n"
               "  its \"mode\" defaults to --mode and its \"refText\" to --text.\n",
               self);
}

bool parse_args(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (key == "--config") {
      a.config = v;
    } else if (key == "--lang") {
      a.lang = v;
    } else if (key == "--mode") {
      a.mode = v;
    } else if (key == "--text") {
      a.text = v;
    } else if (key == "--wav") {
      a.wav = v;
    } else if (key == "--uuid") {
      a.uuid = v;
    } else if (key == "--params") {
      a.params = v;
    } else if (key == "--realtime") {
      a.realtime = v != "0";
    } else {
      return false;
    }
  }
  return !a.config.empty();
}

// The PCM bytes (little-endian 16-bit samples) of a 16 kHz mono WAV file.
bool read_pcm(const std::string& path, std::vector<char>& pcm, std::string& error) {
  std::vector<int16_t> samples;
  int rate = 0;
  if (!asr::frontend::fixtures::read_wav(path, samples, rate, &error)) return false;
  if (rate != 16000) {
    error = "the WAV file must be 16 kHz, 16-bit, mono PCM";
    return false;
  }
  pcm.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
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
    const std::string req = nlohmann::json{{"lang", a.lang},
                                           {"sample_rate", "16000"},
                                           {"uuid", take},
                                           {"bool_last_packet", last},
                                           {"wav_data_size", n}}
                                .dump();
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

nlohmann::json reset_params(const Args& a, bool& ok) {
  ok = true;
  nlohmann::json params = nlohmann::json::object();
  if (!a.params.empty()) {
    params = nlohmann::json::parse(a.params, nullptr, false);
    if (!params.is_object()) {
      std::fprintf(stderr, "--params is not a JSON object\n");
      ok = false;
      return params;
    }
  }
  if (!params.contains("mode")) params["mode"] = a.mode;
  if (!params.contains("refText") && (a.params.empty() || !a.text.empty())) params["refText"] = a.text;
  return params;
}

int run_take(const Args& a, std::vector<char>& reply) {
  bool ok = false;
  const nlohmann::json params = reset_params(a, ok);
  if (!ok) return 2;
  const std::string take = a.uuid + "-1";
  nlohmann::json reset = {{"old_id", a.uuid}, {"new_id", take},   {"lang", a.lang}, {"sample_rate", "16000"},
                          {"scale", 100},     {"looseness", 4}, {"params", params}};
  if (a.realtime) reset["realtime"] = true;
  int rc = call("pev_reset_session", pev_reset_session, reset, reply);
  if (rc != 0 || a.wav.empty()) return rc;
  std::vector<char> pcm;
  std::string error;
  if (!read_pcm(a.wav, pcm, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  rc = feed(a, take, pcm, reply);
  const int result =
      call("pev_get_result", pev_get_result, {{"lang", a.lang}, {"sample_rate", "16000"}, {"uuid", take}}, reply);
  return rc != 0 ? rc : result;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse_args(argc, argv, a)) {
    usage(argv[0]);
    return 2;
  }
  std::vector<char> reply(kReplySize);
  const int vrc = pev_get_version(reply.data(), static_cast<int>(reply.size()), nullptr);
  std::printf("pev_get_version -> %d %s\n", vrc, reply.data());
  int rc = call("pev_init_model", pev_init_model,
                {{"lang", a.lang}, {"sample_rate", "16000"}, {"config_path", a.config}}, reply);
  if (rc != 0) return 1;
  rc = call("pev_init_session", pev_init_session, {{"lang", a.lang}, {"sample_rate", "16000"}, {"uuid", a.uuid}},
            reply);
  if (rc == 0) rc = run_take(a, reply);
  std::printf("pev_release_all -> %d\n", pev_release_all());
  return rc == 0 ? 0 : 1;
}
