#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library's ABI against the baseline under abi/, for x86_64 and
# for armhf (32-bit records): every exported function and variable with its
# types, from a build with debug information, compared with abidiff.
#   scripts/abi.sh            compare; fails on any change, additions included
#   scripts/abi.sh --update   write the baseline anew (a release that changes
#                             the ABI on purpose, with NEWS.md saying how)
set -euo pipefail
cd "$(dirname "$0")/.."
update=0
[[ ${1:-} == --update ]] && update=1

dump() { # dump ARCH OUT: builds the library for ARCH and writes its ABI
  local arch=$1 out=$2 dir=build/abi-$1
  local toolchain=()
  [[ $arch == armhf ]] && toolchain=(--toolchain cmake/armhf-clang.cmake)
  # Unoptimised, so that no function is folded into another and loses its
  # description; the types and names are those of every other build.
  cmake -S . -B "$dir" --no-warn-unused-cli "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DRZD_BUILD_TESTS=OFF -DRZD_BUILD_TOOLS=OFF -DRZD_WERROR=ON >/dev/null
  cmake --build "$dir" --target ririzodizi >/dev/null
  # rzd's private interface (RIRIZODIZI_PRIVATE) is no part of the ABI that
  # daemons see; .ci/run checks its names against .ci/private-exports.txt.
  printf '[suppress_function]\n  name_regexp = ^rzd_private_\n  symbol_name_regexp = ^rzd_private_\n  drop = yes\n' \
    >"$dir/private.suppr"
  abidw --suppressions "$dir/private.suppr" --exported-interfaces-only --drop-private-types --headers-dir include \
    --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --out-file "$out" "$dir/libririzodizi.so"
  # A function or variable that abidw could not describe would escape the
  # comparison.
  local symbols described
  symbols=$(grep -c "<elf-symbol name=.*is-defined='yes'" "$out")
  described=$(grep -c -E "<(function|var)-decl .*elf-symbol-id=" "$out")
  if ((symbols != described)); then
    echo "abi ($arch): $symbols exported names, only $described described with their types"; return 1
  fi
}

status=0
for arch in x86_64 armhf; do
  baseline=abi/ririzodizi-$arch.abi
  if ((update)); then
    mkdir -p abi
    dump "$arch" "$baseline"
    echo "abi ($arch): baseline written to $baseline"
    continue
  fi
  current=build/abi-$arch.abi
  dump "$arch" "$current"
  if abidiff --no-show-locs "$baseline" "$current"; then
    echo "abi ($arch): unchanged ($(grep -c "<elf-symbol name=.*is-defined='yes'" "$current") names)"
  else
    echo "abi ($arch): differs from $baseline (see above); scripts/abi.sh --update records a deliberate change"
    status=1
  fi
done
exit $status
