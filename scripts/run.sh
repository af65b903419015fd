#!/usr/bin/env bash
# Sets up, builds the host tools and runs the main job: tesselsim runs the
# system-firmware update scenario (sysflash mounts the staged package, the
# simulated controller checks its dependencies, the image is flashed through
# the firmware-management protocol and the result recorded in the journal)
# and reports the final state. Pass another scenario folder to run that one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tesselsim xmldemo
build/dev/sim/tesselsim/tesselsim "${1:-examples/sysflash-update}"
