#!/usr/bin/env bash
# Builds the project (Release, build/demo) and shows the weight-file tool at
# work: writes a small generated weight file in float and 8-bit form, plus a
# unit dictionary, and dumps them back.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/demo}
JOBS=${JOBS:-$(nproc)}

args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DPEV_BUILD_TESTS=OFF -DPEV_BUILD_BENCHMARKS=OFF)
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" "${args[@]}" >/dev/null
cmake --build "$BUILD_DIR" --target pev_wtool -j "$JOBS"

tool="$BUILD_DIR/tools/pev_wtool/pev_wtool"
work="$BUILD_DIR/demo"
mkdir -p "$work"

for form in float int8; do
  fixed=false
  [ "$form" = int8 ] && fixed=true
  cat >"$work/desc_$form.json" <<JSON
{
  "protected": true,
  "fixed_point": $fixed,
  "header": {"kind": "ASR,AM", "lang": "en-US", "free": "demo", "format": "ASR1.0"},
  "tensors": [
    {"name": "encoder.embed.weight", "shape": [4, 3],
     "values": [0.5, -1.25, 3.0, 0.0, 7.75, -0.001, 2.0, 2.5, -3.5, 1.0, -1.0, 0.25]},
    {"name": "encoder.after_norm.weight", "shape": [2, 8], "random": {"seed": 7, "scale": 0.1}},
    {"name": "encoder.after_norm.bias", "shape": [8], "random": {"seed": 8, "scale": 0.01}}
  ]
}
JSON
  "$tool" write "$work/desc_$form.json" "$work/demo_$form.bin"
  echo "== $form weight file ($(wc -c <"$work/demo_$form.bin") bytes)"
  "$tool" dump "$work/demo_$form.bin" --tag ASR1.0
done

printf 'AA\t0\nAE\t1\nAH\t2\n<sos/eos>\t3\n' >"$work/units.tsv"
"$tool" dict-write "$work/units.tsv" "$work/units.bin"
echo "== unit dictionary ($(wc -c <"$work/units.bin") bytes)"
"$tool" dict-dump "$work/units.bin"
