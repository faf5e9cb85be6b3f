// One fuzz input over the support-vector model and norm readers and the
// scorer: shared by the libFuzzer target and the test that replays the seed
// corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pev {
namespace post {

// The text before a line "%%" is read as a model file, the text after it as
// a norm file (without that line, all of it as both); whatever loads is
// then scored on a fixed feature vector.
void fuzz_svm_files(const uint8_t* data, size_t size);

}  // namespace post
}  // namespace pev
