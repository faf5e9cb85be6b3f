/*
 * Writes a complete audio front-end folder for tests: text configurations, a binary mean and
 * variance table, and a small voice-activity network whose weights are computed instead of
 * trained. write_model_folder creates the directories, turns the options into key/value lists and
 * passes them to the single-file writers. The network's input size and the configuration are
 * derived from the same options, so they have to change together. The first failure ends the work
 * with kErrFailed and leaves the files written so far in place.
 */
#include "testkit/frontend_fixtures.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace fixtures {

namespace {

// An existing path counts as success, so a folder can be written over an earlier one.
bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Creates each prefix that ends before a slash, then the full path: "/a/b" makes "/a" and then
// "/a/b". Starting at 1 keeps a leading slash from producing an empty prefix.
bool make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!make_dir(path.substr(0, i))) return false;
    }
  }
  return true;
}

// Zero bytes succeed without a call to fwrite, since an empty vector may hand over a null pointer.
bool write_all(FILE* f, const void* data, size_t bytes) {
  return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}

// Nine significant digits are enough for a float to be read back as exactly the same value.
std::string num(float v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v));
  return buf;
}

}  // namespace

int write_conf(const std::string& path, const KeyValues& entries) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return pev::kErrFailed;
  bool ok = true;
  for (const auto& kv : entries) ok = ok && std::fprintf(f, "%s=%s\n", kv.first.c_str(), kv.second.c_str()) > 0;
  // fclose stands first in the condition so that the file is closed even after a failed write, and
  // so that errors which surface only on flushing are reported. The other writers end in the same
  // way.
  return std::fclose(f) == 0 && ok ? 0 : pev::kErrFailed;
}

// The layout is eight magic bytes, three 32-bit integers (input size, output size, number of
// hidden layers), one integer per hidden size, then each layer's biases followed by its weights.
// Numbers are written in the machine's own byte order. Array lengths come from the vectors and are
// not compared with the header, so the caller has to keep them consistent.
int write_vad_model(const std::string& path, const VadModel& m) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return pev::kErrFailed;
  char magic[8] = {'M', 'Y', 'D', 'N', 'N', '1', '\0', m.magic_last};
  const int32_t head[3] = {m.in_size, m.out_size, static_cast<int32_t>(m.hidden.size())};
  bool ok = write_all(f, magic, 8) && write_all(f, head, sizeof(head));
  for (int h : m.hidden) {
    const int32_t v = h;
    ok = ok && write_all(f, &v, 4);
  }
  for (const VadLayer& l : m.layers) {
    ok = ok && write_all(f, l.bias.data(), l.bias.size() * 4) && write_all(f, l.weights.data(), l.weights.size() * 4);
  }
  return std::fclose(f) == 0 && ok ? 0 : pev::kErrFailed;
}

int write_state_weights(const std::string& path, const std::vector<float>& weights) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return pev::kErrFailed;
  const int32_t head = static_cast<int32_t>(weights.size());
  const bool ok = write_all(f, &head, 4) && write_all(f, weights.data(), weights.size() * 4);
  return std::fclose(f) == 0 && ok ? 0 : pev::kErrFailed;
}

// Only one count is stored, taken from means, so variances must have the same length for the table
// to be readable.
int write_cms_table(const std::string& path, const std::vector<float>& means, const std::vector<float>& variances) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return pev::kErrFailed;
  const int32_t n = static_cast<int32_t>(means.size());
  const bool ok = write_all(f, &n, 4) && write_all(f, means.data(), means.size() * 4) &&
                  write_all(f, variances.data(), variances.size() * 4);
  return std::fclose(f) == 0 && ok ? 0 : pev::kErrFailed;
}

// Hidden unit 0 receives gain * (mean of the current frame's channels - level), because the
// channel weights add up to gain and the bias is -gain * level. With gain 4, a mean one above
// level gives 4 and a mean one below gives -4. Hidden unit 1 has zero bias and weights.
VadModel energy_like_vad_model(int left, int right, int frame_dim, int channels, float gain, float level,
                               float gain_out) {
  VadModel m;
  m.in_size = (left + right + 1) * frame_dim;
  m.out_size = 3;
  m.hidden = {2};
  VadLayer h;
  h.bias = {-gain * level, 0.0f};
  h.weights.assign(static_cast<size_t>(m.in_size) * 2, 0.0f);
  for (int c = 0; c < channels; ++c) {
    // Skips the left context frames to reach the current one: with left 5 and frame_dim 71,
    // channel 0 is input 355. Each input has two consecutive weights, one per hidden unit, hence
    // the factor 2 below.
    const size_t in = static_cast<size_t>(left) * frame_dim + c;
    h.weights[in * 2] = gain / static_cast<float>(channels);
  }
  VadLayer out;
  // Rows per input unit: unit 0 drives speech up and silence down.
  out.bias = {gain_out * 0.5f, -gain_out * 0.5f, -20.0f};
  out.weights = {-gain_out, gain_out, 0.0f, 0.0f, 0.0f, 0.0f};
  m.layers = {h, out};
  return m;
}

