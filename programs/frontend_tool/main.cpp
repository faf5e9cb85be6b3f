// frontend_tool: test-data writer and runner of the audio front end.
//
//   frontend_tool write-folder DIR [--tone] [--no-vad] [--cms-mode N]
//       Writes a complete front-end model folder (frontend.conf and the files
//       it names) with a small deterministic neural VAD model.
//   frontend_tool write-cms PATH DIM MEAN VAR
//   frontend_tool run DIR WAV [--silence-ms N] [--packet-ms N]
//       Feeds a 16 kHz mono WAV file in packets and prints every verdict
//       that changes, then the tone track when the folder has tone features.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/asr_vad.h"
#include "program_support/usage.h"
#include "testkit/audio.h"
#include "testkit/frontend_fixtures.h"

namespace fx = asr::frontend::fixtures;

namespace {

// Writes test data for the audio front end, either a model folder or a table of means and
// variances, and plays a WAV file through a front end made from such a folder. main picks a
// handler by the command name and passes the whole argv on, so the handlers' own arguments start
// at place 2. A run loads and resamples the audio, initialises and resets one detector, feeds it
// numbered packets in order, and only then reads the frame counts and tone values it has gathered.
const pev::programs::Usage kUsage("frontend_tool",
                                  "usage: frontend_tool write-folder DIR [--tone] [--no-vad] [--cms-mode N]\n"
                                  "       frontend_tool write-cms PATH DIM MEAN VAR\n"
                                  "       frontend_tool run DIR WAV [--silence-ms N] [--packet-ms N]\n");

// Refuses an argument that a command does not take.
int refuse_extra(const char* arg) {
  return pev::programs::is_option(arg) ? kUsage.unknown_option(arg)
                                       : kUsage.refuse(std::string("unexpected argument ") + arg);
}

int write_folder(int argc, char** argv) {
  // DIR has to come directly after the command. argc is tested first in both lines, so argv[2] is
  // read only when it was given.
  if (argc < 3 || pev::programs::is_option(argv[2])) {
    return argc < 3 ? kUsage.refuse("write-folder needs DIR") : refuse_extra(argv[2]);
  }
  fx::FolderOptions o;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tone") == 0) {
      o.tone = true;
    } else if (std::strcmp(argv[i], "--no-vad") == 0) {
      o.do_vad = false;
    } else if (std::strcmp(argv[i], "--cms-mode") == 0) {
      if (i + 1 >= argc) return kUsage.refuse("--cms-mode needs a value");
      o.cms_mode = std::atoi(argv[++i]);
    } else {
      return refuse_extra(argv[i]);
    }
  }
  if (fx::write_model_folder(argv[2], o) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s/frontend.conf\n", argv[2]);
  return 0;
}

int write_cms(int argc, char** argv) {
  // PATH alone is tested as an option; the numbers after it are not, so a negative MEAN is not
  // taken for one.
  if (argc > 2 && pev::programs::is_option(argv[2])) return kUsage.unknown_option(argv[2]);
  if (argc != 6) return kUsage.refuse("write-cms needs PATH DIM MEAN VAR");
  const int dim = std::atoi(argv[3]);
  // atoi gives 0 for text without a leading number, so a DIM such as "abc" is refused here as
  // well.
  if (dim <= 0 || dim > 4096) return kUsage.refuse("DIM must be 1 to 4096");
  // Every dimension gets the same pair: DIM 3, MEAN 0.5 and VAR 2 give the means 0.5, 0.5, 0.5 and
  // the variances 2, 2, 2.
  const std::vector<float> means(static_cast<size_t>(dim), static_cast<float>(std::atof(argv[4])));
  const std::vector<float> vars(static_cast<size_t>(dim), static_cast<float>(std::atof(argv[5])));
  return fx::write_cms_table(argv[2], means, vars) == 0 ? 0 : 1;
}

