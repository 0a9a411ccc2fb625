#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The stripped sizes of the shared library and rzd of every target CI builds
# (build/<preset>), with what the library needs at run time. Fails when
# README.md's size table is more than 1 KB off for any of them, or when the
# library passes its budget (x86_64 120 KB, armhf 104 KB; KB = 1024 bytes).
# --update writes the measured figures into the table instead.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=(release armhf musl armhf-musl)
declare -A budget_kb=([release]=120 [armhf]=104)
slack=1024
readme=README.md
update=0
[[ ${1:-} == --update ]] && update=1

# 104424 -> "102.0 KB (104,424 bytes)", as the table writes a size.
size_text() {
  local grouped
  grouped=$(sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1")
  awk -v b="$1" -v g="$grouped" 'BEGIN { printf "%.1f KB (%s bytes)", b / 1024, g }'
}

stripped_size() {
  local strip=strip
  readelf -h "$1" | grep -q 'Machine: *ARM$' && strip=arm-linux-gnueabihf-strip
  "$strip" -o "$work/stripped" "$1"
  stat -c %s "$work/stripped"
}

# The size table: its header "| preset | build | library | rzd |", then a row
# per preset, "| `PRESET` | build | library | rzd |", up to a blank line. The
# awk program below sets `in_table` on its rows.
table_awk='/^$/ { in_table = 0 } /^\| preset \| build \| library \| rzd \|/ { in_table = 1 }'
readme_size() { # PRESET COLUMN (4 library, 5 rzd): the bytes the README gives
  awk -F'|' -v row="\`$1\`" -v col="$2" "$table_awk"' in_table && $2 ~ "^ *" row " *$" { print $col }' "$readme" |
    sed -nE 's/.*\(([0-9,]+) bytes\).*/\1/p' | tr -d ,
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
cp "$readme" "$work/readme"
for preset in "${presets[@]}"; do
  lib=build/$preset/libririzodizi.so rzd=build/$preset/tools/rzd
  [[ -f $lib && -f $rzd ]] || { echo "$preset: $lib or $rzd not built"; status=1; continue; }
  lib_size=$(stripped_size "$lib") rzd_size=$(stripped_size "$rzd")
  echo "$preset: library $(size_text "$lib_size"), rzd $(size_text "$rzd_size"); needs" \
    $(readelf -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
  if ((update)); then
    awk -F'|' -v OFS='|' -v row="\`$preset\`" -v l=" $(size_text "$lib_size") " -v r=" $(size_text "$rzd_size") " \
      "$table_awk"' in_table && $2 ~ "^ *" row " *$" { $4 = l; $5 = r } { print }' "$work/readme" >"$work/readme.new"
    mv "$work/readme.new" "$work/readme"
    continue
  fi
  for part in "library 4 $lib_size" "rzd 5 $rzd_size"; do
    read -r name column measured <<<"$part"
    written=$(readme_size "$preset" "$column")
    if [[ -z $written ]]; then
      echo "  $readme has no $name size for $preset (a row | \`$preset\` | ... |)"; status=1
    elif ((measured - written > slack || written - measured > slack)); then
      echo "  $readme says $written bytes for the $name, measured $measured (more than $slack bytes apart;" \
        "scripts/sizes.sh --update writes the measured figures)"
      status=1
    fi
  done
  limit=${budget_kb[$preset]:-}
  if [[ -n $limit ]] && ((lib_size > limit * 1024)); then
    echo "  the $preset library passes its budget of $limit KB ($((limit * 1024)) bytes) by" \
      "$((lib_size - limit * 1024)) bytes"
    status=1
  fi
done
if ((update && !status)); then
  cp "$work/readme" "$readme"
  echo "figures written into $readme"
fi
exit $status
