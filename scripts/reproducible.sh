#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the shared library, with debug information, from this tree and from
# a copy of it in another folder, and checks that the two are the same byte
# for byte: nothing of the build machine's paths or time gets in.
set -euo pipefail
cd "$(dirname "$0")/.."
copy=$(mktemp -d /tmp/rzd-reproducible.XXXXXX)
trap 'rm -rf "$copy"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$copy"

build() { # build SOURCE BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
    -DRZD_BUILD_TESTS=OFF -DRZD_BUILD_TOOLS=OFF -DRZD_WERROR=ON >/dev/null
  cmake --build "$2" --target ririzodizi >/dev/null
}
build . build/reproducible
build "$copy" "$copy/elsewhere/build"
if cmp build/reproducible/libririzodizi.so "$copy/elsewhere/build/libririzodizi.so"; then
  echo "reproducible: $(sha256sum <build/reproducible/libririzodizi.so | cut -c1-16)... from $PWD and $copy"
else
  echo "reproducible: the library differs between the two folders:"
  diff <(readelf -wi build/reproducible/libririzodizi.so 2>/dev/null | grep -i -E 'comp_dir|DW_AT_name|producer' | sort -u) \
    <(readelf -wi "$copy/elsewhere/build/libririzodizi.so" 2>/dev/null | grep -i -E 'comp_dir|DW_AT_name|producer' | sort -u) | sed -n '1,20p'
  exit 1
fi
