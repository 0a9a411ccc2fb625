// SPDX-License-Identifier: MIT
#include "process/arg_vector.h"

#include "ririzodizi.h"

namespace rzd {
namespace {
constexpr unsigned int kInitialSlots = 10;
constexpr unsigned int kHeadroom = 4; // growth starts this many slots early

bool Resize(ArgVector &v, unsigned int capacity)
{
    // Zero-filled, so the slots past the count always read as null.
    v.slots = static_cast<char **>(ZanReallocInternal(v.slots, v.capacity * sizeof(char *),
                                                      capacity * sizeof(char *),
                                                      "ZAN_UTIL_ParseArgsEx", __LINE__));
    v.capacity = v.slots != nullptr ? capacity : 0;
    return v.slots != nullptr;
}
} // namespace

bool ArgVector::Init()
{
    return Resize(*this, kInitialSlots);
}

bool ArgVector::Push(char *argument)
{
    ++count;
    if (static_cast<unsigned int>(count) == capacity - kHeadroom && !Resize(*this, capacity + capacity / 2))
        return false;
    slots[count - 1] = argument;
    return true;
}

void ArgVector::Drop(int n)
{
    for (; n > 0 && count > 0; --n)
        slots[--count] = nullptr;
}

} // namespace rzd
