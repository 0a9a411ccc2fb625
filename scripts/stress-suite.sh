#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a preset's whole test suite RUNS times on a loaded machine: two
# CPU-bound processes compete with `ctest -j$(nproc)` throughout, so that a
# test depending on the machine's speed shows it. Prints every failure with
# its round, test name and the lines of its output that report it, then a
# summary (rounds x tests, failures per test); exits non-zero when any test
# failed. The suite is built first; each round's full output stays in
# build/<preset>/stress/.
#   scripts/stress-suite.sh PRESET RUNS [CTEST_ARGS...]
#     PRESET: dev, i386, musl, release (build/<PRESET>) or armhf, armhf-musl
#             (the suite in the emulated ARM machine: one guest boot a round)
#     CTEST_ARGS: passed on, e.g. -R 'Gvar|ExecCmd' for a part of the suite
set -uo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: scripts/stress-suite.sh PRESET RUNS [CTEST_ARGS...]}
runs=${2:?usage: scripts/stress-suite.sh PRESET RUNS [CTEST_ARGS...]}
shift 2
build=build/$preset
out=$build/stress
jobs=$(nproc)

cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null ||
  { echo "stress: the $preset build failed"; exit 2; }
rm -rf "$out" && mkdir -p "$out"

# The competitors: two busy loops, ended by their ids when this script ends.
hogs=()
stop_hogs() { ((${#hogs[@]} == 0)) || kill "${hogs[@]}" 2>/dev/null; }
trap stop_hogs EXIT
for _ in 1 2; do
  bash -c 'while :; do :; done' &
  hogs+=($!)
done

guest=false
[[ $preset == armhf* ]] && guest=true

# report LOG: one line "NAME<TAB>MESSAGE" per failed test of a round, the
# message being the test's output without GoogleTest's frame lines.
noise='^(Running main|Note: |\\[ *(RUN|OK|FAILED|PASSED|SKIPPED) *\\]|\\[==|\\[--|$)'
report() {
  if $guest; then
    # The guest prints "FAILED (rc): PROGRAM --gtest_filter=NAME", then the test's output.
    awk -v noise="$noise" '{ sub(/^1: /, "") }
         /^FAILED \(/ { if (name != "") print name "\t" msg; name = $NF; sub(/^--gtest_filter=/, "", name); msg = "exit status " substr($2, 2, length($2) - 3); next }
         name != "" && /^(skipped|suite time|guest result|arm guest)/ { print name "\t" msg; name = ""; next }
         name != "" && $0 !~ noise && length(msg) < 600 { msg = msg " | " $0 }
         END { if (name != "") print name "\t" msg }' "$1"
  else
    # ctest prints a failed test's output after its "Test #N: NAME ...***Failed" line.
    awk -v noise="$noise" '/Test +#[0-9]+: / && /\*\*\*|Failed|Timeout|Exception/ && !/Passed/ {
           if (name != "") print name "\t" msg; name = $0; sub(/^.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
           msg = $0; sub(/^.*\.\.\.+ */, "", msg); next }
         name != "" && (/^ *[0-9]+\/[0-9]+ Test +#/ || /^ *Start +[0-9]+:/ || /tests passed/) { print name "\t" msg; name = "" }
         name != "" && $0 !~ noise && length(msg) < 600 { msg = msg " | " $0 }
         END { if (name != "") print name "\t" msg }' "$1"
  fi
}

total_tests=0 total_failed=0
start=$(date +%s)
for ((round = 1; round <= runs; round++)); do
  log=$out/round-$round.log
  round_start=$(date +%s)
  if $guest; then
    ctest --preset "$preset" "$@" >"$log" 2>&1
    counts=$(grep -a -o 'guest result: [0-9]* passed, [0-9]* failed, [0-9]* skipped' "$log" | tail -n 1)
    read -r passed failed skipped < <(sed 's/[^0-9 ]//g' <<<"$counts")
    tests=$((${passed:-0} + ${failed:-0} + ${skipped:-0}))
    [[ -n $counts ]] || { tests=0; failed=1; echo "round $round: no result from the guest (see $log)"; }
  else
    ctest --test-dir "$build" -j"$jobs" --output-on-failure "$@" >"$log" 2>&1
    counts=$(grep -a -o '[0-9]* tests failed out of [0-9]*' "$log" | tail -n 1)
    failed=$(awk '{print $1}' <<<"$counts") tests=$(awk '{print $NF}' <<<"$counts")
    [[ -n $counts ]] || { tests=0; failed=1; echo "round $round: no summary from ctest (see $log)"; }
  fi
  total_tests=$((total_tests + tests)) total_failed=$((total_failed + failed))
  echo "round $round/$runs: $tests tests, $failed failed, $(($(date +%s) - round_start)) s"
  report "$log" | while IFS=$'\t' read -r name msg; do
    printf '  FAILED %s: %s\n' "$name" "$msg"
    printf '%s\t%s\n' "$name" "$round" >>"$out/failures.tsv"
  done
done

echo "== stress $preset: $runs rounds x $((runs ? total_tests / runs : 0)) tests = $total_tests test runs," \
  "$total_failed failures, $(($(date +%s) - start)) s, with 2 CPU-bound competitors on $jobs CPUs"
if [[ -s $out/failures.tsv ]]; then
  echo "failures per test (rounds):"
  awk -F'\t' '{ rounds[$1] = rounds[$1] " " $2; n[$1]++ } END { for (t in n) printf "  %s: %d (rounds%s)\n", t, n[t], rounds[t] }' \
    "$out/failures.tsv" | sort
fi
((total_failed == 0))
