# SPDX-License-Identifier: MIT
# Cross build for the device on musl: 32-bit ARM, hard float, with the
# machine's clang and Debian's armhf musl.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RZD_MUSL_TARGET armhf)
set(RZD_MUSL_TRIPLE arm-linux-musleabihf)
include(${CMAKE_CURRENT_LIST_DIR}/musl-clang.cmake)
set(CMAKE_AR /usr/bin/arm-linux-gnueabihf-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/arm-linux-gnueabihf-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/arm-linux-gnueabihf-strip CACHE FILEPATH "")
