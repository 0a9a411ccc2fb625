# SPDX-License-Identifier: MIT
# Builds against musl with the machine's clang, for the target triple
# RZD_MUSL_TRIPLE (set by the including file). The sysroot is Debian's musl
# with the C++ run time, GoogleTest and zlib built for it by
# scripts/musl-runtime.sh; RZD_MUSL_SYSROOT names one, else the script gives
# it, building it first on a new machine. Without the tests
# (RZD_BUILD_TESTS=OFF or BUILD_TESTING=OFF) the library and rzd need only
# libc++'s headers, and the script's smaller sysroot does.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${RZD_MUSL_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${RZD_MUSL_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${RZD_MUSL_TRIPLE})
if(DEFINED RZD_BUILD_TESTS)
  set(rzd_musl_tests ${RZD_BUILD_TESTS})
elseif(DEFINED BUILD_TESTING)
  set(rzd_musl_tests ${BUILD_TESTING})
else()
  set(rzd_musl_tests ON)
endif()
get_property(rzd_musl_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT RZD_MUSL_SYSROOT OR NOT IS_DIRECTORY "${RZD_MUSL_SYSROOT}" OR
   (rzd_musl_tests AND EXISTS "${RZD_MUSL_SYSROOT}/library-only" AND NOT rzd_musl_in_try_compile))
  if(rzd_musl_tests)
    set(rzd_musl_part "")
  else()
    set(rzd_musl_part --library)
  endif()
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/musl-runtime.sh ${RZD_MUSL_TARGET} ${rzd_musl_part}
    OUTPUT_VARIABLE RZD_MUSL_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(RZD_MUSL_SYSROOT ${RZD_MUSL_SYSROOT} CACHE PATH "musl sysroot (with the C++ run time for the tests)" FORCE)
endif()
set(CMAKE_SYSROOT ${RZD_MUSL_SYSROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RZD_MUSL_SYSROOT)
# A sysroot without libc++'s code links no C++ program: the compiler checks
# compile only.
if(EXISTS "${RZD_MUSL_SYSROOT}/library-only")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
endif()
# gcc's start files and libgcc come from the sysroot too: clang would
# otherwise take the machine's gcc with its glibc libraries (libgcc_s).
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_EXTERNAL_TOOLCHAIN ${RZD_MUSL_SYSROOT}/usr)
endforeach()

# libc++ with libc++abi and libunwind in one static archive; gcc's libgcc for
# the compiler's helpers, and no shared unwinder.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -rtlib=libgcc --unwindlib=none")
endforeach()

# Headers, libraries and packages from the sysroot only, never the glibc ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
