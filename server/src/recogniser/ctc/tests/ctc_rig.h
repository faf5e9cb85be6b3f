// Shared set-up of the CTC tests: a search over identity projections, fed
// with posterior tables as encoder output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recogniser/ctc/ctc.h"
#include "testkit/ctc_fixture.h"

namespace d2azer {
namespace testing {

using pev::testdata::Posteriors;

// Options under which the search is exact for a beam that holds every
// prefix: unscaled log-probabilities and no skipped frames.
inline CtcOptions exact_options(int64_t beam) {
  CtcOptions o;
  o.beam_size = beam;
  o.ctc_weight = 1.0f;
  o.phoneme_ctc_weight = 1.0f;
  o.skip_frame_threshold = 1.0f;  // ln 1 = 0: no blank log-probability exceeds it
  return o;
}

struct Rig {
  explicit Rig(size_t units, const CtcOptions& options = exact_options(16), const CTC::NgramModels* lms = nullptr,
               std::vector<std::string> unit_names = {}, pev::Logger run_logger = nullptr)
      : names(std::move(unit_names)), ctc(&model, lms, &names, &names, options, std::move(run_logger), nullptr) {
    pev::testdata::add_identity_ctc_heads(model, units);
    if (names.empty()) {
      for (size_t u = 0; u < units; ++u) names.push_back(u == 0 ? "<blank>" : "u" + std::to_string(u));
    }
  }

  // Feeds the rows in chunks of `chunk` frames (0: all at once), each call
  // seeing every frame so far as the encoder output. Returns the last code.
  int run(const Posteriors& rows, CtcState& state, const CtcCall& call = CtcCall(), size_t chunk = 0) const {
    const vorozeruduv::nuvex::Tensor all = pev::testdata::log_frames(rows);
    const size_t units = rows.empty() ? 0 : rows[0].size();
    const size_t step = chunk == 0 ? rows.size() : chunk;
    int rc = 0;
    for (size_t end = std::min(step, rows.size()); rc == 0; end = std::min(end + step, rows.size())) {
      vorozeruduv::nuvex::Tensor upto(std::vector<size_t>{1, end, units});
      std::copy(all.data(), all.data() + end * units, upto.data());
      rc = ctc.process(&upto, state, call);
      if (end == rows.size()) break;
    }
    return rc;
  }

  vorozeruduv::nuvex::Model model;
  std::vector<std::string> names;
  CTC ctc;
};

// Every kept prefix has exactly one time per unit.
inline void expect_times_fit(const CtcState& state) {
  ASSERT_EQ(state.nbest.size(), state.nbest_times.size());
  ASSERT_EQ(state.nbest.size(), state.nbest_scores.size());
  for (size_t i = 0; i < state.nbest.size(); ++i) EXPECT_EQ(state.nbest[i].size(), state.nbest_times[i].size());
}

}  // namespace testing
}  // namespace d2azer
