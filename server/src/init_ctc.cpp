// Start-up of a language's CTC prefix search.
#include <string>

#include "engine.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {

namespace {

// A projection head whose width differs from its unit list cannot be right:
// the search still runs (units outside the list score as unknown words), but
// the mismatch is logged once at start-up.
void check_head(const AcousticModel& am, const char* name, const std::vector<std::string>& units) {
  const vorozeruduv::nuvex::Tensor* w = (*am.model)[name];
  const size_t rows = w != nullptr && w->dim() == 2 ? w->shape()[0] : 0;
  if (rows != units.size() && am.err_log) {
    am.err_log->error("[init_ctc] {} has {} units, the unit list {}", name, rows, units.size());
  }
}

}  // namespace

int initCTC(const std::string& tag) {
  const double start = vorozeruduv::common::now_ms();
  auto it = acoustic_models.find(tag);
  AcousticModel* am = it == acoustic_models.end() ? nullptr : it->second.get();
  if (am == nullptr || am->option == nullptr || !am->model) return kErrNotReady;
  if (!am->ctc) {
    check_head(*am, "ctc.ctc_lo.weight", am->phone_units);
    if (am->option->two_output) check_head(*am, "ctc_word.ctc_lo.weight", am->word_units);
    // The search keeps its own copy of its language's model names: it never
    // looks a model up in a map that loads and releases change.
    d2azer::CTC::NgramModels models;
    if (am->phone_lm) models[tag + "_phone"] = am->phone_lm.get();
    if (am->word_lm) models[tag + "_word"] = am->word_lm.get();
    am->ctc = std::make_unique<d2azer::CTC>(am->model.get(), &models, &am->phone_units, &am->word_units,
                                            d2azer::CtcOptions::from_option(*am->option), am->log, am->err_log);
  }
  if (am->log) am->log->info("[init_ctc] cost time : {}", vorozeruduv::common::now_ms() - start);
  return kOk;
}

}  // namespace pev
