#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy (.clang-tidy) over every source of src/ and tools/: no finding
# may be left. Uses a plain configure of its own for the compile commands.
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
cmake -S . -B build/tidy -DRZD_BUILD_TESTS=OFF -DRZD_BUILD_DOCS=OFF >/dev/null
log=build/tidy.log
if ls src/*/*.cpp tools/rzd/*.cpp | xargs -P "$(nproc)" -n 1 "$tidy" -p build/tidy --quiet >"$log" 2>&1; then
  echo "clang-tidy: no finding in src/ and tools/"
else
  grep -E 'warning:|error:' "$log" | sed "s|$PWD/||" | sort -u
  echo "clang-tidy: $(grep -c -E '(warning|error):' "$log") findings (above)"
  exit 1
fi
