# SPDX-License-Identifier: MIT
# Cross build for the device: 32-bit ARM, hard float, with the machine's clang
# and the Debian armhf libraries and binutils.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RZD_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${RZD_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${RZD_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${RZD_TRIPLE})
set(CMAKE_AR /usr/bin/${RZD_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${RZD_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/${RZD_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The Debian cross binutils link the library; programs need lld to find the
# armhf start files and libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
