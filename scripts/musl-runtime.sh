#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The musl builds' sysroot for one target, made once per machine:
#   musl-runtime.sh x86_64|armhf             prints the sysroot's path
#   musl-runtime.sh x86_64|armhf --library   one for the library and rzd alone
# It holds Debian's musl and kernel headers, gcc's start files and libgcc,
# and, compiled from Debian's sources against that musl: LLVM's libc++ with
# libc++abi and libunwind folded in, GoogleTest and zlib. libc++ is the tests'
# C++ run time (the library needs none); the tests link it shared, so that
# their wrapped malloc sees the library's calls only, as with libstdc++. The
# x86_64 one also holds a 32-bit x86 musl, for the store's peer of the other
# word size, which needs no C++ run time. It lives in the cache
# (RZD_CACHE, /var/cache/ririzodizi by default) under a name made from the
# versions it was built from and this script, so a new toolchain or recipe
# builds a new one. Progress goes to standard error.
# The library and rzd need libc++'s headers but none of its code: with
# --library the whole sysroot is used where it is already made, else a small
# one with musl, zlib and libc++'s headers only (no C++ run time compiled, no
# GoogleTest), marked by a file library-only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
case $target in
x86_64) triple=x86_64-linux-musl gnu=x86_64-linux-gnu arch=amd64 loader=x86_64 ar=ar ;;
armhf) triple=arm-linux-musleabihf gnu=arm-linux-gnueabihf arch=armhf loader=armhf ar=arm-linux-gnueabihf-ar ;;
*) echo "usage: musl-runtime.sh x86_64|armhf [--library]" >&2; exit 2 ;;
esac
library_only=
case ${2:-} in
--library) library_only=1 ;;
"") ;;
*) echo "usage: musl-runtime.sh x86_64|armhf [--library]" >&2; exit 2 ;;
esac
cache=${RZD_CACHE:-/var/cache/ririzodizi}/musl

