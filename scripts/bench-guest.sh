#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the store benchmark (bench/gvar_bench) for armhf and runs it in the
# emulated ARM machine: Google Benchmark's table, then the goals as ratios of
# that run. Emulated times are not the device's; compare ratios, not times.
#   bench-guest.sh [MIN_TIME_S]   seconds a row (default 0.1; the writer's
#                                 row keeps its 2 s)
# The build is build/armhf-bench (the armhf preset with the benchmarks, no
# tests); the guest's kernel and busybox are cached in build/arm-guest, as
# for the armhf suite.
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=${1:-0.1}
# Google Benchmark for armhf is this script's alone, so it is not on CI's
# package list.
dpkg-query -W -f='${Status}' libbenchmark-dev:armhf 2>/dev/null | grep -q 'install ok installed' ||
  { echo "bench-guest.sh needs libbenchmark-dev:armhf: apt-get install --no-install-recommends libbenchmark-dev:armhf"; exit 1; }
build=build/armhf-bench
mkdir -p "$build"
# The benchmarks' directory also finds the build machine's OpenSSL for
# base64_bench, which is not built here: configure's output is kept in a log.
cmake --preset armhf -B "$build" -DRZD_BUILD_BENCH=ON -DRZD_BUILD_TESTS=OFF -DRZD_BUILD_TOOLS=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j2 --target gvar_bench ririzodizi
RZD_GUEST_ENV="BENCHMARK_MIN_TIME=$min_time" scripts/arm-guest/run.sh "$PWD/build/arm-guest" \
  "$PWD/$build/arm-guest" 900 "$PWD/$build/libririzodizi.so" --show "$PWD/$build/bench/gvar_bench"
