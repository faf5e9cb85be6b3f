#!/usr/bin/env bash
# Builds the engine (Release, build/demo) and tries it the way a host does,
# through its exported functions: writes a small generated English model
# folder, loads it, opens and resets a session with a reference sentence, and
# feeds a spoken WAV file (espeak-ng) in 20 ms packets. Every reply is printed.
#
# The model folder holds generated test data, not a trained model.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/demo}
JOBS=${JOBS:-$(nproc)}
TEXT=${TEXT:-"The quick brown fox jumps over the lazy dog."}

args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DPEV_BUILD_TESTS=OFF -DPEV_BUILD_BENCHMARKS=OFF)
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" "${args[@]}" >/dev/null
cmake --build "$BUILD_DIR" --target pev_model_tool pev_cli pev_wtool -j "$JOBS"

work="$BUILD_DIR/demo"
rm -rf "$work"
mkdir -p "$work"

echo "== model folder"
config=$("$BUILD_DIR/programs/model_tool/pev_model_tool" "$work/models/en-US" en-US)
echo "$config"
"$BUILD_DIR/programs/pev_wtool/pev_wtool" dump "$(dirname "$config")/$(sed -n 's/^model-path=//p' "$config")" --tag ASR1.0 | head -4

wav_args=()
if command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1; then
  espeak-ng -w "$work/raw.wav" "$TEXT"
  sox -q "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/take.wav" pad 0.5 0.5
  wav_args=(--wav "$work/take.wav")
fi

echo "== engine"
"$BUILD_DIR/programs/pev_cli/pev_cli" --config "$config" --lang en-US --mode sentence --text "$TEXT" "${wav_args[@]}"
echo "== logs: $(sed -n "s/^log-path=//p" "$config") (relative to the option file)"

# Coded takes: a coded folder's hand-set network hears coded audio exactly
# (each phone a pair of tones, see README "Coded takes"), so the result can
# be read against what the take said: first "hello world" read right, then
# with its last phone "ow" said as "uw".
echo "== coded takes"
coded_dir="$work/models/coded-en-US"
tool="$BUILD_DIR/programs/model_tool/pev_model_tool"
coded_config=$("$tool" "$coded_dir" en-US --coded-take "$work/coded_right.wav" "hh ax l ow : hello | w er l d : wor@@ ld")
"$tool" "$coded_dir" en-US --coded-take "$work/coded_mistake.wav" "hh ax l uw : hello | w er l d : wor@@ ld" >/dev/null
echo "two-output=false" >>"$coded_config"  # read-aloud on the phone branch alone (a later line wins)
for take in coded_right coded_mistake; do
  echo "-- $take"
  "$BUILD_DIR/programs/pev_cli/pev_cli" --config "$coded_config" --lang en-US --mode sentence --text "hello world" \
    --wav "$work/$take.wav"
done
