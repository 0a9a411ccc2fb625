// rzd gvar: the shared global variable store from the shell.
#include "commands.h"
#include "gvar/store_module.h"
#include "gvar/store_walk.h"
#include "ririzodizi.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rzd::cli {

namespace {

constexpr uint32_t kModules = 16;
constexpr uint32_t kMinSize = 1024, kMaxSize = 524288;
constexpr size_t kPreview = 32;

// Asks the kernel directly, so that a missing module is reported once, by us.
bool ModuleExists(uint32_t module)
{
    return shmget(GvarModuleKey(module), 0, 0) >= 0;
}

bool ParseModule(const char *text, uint32_t &module)
{
    if (!ParseU32(text, module) || module >= kModules) {
        Fail(kUsage, "gvar: bad module '%s' (0 to 15)", text);
        return false;
    }
    return true;
}

bool ParseId(const char *text, uint32_t &id)
{
    if (!ParseU32(text, id) || (id >> 16) >= kModules) {
        Fail(kUsage, "gvar: bad id '%s' (a 32-bit number whose upper half is a module 0 to 15)", text);
        return false;
    }
    return true;
}

// Maps the module into this process; false (with a message) when it is missing.
bool OpenModule(uint32_t module)
{
    if (!ModuleExists(module)) {
        Fail(kFailed, "gvar: no module %u (make it with 'rzd gvar init %u SIZE')", module, module);
        return false;
    }
    if (ZAN_GVAR_Attach(module) != 0) {
        Fail(kFailed, "gvar: cannot attach module %u", module);
        return false;
    }
    return true;
}

int Init(int argc, char **argv)
{
    uint32_t module = 0, size = 0;
    int withSem = 1;
    unsigned long mode = 0666;
    bool modeGiven = false;
    if (argc < 2)
        return Fail(kUsage, "gvar init: give MODULE and SIZE");
    if (!ParseModule(argv[0], module))
        return kUsage;
    if (!ParseU32(argv[1], size) || size < kMinSize || size > kMaxSize)
        return Fail(kUsage, "gvar init: bad size '%s' (%u to %u bytes)", argv[1], kMinSize, kMaxSize);
    for (int a = 2; a < argc; ++a) {
        if (strcmp(argv[a], "--no-sem") == 0) {
            withSem = 0;
        } else if (strcmp(argv[a], "--mode") == 0 && a + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            mode = strtoul(argv[++a], &end, 8);
            if (errno != 0 || *end != '\0' || end == argv[a] || mode > 0777)
                return Fail(kUsage, "gvar init: bad mode '%s' (octal, such as 0660)", argv[a]);
            modeGiven = true;
        } else {
            return Fail(kUsage, "gvar init: unknown option '%s'", argv[a]);
        }
    }
    const bool existed = ModuleExists(module);
    const unsigned rc = modeGiven
        ? ZAN_UTIL_GVarCustInitEx(module, size, 0, withSem, static_cast<unsigned>(mode))
        : ZAN_UTIL_GVarInitEx(module, size, 0, withSem, nullptr);
    if (rc != 0)
        return Fail(kFailed, "gvar init: cannot make or open module %u with %u bytes", module, size);
    printf("%s\n", existed ? "opened" : "created");
    return 0;
}

// The value of `set`: text, --hex digits, --file contents or standard input.
bool ReadValue(int argc, char **argv, unsigned char *&data, size_t &length)
{
    if (argc == 1 && strcmp(argv[0], "-") == 0) {
        if (ReadAll(STDIN_FILENO, data, length))
            return true;
        Fail(kFailed, "gvar set: cannot read standard input");
        return false;
    }
    if (argc == 2 && strcmp(argv[0], "--file") == 0) {
        if (ReadFileBytes(argv[1], data, length))
            return true;
        Fail(kFailed, "gvar set: cannot read '%s': %s", argv[1], strerror(errno));
        return false;
    }
    if (argc == 2 && strcmp(argv[0], "--hex") == 0) {
        const size_t digits = strlen(argv[1]);
        if (digits % 2 != 0 || (data = static_cast<unsigned char *>(malloc(digits / 2 + 1))) == nullptr) {
            Fail(kUsage, "gvar set: hexadecimal value needs an even number of digits");
            return false;
        }
        for (size_t i = 0; i < digits / 2; ++i) {
            unsigned byte = 0;
            const char pair[3] = {argv[1][2 * i], argv[1][2 * i + 1], '\0'};
            if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])) ||
                sscanf(pair, "%2x", &byte) != 1) {
                free(data);
                Fail(kUsage, "gvar set: '%s' is not hexadecimal", argv[1]);
                return false;
            }
            data[i] = static_cast<unsigned char>(byte);
        }
        length = digits / 2;
        return true;
    }
    if (argc == 1 || (argc == 2 && strcmp(argv[0], "--") == 0)) {
        const char *text = argv[argc - 1];
        length = strlen(text);
        data = reinterpret_cast<unsigned char *>(strdup(text));
        return data != nullptr;
    }
    Fail(kUsage, "gvar set: give VALUE, --hex HEX, --file PATH or - (see 'rzd gvar set --help')");
    return false;
}

