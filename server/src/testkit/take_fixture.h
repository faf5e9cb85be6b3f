// Whole takes through the exported functions: espeak-ng speech and feeding
// a take in 20 ms packets (header only; link pev_testkit_audio).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/api_fixture.h"
#include "testkit/audio.h"

namespace pevtest {

// espeak-ng speech at 16 kHz with a quarter second of silence around it;
// empty when espeak-ng is missing or fails.
inline std::vector<int16_t> speech(const std::string& voice, const std::string& text) {
  const std::string wav = ::testing::TempDir() + "take_" + voice + ".wav";
  const std::string cmd = "espeak-ng -v " + voice + " -w '" + wav + "' '" + text + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<int16_t> s;
  int rate = 0;
  if (!asr::frontend::fixtures::read_wav(wav, s, rate)) return {};
  s = asr::frontend::fixtures::resample(s, rate, 16000);
  std::vector<int16_t> take(4000, 0);
  take.insert(take.end(), s.begin(), s.end());
  take.insert(take.end(), 4000, 0);
  return take;
}

// Little-endian bytes of samples [from, from + n).
inline std::vector<char> bytes_of(const std::vector<int16_t>& s, size_t from, size_t n) {
  std::vector<char> out(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(s[from + i]);
    out[2 * i] = static_cast<char>(v & 0xff);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

inline json data_request(const std::string& tag, const std::string& id, bool last, size_t bytes) {
  return {{"lang", tag}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}};
}

// Feeds the samples in 20 ms packets, the last one flagged; the replies of
// every packet (each reply buffer large enough for the partial results of
// these takes; the final results get their own).
inline std::vector<Reply> feed(const std::string& tag, const std::string& id, const std::vector<int16_t>& s,
                               int reply_size = 1 << 18) {
  std::vector<Reply> replies;
  for (size_t at = 0; at < s.size() || at == 0; at += 320) {
    const size_t n = std::min<size_t>(320, s.size() - at);
    const bool last = at + n >= s.size();
    replies.push_back(set_data(data_request(tag, id, last, n * 2), bytes_of(s, at, n), reply_size));
    if (last) break;
  }
  return replies;
}

// Feeds the samples in packets of `packet` samples (the whole take in one
// call when 0), the last one flagged; the replies of every packet.
inline std::vector<Reply> feed_packets(const std::string& tag, const std::string& id, const std::vector<int16_t>& s,
                                       size_t packet, int reply_size = 1 << 18) {
  if (packet == 0) packet = std::max<size_t>(s.size(), 1);
  std::vector<Reply> replies;
  for (size_t at = 0; at < s.size() || at == 0; at += packet) {
    const size_t n = std::min(packet, s.size() - at);
    const bool last = at + n >= s.size();
    replies.push_back(set_data(data_request(tag, id, last, n * 2), bytes_of(s, at, n), reply_size));
    if (last) break;
  }
  return replies;
}

}  // namespace pevtest
