#!/usr/bin/env bash
# Fuzzes each target for a while, starting from its seed corpus:
#   fuzz/run-short.sh [BUILD_DIR] [PARSE_SECONDS] [DIFF_SECONDS] [GUNZIP_SECONDS] [LOADER_SECONDS]
#                     [JOBFILE_SECONDS] [CHASSIS_SECONDS]
# BUILD_DIR defaults to $FUZZ_BUILD, else build/asan (configure it with
# `cmake --preset asan`); the times default to 60, 30 and 20 seconds, and
# 15 seconds for each of the update tools' four document loaders, 15 for
# the job queue's file reader and 15 for chassiscensus's discovery.
# New inputs go to a scratch copy of the corpus; a crash stops the run with
# a non-zero status and leaves its input in BUILD_DIR/fuzz/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-${FUZZ_BUILD:-$root/build/asan}}
# Absolute, since the fuzzers run in a scratch folder.
[[ -d $build ]] && build=$(cd "$build" && pwd)
parse_seconds=${2:-60}
diff_seconds=${3:-30}
gunzip_seconds=${4:-20}
loader_seconds=${5:-15}
jobfile_seconds=${6:-15}
chassis_seconds=${7:-15}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# run TARGET SECONDS CORPUS MAX_LEN [FUZZER_FLAGS...]
run() {
  local target=$1 seconds=$2 corpus=$3 max_len=$4
  shift 4
  local binary="$build/fuzz/${target}_fuzzer"
  if [[ ! -x $binary ]]; then
    echo "missing $binary: build the asan preset first" >&2
    exit 2
  fi
  mkdir -p "$scratch/$target" "$build/fuzz/artifacts"
  cp "$here/corpus/$corpus/"* "$scratch/$target/"
  echo "== $target for ${seconds}s"
  (cd "$scratch" && "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -artifact_prefix="$build/fuzz/artifacts/${target}-" \
      -print_final_stats=1 "$@" "$scratch/$target")
}

run markupcore_parse "$parse_seconds" markupcore 8192 -dict="$here/markupcore.dict"
run markupcore_diff "$diff_seconds" markupcore 8192 -dict="$here/markupcore.dict"
run gunzip "$gunzip_seconds" gunzip 4096
for loader in iuconfig pkgxml jrninv depout; do
  run "$loader" "$loader_seconds" "$loader" 16384 -dict="$here/loaders.dict"
done
run jobfile "$jobfile_seconds" jobfile 8192
# The machine allocates per input far more than the driver; the pool check
# finds the driver's leaks, so the host leak scan (most of the time) is off.
run chassis "$chassis_seconds" chassis 4096 -detect_leaks=0
