// pev_cli: tries the engine from the command line through its exported
// functions only. Loads a language from an option file, opens a session,
// resets it with a mode and a reference text, optionally feeds a 16 kHz
// 16-bit mono WAV file in 20 ms packets and asks for the result. Every reply
// is printed on its own line.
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

void usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s --config <option file> [--lang <tag>] [--mode <mode>] [--text <reference>]\n"
               "          [--wav <16 kHz mono 16-bit WAV>] [--uuid <id>]\n",
               self);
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

}  // namespace

int main(int argc, char** argv) {
  std::string config, lang = "en-US", mode = "sentence", text, wav, uuid = "cli-session";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      usage(argv[0]);
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--config") {
      config = v;
    } else if (a == "--lang") {
      lang = v;
    } else if (a == "--mode") {
      mode = v;
    } else if (a == "--text") {
      text = v;
    } else if (a == "--wav") {
      wav = v;
    } else if (a == "--uuid") {
      uuid = v;
    } else {
      usage(argv[0]);
      return 2;
    }
  }
  if (config.empty()) {
    usage(argv[0]);
    return 2;
  }
  std::vector<char> reply(kReplySize);
  const int vrc = pev_get_version(reply.data(), static_cast<int>(reply.size()), nullptr);
  std::printf("pev_get_version -> %d %s\n", vrc, reply.data());

  int rc = call("pev_init_model", pev_init_model, {{"lang", lang}, {"sample_rate", "16000"}, {"config_path", config}},
                reply);
  if (rc != 0) return 1;
  rc = call("pev_init_session", pev_init_session, {{"lang", lang}, {"sample_rate", "16000"}, {"uuid", uuid}}, reply);
  if (rc == 0) {
    const std::string take = uuid + "-1";
    nlohmann::json params = {{"mode", mode}, {"refText", text}};
    rc = call("pev_reset_session", pev_reset_session,
              {{"old_id", uuid},
               {"new_id", take},
               {"lang", lang},
               {"sample_rate", "16000"},
               {"scale", 100},
               {"looseness", 4},
               {"params", params}},
              reply);
    if (rc == 0 && !wav.empty()) {
      std::vector<char> pcm;
      std::string error;
      if (!read_pcm(wav, pcm, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
      } else {
        constexpr size_t kPacket = 640;  // 20 ms
        for (size_t at = 0; at < pcm.size() || at == 0; at += kPacket) {
          const size_t n = std::min(kPacket, pcm.size() - at);
          const bool last = at + n >= pcm.size();
          const std::string req = nlohmann::json{
              {"lang", lang},
              {"sample_rate", "16000"},
              {"uuid", take},
              {"bool_last_packet", last},
              {"wav_data_size", n}}.dump();
          const int drc = pev_set_data(reply.data(), static_cast<int>(reply.size()), req.c_str(), pcm.data() + at);
          if (drc != 0 || last) std::printf("pev_set_data -> %d %s\n", drc, reply.data());
          if (drc != 0 || last) break;
        }
        call("pev_get_result", pev_get_result, {{"lang", lang}, {"sample_rate", "16000"}, {"uuid", take}}, reply);
      }
    }
  }
  std::printf("pev_release_all -> %d\n", pev_release_all());
  return rc == 0 ? 0 : 1;
}
