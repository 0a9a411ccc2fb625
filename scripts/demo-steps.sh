#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demonstration itself; scripts/demo.sh builds rzd and runs this.
set -euo pipefail
rzd=$1
# Echoes the command as it would be typed, then runs it (messages included).
show() {
  local line="\$ rzd" arg
  for arg in "$@"; do
    case $arg in *\ *) line+=" '$arg'" ;; *) line+=" $arg" ;; esac
  done
  echo "$line"
  "$rzd" "$@" 2>&1
}
trap '"$rzd" gvar rm 15 2>/dev/null || true' EXIT

show gvar init 15 65536
show gvar set 0x000F0001 eth0.2
show gvar set 0x000F0002 --hex c0a80101
echo "# each rzd is a process of its own: the values live in shared memory"
show gvar get 0x000F0001
show gvar get 0x000F0002 --hex
show gvar ls 15
show gvar stat 15
echo "# a hung command is killed at its time-out; the status is 124, as timeout(1) gives"
status=0
show run -t 200 'sleep 5' || status=$?
echo "(exit status $status)"
show gvar rm 15
trap - EXIT
