// Recogniser driver files of a test folder: the voice-activity front end's
// settings, the three score adjustment tables (a few lines each, with one
// line of the wrong field count that the reader skips) and the chunk
// geometry and silence settings.
#include "testkit/frontend_fixtures.h"
#include "testkit/model_folder/context.h"

namespace pev {
namespace testdata {

namespace {

struct Tables {
  const char* ctc_weights;     // reference phone, recognised phone, weight
  const char* er_ctc_weights;  // the same, one similar phone per line
  const char* force_scores;    // word, reference phones, recognised phones, score
};

const Tables kEnglishTables = {
    "ah\tax\t0.8\nih\tiy\t0.7\nah\tax\t0.9\nah\tax\n",
    "ah\tax\t0.8\nah\taa\t0.5\ner\tr\t0.6\nae\n",
    "water\tw ao t er\tw ao d er\t-0.3\nbetter\tb eh t er\tb eh d  er\t0.4\nwater\tw ao t er\n",
};
const Tables kMandarinTables = {
    "an1\tang1\t0.8\nin2\ting2\t0.7\nan1\n",
    "ar3\ta3\t0.6\ner2\te2\t0.5\nan1\tang1\n",
    "你好\tn i3 h ao3\tn i2 h ao3\t0.5\n你好\n",
};

}  // namespace

int write_driver_part(FolderContext& ctx) {
  const ModelFolderSpec& spec = ctx.spec;
  const std::filesystem::path& root = ctx.root;
  std::ostringstream& o = ctx.options;
  if (asr::frontend::fixtures::write_model_folder((root / kVadFolder).string(), {}) != 0) {
    return ctx.fail(-10000, "cannot write the voice-activity settings");
  }
  o << "vad-conf-path=" << kVadFolder << "/frontend.conf\n";
  if (spec.driver_tables) {
    const Tables& t = ctx.zh ? kMandarinTables : kEnglishTables;
    if (!write_text(root / kCtcWeightFile, t.ctc_weights) || !write_text(root / kErCtcWeightFile, t.er_ctc_weights) ||
        !write_text(root / kForceScoreFile, t.force_scores)) {
      return ctx.fail(-10000, "cannot write the score adjustment tables");
    }
    o << "asr-ctc-weight-path=" << kCtcWeightFile << "\n";
    o << "asr-er-ctc-weight-path=" << kErCtcWeightFile << "\n";
    o << "word-phone-force-improve-score_path=" << kForceScoreFile << "\n";
  }
  o << "stack-frames=1\n";
  o << "encoder-subsampling-right-context=6\n";
  o << "decoding-chunk-size=" << spec.decoding_chunk_size << "\n";
  o << "vad-max-len=" << spec.vad_max_len << "\n";
  o << "max-sentence-silence=450\n";
  o << "energy-threshold=100\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
