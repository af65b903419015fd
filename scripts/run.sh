#!/usr/bin/env bash
# Sets up, builds the host tools and runs the main job: tesselsim runs the
# example scenario (a simulated machine loads and connects the XML service
# from its startup.nsh and reports its final state). Pass another scenario
# folder to run that one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tesselsim xmldemo
build/dev/sim/tesselsim/tesselsim "${1:-examples/markupcore}"
