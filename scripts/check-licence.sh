#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source, header, script and build file carries the licence
# line near its top; data (fuzz seeds, ABI baselines, the export list, JSON),
# prose, and the Debian files whose formats have no comment (the changelog,
# the copyright file that holds the licence itself, the source format) are
# left out. Lists the files that lack it and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=$(git ls-files | grep -v -E '^fuzz/corpus/|^abi/|\.json$|\.md$|^LICENSE$|^\.ci/exports\.txt$|^debian/(changelog|copyright|source/format)$' |
  while read -r f; do head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"; done)
[[ -z $missing ]] || { echo "without the SPDX-License-Identifier: MIT line:"; printf '  %s\n' $missing; exit 1; }
