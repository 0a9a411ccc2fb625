#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of src/, per folder, from a coverage build's last
# test run (the coverage preset runs it after the suite). No threshold: it
# shows where a fault could hide. scripts/coverage.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/coverage}
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
gcovr --root . --filter 'src/' --object-directory "$build" --exclude-unreachable-branches \
  --json-summary "$summary" "$build" >/dev/null
python3 - "$summary" <<'PY'
import json, sys, collections
files = json.load(open(sys.argv[1]))["files"]
per = collections.OrderedDict()
for f in sorted(files, key=lambda f: f["filename"]):
    folder = "/".join(f["filename"].split("/")[:2])
    t = per.setdefault(folder, [0, 0, 0, 0])
    t[0] += f["line_covered"]; t[1] += f["line_total"]
    t[2] += f["branch_covered"]; t[3] += f["branch_total"]
def pct(a, b): return f"{100.0 * a / b:5.1f} %" if b else "    - "
print(f"{'folder':<16}{'lines':>22}{'branches':>22}")
total = [0, 0, 0, 0]
for folder, t in per.items():
    total = [x + y for x, y in zip(total, t)]
    print(f"{folder:<16}{pct(t[0], t[1]):>9} {t[0]:>5}/{t[1]:<6}{pct(t[2], t[3]):>9} {t[2]:>5}/{t[3]:<6}")
print(f"{'src (all)':<16}{pct(total[0], total[1]):>9} {total[0]:>5}/{total[1]:<6}{pct(total[2], total[3]):>9} {total[2]:>5}/{total[3]:<6}")
PY
