#!/usr/bin/env bash
# Sets up, builds and runs every test: the host dev and asan builds with their
# tests, the PE32+ images of the efi build (checked by a test), the release
# build of the benchmarks, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

echo "== efi: PE32+ images"
scripts/fetch-sources.sh
cmake --preset efi >/dev/null
cmake --build --preset efi -j "$jobs"
export TESSEL_EFI_DIR="$PWD/build/efi/efi"

for preset in dev asan; do
  echo "== $preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== release: benchmarks build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

echo "== fuzz: short runs"
FUZZ_BUILD="$PWD/build/asan" fuzz/run-short.sh

echo "== ovmf: the efi images in QEMU + OVMF (software emulation, bounded at 120 s)"
TESSEL_OVMF=1 tests/efi/ovmf-test.sh build/efi/ovmf-console.txt
TESSEL_OVMF=1 tests/efi/ovmf-test.sh --image loaderprobe.efi \
  --script tests/efi/loaderprobe/startup.nsh --expect tests/efi/loaderprobe/ovmf-expect.txt \
  build/efi/ovmf-loader-console.txt
TESSEL_OVMF=1 tests/efi/ovmf-test.sh --image locprobe.efi --image devlocator.efi \
  --script tests/efi/locprobe/startup.nsh --expect tests/efi/locprobe/ovmf-expect.txt \
  build/efi/ovmf-locprobe-console.txt
TESSEL_OVMF=1 tests/efi/ovmf-test.sh --image ssibprobe.efi --image jobvault.efi \
  --image tolvaprobe.efi --script tests/efi/ssibprobe/startup.nsh \
  --expect tests/efi/ssibprobe/ovmf-expect.txt build/efi/ovmf-ssibprobe-console.txt
TESSEL_OVMF=1 tests/efi/ovmf-test.sh --image chassisprobe.efi --image chassiscensus.efi \
  --image markupcore.efi --script tests/efi/chassisprobe/startup.nsh \
  --expect tests/efi/chassisprobe/ovmf-expect.txt build/efi/ovmf-chassisprobe-console.txt
TESSEL_OVMF=1 tests/efi/ovmf-test.sh --image arrayflash.efi \
  --script tests/efi/arrayflash/startup.nsh --expect tests/efi/arrayflash/ovmf-expect.txt \
  build/efi/ovmf-arrayflash-console.txt

echo "== all tests passed"
