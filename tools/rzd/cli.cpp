// SPDX-License-Identifier: MIT
#include "cli.h"
#include "text/chars.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace rzd::cli {

namespace {

// The stream that receives answers; until SeparateAnswerFromDiagnostics sets it, Out() uses
// stdout.
FILE *g_answer = nullptr;

bool IsHelpWord(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

void PrintCommandHelp(const char *path, const Command &command)
{
    // With an empty usage the space is left out, so no space trails the command name.
    fprintf(Out(), "usage: %s %s%s%s\n\n%s\n", path, command.name, *command.usage ? " " : "", command.usage,
            command.summary);
    if (command.details != nullptr)
        fprintf(Out(), "\n%s\n", command.details);
}

// On the answer stream when asked for, on standard error when the command
// was missing.
void PrintGroupHelp(const Group &group, FILE *to)
{
    fprintf(to, "usage: %s COMMAND [ARGS...]\n\ncommands:\n", group.path);
    for (size_t i = 0; i < group.count; ++i)
        fprintf(to, "  %-8s %s\n", group.commands[i].name, group.commands[i].summary);
    fprintf(to, "\n'%s COMMAND --help' shows a command's arguments and an example.\n", group.path);
    if (strcmp(group.path, "rzd") == 0)
        fputs("'rzd --version' shows the tool's version.\n", to);
}

const Option *FindOption(const Command &command, const char *word, size_t &index)
{
    // The option table ends with an entry whose name is null. index is left at the matching entry,
    // which ParseArgs uses to fill args.values.
    for (index = 0; command.options != nullptr && command.options[index].name != nullptr; ++index) {
        const Option &o = command.options[index];
        if (strcmp(word, o.name) == 0 || (o.alias != nullptr && strcmp(word, o.alias) == 0))
            return &o;
    }
    return nullptr;
}

enum class Parsed { Run, Help, Wrong };

// label is the command as messages name it ("gvar set").
Parsed ParseArgs(const char *label, const Command &command, int argc, char **argv, Args &args)
{
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        if (!optionsEnded && strcmp(word, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        size_t index = 0;
        // A lone "-" is a positional word, which lets it stand for standard input.
        const Option *option = optionsEnded || word[0] != '-' || word[1] == '\0'
            ? nullptr : FindOption(command, word, index);
        const bool looksLikeOption = !optionsEnded && word[0] == '-' && word[1] != '\0';
        const bool inValueSlot = int(args.count) == command.valueSlot;
        // When the positionals so far equal command.valueSlot, a word starting with '-' is taken
        // as the value unless it is a known option that takes an argument. So "set 0x30002 -h"
        // stores "-h", while "set 0x30002 --hex" with nothing after it reports a missing argument.
        if (looksLikeOption && !(inValueSlot && (option == nullptr || !option->takesValue))) {
            if (option == nullptr && IsHelpWord(word))
                return Parsed::Help;
            if (option == nullptr) {
                Fail(kUsage, "%s: unknown option '%s'", label, word);
                return Parsed::Wrong;
            }
            if (option->takesValue && i + 1 >= argc) {
                Fail(kUsage, "%s: option '%s' needs an argument", label, word);
                return Parsed::Wrong;
            }
            // A flag gets "" so that a non-null entry marks it as present; a repeated option
            // overwrites the earlier one.
            args.values[index] = option->takesValue ? argv[++i] : "";
            continue;
        }
        // Extra words are refused both at the command's own limit and at the fixed array size.
        if (args.count == command.maxArgs || args.count == kMaxPositional) {
            Fail(kUsage, "%s: unexpected argument '%s' (see '%s --help')", label, word, label);
            return Parsed::Wrong;
        }
        args.positional[args.count++] = word;
    }
    if (args.count < command.minArgs) {
        Fail(kUsage, "%s: missing arguments (usage: %s %s)", label, label, command.usage);
        return Parsed::Wrong;
    }
    return Parsed::Run;
}

} // namespace

int Dispatch(const Group &group, int argc, char **argv)
{
    if (argc < 1) {
        PrintGroupHelp(group, stderr);
        return kUsage;
    }
    if (IsHelpWord(argv[0]) || strcmp(argv[0], "help") == 0) {
        PrintGroupHelp(group, Out());
        return 0;
    }
    for (size_t i = 0; i < group.count; ++i) {
        const Command &command = group.commands[i];
        if (strcmp(argv[0], command.name) != 0)
            continue;
        if (command.sub != nullptr)
            return Dispatch(*command.sub, argc - 1, argv + 1);
        char label[64];
        // The label drops "rzd" and the space after it: path "rzd gvar" and command "set" give
        // "gvar set", and path "rzd" with "run" gives "run".
        const char *within = strncmp(group.path, "rzd", 3) == 0 ? group.path + 3 : group.path;
        // A label cut short only shortens the messages.
        (void)snprintf(label, sizeof label, "%s%s%s", *within == ' ' ? within + 1 : within, *within ? " " : "",
                 command.name);
        Args args;
        switch (ParseArgs(label, command, argc - 1, argv + 1, args)) {
        case Parsed::Help:
            PrintCommandHelp(group.path, command);
            return 0;
        case Parsed::Wrong:
            return kUsage;
        case Parsed::Run:
            break;
        }
        return command.run(args);
    }
    return Fail(kUsage, "unknown command '%s %s' (try '%s --help')", group.path, argv[0], group.path);
}

void SeparateAnswerFromDiagnostics()
{
    g_answer = stdout;
    // The answer keeps the original standard output on a new descriptor above 2, closed on exec.
    // Descriptor 1 then becomes standard error, so whatever the library prints on stdout lands
    // among the diagnostics. If any step fails, descriptor 1 is left as it was and answers go to
    // stdout.
    const int answer = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (answer < 0)
        return;
    FILE *stream = fdopen(answer, "w");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (stream != nullptr)
            (void)fclose(stream); // nothing written to it yet
        else
            close(answer);
        return;
    }
    g_answer = stream;
}

FILE *Out()
{
    return g_answer != nullptr ? g_answer : stdout;
}

// A write failure turns success into kFailed, but an earlier non-zero status is kept.
int FinishAnswer(int status)
{
    if (fflush(Out()) != 0 || ferror(Out()))
        return status != 0 ? status : Fail(kFailed, "cannot write standard output");
    return status;
}

int Fail(int status, const char *format, ...)
{
    // What the library printed before comes first; diagnostics are written
    // as well as they can be.
    (void)fflush(stdout);
    va_list args;
    va_start(args, format);
    fputs("rzd: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    // Returns status so that callers can write return Fail(...).
    return status;
}

bool ParseU32(const char *text, uint32_t &out)
{
    // strtoull would accept a sign or leading space, and would wrap a negative value, so such text
    // is refused first.
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ')
        return false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // "0x" alone has no digits and is refused.
    if (hex && text[2] == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    // "0x30002" and "196610" both give 196610. A leading 0 without x stays decimal, and "abc"
    // fails because end does not reach the terminator.
    const unsigned long long value = strtoull(text, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool ParseInt(const char *text, int &out)
{
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    // The range check matters where long is wider than int.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}

bool DecodeHex(const char *text, size_t length, unsigned char *&data, size_t &size)
{
    // Two characters per byte make length / 2 bytes at most; one more holds a terminating NUL. The
    // caller frees data.
    data = static_cast<unsigned char *>(malloc(length / 2 + 1));
    size = 0;
    if (data == nullptr)
        return false;
    size_t at = 0;
    while (at + 1 < length) {
        const int high = HexDigitValue(text[at]), low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0)
            break;
        data[size++] = static_cast<unsigned char>(high << 4 | low);
        at += 2;
        // A separator stands only between two bytes.
        if (at + 2 < length && text[at] == ':')
            ++at;
    }
    // Empty input, or input where the decoding stopped early, fails with data set to null.
    if (at != length || size == 0) {
        free(data);
        data = nullptr;
        return false;
    }
    data[size] = '\0';
    return true;
}

bool ReadAll(int fd, unsigned char *&data, size_t &length)
{
    size_t capacity = 4096;
    length = 0;
    // The extra byte keeps room for the terminating NUL. Capacity doubles as input arrives: 4096,
    // 8192 and so on, which is how multi-megabyte input is read.
    data = static_cast<unsigned char *>(malloc(capacity + 1));
    if (data == nullptr)
        return false;
    for (;;) {
        if (length == capacity) {
            auto *grown = static_cast<unsigned char *>(realloc(data, capacity * 2 + 1));
            if (grown == nullptr)
                break;
            data = grown;
            capacity *= 2;
        }
        const ssize_t n = read(fd, data + length, capacity - length);
        if (n == 0) {
            data[length] = '\0';
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        length += static_cast<size_t>(n);
    }
    // On a read or allocation error, data is freed and set to null, so the caller has nothing to
    // free.
    free(data);
    data = nullptr;
    return false;
}

bool ReadFileBytes(const char *path, unsigned char *&data, size_t &length)
{
    // "-" names standard input, which is not closed afterwards.
    if (strcmp(path, "-") == 0)
        return ReadAll(STDIN_FILENO, data, length);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ReadAll(fd, data, length);
    // errno from a failed read is kept across close, so the caller can report the read error
    // rather than anything close sets.
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

} // namespace rzd::cli