int run(int argc, char** argv) {
  // Tested before the argument count, so a misplaced option is reported as such rather than as a
  // missing DIR or WAV.
  for (int i = 2; i < argc && i < 4; ++i) {
    if (pev::programs::is_option(argv[i])) return refuse_extra(argv[i]);
  }
  if (argc < 4) return kUsage.refuse("run needs DIR and WAV");
  int silence_ms = 450;
  int packet_ms = 20;
  // Options come in name and value pairs, hence the step of 2; when one is repeated, the last
  // value stands.
  for (int i = 4; i < argc; i += 2) {
    const bool known = std::strcmp(argv[i], "--silence-ms") == 0 || std::strcmp(argv[i], "--packet-ms") == 0;
    if (!known) return refuse_extra(argv[i]);
    if (i + 1 >= argc) return kUsage.refuse(std::string(argv[i]) + " needs a value");
    (std::strcmp(argv[i], "--silence-ms") == 0 ? silence_ms : packet_ms) = std::atoi(argv[i + 1]);
  }
  // A packet length of 0 would give a step of 0, and the feeding loop below would never advance.
  if (packet_ms <= 0) return kUsage.refuse("--packet-ms must be positive");
  std::vector<int16_t> pcm;
  int rate = 0;
  if (!fx::read_wav(argv[3], pcm, rate)) {
    std::fprintf(stderr, "cannot read %s as 16-bit mono WAV\n", argv[3]);
    return 1;
  }
  // This must precede the packet loop, because the packet size and the printed times are both
  // counted in samples at kRate.
  if (rate != fx::kRate) pcm = fx::resample(pcm, rate, fx::kRate);
  asr::offline::AsrVad vad;
  if (vad.init_frontend(argv[2], "frontend.conf") == nullptr) {
    std::fprintf(stderr, "cannot create the front end from %s\n", argv[2]);
    return 1;
  }
  vad.reset(silence_ms);
  // Samples per packet: at 16 kHz there are 16 per millisecond, so 20 ms gives 320.
  const size_t step = static_cast<size_t>(fx::kRate / 1000 * packet_ms);
  std::string last;
  int packet = 0;
  for (size_t at = 0; at < pcm.size(); at += step) {
    const int n = static_cast<int>(std::min(step, pcm.size() - at));
    const bool final_packet = at + step >= pcm.size();
    // Packets are numbered from 1 and the last number is negated, which a count from 0 could not
    // show for a take of one packet. With a step of 320, 700 samples go out as 320, 320 and 60,
    // numbered 1, 2 and -3.
    const std::string v = vad.set_wav_data(pcm.data() + at, n, final_packet ? -(packet + 1) : packet + 1);
    ++packet;
    if (v != last) {
      // The time printed is the end of the packet that brought the change, so a new verdict on the
      // first 20 ms packet shows 0.02 s.
      std::printf("%8.2f s  %s\n", static_cast<double>(at + static_cast<size_t>(n)) / fx::kRate, v.c_str());
      last = v;
    }
  }
  std::printf("frames %d\n", vad.feature_frames());
  const auto* fe = vad.frontend();
  if (fe != nullptr && fe->tone) {
    const int td = fe->tone->toneDim;
    for (int f = 0; f < vad.tone_frames(); ++f) {
      std::printf("tone %5d", f);
      for (int k = 0; k < td; ++k) {
        // A frame takes 71 values and its tone values are the last td of them. With td 3, frame 2
        // covers 142 to 212 and its tone values are at 210, 211 and 212.
        std::printf(" %9.5f", static_cast<double>(vad.feature_ring()[71LL * f + 71 - td + k]));
      }
      std::printf("\n");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for before the argument count is checked, so it needs no command.
  if (pev::programs::Usage::help_asked(argc, argv)) return kUsage.help();
  if (argc < 2) return kUsage.refuse("a command is missing");
  const std::string cmd = argv[1];
  if (cmd == "write-folder") return write_folder(argc, argv);
  if (cmd == "write-cms") return write_cms(argc, argv);
  if (cmd == "run") return run(argc, argv);
  return pev::programs::is_option(cmd) ? kUsage.unknown_option(cmd) : kUsage.refuse("unknown command " + cmd);
}
