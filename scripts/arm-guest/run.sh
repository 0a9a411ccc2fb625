#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots a 32-bit ARM Linux machine under qemu with the given ARM programs and
# runs them there: every gtest program test by test, the other programs whole,
# then the --show programs (benchmarks) whole with their output shown.
# Fails unless the guest reports that everything passed.
#   run.sh CACHE_DIR WORK_DIR TIME_LIMIT_S SHARED_LIB [--musl LIB_DIR]
#          --tests GTEST_PROGRAM... --run PROGRAM... --show PROGRAM... --copy FILE...
# CACHE_DIR keeps the fetched Debian kernel and busybox packages across builds;
# programs keep their absolute paths in the guest, the shared library goes to
# /usr/lib. With --musl, the programs are built against musl: the libraries
# they need (musl's libc, which is also its loader, among them) come from
# LIB_DIR and go to /usr/lib, as on a musl device. RZD_GUEST_FILTER, when set,
# is the gtest filter of the run; RZD_SOAK_SECONDS, when set, runs the soak
# tests in their long form. RZD_GUEST_ENV, when set, holds NAME=VALUE words
# (no spaces in them) added to the environment of the guest's programs, such
# as Google Benchmark's BENCHMARK_MIN_TIME.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1 work=$2 limit=$3 shared=$4
shift 4
tests=() programs=() shown=() files=() musl=()
list=tests
for arg; do
  case $arg in
  --tests) list=tests ;; --run) list=programs ;; --show) list=shown ;; --copy) list=files ;; --musl) list=musl ;;
  *) eval "$list+=(\"\$arg\")" ;;
  esac
done
triple=arm-linux-gnueabihf
libdir=/usr/lib/$triple guest_libdir=/usr/lib/$triple # the libraries here and in the guest
((${#musl[@]} == 0)) || libdir=${musl[0]} guest_libdir=/usr/lib

# Kernel and busybox: Debian's armhf packages, fetched once (the package lists
# are refreshed when a fetch fails on stale ones).
mkdir -p "$cache"
fetch() { # the .deb of PACKAGE:armhf in the cache, downloaded when missing
  local deb
  deb=$(find "$cache" -maxdepth 1 -name "${1}_*_armhf.deb" | head -n 1)
  [[ -n $deb ]] || { (cd "$cache" && apt-get download "$1:armhf" >/dev/null 2>&1) &&
    deb=$(find "$cache" -maxdepth 1 -name "${1}_*_armhf.deb" | head -n 1); }
  [[ -n $deb ]] && printf '%s\n' "$deb"
}
unpack() { # unpack KERNEL_DEB BUSYBOX_DEB: the kernel, the overlay module, busybox
  rm -rf "$cache/unpack"
  dpkg-deb -x "$1" "$cache/unpack" && dpkg-deb -x "$2" "$cache/unpack" || return 1
  cp "$cache"/unpack/boot/vmlinuz-* "$cache/vmlinuz"
  # Overlays (fixture files where none exist) are a module in this kernel.
  cp "$cache"/unpack/lib/modules/*/kernel/fs/overlayfs/overlay.ko "$cache/overlay.ko"
  cp "$cache/unpack/bin/busybox" "$cache/busybox"
  rm -rf "$cache/unpack"
}
get_guest_packages() {
  local kernel_pkg kernel busybox
  kernel_pkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
  [[ -n $kernel_pkg ]] && kernel=$(fetch "${kernel_pkg%:armhf}") && busybox=$(fetch busybox-static) &&
    unpack "$kernel" "$busybox"
}
if [[ ! -f $cache/vmlinuz || ! -f $cache/overlay.ko || ! -f $cache/busybox ]]; then
  get_guest_packages || { apt-get update -qq >/dev/null 2>&1; get_guest_packages; } ||
    { echo "arm guest: cannot fetch the armhf kernel and busybox packages"; exit 1; }
fi

# The guest's root file system.
root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,$guest_libdir,etc,proc,sys,dev,tmp,var,root,run}
ln -s usr/lib "$root/lib"
cp "$cache/busybox" "$root/bin/busybox"
cp "$here/init" "$root/init"
cp "$cache/overlay.ko" "$root/lib/overlay.ko"
chmod 755 "$root/init" "$root/bin/busybox"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"

declare -A copied=()
copy_needs() { # copies the shared libraries an ARM program needs, recursively
  local lib src
  for lib in $(readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    [[ -n ${copied[$lib]:-} || $lib == libririzodizi.so.* ]] && continue
    copied[$lib]=1
    src=$libdir/$lib
    [[ -e $src ]] || src=/lib/$triple/$lib
    cp -L "$src" "$root$guest_libdir/$lib"
    copy_needs "$src"
  done
}
if ((${#musl[@]})); then
  cp -L "$libdir/libc.so" "$root/usr/lib/libc.so"
  ln -s libc.so "$root/usr/lib/ld-musl-armhf.so.1"
  copied[libc.so]=1
else
  cp -L "$libdir/ld-linux-armhf.so.3" "$root$guest_libdir/"
  ln -s "$triple/ld-linux-armhf.so.3" "$root/usr/lib/ld-linux-armhf.so.3"
fi
cp -L "$shared" "$root/usr/lib/$(readelf -d "$shared" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
copy_needs "$shared"
: >"$root/tests" ; : >"$root/programs" ; : >"$root/shown"
for p in "${tests[@]}" "${programs[@]}" "${shown[@]}" "${files[@]}"; do
  mkdir -p "$root$(dirname "$p")"
  cp "$p" "$root$p"
  copy_needs "$p"
done
printf '%s\n' "${tests[@]}" >"$root/tests"
((${#programs[@]} == 0)) || printf '%s\n' "${programs[@]}" >"$root/programs"
((${#shown[@]} == 0)) || printf '%s\n' "${shown[@]}" >"$root/shown"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -1) >"$work/initrd.gz"

# Boot; the console is kept in a log and shown as it comes.
log=$work/console.log
start=$(date +%s)
status=0
timeout "$limit" qemu-system-arm -M virt -cpu cortex-a15 -m 1024 -smp 2 \
  -nographic -no-reboot -nic none -kernel "$cache/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyAMA0 rdinit=/init panic=-1 quiet RZD_GUEST_FILTER=${RZD_GUEST_FILTER:-*} RZD_SOAK_SECONDS=${RZD_SOAK_SECONDS:-0} ${RZD_GUEST_ENV:-}" </dev/null 2>&1 |
  tr -d '\r' | tee "$log" || status=$?
echo "arm guest: whole cycle $(($(date +%s) - start)) s (boot, suite, power-off)"
if ((status == 124)); then
  echo "arm guest: did not finish within $limit s"; exit 1
fi
result=$(grep -a '^guest result:' "$log" | tail -n 1 || true)
[[ -n $result ]] || { echo "arm guest: no result line"; exit 1; }
[[ $result == *' 0 failed'* ]] || exit 1
