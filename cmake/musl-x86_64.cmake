# SPDX-License-Identifier: MIT
# x86_64 against musl, run on this machine through musl's loader
# (/lib/ld-musl-x86_64.so.1); zlib is found in the sysroot at run time too.
set(RZD_MUSL_TARGET x86_64)
set(RZD_MUSL_TRIPLE x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl-clang.cmake)
set(CMAKE_BUILD_RPATH ${RZD_MUSL_SYSROOT}/usr/lib)
# The store's peer of the other word size: 32-bit x86 musl from the same
# sysroot, linked statically, since the machine has no 32-bit musl loader.
set(RZD_OTHER_WORD_SIZE -m32 --sysroot=${RZD_MUSL_SYSROOT}/i386)
set(RZD_OTHER_WORD_SIZE_LINK -static)
