#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rzd::cli {

bool IsHelp(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

void PrintCommandHelp(const char *path, const Command &command)
{
    printf("usage: %s %s%s%s\n\n%s\n", path, command.name, *command.usage ? " " : "", command.usage,
           command.summary);
    if (command.details != nullptr)
        printf("\n%s\n", command.details);
}

static void PrintGroupHelp(const Group &group)
{
    printf("usage: %s COMMAND [ARGS...]\n\ncommands:\n", group.path);
    for (size_t i = 0; i < group.count; ++i)
        printf("  %-8s %s\n", group.commands[i].name, group.commands[i].summary);
    printf("\n'%s COMMAND --help' shows a command's arguments and an example.\n", group.path);
}

int Dispatch(const Group &group, int argc, char **argv)
{
    if (argc < 1) {
        PrintGroupHelp(group);
        return kUsage;
    }
    if (IsHelp(argv[0])) {
        PrintGroupHelp(group);
        return 0;
    }
    for (size_t i = 0; i < group.count; ++i) {
        const Command &command = group.commands[i];
        if (strcmp(argv[0], command.name) != 0)
            continue;
        if (command.sub != nullptr)
            return Dispatch(*command.sub, argc - 1, argv + 1);
        for (int a = 1; a < argc; ++a) {
            if (strcmp(argv[a], "--") == 0)
                break;
            if (IsHelp(argv[a]) && strcmp(argv[a], "help") != 0) {
                PrintCommandHelp(group.path, command);
                return 0;
            }
        }
        return command.run(argc - 1, argv + 1);
    }
    return Fail(kUsage, "unknown command '%s %s' (try '%s --help')", group.path, argv[0], group.path);
}

int Fail(int status, const char *format, ...)
{
    fflush(stdout);
    va_list args;
    va_start(args, format);
    fputs("rzd: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return status;
}

bool ParseU32(const char *text, uint32_t &out)
{
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ')
        return false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && text[2] == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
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
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}

bool ReadAll(int fd, unsigned char *&data, size_t &length)
{
    size_t capacity = 4096;
    length = 0;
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
    free(data);
    data = nullptr;
    return false;
}

bool ReadFileBytes(const char *path, unsigned char *&data, size_t &length)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ReadAll(fd, data, length);
    close(fd);
    return ok;
}

bool WriteAll(int fd, const void *data, size_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace rzd::cli
