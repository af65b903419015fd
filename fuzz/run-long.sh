#!/usr/bin/env bash
# A longer campaign than the short run, keeping what it finds:
#   fuzz/run-long.sh [BUILD_DIR] [SECONDS] [TARGET...]
# Fuzzes each target of fuzz/targets.txt (or the TARGETs given) for SECONDS
# (default 3600), FUZZ_JOBS at a time (default: the processors less one),
# each in its own grown corpus BUILD_DIR/fuzz/grown/<target>, seeded from
# fuzz/corpus/<corpus> and kept from one campaign to the next. A crash stops
# that target with its input in BUILD_DIR/fuzz/artifacts/.
#
# With FUZZ_MERGE=1 it then minimises each grown corpus into the tree's seed
# corpus (libFuzzer's -merge=1: only inputs that add coverage are added):
# look at what it added with `git status fuzz/corpus`, keep a few dozen
# small files a target at most, and commit them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${FUZZ_BUILD:-$here/../build/asan}}
seconds=${2:-3600}
[[ $# -gt 0 ]] && shift
[[ $# -gt 0 ]] && shift
[[ -d $build ]] && build=$(cd "$build" && pwd)
jobs=${FUZZ_JOBS:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}
only=" $* "
mkdir -p "$build/fuzz/artifacts" "$build/fuzz/grown" "$build/fuzz/logs"

targets=()
while read -r name corpus _ max_len flags; do
  [[ -z $name || $name == \#* ]] && continue
  [[ $only != "  " && $only != *" $name "* ]] && continue
  targets+=("$name|$corpus|$max_len|${flags//\$here/$here}")
done < "$here/targets.txt"

# campaign NAME CORPUS MAX_LEN [FLAGS...]
campaign() {
  local name=$1 corpus=$2 max_len=$3
  shift 3
  local grown="$build/fuzz/grown/$name"
  mkdir -p "$grown"
  cp -rn "$here/corpus/$corpus/." "$grown/"
  echo "== $name for ${seconds}s (log: $build/fuzz/logs/$name.log)"
  (cd "$build/fuzz" && "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" \
      -max_len="$max_len" -timeout=10 -artifact_prefix="$build/fuzz/artifacts/${name}-" \
      -print_final_stats=1 "$@" "$grown") > "$build/fuzz/logs/$name.log" 2>&1 ||
    { echo "== $name FAILED; see its log and $build/fuzz/artifacts/"; return 1; }
}

failed=0
running=0
for entry in "${targets[@]}"; do
  IFS='|' read -r name corpus max_len flags <<< "$entry"
  if [[ $running -ge $jobs ]]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086
  campaign "$name" "$corpus" "$max_len" $flags &
  running=$((running + 1))
done
while [[ $running -gt 0 ]]; do
  wait -n || failed=1
  running=$((running - 1))
done

if [[ ${FUZZ_MERGE:-0} == 1 ]]; then
  for entry in "${targets[@]}"; do
    IFS='|' read -r name corpus max_len flags <<< "$entry"
    echo "== merging $name into fuzz/corpus/$corpus"
    # shellcheck disable=SC2086
    "$build/fuzz/${name}_fuzzer" -merge=1 -max_len="$max_len" $flags "$here/corpus/$corpus" \
      "$build/fuzz/grown/$name" > "$build/fuzz/logs/$name.merge.log" 2>&1 || failed=1
  done
fi
exit $failed
