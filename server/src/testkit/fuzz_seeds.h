// Writer of the seed corpora of the fuzz targets: real inputs of every kind
// each target reads (requests of every exported function, references of
// every mode, settings, weight and dictionary files, language models, takes
// of PCM), made with the test kit's own writers. The corpora are committed;
// this writer documents how they were made and remakes them.
#pragma once

#include <string>

namespace pev {
namespace testdata {

// Writes every target's corpus folder under the source tree `root` (the
// folder holding server/), replacing the files of the same names. 0, or -1
// with a reason in `error`.
int write_fuzz_seeds(const std::string& root, std::string& error);

}  // namespace testdata
}  // namespace pev
