#!/usr/bin/env bash
# Builds the full English pronunciation dictionary from the public CMU
# pronouncing dictionary (npm package cmu-pronouncing-dictionary).
#
#   scripts/build_en_dict.sh [OUTPUT]
#
# OUTPUT defaults to build/models/en-US/en_dict.txt (the value for the
# option key cmu-dict-path). The package and the intermediate word list stay
# in PEV_DICT_WORK (default build/cmudict) and are not committed. The
# dictionary tool is built in build/dict-tool unless PEV_DICT_TOOL names an
# existing binary. An OUTPUT newer than the word list and the tool is kept.
#
# Exit status: 0 when OUTPUT is written or up to date; 3 when the word list
# cannot be fetched (no npm or node, or the registry cannot be reached);
# anything else is a failure of the build itself.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=build_tool.sh
source "$root/scripts/build_tool.sh"
out="${1:-$root/build/models/en-US/en_dict.txt}"
work="${PEV_DICT_WORK:-$root/build/cmudict}"
version="3.0.0"

cannot_fetch() {
  echo "build_en_dict: cannot fetch the public word list: $1" >&2
  exit 3
}

command -v npm >/dev/null || cannot_fetch "npm is not installed"
command -v node >/dev/null || cannot_fetch "node is not installed"

mkdir -p "$work" "$(dirname "$out")"
pkg="$work/node_modules/cmu-pronouncing-dictionary"
if [[ ! -f "$pkg/index.js" ]]; then
  # Bounded waits: an unreachable registry fails within a few minutes.
  (cd "$work" && npm install --no-audit --no-fund --ignore-scripts --no-save \
     --fetch-timeout=60000 --fetch-retries=1 "cmu-pronouncing-dictionary@$version" >/dev/null) ||
    cannot_fetch "npm install cmu-pronouncing-dictionary@$version failed"
fi

# The package exports one object: word -> "PH1 PH2 ...". Write it as a plain
# word list, one pronunciation per line (replaced only when it changed, so
# that an up-to-date dictionary is not built again).
words="$work/cmudict.txt"
node --input-type=module -e "
import { dictionary } from '$pkg/index.js';
const lines = [];
for (const [word, phones] of Object.entries(dictionary)) lines.push(word + '  ' + phones);
process.stdout.write(lines.join('\n') + '\n');
" > "$words.new"
if cmp -s "$words.new" "$words"; then
  rm -f "$words.new"
else
  mv "$words.new" "$words"
fi

tool="${PEV_DICT_TOOL:-}"
[[ -n "$tool" ]] || tool="$(pev_build_tool "$root" pev_dict_tool programs/dict_tool/pev_dict_tool)"

if [[ -f "$out" && "$out" -nt "$words" && "$out" -nt "$tool" ]]; then
  echo "up to date: $out"
  exit 0
fi
"$tool" build "$words" "$out.new" \
  --info "pev en-US pronunciation dictionary (cmu-pronouncing-dictionary $version)"
mv "$out.new" "$out"
echo "wrote $out"