int write_model_folder(const std::string& dir, const FolderOptions& o) {
  if (!make_dirs(dir + "/conf") || !make_dirs(dir + "/model")) return pev::kErrFailed;
  // D is the feature size and M the number of channels. With tone 69 is three times 23; without it
  // both are 71.
  const int D = o.tone ? 69 : 71;
  const int M = o.tone ? 23 : 71;
  // The file names in these lists are relative to dir and must match the names used in the write
  // calls below.
  KeyValues front = {{"extract_tone", o.tone ? "1" : "0"},
                     {"do_vad", o.do_vad ? "1" : "0"},
                     {"max_frame_num", std::to_string(o.max_frame_num)},
                     {"plp_conf_file", "conf/fbank.conf"},
                     {"pitch_conf_file", "conf/pitch.conf"},
                     {"client_vad_conf_file", "conf/client_vad.conf"},
                     {"vad_conf_file", "conf/vad.conf"},
                     {"do_reset_cms", std::to_string(o.do_reset_cms)}};
  // The first occurrence of a key wins: extra entries go first.
  front.insert(front.begin(), o.extra_frontend.begin(), o.extra_frontend.end());
  KeyValues fbank = {{"TARGETKIND", "MFCCPLP_C0"},
                     {"SOURCERATE", "625"},
                     {"TARGETRATE", "100000"},
                     {"WINDOWSIZE", "250000"},
                     {"CHANNELNUM", std::to_string(M)},
                     {"TGTDIM", std::to_string(D)},
                     {"CMSMODE", std::to_string(o.cms_mode)},
                     {"CMSFILE", "cms.bin"},
                     {"SEGPKTLEN", "16000"}};
  fbank.insert(fbank.begin(), o.extra_fbank.begin(), o.extra_fbank.end());
  const KeyValues pitch = {{"TONE_DIM", "2"}, {"TONE_SCALE", "1.0"}};
  const KeyValues client = {{"WIN_SIZE", "400"}, {"SHIFT_SIZE", "160"},  {"SHORT_LEN", "16000"},
                            {"ALFA", "0.3"},     {"INITIAL_FNUM", "10"}, {"DB_THRES", num(o.db_thres)}};
  // feat_dim, start_offset and end_offset must agree with the arguments of energy_like_vad_model
  // below. With left and right both 5, the network takes 11 * 71 = 781 inputs.
  const KeyValues vad = {{"max_frame_num", std::to_string(o.vad_max_frames)},
                         {"dnn_model_file", "model/vad.dnn"},
                         {"states_wgt_file", "model/vad.wgt"},
                         {"feat_dim", "71"},
                         {"start_offset", std::to_string(o.left)},
                         {"end_offset", std::to_string(o.right)},
                         {"ignore_sil", "0"},
                         {"skip", std::to_string(o.skip)},
                         {"smooth_size", std::to_string(o.smooth_size)},
                         {"smooth_alpha", num(o.smooth_alpha)},
                         {"plp_threshold", num(o.threshold)},
                         {"reset_fnum", std::to_string(o.reset_fnum)},
                         {"adv_fnum_init", std::to_string(o.adv_init)},
                         {"adv_fnum_after", std::to_string(o.adv_after)},
                         {"end_fnum", std::to_string(o.end_fnum)},
                         {"use_client_vad", std::to_string(o.use_client_vad)},
                         {"do_eos", std::to_string(o.do_eos)},
                         {"do_tos", std::to_string(o.do_tos)},
                         {"tos_fnum", std::to_string(o.tos_fnum)},
                         {"do_fast_cut", std::to_string(o.do_fast_cut)},
                         {"wait_fnum", std::to_string(o.wait_fnum)},
                         {"reset_fnum2", std::to_string(o.reset_fnum2)},
                         {"adv_fnum2", std::to_string(o.adv2)},
                         {"end_fnum2", std::to_string(o.end_fnum2)},
                         {"initial_score", "-5"}};
  if (write_conf(dir + "/frontend.conf", front) != 0 || write_conf(dir + "/conf/fbank.conf", fbank) != 0 ||
      write_conf(dir + "/conf/pitch.conf", pitch) != 0 || write_conf(dir + "/conf/client_vad.conf", client) != 0 ||
      write_conf(dir + "/conf/vad.conf", vad) != 0) {
    return pev::kErrFailed;
  }
  // The table has D entries, but only the first M take the configured mean and variance. With
  // tone, entries 23 to 68 keep mean 0 and variance 1; without it, every entry is replaced.
  std::vector<float> means(static_cast<size_t>(D), 0.0f), vars(static_cast<size_t>(D), 1.0f);
  for (int c = 0; c < M; ++c) {
    means[static_cast<size_t>(c)] = o.cms_mean;
    vars[static_cast<size_t>(c)] = o.cms_var;
  }
  if (write_cms_table(dir + "/cms.bin", means, vars) != 0) return pev::kErrFailed;
  const VadModel model = energy_like_vad_model(o.left, o.right, 71, M, 4.0f, o.level, 8.0f);
  if (write_vad_model(dir + "/model/vad.dnn", model) != 0) return pev::kErrFailed;
  // One weight for each of the network's three outputs, all equal, so none is favoured.
  return write_state_weights(dir + "/model/vad.wgt", {1.0f, 1.0f, 1.0f});
}

}  // namespace fixtures
}  // namespace frontend
}  // namespace asr
