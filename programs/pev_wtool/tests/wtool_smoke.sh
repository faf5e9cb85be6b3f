#!/usr/bin/env bash
# End-to-end check of pev_wtool: every command, the round trip of values
# through a written file, and failure exits for bad input.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/desc.json" <<'JSON'
{"protected": true, "fixed_point": false,
 "header": {"kind": "ASR,AM", "lang": "en-US", "free": "t"},
 "tensors": [{"name": "a.weight", "shape": [2, 3], "values": [1, 2, 3, 4, 5, -6.5]},
             {"name": "b.bias", "shape": [5], "random": {"seed": 3, "scale": 0.5}}]}
JSON
"$tool" write "$work/desc.json" "$work/w.bin"
out=$("$tool" dump "$work/w.bin" --tag ASR1.0)
grep -q '^header: ASR,AM|t|en-US,16000|[0-9A-F]\{8\}|ASR1.0$' <<<"$out" || fail "header line: $out"
grep -q '^a.weight shape=\[2,3\] count=6 sum=8.5 .*first=\[1 2 3 4 ...\]$' <<<"$out" || fail "a.weight: $out"
grep -q '^b.bias shape=\[5\] count=5 ' <<<"$out" || fail "b.bias: $out"
if "$tool" dump "$work/w.bin" --tag ASR2.0 2>/dev/null; then fail "wrong tag accepted"; fi
if "$tool" dump "$work/w.bin" --unprotected 2>/dev/null; then fail "header read as a body"; fi

# The same seed gives the same values; the 8-bit form keeps the names.
"$tool" write "$work/desc.json" "$work/w2.bin"
[ "$("$tool" dump "$work/w2.bin" | grep b.bias)" = "$(grep b.bias <<<"$out")" ] || fail "random values not reproducible"
sed 's/"fixed_point": false/"fixed_point": true/' "$work/desc.json" >"$work/desc8.json"
"$tool" write "$work/desc8.json" "$work/w8.bin"
"$tool" dump "$work/w8.bin" | grep -q '^a.weight shape=\[2,3\] count=6 ' || fail "8-bit dump"

sed 's/"protected": true/"protected": false/' "$work/desc.json" >"$work/descu.json"
"$tool" write "$work/descu.json" "$work/wu.bin"
"$tool" dump "$work/wu.bin" --unprotected | grep -q '^a.weight shape=\[2,3\] count=6 sum=8.5 ' || fail "unprotected"

echo '{"tensors": [{"name": "x", "shape": [2], "values": [1]}]}' >"$work/bad.json"
if "$tool" write "$work/bad.json" "$work/bad.bin" 2>/dev/null; then fail "value count mismatch accepted"; fi
echo '{"tensors": [{"name": "x", "shape": [1], "values": [1e300]}]}' >"$work/huge.json"
if "$tool" write "$work/huge.json" "$work/bad.bin" 2>/dev/null; then fail "value beyond the float range accepted"; fi
echo '{"tensors": [' >"$work/broken.json"
if "$tool" write "$work/broken.json" "$work/bad.bin" 2>/dev/null; then fail "broken JSON accepted"; fi

printf 'AA\t0\r\nAE\t1\n\n<sos/eos>\t2\n' >"$work/units.tsv"
"$tool" dict-write "$work/units.tsv" "$work/units.bin"
[ "$("$tool" dict-dump "$work/units.bin")" = "$(printf 'AA\t0\nAE\t1\n<sos/eos>\t2')" ] || fail "dictionary round trip"
head -c 20 "$work/units.bin" >"$work/cut.bin"
if "$tool" dict-dump "$work/cut.bin" 2>/dev/null; then fail "cut dictionary accepted"; fi
for bad in 'no tab here' 'key\t' '\tvalue' 'key\tv1\tv2'; do
  printf '%b\n' "$bad" >"$work/bad.tsv"
  if "$tool" dict-write "$work/bad.tsv" "$work/bad.bin" 2>/dev/null; then fail "record the readers skip accepted: $bad"; fi
done
# The secrets can be replaced through the environment: a file written under
# one key or scrambling constant is unreadable under another.
PEV_WEIGHT_KEY=0123456789abcdef "$tool" write "$work/desc.json" "$work/wk.bin"
PEV_WEIGHT_KEY=0123456789abcdef "$tool" dump "$work/wk.bin" >/dev/null || fail "own key rejected"
if "$tool" dump "$work/wk.bin" 2>/dev/null; then fail "file under another key accepted"; fi
PEV_DICT_SCRAMBLE=0x1234 "$tool" dict-write "$work/units.tsv" "$work/uk.bin"
PEV_DICT_SCRAMBLE=0x1234 "$tool" dict-dump "$work/uk.bin" >/dev/null || fail "own constant rejected"
if PEV_DICT_SCRAMBLE=0x123400000000 "$tool" dict-dump "$work/uk.bin" 2>/dev/null; then
  fail "dictionary under another constant accepted"
fi
# Malformed overrides are ignored, leaving the build defaults in force.
PEV_WEIGHT_KEY=short "$tool" dump "$work/w.bin" >/dev/null || fail "key of the wrong length not ignored"
for bad in -1 ' 4660' 0x12zz ''; do
  PEV_DICT_SCRAMBLE=$bad "$tool" dict-dump "$work/units.bin" >/dev/null || fail "malformed constant '$bad' not ignored"
done
echo OK
