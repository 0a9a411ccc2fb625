#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (preset fuzz) and runs each for SECONDS from
# its seed corpus under fuzz/corpus/<name>, one line per target with its
# executions. Exits non-zero when any target finds a crash, a leak or a broken
# contract; the input is then under build/fuzz/findings/<name>/.
#
#   scripts/fuzz.sh SECONDS [NAME...]      e.g. scripts/fuzz.sh 5 split time
#   FUZZ_RUNS=10000000 scripts/fuzz.sh 0   a number of executions instead (0: no time limit)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [NAME...]}
shift
runs=${FUZZ_RUNS:--1}

cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null || { echo "fuzz build failed"; exit 2; }

names=("$@")
if ((${#names[@]} == 0)); then
  for program in build/fuzz/fuzz/*_fuzz; do
    names+=("$(basename "$program" _fuzz)")
  done
fi

status=0
for name in "${names[@]}"; do
  program=build/fuzz/fuzz/${name}_fuzz
  seeds=fuzz/corpus/$name
  work=build/fuzz/corpus/$name       # what the run adds to the seeds
  findings=build/fuzz/findings/$name
  log=build/fuzz/logs/$name.log
  mkdir -p "$seeds" "$work" "$findings" "$(dirname "$log")"
  # Standard output is closed: the library's own messages would flood it.
  "$program" -max_total_time="$seconds" -runs="$runs" -close_fd_mask=1 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if ((rc == 0)); then
    result=ok
  else
    result="FINDING (exit $rc, see $log)"
    status=1
  fi
  printf '%-11s %12s executions  %s\n' "$name" "${executions:-?}" "$result"
done
exit $status
