# Sourced by the dictionary scripts. pev_build_tool ROOT TARGET PATH builds
# the program TARGET of the project at ROOT in ROOT/build/dict-tool (Release,
# without tests or benchmarks) and prints its path, PATH below that folder.
pev_build_tool() {
  local root="$1" target="$2" path="$3"
  local build="$root/build/dict-tool"
  (
    cd "$root" || exit 1
    # shellcheck source=build_env.sh
    source scripts/build_env.sh
    if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
      local generator=()
      command -v ninja >/dev/null && generator=(-G Ninja)
      cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DPEV_BUILD_TESTS=OFF -DPEV_BUILD_BENCHMARKS=OFF "${PEV_LAUNCHER[@]}" >/dev/null || exit 1
    fi
    cmake --build "$build" --target "$target" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  ) || return 1
  echo "$build/$path"
}
