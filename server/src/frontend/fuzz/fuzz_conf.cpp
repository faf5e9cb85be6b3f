// Fuzzes the settings readers: the key=value reader and every loader built
// on it, the neural VAD model reader and the CMS table reader, all on the
// same bytes written to a scratch file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/bconf.h"
#include "frontend/client_vad.h"
#include "frontend/cvad.h"
#include "frontend/f0_interface.h"
#include "frontend/frontend.h"
#include "frontend/plp.h"
#include "frontend/vad_dnn.h"

using namespace asr::frontend;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = "fuzz_conf_" + std::to_string(::getpid()) + ".conf";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  // One line through the line parser.
  std::string line(reinterpret_cast<const char*>(data), size);
  __bconf_param_t entry;
  resolve_param(line.c_str(), &entry);

  if (_bconf_t* h = init_bconf(1000, ".", name.c_str())) {
    char buf[64];
    int i = 0;
    float v = 0.0f;
    bool b = false;
    for (int k = 0; k < h->count && k < 8; ++k) {
      getstrconf(h, h->entries[k].key, buf, sizeof(buf));
      getintconf(h, h->entries[k].key, &i);
      getfloatconf(h, h->entries[k].key, &v);
    }
    getstrconfdef(h, "TARGETKIND", buf, 4, "MFCCPLP");
    getintconfdef(h, "x", &i, 3);
    getfloatconfdef(h, "y", &v, 1.5f);
    getboolconf(h, "z", &b, true);
    free_bconf(h);
  }

  _frontend_conf_ fc;
  load_front_end_conf(".", name.c_str(), &fc);
  FEATURE_BASEINFO fb;
  if (load_plp_conf(&fb, 100, ".", name.c_str()) == 0) {
    PLP plp;
    FILE* cms = std::fopen(name.c_str(), "rb");  // the same bytes as a CMS table
    if (plp.init(fb, cms) == 0) {
      std::vector<int16_t> pcm(2000, 100);
      CircularArray<float> ring(static_cast<size_t>(plp.target_dim()) * 20 + 1);
      int n = 0;
      plp.extract_feature(pcm.data(), static_cast<int>(pcm.size()), ring.at(0), ring, &n, 1);
    }
    if (cms != nullptr) std::fclose(cms);
  }
  client_vad_conf_t cv;
  if (load_client_vad_conf(".", name.c_str(), &cv) == 0) {
    Client_Vad vad(cv);
    std::vector<int16_t> pcm(1000, 300);
    CircularArray<VadType> ring(100);
    vad.ClientAddWavData(pcm.data(), static_cast<int>(pcm.size()), 1, 0, ring);
  }
  vad_conf_t vc;
  load_vad_conf(".", name.c_str(), &vc);
  pitch_conf_t pc;
  if (load_pitch_conf(".", name.c_str(), &pc) == 0) {
    f0Interface tone(&pc, 0);
    tone.SetExtDim(67);
  }
  if (_vad_dnn_t* net = load_vaddnn_file(name.c_str())) {
    if (set_vaddnn_params(net, 8, 0, 0) == 0 && load_vaddnn_state_weights(net, name.c_str()) == 0) {
      CircularArray<float> ring(static_cast<size_t>(net->in_size) * 8);
      int rows = 0;
      set_vaddnn_feature(net, 0, ring, 4, 0, 0, &rows, 2);
      float scores[8];
      calc_vaddnn_prob(net, rows, scores);
    }
    free_vaddnn(net);
  }
  std::remove(name.c_str());
  return 0;
}
