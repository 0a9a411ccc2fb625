// Shared pieces of the rzd subcommands: the command tables, help, number
// parsing, failure messages and byte I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rzd::cli {

// Exit statuses: 0 success, 1 the operation failed, 2 the command line is wrong.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct Group;

struct Command {
    const char *name;
    const char *usage;   // arguments after the command's name
    const char *summary; // one line
    const char *details; // further lines with an example, or null
    int (*run)(int argc, char **argv); // argv[0] is the first argument after the name
    const Group *sub = nullptr;        // set for a command that has commands of its own
};

struct Group {
    const char *path; // "rzd gvar"
    const Command *commands;
    size_t count;
};

// Runs the command named by argv[0], or prints help. Unknown names fail
// with kUsage.
int Dispatch(const Group &group, int argc, char **argv);
bool IsHelp(const char *arg);
void PrintCommandHelp(const char *path, const Command &command);

// Prints "rzd: <message>" on standard error and returns status.
int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Decimal or 0x-hexadecimal, whole text, no sign, fits in 32 bits.
bool ParseU32(const char *text, uint32_t &out);
// Decimal whole text into an int (may be negative).
bool ParseInt(const char *text, int &out);

// Reads all of fd into a malloc'd buffer (NUL-terminated, not counted).
bool ReadAll(int fd, unsigned char *&data, size_t &length);
bool ReadFileBytes(const char *path, unsigned char *&data, size_t &length);
bool WriteAll(int fd, const void *data, size_t length);

} // namespace rzd::cli
