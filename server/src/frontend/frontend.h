// Feature front end: PCM buffering across packets, log mel features, the
// optional tone features and the energy and neural voice-activity detectors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "frontend/circular_array.h"
#include "frontend/client_vad.h"
#include "frontend/cvad.h"
#include "frontend/f0_interface.h"
#include "frontend/plp.h"

namespace asr {
namespace frontend {

// Values per feature frame: log mel values followed by tone values.
constexpr int kFeatDim = 71;

struct _frontend_conf_ {
  int32_t do_hlda;
  int32_t do_fmpe;
  int32_t input_wav;
  int32_t extract_tone;
  int32_t do_vad;
  int32_t max_frame_num;
  int32_t feat_samp_period;
  char plp_conf_file[256];
  char pitch_conf_file[256];
  char client_vad_conf_file[256];
  char vad_conf_file[256];
  char eigen_file[256];
  int32_t feat_dim;
  char fmpe_conf_file[256];
  int32_t do_specdiff;
  float specdiff_thres;
  int32_t do_derev;
  int32_t do_reset_cms;
};

struct _frontend_t_ {
  int32_t frame_offset = 0;
  int32_t frame_size = 0;
  int32_t carried = 0;
  std::vector<int16_t> buffer;
  int32_t capacity = 0;
  std::unique_ptr<PLP> plp;
  std::unique_ptr<f0Interface> tone;
  int32_t do_vad = 0;
  std::unique_ptr<CVad> vad;
  std::unique_ptr<Client_Vad> client_vad;
  int32_t do_reset_cms = 0;
};

int load_front_end_conf(const char* dir, const char* name, _frontend_conf_* conf);

// Builds a front end from the settings file `name` in `dir` and the files it
// names. Null (after a message on standard output) when any settings file is
// missing or invalid; nothing stays allocated then. Never throws.
_frontend_t_* create_frontend(const char* dir, const char* name);
_frontend_t_* create_frontend_cmsfp(const _frontend_conf_* conf, FILE* cms_file, const FEATURE_BASEINFO* feature,
                                    const char* dir);
void destroy_frontend(_frontend_t_* handle);

// Appends a packet and writes every complete frame into `ring` from ring_pos
// on. pev::kErrFailed on bad arguments or when the packet does not fit the sample buffer
// (see frontend_max_piece); nothing is changed then.
int extract_feature(_frontend_t_* handle, const int16_t* samples, int count, long long ring_pos,
                    CircularArray<float>& ring, int ring_frames, int frames_so_far, int* out_count, int packet);
int re_extract_feature(_frontend_t_* handle, long long ring_pos, CircularArray<float>& ring, int frames, int packet);

// Longest packet that extract_feature always accepts.
int frontend_max_piece(const _frontend_t_* handle);

}  // namespace frontend
}  // namespace asr
