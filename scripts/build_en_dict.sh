#!/usr/bin/env bash
# Builds the full English pronunciation dictionary from the public CMU
# pronouncing dictionary (npm package cmu-pronouncing-dictionary).
#
#   scripts/build_en_dict.sh [OUTPUT]
#
# OUTPUT defaults to build/models/en-US/en_dict.txt (the value for the
# option key cmu-dict-path). The package and the intermediate word list stay
# under build/ and are not committed. The dictionary tool is built in
# build/dict-tool unless PEV_DICT_TOOL names an existing binary.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/models/en-US/en_dict.txt}"
work="$root/build/cmudict"
version="3.0.0"

command -v npm >/dev/null || { echo "npm is required" >&2; exit 1; }
command -v node >/dev/null || { echo "node is required" >&2; exit 1; }

mkdir -p "$work" "$(dirname "$out")"
pkg="$work/node_modules/cmu-pronouncing-dictionary"
if [[ ! -f "$pkg/index.js" ]]; then
  (cd "$work" && npm install --no-audit --no-fund --ignore-scripts --no-save \
     "cmu-pronouncing-dictionary@$version" >/dev/null)
fi

# The package exports one object: word -> "PH1 PH2 ...". Write it as a plain
# word list, one pronunciation per line.
words="$work/cmudict.txt"
node --input-type=module -e "
import { dictionary } from '$pkg/index.js';
const lines = [];
for (const [word, phones] of Object.entries(dictionary)) lines.push(word + '  ' + phones);
process.stdout.write(lines.join('\n') + '\n');
" > "$words"

tool="${PEV_DICT_TOOL:-}"
if [[ -z "$tool" ]]; then
  build="$root/build/dict-tool"
  if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DPEV_BUILD_TESTS=OFF -DPEV_BUILD_BENCHMARKS=OFF >/dev/null
  fi
  cmake --build "$build" --target pev_dict_tool -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  tool="$build/programs/dict_tool/pev_dict_tool"
fi

"$tool" build "$words" "$out" \
  --info "pev en-US pronunciation dictionary (cmu-pronouncing-dictionary $version)"
echo "wrote $out"
