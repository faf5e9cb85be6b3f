// Fuzzes the front end's settings files. The first input byte picks one file
// of a valid front-end folder (the front-end, feature, pitch, energy-detector
// and end-point settings, the neural VAD model, its state weights, the CMS
// table); the rest of the input replaces it. The whole front end is then
// built from the folder and, when that succeeds, the end-point machine is
// reset and run over 0.7 s of speech-like audio with pauses, so every
// setting the loaders accept is also used. The same bytes also go, as one
// standalone file, through each reader directly.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/asr_vad.h"
#include "frontend/bconf.h"
#include "frontend/client_vad.h"
#include "frontend/cvad.h"
#include "frontend/f0_interface.h"
#include "frontend/frontend.h"
#include "frontend/plp.h"
#include "frontend/vad_dnn.h"
#include "testkit/audio.h"
#include "testkit/frontend_fixtures.h"
#include "testkit/fuzz_support.h"

using namespace asr::frontend;
namespace fx = asr::frontend::fixtures;

namespace {

// The files of the folder, in the order the selector byte picks them.
const char* const kFiles[] = {"frontend.conf", "conf/fbank.conf", "conf/pitch.conf", "conf/client_vad.conf",
                              "conf/vad.conf", "model/vad.dnn",   "model/vad.wgt",   "cms.bin"};
constexpr size_t kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A valid folder (with tone features) and the original bytes of each file.
struct Folder {
  std::string dir = pev::fuzzing::scratch_path("frontend");
  std::vector<std::string> originals;
  std::vector<int16_t> audio;
  Folder() {
    fx::FolderOptions o;
    o.tone = true;
    o.max_frame_num = 1000;  // ten seconds of buffers: plenty, and quick to set up
    fx::write_model_folder(dir, o);
    for (const char* f : kFiles) originals.push_back(read_all(dir + "/" + f));
    // Vowel, pause, vowel, pause (0.7 s): with the shorter silence limit the
    // first pause ends speech and the second vowel starts it again.
    audio = fx::silence(800);
    fx::append(audio, fx::voiced_vowel(3200, 140.0, 6000.0));
    fx::append(audio, fx::silence(4000));
    fx::append(audio, fx::voiced_vowel(2400, 180.0, 6000.0));
    fx::append(audio, fx::silence(1600));
  }
};

void put(const std::string& path, const std::string& bytes) {
  pev::fuzzing::write_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Builds the whole front end from the folder and streams the audio through
// it in 20 ms packets.
void run_front_end(const Folder& folder, int silence_ms) {
  asr::offline::AsrVad vad;
  if (vad.init_frontend(folder.dir, "frontend.conf") == nullptr) return;
  vad.reset(silence_ms);
  const std::vector<int16_t>& pcm = folder.audio;
  constexpr size_t kPacket = 320;
  int number = 0;
  for (size_t at = 0; at < pcm.size(); at += kPacket) {
    const size_t n = std::min(kPacket, pcm.size() - at);
    const bool last = at + kPacket >= pcm.size();
    ++number;
    vad.set_wav_data(pcm.data() + at, static_cast<int>(n), last ? -number : number);
  }
}

// Every reader on the bytes as one standalone file.
void run_readers(const std::string& name, const std::string& bytes) {
  const std::string path = pev::fuzzing::scratch_path(name);
  put(path, bytes);
  const std::string dir = pev::fuzzing::scratch_path("");
  __bconf_param_t entry;
  resolve_param(bytes.c_str(), &entry);
  if (_bconf_t* h = init_bconf(1000, dir.c_str(), name.c_str())) {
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
  load_front_end_conf(dir.c_str(), name.c_str(), &fc);
  FEATURE_BASEINFO fb;
  if (load_plp_conf(&fb, 100, dir.c_str(), name.c_str()) == 0) {
    PLP plp;
    FILE* cms = std::fopen(path.c_str(), "rb");  // the same bytes as a CMS table
    if (plp.init(fb, cms) == 0) {
      std::vector<int16_t> pcm(2000, 100);
      CircularArray<float> ring(static_cast<size_t>(plp.target_dim()) * 20 + 1);
      int n = 0;
      plp.extract_feature(pcm.data(), static_cast<int>(pcm.size()), ring.at(0), ring, &n, 1);
    }
    if (cms != nullptr) std::fclose(cms);
  }
  client_vad_conf_t cv;
  if (load_client_vad_conf(dir.c_str(), name.c_str(), &cv) == 0) {
    Client_Vad energy(cv);
    std::vector<int16_t> pcm(1000, 300);
    CircularArray<VadType> ring(100);
    energy.ClientAddWavData(pcm.data(), static_cast<int>(pcm.size()), 1, 0, ring);
  }
  vad_conf_t vc;
  load_vad_conf(dir.c_str(), name.c_str(), &vc);
  pitch_conf_t pc;
  if (load_pitch_conf(dir.c_str(), name.c_str(), &pc) == 0) {
    f0Interface tone(&pc, 0);
    tone.SetExtDim(67);
  }
  if (_vad_dnn_t* net = load_vaddnn_file(path.c_str())) {
    if (set_vaddnn_params(net, 8, 0, 0) == 0 && load_vaddnn_state_weights(net, path.c_str()) == 0) {
      CircularArray<float> ring(static_cast<size_t>(net->in_size) * 8);
      int rows = 0;
      set_vaddnn_feature(net, 0, ring, 4, 0, 0, &rows, 2);
      float scores[8];
      calc_vaddnn_prob(net, rows, scores);
    }
    free_vaddnn(net);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folder folder;
  if (size == 0) return 0;
  const size_t which = data[0] % kFileCount;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  run_readers("standalone.conf", bytes);

  const std::string path = folder.dir + "/" + kFiles[which];
  put(path, bytes);
  run_front_end(folder, (data[0] / kFileCount) % 2 ? 450 : 120);
  put(path, folder.originals[which]);
  return 0;
}
