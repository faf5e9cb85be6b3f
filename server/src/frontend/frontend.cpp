/*
 * Loads the settings, builds the feature extractor with its optional tone and voice-activity
 * parts, and turns packets of any length into whole frames. Creation runs from settings to PLP,
 * tone and detectors, and gives up at the first failure. During streaming, each packet is appended
 * to the samples carried over, PLP computes the frames that fit, and the unread tail moves to the
 * front of the buffer for the next call. The handle holds that tail, so packets of one stream must
 * arrive in order.
 */
#include "frontend/frontend.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "frontend/bconf.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {

int load_front_end_conf(const char* dir, const char* name, _frontend_conf_* conf) {
  if (conf == nullptr) return pev::kErrFailed;
  _bconf_t* h = open_conf(dir, name, "frontend ");
  if (h == nullptr) return pev::kErrFailed;
  // Clears the struct before the getters fill it. A field added to it without a getter here
  // therefore reads as zero.
  std::memset(conf, 0, sizeof(*conf));
  getintconfdef(h, "do_hlda", &conf->do_hlda, 0);
  getintconfdef(h, "do_fmpe", &conf->do_fmpe, 0);
  getintconfdef(h, "input_wav", &conf->input_wav, 1);
  getintconfdef(h, "extract_tone", &conf->extract_tone, 0);
  getintconfdef(h, "do_vad", &conf->do_vad, 1);
  getintconfdef(h, "max_frame_num", &conf->max_frame_num, 6000);
  getintconfdef(h, "feat_samp_period", &conf->feat_samp_period, 100000);
  getstrconfdef(h, "plp_conf_file", conf->plp_conf_file, 256, "./conf/fbank.conf");
  getstrconfdef(h, "pitch_conf_file", conf->pitch_conf_file, 256, "./conf/pitch.conf");
  getstrconfdef(h, "client_vad_conf_file", conf->client_vad_conf_file, 256, "./conf/client_vad.conf");
  getstrconfdef(h, "vad_conf_file", conf->vad_conf_file, 256, "./conf/vad.conf");
  getstrconfdef(h, "eigen_file", conf->eigen_file, 256, "./data/hlda_39d.bin");
  getintconfdef(h, "feat_dim", &conf->feat_dim, 71);
  getstrconfdef(h, "fmpe_conf_file", conf->fmpe_conf_file, 256, "./conf/fmpe.conf");
  getintconfdef(h, "do_specdiff", &conf->do_specdiff, 0);
  getfloatconfdef(h, "specdiff_thres", &conf->specdiff_thres, 2.0f);
  getintconfdef(h, "do_derev", &conf->do_derev, 0);
  getintconfdef(h, "do_reset_cms", &conf->do_reset_cms, 0);
  free_bconf(h);
  return 0;
}

_frontend_t_* create_frontend(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return nullptr;
  _frontend_conf_ conf;
  if (load_front_end_conf(dir, name, &conf) != 0) return nullptr;
  FEATURE_BASEINFO feature;
  if (load_plp_conf(&feature, conf.max_frame_num, dir, conf.plp_conf_file) != 0) return nullptr;
  FILE* cms = nullptr;
  // The table is needed in mode 1 only. If it cannot be opened, cms stays null and PLP::init
  // rejects it, so no check is needed here.
  if (feature.cms_mode == 1) cms = std::fopen(feature.cms_file, "rb");
  _frontend_t_* handle = create_frontend_cmsfp(&conf, cms, &feature, dir);
  // PLP::init copies the table into its own vectors, so the file can be closed whether or not
  // creation succeeded.
  if (cms != nullptr) std::fclose(cms);
  return handle;
}