int Set(int argc, char **argv)
{
    uint32_t id = 0;
    if (argc < 2)
        return Fail(kUsage, "gvar set: give ID and a value");
    if (!ParseId(argv[0], id))
        return kUsage;
    unsigned char *data = nullptr;
    size_t length = 0;
    if (!ReadValue(argc - 1, argv + 1, data, length))
        return kUsage;
    int status = 0;
    if (length == 0)
        status = Fail(kUsage, "gvar set: empty value (use 'rzd gvar del' to delete)");
    else if (length > kMaxSize)
        status = Fail(kFailed, "gvar set: value of %zu bytes is larger than any module", length);
    else if (!OpenModule(id >> 16))
        status = kFailed;
    else if (ZAN_GVAR_SetValue(id, data, static_cast<unsigned>(length)) != 0)
        status = Fail(kFailed, "gvar set: value of %zu bytes does not fit in module %u", length, id >> 16);
    free(data);
    return status;
}

// The preview of `ls`: printable ASCII as is, anything else as '.'.
void PrintPreview(const unsigned char *value, uint32_t length)
{
    size_t n = length;
    if (n > 0 && value[n - 1] == '\0') // a C string stored with its terminator
        --n;
    for (size_t i = 0; i < n && i < kPreview; ++i)
        putchar(isprint(value[i]) ? value[i] : '.');
    if (n > kPreview)
        fputs("...", stdout);
}

// One variable copied out under the lock, so its length and bytes agree.
struct Copy {
    uint32_t id;
    unsigned char *value;
    uint32_t length;
    bool found;
};

int CopyVariable(const GvarVariable &v, void *arg)
{
    auto &copy = *static_cast<Copy *>(arg);
    if (v.id != copy.id)
        return 0;
    copy.found = true;
    copy.length = v.length;
    copy.value = static_cast<unsigned char *>(malloc(v.length));
    if (copy.value != nullptr)
        memcpy(copy.value, v.value, v.length);
    return 1;
}

int Get(int argc, char **argv)
{
    uint32_t id = 0;
    enum { kText, kHex, kRaw } form = kText;
    if (argc < 1 || argc > 2)
        return Fail(kUsage, "gvar get: give ID, and --hex or --raw");
    if (!ParseId(argv[0], id))
        return kUsage;
    if (argc == 2) {
        if (strcmp(argv[1], "--hex") == 0)
            form = kHex;
        else if (strcmp(argv[1], "--raw") == 0)
            form = kRaw;
        else
            return Fail(kUsage, "gvar get: unknown option '%s'", argv[1]);
    }
    if (!OpenModule(id >> 16))
        return kFailed;
    Copy copy{id, nullptr, 0, false};
    if (GvarWalkModule(id >> 16, CopyVariable, &copy) != 0)
        return Fail(kFailed, "gvar get: cannot read module %u", id >> 16);
    if (!copy.found)
        return Fail(kFailed, "gvar get: no variable 0x%08X", id);
    unsigned char *value = copy.value;
    const uint32_t length = copy.length;
    if (value == nullptr)
        return Fail(kFailed, "gvar get: out of memory");
    bool ok = true;
    if (form == kRaw) {
        ok = WriteAll(STDOUT_FILENO, value, length);
    } else if (form == kHex) {
        for (uint32_t i = 0; i < length; ++i)
            printf("%02x", value[i]);
        putchar('\n');
    } else {
        const void *nul = memchr(value, '\0', length);
        const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - value) : length;
        fwrite(value, 1, n, stdout);
        putchar('\n');
    }
    free(value);
    return ok && fflush(stdout) == 0 ? 0 : Fail(kFailed, "gvar get: cannot write standard output");
}

int Del(int argc, char **argv)
{
    uint32_t id = 0;
    if (argc != 1)
        return Fail(kUsage, "gvar del: give ID");
    if (!ParseId(argv[0], id))
        return kUsage;
    if (!OpenModule(id >> 16))
        return kFailed;
    if (ZAN_GVAR_GetValueLength(id) == 0)
        return Fail(kFailed, "gvar del: no variable 0x%08X", id);
    static const unsigned char none = 0;
    if (ZAN_GVAR_SetValue(id, &none, 0) != 0)
        return Fail(kFailed, "gvar del: cannot delete 0x%08X", id);
    return 0;
}

