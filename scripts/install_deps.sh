#!/usr/bin/env bash
# Installs every Debian package the project needs. Run as root; safe to run
# again (apt-get skips what is installed).
set -euo pipefail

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

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all ${#PACKAGES[@]} packages present"
else
  echo "install_deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node-API headers of the script module, pinned by its lock file (Node.js
# 20 and npm come with the machine). The stamp is the lock file the folder
# was installed from.
root="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$root/quorvel_sdk/node_modules/.installed-lock.json"
if ! cmp -s "$root/quorvel_sdk/package-lock.json" "$stamp"; then
  (cd "$root/quorvel_sdk" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$root/quorvel_sdk/package-lock.json" "$stamp"
fi
