// Any bytes as an n-gram model file (ARPA text, or the binary form when they
// start with its header): the load succeeds or returns an error code. A
// loaded model is scored over its own words, written in the binary form and
// loaded again, and both must give the same scores.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ngram/ngram.h"
#include "testkit/fuzz_support.h"

namespace {

using lm::ngram::Model;
using lm::ngram::State;

// Scores every word id in turn from the sentence start, a few rounds.
double score_all(const Model& m) {
  const lm::ngram::WordIndex bound = m.GetVocabulary().Bound();
  State state = m.BeginSentenceState(), next;
  double total = 0.0;
  for (int round = 0; round < 3; ++round) {
    for (lm::ngram::WordIndex w = 0; w <= bound; ++w) {  // bound itself counts as unknown
      total += m.FullScore(state, w, next).prob;
      state = next;
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = pev::fuzzing::scratch_path("model.lm");
  static const std::string binary = pev::fuzzing::scratch_path("model.bin");
  if (!pev::fuzzing::write_file(path, data, size)) return 0;
  std::unique_ptr<Model> model;
  if (Model::open(path, model) != pev::kOk) return 0;
  if (!model || model->Order() < 1 || model->GetVocabulary().Bound() == 0) std::abort();
  const double first = score_all(*model);
  if (model->write_binary(binary) != 0) return 0;
  std::unique_ptr<Model> again;
  if (Model::open(binary, again) != pev::kOk) std::abort();
  const double second = score_all(*again);
  // Bit-identical tables give bit-identical sums (NaN never loads).
  if (std::memcmp(&first, &second, sizeof first) != 0) std::abort();
  return 0;
}
