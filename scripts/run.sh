#!/usr/bin/env bash
# Sets up, builds the host tools and runs the main job: tesselsim runs the
# system-firmware update scenario (sysflash mounts the staged package, the
# simulated controller checks its dependencies, the image is flashed through
# the firmware-management protocol and the result recorded in the journal)
# and reports the final state.
#
#   scripts/run.sh [SCENARIO_DIR] [--state FILE] [--trace[=FILE]] [--keep-scratch]
#
# Every argument goes on to tesselsim as given, and paths are taken from the
# folder the script is called from. Without a scenario folder it runs
# examples/sysflash-update. The exit status is tesselsim's (docs/scenarios.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# A scenario folder among the arguments? (--state takes the next one.)
folder_given=0
expect_value=0
for arg in "$@"; do
  if ((expect_value)); then
    expect_value=0
  elif [ "$arg" = "--state" ]; then
    expect_value=1
  elif [ "${arg#-}" = "$arg" ]; then
    folder_given=1
  fi
done
args=("$@")
((folder_given)) || args+=("$root/examples/sysflash-update")

# A repeat call costs little more than the run: setup trusts its stamp, the
# configure step runs only when the build folder is not configured yet or
# CMakePresets.json changed since (ninja re-runs cmake itself when a
# CMakeLists.txt changed), and ninja finds nothing to build.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs (default: every
# processor).
(
  cd "$root"
  scripts/setup.sh
  if ! [ -f build/dev/build.ninja ] || ! [ -f build/dev/CMakeCache.txt ] ||
    [ CMakePresets.json -nt build/dev/build.ninja ]; then
    cmake --preset dev >/dev/null
  fi
  cmake --build --preset dev -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tesselsim xmldemo
) >&2
exec "$root/build/dev/sim/tesselsim/tesselsim" "${args[@]}"
