// SPDX-License-Identifier: MIT
// Layouts of the records the header publishes and of those kept in shared
// segments, checked on every build. The device is 32-bit ARM, where a 64-bit
// field would be 8-aligned (on i386 only 4-aligned): every record here holds
// 32-bit fields and pointers only, so each is 4-aligned with the sizes below.
#include "ririzodizi.h"

#include <cstddef>
#include <cstdint>

namespace {

template <typename T> constexpr bool AlignedLikeAWord = alignof(T) == alignof(uint32_t);

// Records that other processes read from shared memory: the same on every
// target.
static_assert(sizeof(BgetBlockHead) == 8 && AlignedLikeAWord<BgetBlockHead>);
static_assert(sizeof(BgetPool) == 28 && AlignedLikeAWord<BgetPool>);
static_assert(sizeof(GvarRecord) == 16 && AlignedLikeAWord<GvarRecord>);
static_assert(sizeof(GvarSegmentHeader) == 52 && AlignedLikeAWord<GvarSegmentHeader>);

#if UINTPTR_MAX == UINT32_MAX
template <typename T, size_t Size> constexpr bool Record32 = sizeof(T) == Size && AlignedLikeAWord<T>;

static_assert(Record32<UtilListNode, 4>);
static_assert(Record32<UtilNvPair, 12>);
static_assert(Record32<UtilSymbols, 20>);
static_assert(Record32<UtilForkChild, 8>);
static_assert(Record32<UtilExecCtx, 8>);
static_assert(Record32<UtilStrFile, 16>);
static_assert(Record32<UtilStrIdxPair, 8>);
static_assert(Record32<UtilSysTime, 8>);
static_assert(Record32<UtilTime, 24>);
static_assert(Record32<UtilDlHandle, 8>);
#endif

} // namespace
