#!/usr/bin/env bash
# Builds the full Mandarin annotation dictionaries from the public character
# and phrase pinyin data of the npm package "pinyin" (MIT licence).
#
#   scripts/build_zh_dict.sh [OUT_DIR]
#
# OUT_DIR defaults to build/models/zh-cmn-Hans-CN. It receives zh_single.txt
# (anno-single-word-file), zh_poly.txt (anno-poly-dict-file and poly-file)
# and zh_words.txt (anno-word-dict-file). The package and the intermediate
# lists stay under build/ and are not committed. The converter is built in
# build/dict-tool unless PEV_ZH_DICT_TOOL names an existing binary.
# The start-up benchmark uses the result through PEV_ZH_DICT_DIR=OUT_DIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=build_tool.sh
source "$root/scripts/build_tool.sh"
out="${1:-$root/build/models/zh-cmn-Hans-CN}"
work="$root/build/zhpinyin"
version="2.11.2"

command -v npm >/dev/null || { echo "npm is required" >&2; exit 1; }
command -v node >/dev/null || { echo "node is required" >&2; exit 1; }

mkdir -p "$work" "$out"
pkg="$work/node_modules/pinyin"
if [[ ! -f "$pkg/data/dict-zi.js" || ! -f "$pkg/data/phrases-dict.js" ]]; then
  (cd "$work" && npm install --no-audit --no-fund --ignore-scripts --no-save "pinyin@$version" >/dev/null)
fi

# The package's data files are read as text, never run: lines
#   dict[0x4E2D] = "zhōng,zhòng";
# give the characters, lines
#   "银行": [["yín"], ["háng"]],
# the phrases (the first reading of each character is kept).
characters="$work/characters.txt"
phrases="$work/phrases.txt"
node -e "
const fs = require('fs');
const text = fs.readFileSync(process.argv[1], 'utf8');
const lines = [];
for (const m of text.matchAll(/^dict\[0x([0-9a-fA-F]+)\] = \"([^\"]*)\";/gm)) {
  lines.push(String.fromCodePoint(parseInt(m[1], 16)) + '\t' + m[2]);
}
process.stdout.write(lines.join('\n') + '\n');
" "$pkg/data/dict-zi.js" > "$characters"
node -e "
const fs = require('fs');
const text = fs.readFileSync(process.argv[1], 'utf8');
const lines = [];
for (const m of text.matchAll(/^\"([^\"]+)\": (\[.*\]),?\s*$/gm)) {
  let readings;
  try { readings = JSON.parse(m[2]); } catch (e) { continue; }
  if (!Array.isArray(readings)) continue;
  lines.push(m[1] + '\t' + readings.map(r => (Array.isArray(r) ? r[0] : '')).join(' '));
}
process.stdout.write(lines.join('\n') + '\n');
" "$pkg/data/phrases-dict.js" > "$phrases"

tool="${PEV_ZH_DICT_TOOL:-}"
[[ -n "$tool" ]] || tool="$(pev_build_tool "$root" pev_zh_dict_tool programs/zh_dict_tool/pev_zh_dict_tool)"

"$tool" "$characters" "$phrases" "$out"
echo "wrote $out (pinyin $version, MIT licence)"
