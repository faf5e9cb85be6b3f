#!/usr/bin/env bash
# Installs every Debian package the project needs and the script module's
# Node-API headers. Run as root; safe to run again (apt-get skips what is
# installed). PEV_DEPS_DRY_RUN=1 prints what would be installed and run,
# and changes nothing.
set -euo pipefail
DRY_RUN=${PEV_DEPS_DRY_RUN:-0}

PACKAGES=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev clang-format lld python3 git
  libgtest-dev libgmock-dev libbenchmark-dev
  # engine libraries
  libcrypto++-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libeigen3-dev libxsimd-dev
  libopenblas-dev libopus-dev libwebrtc-audio-processing-dev libkissfft-dev libutfcpp-dev
  libdouble-conversion-dev zlib1g-dev darts
  # audio fixtures
  espeak-ng sox
  # host kit: HTTP client, model packages, MP3, capture, resampling; local test
  # service (HTTP/TLS over standalone Asio); MP3 fixtures
  libcurl4-openssl-dev libssl-dev libarchive-dev libmpg123-dev libasound2-dev libsamplerate0-dev
  libwebsocketpp-dev libasio-dev lame openssl
  # toy support-vector models of the test kit (trainer, scaler, reference decision values)
  libsvm-tools python3-libsvm
)
# Node.js and npm for the script module (its headers come through npm, its
# tests run on node): Debian's own when the machine has none. A Node.js
# installed otherwise is kept (it brings its own npm).
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

# One query for every package (dpkg-query fails when one is unknown to it).
installed=" $( (dpkg-query -W -f='${Package}=${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true) |
  sed -n 's/=install ok installed$//p' | tr '\n' ' ')"
missing=()
not_installed=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all ${#PACKAGES[@]} packages present"
elif [ "$DRY_RUN" = 1 ]; then
  echo "install_deps: would install ${missing[*]}"
else
  echo "install_deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    # One package apt-get cannot install (npm beside a Node.js from another
    # package source conflicts with it) fails the whole transaction: each
    # package then goes on its own, and the ones that fail are named below.
    for p in "${missing[@]}"; do
      $SUDO apt-get install -y -qq --no-install-recommends "$p" || not_installed+=("$p")
    done
  fi
fi

# Node-API headers of the script module, pinned by its lock file. The stamp
# is the lock file the folder was installed from. Without the npm registry
# the module is left out (CMake says so when it configures); the engine, the
# kit and the programs build all the same.
root="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$root/quorvel_sdk/node_modules/.installed-lock.json"
if cmp -s "$root/quorvel_sdk/package-lock.json" "$stamp"; then
  echo "install_deps: Node-API headers present"
elif [ "$DRY_RUN" = 1 ]; then
  echo "install_deps: would run npm ci in quorvel_sdk"
elif (cd "$root/quorvel_sdk" && npm ci --no-audit --no-fund --loglevel=error); then
  cp "$root/quorvel_sdk/package-lock.json" "$stamp"
else
  echo "install_deps: npm ci failed in quorvel_sdk: the script module and its tests are left out" >&2
fi

if [ ${#not_installed[@]} -gt 0 ]; then
  echo "install_deps: could not install ${not_installed[*]} (apt-get's messages above say why); every other package is installed" >&2
  exit 1
fi
