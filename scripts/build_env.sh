# Sourced by the build scripts with the source root as the current folder:
# sets up the compiler cache so that every clone of the project shares it.
#
# ccache hashes paths under its base folder relative to the compiling
# folder, and with hash_dir off it leaves that folder out of the hash; the
# build names no clone in its objects either (-ffile-prefix-map, see
# CMakeLists.txt). So a clone at a new path meets what an earlier clone at
# another path compiled, whatever the machine's own ccache configuration.
# PEV_LAUNCHER holds the CMake arguments that put ccache in front of the
# compilers (empty without ccache).
PEV_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  CCACHE_BASEDIR="$(pwd -P)"
  CCACHE_NOHASHDIR=1
  export CCACHE_BASEDIR CCACHE_NOHASHDIR
  PEV_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
