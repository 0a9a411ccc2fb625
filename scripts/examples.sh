#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds examples/ against an installed ririzodizi as a daemon's build would,
# through its CMake package (shared and static library) and pkg-config, and
# runs every program, checking what it prints.
#   examples.sh BUILD PREFIX [ROOT]
# PREFIX is the prefix the library was installed for (the one its pkg-config
# file names); ROOT the folder that holds that prefix, such as a DESTDIR or
# unpacked packages (default: none, PREFIX is used as it is). The daemon
# runs in a private IPC namespace where it may make one, else it uses its
# module on the machine and removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 prefix=$2 root=${3:-}
[[ -z $root ]] || root=$(cd "$root" && pwd)
config=$(find "$root$prefix/lib" -path '*/cmake/ririzodizi/ririzodiziConfig.cmake' -printf '%h\n' | head -n 1)
pc_dir=$(find "$root$prefix/lib" -path '*/pkgconfig/ririzodizi.pc' -printf '%h\n' | head -n 1)
[[ -n $config && -n $pc_dir ]] || { echo "no ririzodizi CMake package or pkg-config file under $root$prefix/lib"; exit 1; }
libdir=$(dirname "$pc_dir")
rm -rf "$build" && mkdir -p "$build"

private_ipc=()
if [[ $(id -u) == 0 ]] && unshare --ipc true 2>/dev/null; then private_ipc=(unshare --ipc); fi
expect() { # expect TEXT PROGRAM ARGS...: PROGRAM's standard output must be TEXT (a pid as PID)
  local out
  out=$(LD_LIBRARY_PATH="$libdir" "${private_ipc[@]}" "${@:2}") || { echo "$2 failed"; return 1; }
  out=$(sed 's/kill [0-9]* pid/kill PID pid/' <<<"$out")
  [[ $out == "$1" ]] || { printf '%s printed\n%s\ninstead of\n%s\n' "$2" "$out" "$1"; return 1; }
}
check() { # check DIR: the example programs in DIR
  expect $'wan.proto=dhcp\nwan.mtu=1492' "$1/example"
  local release
  release=$(uname -sr)
  expect "round 1: $release"$'\n'"round 2: $release" "$1/example-daemon" -n 2
  # (the library's time-out line goes to standard output too)
  expect $'\r\n[ZAN_UTIL_ForkProcessFullFunc] timeout, Command; kill PID pid argv sleep\r\nround 1: (timed out)' \
    "$1/example-daemon" -n 1 -t 50 'sleep 5'
}

for link in shared static; do
  cmake -S examples -B "$build/$link" -Dririzodizi_DIR="$config" -DLINK_STATIC=$([[ $link == static ]] && echo ON || echo OFF) \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$build/$link" >/dev/null
  check "$build/$link"
done
if readelf -d "$build/static/example-daemon" | grep -q 'NEEDED.*libririzodizi'; then
  echo "the static example needs the shared library"; exit 1
fi

# pkg-config names the prefix; the root, if any, goes before its paths.
mkdir -p "$build/pkg-config"
for example in example daemon; do
  # shellcheck disable=SC2046 # the flags are words
  cc -std=c11 -Wall -Wextra -Werror "examples/$example.c" -o "$build/pkg-config/$example" \
    $(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs ririzodizi)
done
mv "$build/pkg-config/daemon" "$build/pkg-config/example-daemon"
check "$build/pkg-config"
echo "examples built and run against $root$prefix: CMake package (shared, static) and pkg-config"
