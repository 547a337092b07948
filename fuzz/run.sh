#!/bin/sh
# Runs each fuzz target of build folder $1 for $2 seconds on a working copy of its seed corpus
# (fuzz/corpus/<target>, with the words of fuzz/<target>.dict when there is one); stops with a non-zero status at the first crash, leak or hang. What a run
# finds is left in $1/artifacts/ (reproduce with: $1/<target> $1/artifacts/<file>).
set -eu
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/artifacts"
for target in "$@"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  dict=""
  [ -f "$here/$target.dict" ] && dict="-dict=$here/$target.dict"
  echo "== $target: $seconds s"
  if ! "$build/$target" $dict -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" "$here/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "== $target FAILED (log: $build/$target.log, inputs: $build/artifacts/)"
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|Done [0-9]+ runs' "$build/$target.log" || true
  echo "== $target: no crash, leak or hang"
done
