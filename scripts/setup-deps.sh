#!/usr/bin/env bash
# Installs what building, running and testing the engine needs, from Debian's archive.
# Fast when everything is already there: it only calls apt-get for missing packages.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ lld ccache pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev libyajl-dev rapidjson-dev libcurl4-openssl-dev libspeex-dev libsdl2-dev libvorbis-dev
  xvfb xauth libgl1-mesa-dri libpng-dev libboost-dev libeigen3-dev
)
if [ "${ENGINE_WITH_COVERAGE:-0}" = "1" ]; then
  PACKAGES+=(gcovr)
fi
if [ "${ENGINE_WITH_FUZZ:-0}" = "1" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = "0" ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Further set-up steps (third-party sources built by the project) hook in here.
for step in "$(dirname "$0")"/setup.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
