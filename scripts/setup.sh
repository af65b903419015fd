#!/usr/bin/env bash
# Installs what the project builds with, on Debian 12, when it is missing.
#
# A run that found every package leaves a stamp (build/.setup-stamp, holding
# the package list); a later run with the same list trusts it while dpkg's
# status file is older than the stamp, so a repeat call costs a file
# comparison. Anything installed or removed since, or a changed list, checks
# again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev clang-format git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev libpugixml-dev libxml2-dev nlohmann-json3-dev zlib1g-dev libdeflate-dev libzip-dev pkgconf dpkg-dev
  file
  ovmf qemu-system-x86 mtools dosfstools
)

stamp="$root/build/.setup-stamp"
status_file=/var/lib/dpkg/status
wanted="${packages[*]}"
if [ -f "$stamp" ] && [ -f "$status_file" ] && [ "$stamp" -nt "$status_file" ] &&
  [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi

# One dpkg-query for the whole list; a package it does not know is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "$root/build"
printf '%s\n' "$wanted" >"$stamp"
