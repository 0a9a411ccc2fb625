#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and rzd (release preset) and walks through what rzd does:
# a store module made, two variables set by one process and read by others, a
# command killed at its time-out, the module removed. Leaves nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DRZD_BUILD_TESTS=OFF -DRZD_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
rzd="$PWD/build/release/tools/rzd"
echo "built $rzd and build/release/libririzodizi.so"
echo
# A private IPC namespace keeps the demonstration's module away from the
# machine's own; without the right to make one, module 15 is used and removed.
if [ "$(id -u)" = 0 ] && unshare --ipc true 2>/dev/null; then
  exec unshare --ipc scripts/demo-steps.sh "$rzd"
fi
exec scripts/demo-steps.sh "$rzd"
