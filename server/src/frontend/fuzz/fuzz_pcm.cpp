// Fuzzes the per-packet path with raw PCM: the voice-activity front end with
// tone features (features, energy and neural detectors, pitch tracker) and
// the end-point cutter. The first two bytes choose the packet size (1 + the
// low 15 bits modulo 4000), the silence limit (bit 0) and tone features (bit
// 15); the rest is 16 kHz PCM, up to several seconds of it, so that pauses,
// end points and restarts of the end-point machine are reached.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/asr_vad.h"
#include "frontend/cut_vad.h"
#include "testkit/frontend_fixtures.h"
#include "testkit/fuzz_support.h"

namespace fx = asr::frontend::fixtures;

namespace {

// A voice-activity front end over a folder of its own, with or without tone
// features (the pitch tracker costs most of a packet's time).
asr::offline::AsrVad* front_end(bool tone) {
  const std::string dir = pev::fuzzing::scratch_path(tone ? "frontend_tone" : "frontend");
  fx::FolderOptions o;
  o.tone = tone;
  fx::write_model_folder(dir, o);
  auto* v = new asr::offline::AsrVad();
  v->init_frontend(dir, "frontend.conf");
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static asr::offline::AsrVad* const plain = front_end(false);
  static asr::offline::AsrVad* const tone = front_end(true);
  if (size < 2) return 0;
  const int packet = 1 + ((data[0] | (data[1] & 0x7F) << 8) % 4000);
  asr::offline::AsrVad* vad = data[1] & 0x80 ? tone : plain;
  std::vector<int16_t> pcm((size - 2) / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), data + 2, pcm.size() * 2);

  vad->reset(data[0] % 2 ? 450 : 120);
  int number = 0;
  for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(packet)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(packet), pcm.size() - at));
    const bool last = at + static_cast<size_t>(packet) >= pcm.size();
    vad->set_wav_data(pcm.data() + at, n, last ? -(number + 1) : number + 1);
    ++number;
  }
  if (pcm.empty()) vad->set_wav_data(nullptr, 0, -1);

  VadInst* cutter = asr::frontend::simple_vad_create();
  asr::frontend::cut_info_t* info = asr::frontend::cut_info_create();
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
    asr::frontend::cut_add_vad_activity(info, asr::frontend::process_vad(cutter, pcm.data() + at), 0);
  }
  asr::frontend::cut_info_free(info);
  asr::frontend::simple_vad_free(cutter);
  return 0;
}