int PrintVariable(const GvarVariable &v, void *)
{
    printf("0x%08X %u ", v.id, v.length);
    PrintPreview(static_cast<const unsigned char *>(v.value), v.length);
    putchar('\n');
    return 0;
}

// The one argument of ls, stat and rm: 0, or the exit status of the failure.
int TakeModule(const char *command, int argc, char **argv, uint32_t &module)
{
    if (argc != 1)
        return Fail(kUsage, "gvar %s: give MODULE", command);
    return ParseModule(argv[0], module) ? 0 : kUsage;
}

int Ls(int argc, char **argv)
{
    uint32_t module = 0;
    if (const int status = TakeModule("ls", argc, argv, module); status != 0)
        return status;
    if (!OpenModule(module))
        return kFailed;
    if (GvarWalkModule(module, PrintVariable, nullptr) != 0)
        return Fail(kFailed, "gvar ls: cannot read module %u", module);
    return 0;
}

int Stat(int argc, char **argv)
{
    uint32_t module = 0;
    if (const int status = TakeModule("stat", argc, argv, module); status != 0)
        return status;
    if (!OpenModule(module))
        return kFailed;
    GvarModuleFigures f{};
    if (GvarGetModuleFigures(module, &f) != 0)
        return Fail(kFailed, "gvar stat: cannot read module %u", module);
    printf("segment_size %u\npool_used %d\npool_free %d\nlargest_free %d\nallocations %d\nreleases %d\n"
           "variables %u\n",
           f.segmentSize, f.allocBytes, f.totalFree, f.maxFree < 0 ? 0 : f.maxFree, f.numAlloc, f.numFree,
           f.variableCount);
    return 0;
}

int Rm(int argc, char **argv)
{
    uint32_t module = 0;
    if (const int status = TakeModule("rm", argc, argv, module); status != 0)
        return status;
    if (!ModuleExists(module))
        return Fail(kFailed, "gvar rm: no module %u", module);
    if (ZAN_GVAR_DeleteModule(module) != 0)
        return Fail(kFailed, "gvar rm: cannot remove module %u", module);
    // The store leaves the module's semaphore in place; rm removes it too.
    ZAN_SemDelByKey(GvarModuleKey(module));
    return 0;
}

const Command kGvarCommands[] = {
    {"init", "MODULE SIZE [--no-sem] [--mode OCTAL]", "make a module, or open it when it exists",
     "MODULE is 0 to 15; SIZE 1024 to 524288 bytes, header included. --no-sem runs\n"
     "the module without its lock; --mode sets the segment's permissions (default 0666).\n"
     "Prints 'created' or 'opened'.\n"
     "example: rzd gvar init 3 65536", Init},
    {"set", "ID VALUE | ID --hex HEX | ID --file PATH | ID -", "set a variable",
     "ID is decimal or 0x-hexadecimal; its upper 16 bits are the module. The value\n"
     "is the text given (without a terminator), hexadecimal bytes, a file's bytes,\n"
     "or standard input (-).\n"
     "example: rzd gvar set 0x00030007 eth0", Set},
    {"get", "ID [--hex|--raw]", "print a variable",
     "Prints the value as text up to its first NUL byte and a line end; --hex prints\n"
     "every byte in hexadecimal, --raw writes the exact bytes.\n"
     "example: rzd gvar get 0x00030007", Get},
    {"del", "ID", "delete a variable", "example: rzd gvar del 0x00030007", Del},
    {"ls", "MODULE", "list a module's variables: id, length, preview",
     "One line per variable, most recently created first: the id in hexadecimal,\n"
     "the length in bytes and up to 32 printable characters of the value.\n"
     "example: rzd gvar ls 3", Ls},
    {"stat", "MODULE", "show the module's segment and pool figures",
     "Lines of 'name value': segment_size; pool_used and pool_free in bytes, block\n"
     "headers included; largest_free, the largest free block (a value that fits in it\n"
     "is 8 bytes smaller, and a new variable needs a 24-byte record too); allocations\n"
     "and releases since the module was made; variables.\n"
     "example: rzd gvar stat 3", Stat},
    {"rm", "MODULE", "remove a module's segment and semaphore",
     "Processes still attached keep their mapping until they detach.\n"
     "example: rzd gvar rm 3", Rm},
};

} // namespace

const Group kGvarGroup = {"rzd gvar", kGvarCommands, sizeof kGvarCommands / sizeof kGvarCommands[0]};

} // namespace rzd::cli