_frontend_t_* create_frontend_cmsfp(const _frontend_conf_* conf, FILE* cms_file, const FEATURE_BASEINFO* feature,
                                    const char* dir) {
  if (conf == nullptr || feature == nullptr || dir == nullptr) return nullptr;
  try {
    // Each early return below, and an exception as well, frees the partly built front end through
    // this pointer; ownership passes to the caller only at release().
    std::unique_ptr<_frontend_t_> h(new _frontend_t_());
    if (feature->source_rate <= 0 || conf->max_frame_num <= 0) return nullptr;
    // Samples for max_frame_num frames plus 100 spare: 6000 * 100000 / 625 + 100 = 960100. Working
    // in double avoids 32-bit overflow of the product, and the range check comes before the cast
    // to int32_t.
    const double cap = static_cast<double>(conf->max_frame_num) * feature->target_rate / feature->source_rate + 100.0;
    if (!(cap >= 1.0 && cap <= 1e8)) return nullptr;
    h->capacity = static_cast<int32_t>(cap);
    h->plp.reset(new PLP());
    if (h->plp->init(*feature, cms_file) != 0) return nullptr;
    h->frame_size = feature->target_dim;
    if (conf->extract_tone != 0) {
      pitch_conf_t pitch;
      if (load_pitch_conf(dir, conf->pitch_conf_file, &pitch) != 0) return nullptr;
      if (pitch.tone_dim < 1 || pitch.tone_dim > kMaxToneDim) {
        vorozeruduv::common::error("Invalid tone dimension " + std::to_string(pitch.tone_dim) + ".");
        return nullptr;
      }
      h->tone.reset(new f0Interface(&pitch, h->capacity));
      h->tone->SetExtDim(feature->target_dim);
      // Has to follow PLP::init, which assigns tone_dim_ itself from settings where load_plp_conf
      // left it 0.
      h->plp->set_tone_dim(h->tone->toneDim);
      h->frame_size += h->tone->toneDim;
    }
    // Mel and tone values together must fill exactly kFeatDim. With a toneDim of 1, for example,
    // target_dim must be 70; without tone features it must be 71.
    if (h->frame_size != kFeatDim) {
      vorozeruduv::common::error("frame_size differs from _FEAT_DIM_MACRO_, " + std::to_string(h->frame_size) + ", " +
                                 std::to_string(kFeatDim));
      return nullptr;
    }
    h->frame_offset = h->plp->get_offset();
    // Room for the largest accepted piece plus the samples carried over.
    h->buffer.assign(static_cast<size_t>(h->capacity), 0);
    h->carried = 0;
    h->do_vad = conf->do_vad;
    if (conf->do_vad != 0) {
      client_vad_conf_t cv;
      if (load_client_vad_conf(dir, conf->client_vad_conf_file, &cv) != 0) return nullptr;
      h->client_vad.reset(new Client_Vad(cv));
      std::unique_ptr<vad_conf_t> vc(new vad_conf_t());
      if (load_vad_conf(dir, conf->vad_conf_file, vc.get()) != 0) return nullptr;
      h->vad.reset(new CVad(vc.release()));
    }
    h->do_reset_cms = conf->do_reset_cms;
    return h.release();
  } catch (const std::exception& e) {
    vorozeruduv::common::error(e.what());
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

void destroy_frontend(_frontend_t_* handle) { delete handle; }

// After a packet with more to follow, at most window() - 1 samples are carried, as long as PLP did
// not cap the frame count. Leaving one window free is thus enough: 960100 - 400 gives 959700.
int frontend_max_piece(const _frontend_t_* handle) {
  if (handle == nullptr || !handle->plp) return 0;
  const int room = handle->capacity - handle->plp->window();
  return room > 0 ? room : 1;
}

int extract_feature(_frontend_t_* h, const int16_t* samples, int count, long long ring_pos, CircularArray<float>& ring,
                    int ring_frames, int frames_so_far, int* out_count, int packet) {
  (void)ring_frames;
  (void)frames_so_far;
  if (h == nullptr || samples == nullptr || out_count == nullptr || count <= 0 || !h->plp) return pev::kErrFailed;
  // Packet numbers count up from 1 and the last one is negated, so 1 starts an utterance and -1 is
  // a whole utterance in one packet. Both must drop samples left from the previous one.
  if (packet == 1 || packet == -1) {
    h->carried = 0;
    h->plp->cms_reset();
  }
  // The sum is taken in 64 bits, since a large count added to carried could overflow an int and
  // slip past the check.
  if (static_cast<long long>(h->carried) + count > static_cast<long long>(h->buffer.size())) return pev::kErrFailed;
  std::memcpy(h->buffer.data() + h->carried, samples, sizeof(int16_t) * static_cast<size_t>(count));
  const int total = h->carried + count;
  // Too short for one frame, so the samples only accumulate. A final packet goes on even when
  // short; PLP then reports zero frames.
  if (total < h->plp->window() && packet > 0) {
    h->carried = total;
    *out_count = 0;
    return 0;
  }
  int n = 0;
  if (h->plp->extract_feature(h->buffer.data(), total, ring.at(ring_pos), ring, &n, packet) != 0)
    return pev::kErrFailed;
  *out_count = n;
  if (packet > 0) {
    // Frames overlap, so only n shifts are used up, not n windows. With window 400, shift 160 and
    // 1000 samples, n is 4, 640 samples are dropped and 360 stay for the next frame.
    const int keep_from = n * h->plp->shift();
    h->carried = total - keep_from;
    if (keep_from > 0 && h->carried > 0) {
      // Source and destination can overlap: 400 samples give one frame, and the 240 kept move down
      // by only 160. That rules out memcpy.
      std::memmove(h->buffer.data(), h->buffer.data() + keep_from, sizeof(int16_t) * static_cast<size_t>(h->carried));
    }
  } else {
    h->carried = 0;
  }
  return 0;
}

// Rewrites the frames of the latest extract_feature call, whose count PLP remembers; frames is
// only checked for being negative. Pass the same ring_pos to overwrite them in place.
int re_extract_feature(_frontend_t_* h, long long ring_pos, CircularArray<float>& ring, int frames, int packet) {
  if (h == nullptr || frames < 0 || !h->plp) return pev::kErrFailed;
  return h->plp->re_extract_feature(ring.at(ring_pos), ring, packet);
}

}  // namespace frontend
}  // namespace asr
