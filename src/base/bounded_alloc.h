// SPDX-License-Identifier: MIT
// The bounded allocation rule shared by the string-file, split and Base64
// families: refuse 0 silently, refuse more than `limit` with a message.
#pragma once

#include <cstdint>

namespace rzd {

inline constexpr uint32_t kDefaultAllocLimit = 8388608; // 8 MiB

// Prints the refusal message for a request of n bytes. The text says 8M
// whatever the limit is; callers that test the limit themselves use this too.
void ReportOversizeAlloc(uint32_t n);

// malloc(n), or null: silently when n is 0, with the message when n > limit.
void *UtilBoundedMalloc(uint32_t n, uint32_t limit = kDefaultAllocLimit);

} // namespace rzd
