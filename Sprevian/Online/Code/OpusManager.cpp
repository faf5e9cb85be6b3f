/*
 * Turns one PCM frame into one Opus packet, using an encoder that lives as long as its manager
 * object. A failed creation is not reported at once: it shows at the next encode, which treats it
 * like a wrong length or a codec error, with 23100 to the listener and an empty packet. The
 * listener is global, shared by all managers and guarded by its own mutex.
 */
#include "Online/Code/OpusManager.h"

#include <opus.h>

#include <cstring>
#include <mutex>

namespace sprevian {

namespace {
std::mutex g_listener_mutex;
ListenerRef g_listener;

void reportFailure() {
  if (auto l = opusListener().lock()) l->onError("23100", std::string("音频格式与参数不匹配"), std::nullopt);
}
}  // namespace

void setOpusListener(ListenerRef listener) {
  std::lock_guard<std::mutex> lock(g_listener_mutex);
  g_listener = std::move(listener);
}

ListenerRef opusListener() {
  std::lock_guard<std::mutex> lock(g_listener_mutex);
  return g_listener;
}

OpusManager::OpusManager() { opusInit(); }
OpusManager::~OpusManager() { opusDestory(); }

void OpusManager::opusInit() {
  // Frees an earlier encoder, so calling this again does not leak one.
  opusDestory();
  int err = OPUS_OK;
  OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &err);
  if (e == nullptr || err < 0) {
    if (e != nullptr) opus_encoder_destroy(e);
    return;
  }
  enc_ = e;
}

void OpusManager::opusDestory() {
  if (enc_ != nullptr) opus_encoder_destroy(enc_);
  enc_ = nullptr;
}

std::vector<uint8_t> OpusManager::encodePCMData(const std::vector<uint8_t>& pcm) {
  return encode(pcm.data(), pcm.size());
}

std::vector<uint8_t> OpusManager::encode(const uint8_t* data, size_t length) {
  if (enc_ == nullptr || data == nullptr || length != kFrameBytes) {
    reportFailure();
    return {};
  }
  opus_int16 frame[kFrameSamples];
  for (int i = 0; i < kFrameSamples; ++i) {
    // Samples are little-endian: bytes 34 12 give 0x1234.
    frame[i] = static_cast<opus_int16>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  unsigned char packet[kMaxPacket];
  const opus_int32 n = opus_encode(enc_, frame, kFrameSamples, packet, kMaxPacket);
  if (n < 1) {
    reportFailure();
    return {};
  }
  return std::vector<uint8_t>(packet, packet + n);
}

}  // namespace sprevian
