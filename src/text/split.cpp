// SPDX-License-Identifier: MIT
// Splitting a line into heap-allocated fields with an escape character.
// The text is walked once; each field is copied out as soon as it ends.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"
#include "text/chars.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {

// Bounded allocation of n bytes computed in 64 bits: a size that does not
// fit in 32 bits is above the limit anyway and is refused the same way.
void *BoundedAlloc(uint64_t n)
{
    return UtilBoundedMalloc(n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n));
}

// Field array being filled: slots are handed out in order, never beyond max.
struct FieldArray {
    char **slots;
    unsigned int max;
    unsigned int stored = 0;

    // Copies bytes [from, from + length) into the next slot. False when the
    // copy cannot be allocated; the slot then stays null.
    bool Store(const char *from, size_t length)
    {
        auto *field = static_cast<char *>(BoundedAlloc(uint64_t{length} + 1));
        if (field == nullptr)
            return false;
        memcpy(field, from, length);
        field[length] = '\0';
        slots[stored++] = field;
        return true;
    }

    // The last slot takes the rest of the text, leading white space skipped
    // and delimiters kept; it may be empty.
    void StoreRest(const char *from, const char *end)
    {
        while (from < end && IsWhite(static_cast<unsigned char>(*from)))
            ++from;
        Store(from, static_cast<size_t>(end - from));
    }
};

// Cuts trailing white space with NUL bytes; returns the new length.
size_t CutTrailingWhite(char *text)
{
    size_t length = strlen(text);
    while (length > 0 && IsWhite(static_cast<unsigned char>(text[length - 1])))
        text[--length] = '\0';
    return length;
}

// Fills the array from the trimmed text [text, text + length).
void SplitInto(FieldArray &fields, const char *text, size_t length, const char *delimiters,
               char escape)
{
    // A field waits for its delimiter while the walk goes on; once
    // max - 1 fields are stored the next field takes the rest of the text.
    // With a single slot that is the field at its very first byte.
    const unsigned int restAt = fields.max - 1;
    unsigned char previous = 0xFF;
    size_t start = 0;
    size_t fieldLength = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool isDelimiter =
            strchr(delimiters, c) != nullptr && previous != static_cast<unsigned char>(escape);
        previous = static_cast<unsigned char>(c);
        if (!isDelimiter) {
            if (fieldLength++ == 0)
                start = i;
            if (restAt == 0) {
                fields.StoreRest(text + start, text + length);
                return;
            }
            continue;
        }
        if (fieldLength == 0)
            continue; // leading delimiters and runs give no empty fields
        if (!fields.Store(text + start, fieldLength))
            return;
        fieldLength = 0;
        if (fields.stored == restAt) {
            fields.StoreRest(text + i + 1, text + length);
            return;
        }
    }
    if (fieldLength > 0)
        fields.Store(text + start, fieldLength);
}

} // namespace
} // namespace rzd

extern "C" {

char **ZAN_UTIL_MSplit(char *text, const char *delimiters, unsigned int maxFields,
                       unsigned int *count, char escape)
{
    if (count == nullptr)
        return nullptr;
    *count = 0;
    if (text == nullptr || delimiters == nullptr)
        return nullptr;
    // The caller's text loses its trailing white space even if the split fails.
    const size_t length = rzd::CutTrailingWhite(text);
    if (maxFields == 0)
        return nullptr;
    auto **slots = static_cast<char **>(rzd::BoundedAlloc(uint64_t{maxFields} * sizeof(char *)));
    if (slots == nullptr)
        return nullptr;
    memset(slots, 0, size_t{maxFields} * sizeof(char *));
    rzd::FieldArray fields{slots, maxFields};
    rzd::SplitInto(fields, text, length, delimiters, escape);
    *count = fields.stored;
    return slots;
}

void ZAN_UTIL_MSplitFree(char ***array, int n)
{
    if (array == nullptr || *array == nullptr)
        return;
    char **slots = *array;
    for (int i = 0; i < n; ++i) {
        free(slots[i]);
        slots[i] = nullptr;
    }
    free(slots);
    *array = nullptr;
}

} // extern "C"
