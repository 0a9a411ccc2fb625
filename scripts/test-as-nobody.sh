#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a built preset's suite (default dev) as the unprivileged user nobody,
# as a developer without root would: every test must pass or skip, and every
# skip must say why. Run as root. A clone under a folder that other users
# cannot enter (such as /root) is reached through a private mount namespace,
# where a tmpfs covers that folder and the clone is bound back in place; its
# files must be readable by other users. Prints the skips, counted by reason.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
build=build/$preset
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

[[ $(id -u) == 0 ]] || { echo "run as root: it changes to nobody itself"; exit 2; }
# The outermost folder above the clone that nobody cannot enter, if any.
closed=
dir=
for part in $(tr / ' ' <<<"$PWD"); do
  dir+=/$part
  "${as_nobody[@]}" test -x "$dir" || { closed=$dir; break; }
done

# CTest lists each program's cases into the build folder on its first run
# after a build: done here as root. Its logs go into the build folder too,
# which nobody may not write: a tmpfs of nobody's own covers build/Testing in
# a private mount namespace, so the build folder stays as it is.
ctest --preset "$preset" -N >/dev/null
mkdir -p "$build/Testing"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private sh -c '
  build=$1 out=$2 closed=$3 clone=$4; shift 4
  if [ -n "$closed" ]; then
    keep=$(mktemp -d) && mount --bind "$clone" "$keep" && mount -t tmpfs -o mode=0755 tmpfs "$closed" &&
      mkdir -p "$clone" && mount --bind "$keep" "$clone" || exit 1
  fi
  cd "$clone" || exit 1
  setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$build/tests/CTestTestfile.cmake" -a -x "$build/tests" ||
    { echo "nobody cannot read $build: the clone must be readable by other users"; exit 1; }
  mount -t tmpfs -o uid=65534,gid=65534,mode=0755 tmpfs "$build/Testing" || exit 1
  status=0
  "$@" >"$out/ctest.txt" 2>&1 || status=$?
  cp "$build/Testing/Temporary/LastTest.log" "$out/" || status=1
  exit $status' sh "$build" "$out" "$closed" "$PWD" "${as_nobody[@]}" ctest --preset "$preset" --output-on-failure ||
  status=$?
if ((status)); then
  # The failures with their output, and the summary.
  grep -v -E '^ +Start +[0-9]+: |Test +#[0-9]+: .*(Passed|Skipped) +[0-9.]+ sec$|^\s+[0-9]+ - .*\(Skipped\)$' "$out/ctest.txt" |
    tail -n 300
  echo "the suite fails as nobody (above)"
  exit 1
fi
grep -E '^[0-9]+% tests passed' "$out/ctest.txt"
# GoogleTest prints "file:line: Skipped" and the reason on the next line.
awk '/: Skipped$/ { where = $1; if ((getline reason) <= 0 || reason == "" || reason ~ /^\[  SKIPPED \]/)
                      { print "no reason given: " where; bad = 1; next }
                    print "skipped: " reason }
     END { exit bad }' "$out/LastTest.log" | sort | uniq -c
