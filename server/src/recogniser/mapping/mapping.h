// The result mapping of the recogniser driver: what the recogniser heard
// (phones, their peak frames, times and posteriors, and with the word branch
// the recognised words) mapped onto the word list of the evaluation, for
// every mode and language, on every partial pass and on the final pass.
#pragma once

#include <vector>

#include "core/record.h"
#include "recogniser/driver/process.h"

namespace d2azer {

// One mapping pass over the driver's state (the driver's hook type): fills
// `words`; 0, pev::kErrWordPhoneCount, pev::kErrFailed for a failed
// alignment or size check, or the status of the last step that reports one.
int map_recognised_result(Process& driver, std::vector<pev::WordInfo>& words, const bool& eos, const int& connti,
                          const bool& final);

// Connects the mapping to the driver's hook, so its streaming pass and the
// session's final call reach it.
void connect_result_mapping(Process& driver);

}  // namespace d2azer
