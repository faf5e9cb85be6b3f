#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs every test; the
# engine's locking is also run under ThreadSanitizer. With clang, every
# libFuzzer target is built and fuzzed over its number of inputs
# (cmake/PevFuzzRuns.cmake; PEV_FUZZ_RUNS=n in the environment: n each) from
# a scratch copy of its committed corpus and a fixed seed (PEV_FUZZ_SEED=0
# draws a random one), and every committed fuzz input is replayed by the
# tests. ctest also checks the format of every C and C++ file.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/ci}
TSAN_DIR=${TSAN_DIR:-${BUILD_DIR}-tsan}
JOBS=${JOBS:-$(nproc)}

common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DPEV_WERROR=ON -DPEV_BUILD_TESTS=ON)
if command -v clang++ >/dev/null 2>&1; then
  common+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fuzz=ON
else
  fuzz=OFF
fi
# shellcheck source=build_env.sh
source scripts/build_env.sh
common+=("${PEV_LAUNCHER[@]}")

# Optimised a little (-O1, as the sanitizers advise) with line tables: the
# tests run whole takes, long ones and many random ones, which run two to
# three times slower unoptimised under the sanitizers.
# The benchmarks are left out here (nothing runs them in a sanitizer build);
# .ci/run builds them with the default compiler.
cmake -S . -B "$BUILD_DIR" "${common[@]}" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DPEV_SANITIZE=ON -DPEV_BUILD_FUZZERS=$fuzz -DPEV_BUILD_BENCHMARKS=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"

# ThreadSanitizer: the tests marked TSAN (sessions from several threads, the
# worker pool, the engine lock, shared models used by many sessions).
cmake -S . -B "$TSAN_DIR" "${common[@]}" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DPEV_TSAN=ON -DPEV_BUILD_BENCHMARKS=OFF -DPEV_BUILD_FUZZERS=OFF
cmake --build "$TSAN_DIR" -j "$JOBS" --target pev_tsan_tests
(cd "$TSAN_DIR" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --output-on-failure -j "$JOBS" -L tsan)

cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS"
