#!/usr/bin/env bash
# Builds the library (release preset), installs it into build/prefix, builds
# the example against the installed package and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="$PWD/build/prefix"
cmake --preset release -DRZD_BUILD_TESTS=OFF -DRZD_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
cmake --install build/release --prefix "$prefix" >/dev/null
cmake -S examples -B build/example -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/example >/dev/null
LD_LIBRARY_PATH="$prefix/lib" build/example/example
