#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, with apt alone, every package that the builds, the tests and CI
# need on Debian 12; run as root. Before installing, it checks that the whole
# list resolves together on a machine that has nothing yet (apt's simulation
# against an empty package status), so a list that only installs on top of
# what some machine already holds fails here, not on the next new machine.
#   install-deps.sh            check the list, then install what is missing
#   install-deps.sh --check    only the check
# musl for armhf and i386 is not on the list: its -dev packages depend on
# cross compilers that conflict with gcc-multilib; scripts/musl-runtime.sh
# fetches and unpacks those packages into its sysroot instead.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  # the builds and the tests: x86_64, i386, and armhf for the emulated machine
  cmake g++ g++-multilib clang lld libclang-rt-14-dev pkg-config ninja-build python3
  zlib1g-dev libgtest-dev libbenchmark-dev libssl-dev
  zlib1g-dev:i386 libgtest-dev:i386
  libc6-dev:armhf libstdc++-12-dev:armhf libgcc-12-dev:armhf zlib1g-dev:armhf libgtest-dev:armhf
  binutils-arm-linux-gnueabihf qemu-system-arm cpio file procps util-linux
  # musl for x86_64; the sysroots' C++ run time is built from Debian's sources
  musl-dev dpkg-dev
  # the checks: man pages, model, ABI, hardening, API reference, analysis, coverage
  man-db groff-base spin abigail-tools devscripts doxygen clang-tidy-14 gcovr
  # the Debian packages: their build (dpkg-buildpackage, dh) and lintian
  build-essential debhelper lintian
)

arches=$(dpkg --print-foreign-architectures)
for arch in i386 armhf; do
  grep -qx "$arch" <<<"$arches" || { dpkg --add-architecture "$arch"; added=1; }
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ -n ${added:-} ]] || ((${#missing[@]})) || [[ ${1:-} == --check ]]; then
  apt-get update -qq
fi

empty=$(mktemp)
trap 'rm -f "$empty"' EXIT
if ! out=$(apt-get -s -o Dir::State::status="$empty" install --no-install-recommends "${packages[@]}" 2>&1); then
  echo "the package list does not install together on an empty machine:"
  tail -n 8 <<<"$out"
  exit 1
fi
[[ ${1:-} != --check ]] || exit 0

if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
apt-get check -qq
