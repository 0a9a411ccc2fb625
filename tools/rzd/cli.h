// SPDX-License-Identifier: MIT
// Shared pieces of the rzd subcommands: the command tables, argument parsing,
// help, the answer stream, number and hexadecimal parsing, failure messages
// and byte input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rzd::cli {

// Exit statuses: 0 success, 1 the operation failed, 2 the command line is wrong.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

inline constexpr size_t kMaxPositional = 4;
inline constexpr size_t kMaxOptions = 4;

struct Option {
    const char *name;  // "--hex"
    const char *alias; // "-x", or null
    bool takesValue;   // the next word is its argument, whatever it looks like
};

// A command line taken apart: options by their index in the command's table
// (null when absent, "" for a flag given), then the other words in order.
struct Args {
    const char *values[kMaxOptions] = {};
    const char *positional[kMaxPositional] = {};
    size_t count = 0;

    bool Has(size_t option) const { return values[option] != nullptr; }
};

struct Group;

struct Command {
    const char *name;
    const char *usage;   // arguments after the command's name
    const char *summary; // one line
    const char *details; // further lines with an example, or null
    int (*run)(const Args &args);
    const Group *sub = nullptr;       // set for a command that has commands of its own
    const Option *options = nullptr;  // terminated by an entry with a null name
    size_t minArgs = 0, maxArgs = 0;  // words other than options
    int valueSlot = -1; // index of a word that is a value even when it begins with '-'
};

struct Group {
    const char *path; // "rzd gvar"
    const Command *commands;
    size_t count;
};

// Runs the command named by argv[0], or prints help. Help is an option like
// any other: it counts only where an option may stand, never as a value, and
// not after "--". Unknown names, unknown options, options without their
// argument and wrong numbers of words fail with kUsage.
int Dispatch(const Group &group, int argc, char **argv);

// rzd's answer goes to the standard output the caller gave; the process's own
// standard output is pointed at standard error, so whatever the library prints
// there never mixes with the answer. Call once at start.
void SeparateAnswerFromDiagnostics();
FILE *Out();
// Flushes the answer: status, or kFailed when it could not be written.
int FinishAnswer(int status);

// Prints "rzd: <message>" on standard error and returns status.
int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Decimal or 0x-hexadecimal, whole text, no sign, fits in 32 bits.
bool ParseU32(const char *text, uint32_t &out);
// Decimal whole text into an int (may be negative).
bool ParseInt(const char *text, int &out);
// Hexadecimal byte pairs, either side by side or separated by single ':'
// (00:1b:21:aa:bb:cc), into a malloc'd buffer (NUL-terminated, not counted).
// At least one byte. False, with nothing allocated, for anything else.
bool DecodeHex(const char *text, size_t length, unsigned char *&data, size_t &size);

// Reads all of fd into a malloc'd buffer (NUL-terminated, not counted).
bool ReadAll(int fd, unsigned char *&data, size_t &length);
// A path's bytes, or standard input for "-".
bool ReadFileBytes(const char *path, unsigned char *&data, size_t &length);

} // namespace rzd::cli
