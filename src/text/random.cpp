// SPDX-License-Identifier: MIT
// Random data from the kernel: buffers, alphanumeric strings and integers.
// No state: every call opens the device, reads what it needs and closes it.
#include "ririzodizi.h"

#include "base/safe.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace rzd {
namespace {

// Closes the descriptor it owns.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// "/dev/urandom", else "/dev/random" without blocking; -1 when neither opens.
int OpenRandomSource()
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : open("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Reads exactly length bytes. Interrupted and partial reads are resumed; a
// device that ends or fails first is an error, since bytes left unfilled
// would make the result predictable.
bool ReadFully(int fd, unsigned char *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, buffer + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// Big-endian-like composition with a factor of 257 per byte, modulo 2^32.
unsigned int Compose257(const unsigned char *bytes, size_t count)
{
    unsigned int value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value + (value << 8) + bytes[i];
    return value;
}

// Base64 characters outside [A-Za-z0-9] become '0'.
char Alphanumeric(char c) { return (c == '+' || c == '/') ? '0' : c; }

} // namespace
} // namespace rzd

extern "C" {

unsigned int ZAN_UTIL_GenRandomBuffer(unsigned char *buffer, int length)
{
    if (buffer == nullptr || length < 0)
        return UTIL_ERR_PARA_INVALID;
    const rzd::UniqueFd fd(rzd::OpenRandomSource());
    if (fd.get() < 0)
        return UTIL_ERR_FILE_OPEN;
    return rzd::ReadFully(fd.get(), buffer, static_cast<size_t>(length)) ? UTIL_OK
                                                                          : UTIL_ERR_FILE_READ;
}

unsigned int ZAN_UTIL_GenRandomStr(char *buffer, unsigned int size)
{
    if (buffer == nullptr || size < 2)
        return UTIL_ERR_PARA_INVALID;
    auto *bytes = reinterpret_cast<unsigned char *>(buffer);
    const unsigned int read = ZAN_UTIL_GenRandomBuffer(bytes, static_cast<int>(size));
    if (read != UTIL_OK)
        return read;
    char *text = nullptr;
    const int length = ZAN_UTIL_Base64Encode(bytes, size, &text);
    if (length == 0) {
        // Neither raw random bytes nor an unterminated text stay behind.
        rzd::memset_s(buffer, size, 0, size);
        return 1;
    }
    // The text has 4 * ceil(size / 3) >= size characters; its padding lies
    // beyond the size - 1 taken, so no '=' is copied.
    rzd::memset_s(buffer, size, 0, size);
    for (unsigned int i = 0; i + 1 < size; ++i)
        buffer[i] = rzd::Alphanumeric(text[i]);
    rzd::WipeAndFree(text, static_cast<size_t>(length));
    return UTIL_OK;
}

unsigned int ZAN_UTIL_GenRandomInteger(void)
{
    unsigned char bytes[4] = {0, 0, 0, 0};
    const unsigned int result = ZAN_UTIL_GenRandomBuffer(bytes, sizeof bytes);
    return result != UTIL_OK ? result : rzd::Compose257(bytes, sizeof bytes);
}

unsigned short ZAN_UTIL_GenRandomshort(void)
{
    unsigned char bytes[2] = {0, 0};
    const unsigned int result = ZAN_UTIL_GenRandomBuffer(bytes, sizeof bytes);
    return static_cast<unsigned short>(result != UTIL_OK ? result
                                                         : rzd::Compose257(bytes, sizeof bytes));
}

} // extern "C"

