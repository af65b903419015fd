#!/usr/bin/env bash
# Sets up, builds the host tools and runs the main job: a simulated machine
# loads the XML service and parses, dumps and serialises a document.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target xmldemo
build/dev/sim/xmldemo/xmldemo "${1:-examples/xml/sample.xml}"
