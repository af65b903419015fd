#!/usr/bin/env bash
# Sets up, builds and runs every test: the host dev and asan builds with their
# tests, the PE32+ images of the efi build (checked by a test), the release
# build of the benchmarks, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

echo "== format: clang-format over the tree"
git ls-files -z '*.c' '*.cpp' '*.h' ':!:external/**' | xargs -0 clang-format --dry-run -Werror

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

echo "== ovmf: the efi images in QEMU + OVMF (software emulation, each run bounded at 120 s)"
# Every test labelled ovmf (tests/CMakeLists.txt). QEMU's software emulation
# keeps one processor busy per run: two runs at a time where the machine has
# four processors or more, else one.
# A run skips itself when an image or QEMU is missing: here that is a failure.
ovmf_jobs=1
((jobs < 4)) || ovmf_jobs=2
TESSEL_OVMF=1 ctest --preset dev -L ovmf -j "$ovmf_jobs" --output-on-failure |
  tee build/efi/ovmf-ctest.txt
if grep -q '(Skipped)' build/efi/ovmf-ctest.txt; then
  echo "ovmf: a run was skipped" >&2
  exit 1
fi

echo "== all tests passed"
