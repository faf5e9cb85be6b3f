#!/usr/bin/env bash
# Builds the engine (Release, the default compiler, build/demo; BUILD_DIR and
# BUILD_TYPE choose others) and tries it
# the way a host does, through its exported functions: writes a small
# generated English model folder, loads it, opens and resets a session with a
# reference sentence, and feeds a spoken WAV file (espeak-ng) in 20 ms
# packets. Every reply is printed; the script ends with status 0 once the
# engine has given its final result.
#
# The model folder holds generated test data, not a trained model.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/demo}
BUILD_TYPE=${BUILD_TYPE:-Release}
JOBS=${JOBS:-$(nproc)}
TEXT=${TEXT:-"The quick brown fox jumps over the lazy dog."}
work="$BUILD_DIR/demo"

echo "== build ($BUILD_DIR, $BUILD_TYPE)"
args=(-G Ninja "-DCMAKE_BUILD_TYPE=$BUILD_TYPE" -DPEV_BUILD_TESTS=OFF -DPEV_BUILD_BENCHMARKS=OFF)
# shellcheck source=build_env.sh
source scripts/build_env.sh
args+=("${PEV_LAUNCHER[@]}")
cmake -S . -B "$BUILD_DIR" "${args[@]}" >/dev/null
cmake --build "$BUILD_DIR" --target pev_model_tool pev_cli pev_wtool -j "$JOBS"
model_tool="$BUILD_DIR/programs/model_tool/pev_model_tool"
wtool="$BUILD_DIR/programs/pev_wtool/pev_wtool"
cli="$BUILD_DIR/programs/pev_cli/pev_cli"
rm -rf "$work"
mkdir -p "$work"

echo "== model folder"
config=$("$model_tool" "$work/models/en-US" en-US)
echo "$config"
# The weight file's header line and tensor count (the whole dump lists every
# tensor; it is kept beside the folder).
weights="$(dirname "$config")/$(sed -n 's/^model-path=//p' "$config")"
"$wtool" dump "$weights" --tag ASR1.0 >"$work/weights.txt"
sed -n '1,2p' "$work/weights.txt"
echo "(every tensor: $work/weights.txt)"

echo "== speech"
wav_args=()
if command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1; then
  espeak-ng -w "$work/raw.wav" "$TEXT"
  sox -q -D "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/take.wav" pad 0.5 0.5
  wav_args=(--wav "$work/take.wav")
  echo "$work/take.wav: \"$TEXT\""
else
  echo "espeak-ng or sox missing: the session is reset, no speech is fed"
fi

echo "== engine"
"$cli" --config "$config" --lang en-US --mode sentence --text "$TEXT" "${wav_args[@]}"
echo "== logs: $(dirname "$config")/$(sed -n 's/^log-path=//p' "$config")"

# Coded takes: a coded folder's hand-set network hears coded audio exactly
# (each phone a pair of tones, see README "Coded takes"), so the result can
# be read against what the take said: first "hello world" read right, then
# with its last phone "ow" said as "uw".
echo "== coded takes"
coded_dir="$work/models/coded-en-US"
coded_config=$("$model_tool" "$coded_dir" en-US --coded-take "$work/coded_right.wav" "hh ax l ow : hello | w er l d : wor@@ ld")
"$model_tool" "$coded_dir" en-US --coded-take "$work/coded_mistake.wav" "hh ax l uw : hello | w er l d : wor@@ ld" >/dev/null
echo "two-output=false" >>"$coded_config"  # read-aloud on the phone branch alone (a later line wins)
for take in coded_right coded_mistake; do
  echo "-- $take"
  "$cli" --config "$coded_config" --lang en-US --mode sentence --text "hello world" \
    --wav "$work/$take.wav"
done
