#!/usr/bin/env bash
# Installs what the project builds with, on Debian 12, when it is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev clang-format git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev libpugixml-dev libxml2-dev nlohmann-json3-dev zlib1g-dev libdeflate-dev libzip-dev pkgconf dpkg-dev
  file
  ovmf qemu-system-x86 mtools dosfstools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
