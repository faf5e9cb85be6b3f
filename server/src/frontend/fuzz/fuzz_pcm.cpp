// Fuzzes the per-packet path with raw PCM: the voice-activity front end with
// tone features (features, energy and neural detectors, pitch tracker) and
// the end-point cutter. The first two bytes choose the packet size.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/asr_vad.h"
#include "frontend/cut_vad.h"
#include "testkit/frontend_fixtures.h"

namespace fx = asr::frontend::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static asr::offline::AsrVad* vad = [] {
    const std::string dir = "fuzz_pcm_model_" + std::to_string(::getpid());
    fx::FolderOptions o;
    o.tone = true;
    fx::write_model_folder(dir, o);
    auto* v = new asr::offline::AsrVad();
    v->init_frontend(dir, "frontend.conf");
    return v;
  }();
  if (size < 2) return 0;
  const int packet = 1 + ((data[0] | data[1] << 8) % 4000);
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