version() { dpkg-query -W -f='${Version}' "$1"; }
# musl of a foreign architecture is not installed: musl-dev:armhf and :i386
# depend on cross compilers that conflict with gcc-multilib. Their packages
# are fetched from the archive and unpacked in the cache instead.
candidate() { apt-cache show --no-all-versions "$1" | sed -n 's/^Version: //p'; }
musl_version() { if [[ $1 == amd64 ]]; then version musl-dev; else candidate "musl-dev:$1"; fi; }
llvm=$(version clang-14)
versions="clang $llvm musl $(musl_version $arch) linux $(version linux-libc-dev:$arch)
gcc $(version libgcc-12-dev:$arch) gtest $(version libgtest-dev:amd64) zlib $(version zlib1g-dev:amd64)"
[[ $target != x86_64 ]] || versions+=" musl-i386 $(musl_version i386)"
key=$( { echo "$versions"; cat "$0"; } | sha1sum | cut -c1-10)
upstream=${llvm#*:}
full=$cache/$target-libcxx${upstream%%-*}-$key
library=$cache/$target-headers-libcxx${upstream%%-*}-$key
ready() { # prints the made sysroot that serves, if any
  local dir
  for dir in "$full" ${library_only:+"$library"}; do
    if [[ -f $dir/versions ]]; then echo "$dir"; return 0; fi
  done
  return 1
}
ready && exit 0

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9 # one build at a time; another may have just made it
ready && exit 0
sysroot=$full
[[ -z $library_only ]] || sysroot=$library
exec 3>&1 1>&2
echo "== musl sysroot for $target${library_only:+ (the library alone)}: building $sysroot"
start=$(date +%s)

# Source packages come from the machine's Debian mirror, through apt with a
# source list and index of our own in the cache.
apt_src() {
  apt-get -q -o Dir::Etc::SourceList="$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" \
    -o APT::Sandbox::User=root "$@"
}
fetch_source() { # fetch_source PACKAGE [VERSION]: the .dsc in the cache, downloaded once
  local dsc version=${2:-} name="${1}_*.dsc"
  [[ -z $version ]] || name="${1}_${version#*:}.dsc"
  dsc=$(find "$cache/sources" -maxdepth 1 -name "$name" 2>/dev/null | sort -V | tail -n 1)
  if [[ -z $dsc ]]; then
    if [[ ! -f $cache/apt/sources.list ]]; then
      . /etc/os-release
      local mirror
      mirror=$(apt-cache policy | awk -v s="$VERSION_CODENAME/main" '$3 == s && $2 ~ /^http/ {print $2; exit}')
      [[ -n $mirror ]] || { echo "no Debian mirror for $VERSION_CODENAME in apt's sources"; exit 1; }
      mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
      echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $VERSION_CODENAME main" \
        >"$cache/apt/sources.list"
    fi
    apt_src update >/dev/null
    mkdir -p "$cache/sources"
    (cd "$cache/sources" && apt_src source --download-only "$1${version:+=$version}" >/dev/null)
    dsc=$(find "$cache/sources" -maxdepth 1 -name "$name" | sort -V | tail -n 1)
  fi
  printf '%s\n' "$dsc"
}
llvm_dsc=$(fetch_source llvm-toolchain-14 "$llvm")
zlib_dsc=$(fetch_source zlib)

work=$(mktemp -d "$cache/build-$target.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/sysroot

# musl_root ARCH: the folder that holds musl for ARCH as its packages lay it
# out: the machine's root for amd64, else the packages unpacked in WORK.
musl_root() {
  [[ $1 != amd64 ]] || return 0
  local v dir=$work/musl-$1
  v=$(candidate "musl-dev:$1")
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && quiet apt-get -o APT::Sandbox::User=root download "musl:$1=$v" "musl-dev:$1=$v")
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
  printf '%s\n' "$dir/root"
}
# musl_base DIR TRIPLE LOADER GCC_DIR ARCH: musl, the kernel's headers and
# gcc's start files and helpers in DIR. musl's loader is its libc.
musl_base() {
  local root
  root=$(musl_root "$5")
  mkdir -p "$1/usr/include" "$1/usr/lib"
  cp -a "$root/usr/include/$2/." /usr/include/linux /usr/include/asm-generic "$1/usr/include/"
  cp -a "/usr/include/$gnu/asm" "$1/usr/include/asm"
  cp -a "$root/usr/lib/$2/." "$1/usr/lib/"
  rm -f "$1/usr/lib/musl-gcc.specs" "$1/usr/lib/libc.so"
  cp -L "$root/lib/ld-musl-$3.so.1" "$1/usr/lib/libc.so"
  cp "$4"/{crtbegin.o,crtbeginS.o,crtbeginT.o,crtend.o,crtendS.o,libgcc.a} "$1/usr/lib/"
}

quiet() { # runs a command with its output in a log, shown when it fails
  "$@" >"$work/log" 2>&1 || { tail -n 40 "$work/log"; echo "failed: $*"; return 1; } >&2
}
musl_base "$stage" "$triple" "$loader" "/usr/lib/gcc/$gnu/12" "$arch"
configure() { # configure SOURCE BUILD [CMAKE ARGS]: a Release build for the target into the stage
  quiet cmake -G Ninja -S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/musl-$target.cmake" \
    -DRZD_MUSL_SYSROOT="$stage" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "${@:3}"
}
install_build() { DESTDIR=$stage quiet ninja -C "$1" -j2 install; }

echo "-- libc++, libc++abi, libunwind ($(basename "$llvm_dsc" .dsc))${library_only:+: the headers only}"
quiet dpkg-source -x "$llvm_dsc" "$work/llvm"
# Checks only compile (there is no C++ library to link yet), so the libraries
# and functions that glibc and its gcc have and musl does not are named absent.
configure "$work/llvm/runtimes" "$work/runtimes" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
  -DLLVM_ENABLE_RUNTIMES="libcxx;libcxxabi;libunwind" -DLLVM_INCLUDE_TESTS=OFF \
  -DLLVM_ENABLE_PER_TARGET_RUNTIME_DIR=OFF \
  -DLIBCXX_HAS_MUSL_LIBC=ON -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON \
  -DLIBCXX_ENABLE_STATIC=OFF -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
  -DLIBCXX_INCLUDE_DOCS=OFF -DLIBCXXABI_USE_LLVM_UNWINDER=ON \
  -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON -DLIBCXXABI_STATICALLY_LINK_UNWINDER_IN_SHARED_LIBRARY=ON \
  -DLIBCXXABI_INCLUDE_TESTS=OFF \
  -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_INCLUDE_TESTS=OFF -DLIBUNWIND_INCLUDE_DOCS=OFF \
  -DLIBCXX_HAS_GCC_S_LIB=OFF -DLIBCXX_HAS_ATOMIC_LIB=OFF -DLIBCXXABI_HAS_GCC_S_LIB=OFF \
  -DLIBUNWIND_HAS_GCC_S_LIB=OFF -DLIBCXXABI_HAS_CXA_THREAD_ATEXIT_IMPL=OFF
if [[ -n $library_only ]]; then
  DESTDIR=$stage quiet ninja -C "$work/runtimes" -j2 install-cxx-headers
else
  install_build "$work/runtimes"
fi
rm -rf "$work/llvm" "$work/runtimes"

echo "-- zlib ($(basename "$zlib_dsc" .dsc))"
quiet dpkg-source -x "$zlib_dsc" "$work/zlib"
(cd "$work/zlib" &&
  CC="clang --target=$triple --sysroot=$stage --gcc-toolchain=$stage/usr -fuse-ld=lld -rtlib=libgcc --unwindlib=none -Qunused-arguments" \
    CFLAGS="-O2 -fPIC" AR=$ar quiet ./configure --prefix=/usr &&
  quiet make -j2 && quiet make install DESTDIR="$stage")

if [[ -n $library_only ]]; then
  touch "$stage/library-only"
else
  echo "-- GoogleTest (/usr/src/googletest, $(version libgtest-dev:amd64))"
  configure /usr/src/googletest "$work/gtest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  install_build "$work/gtest"
fi

if [[ $target == x86_64 && -z $library_only ]]; then
  echo "-- 32-bit musl for the store's peer of the other word size (C only, libc++'s headers)"
  musl_base "$stage/i386" i386-linux-musl i386 /usr/lib/gcc/x86_64-linux-gnu/12/32 i386
  cp -a "$stage/usr/include/c++" "$stage/i386/usr/include/"
fi

echo "$versions" >"$stage/versions"
rm -rf "$sysroot"
mv "$stage" "$sysroot"
# Sysroots of older versions of this target go, and a whole one replaces
# every library-only one.
gone=("$target-headers-libcxx*")
[[ -n $library_only ]] || gone+=("$target-libcxx*")
for pattern in "${gone[@]}"; do
  find "$cache" -mindepth 1 -maxdepth 1 -name "$pattern" ! -path "$sysroot" -exec rm -rf {} +
done
echo "== musl sysroot for $target built in $(($(date +%s) - start)) s"
echo "$sysroot" >&3
