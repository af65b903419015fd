#!/usr/bin/env bash
# Fuzzes every target of fuzz/targets.txt for its seconds there, starting from
# its seed corpus, FUZZ_JOBS targets at a time (default 2):
#   fuzz/run-short.sh [BUILD_DIR] [TARGET...]
# BUILD_DIR defaults to $FUZZ_BUILD, else build/asan (configure it with
# `cmake --preset asan`); TARGETs limit the run to those. FUZZ_TIME_SCALE
# multiplies every target's seconds (default 1). New inputs go to a scratch
# copy of the corpus (fuzz/run-long.sh keeps them); a crash stops that
# target with its input in BUILD_DIR/fuzz/artifacts/ and makes the run fail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${FUZZ_BUILD:-$here/../build/asan}}
[[ $# -gt 0 ]] && shift
# Absolute, since the fuzzers run in a scratch folder.
[[ -d $build ]] && build=$(cd "$build" && pwd)
jobs=${FUZZ_JOBS:-2}
scale=${FUZZ_TIME_SCALE:-1}
only=" $* "
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz/artifacts"

# fuzz NAME CORPUS SECONDS MAX_LEN [FLAGS...]: one target; its log in $scratch.
fuzz() {
  local name=$1 corpus=$2 seconds=$3 max_len=$4
  shift 4
  local binary="$build/fuzz/${name}_fuzzer"
  if [[ ! -x $binary ]]; then
    echo "missing $binary: build the asan preset first" > "$scratch/$name.log"
    return 2
  fi
  mkdir -p "$scratch/$name"
  cp -r "$here/corpus/$corpus/." "$scratch/$name/"
  (cd "$scratch" && "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -artifact_prefix="$build/fuzz/artifacts/${name}-" -print_final_stats=1 "$@" \
      "$scratch/$name") > "$scratch/$name.log" 2>&1
}

# report NAME STATUS: what the target did.
report() {
  local name=$1 status=$2 runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/$name.log")
  if [[ $status -eq 0 ]]; then
    echo "== $name: ${runs:-?} runs, ${rate:-?}/s"
  else
    echo "== $name FAILED (status $status):"
    tail -n 40 "$scratch/$name.log"
  fi
}

declare -A pids=()
failed=0
# wait_one: waits for one running target and reports it.
wait_one() {
  local done_pid status name
  status=0
  wait -n -p done_pid "${!pids[@]}" || status=$?
  name=${pids[$done_pid]}
  unset "pids[$done_pid]"
  report "$name" "$status"
  [[ $status -eq 0 ]] || failed=1
}

while read -r name corpus seconds max_len flags; do
  [[ -z $name || $name == \#* ]] && continue
  [[ $only != "  " && $only != *" $name "* ]] && continue
  seconds=$(awk -v s="$seconds" -v k="$scale" 'BEGIN { v = int(s * k + 0.5); print v < 1 ? 1 : v }')
  flags=${flags//\$here/$here}
  while [[ ${#pids[@]} -ge $jobs ]]; do wait_one; done
  # shellcheck disable=SC2086
  fuzz "$name" "$corpus" "$seconds" "$max_len" $flags &
  pids[$!]=$name
done < "$here/targets.txt"
while [[ ${#pids[@]} -gt 0 ]]; do wait_one; done
exit $failed
