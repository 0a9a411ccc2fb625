// SPDX-License-Identifier: MIT
// rzd gvar: the shared global variable store from the shell.
#include "commands.h"
#include "gvar/store_module.h"
#include "private/rzd_private.h"
#include "ririzodizi.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace rzd::cli {

namespace {

// Module numbers run 0 to 15; the same bound applies to the upper 16 bits of an id.
constexpr uint32_t kModules = 16;
// kMaxSize also caps a value's length in set and restore, checked before the length is narrowed to
// unsigned.
constexpr uint32_t kMinSize = 1024, kMaxSize = 524288;
constexpr size_t kPreview = 32;
constexpr int kDefaultWatchMs = 1000;

// Asks the kernel directly, so that a missing module is reported once, by us.
bool ModuleExists(uint32_t module)
{
    // With size 0 and no flags shmget only looks up an existing segment and never creates one.
    return shmget(rzd_private_GvarModuleKey(module), 0, 0) >= 0;
}

bool ParseModule(const char *text, uint32_t &module)
{
    // Prints its own message; callers return kUsage themselves.
    if (!ParseU32(text, module) || module >= kModules) {
        Fail(kUsage, "gvar: bad module '%s' (0 to 15)", text);
        return false;
    }
    return true;
}

bool ParseId(const char *text, uint32_t &id)
{
    // 0x00030007 is module 3; 0x00100000 has upper half 16 and is rejected.
    if (!ParseU32(text, id) || (id >> 16) >= kModules) {
        Fail(kUsage, "gvar: bad id '%s' (a 32-bit number whose upper half is a module 0 to 15)", text);
        return false;
    }
    return true;
}

// Maps the module into this process; false (with a message) when it is missing.
bool OpenModule(uint32_t module)
{
    // Checked first so a missing module gets this message rather than an attach failure.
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

// A growing text in the heap; a failed growth is remembered, not retried.
struct Text {
    char *data = nullptr;
    size_t size = 0, capacity = 0;
    bool ok = true;

    ~Text() { free(data); }
    void Append(const char *bytes, size_t n)
    {
        // Grows to twice what is needed, so n appends cost few reallocations: a first append of 11
        // bytes makes capacity 22. After one failure ok stays false and every later append is
        // dropped, so callers check ok once at the end. No terminator is kept; size gives the
        // length.
        if (ok && size + n > capacity) {
            const size_t grown = (size + n) * 2;
            char *more = static_cast<char *>(realloc(data, grown));
            ok = more != nullptr;
            if (ok) {
                data = more;
                capacity = grown;
            }
        }
        if (ok) {
            memcpy(data + size, bytes, n);
            size += n;
        }
    }
    void AppendHex(const unsigned char *bytes, size_t n)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            // High nibble first: 0x1b gives "1b".
            const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
            Append(pair, 2);
        }
    }
};

// One variable copied out under the lock, so its length and bytes agree.
struct Copy {
    uint32_t id;
    // Allocated in CopyVariable; whoever holds the Copy frees it.
    unsigned char *value;
    uint32_t length;
    bool found;
};

// Called by the module walk for each variable; returns 1 on the matching id and 0 for the rest.
// length is set even when the allocation fails, and found with a null value marks that failure for
// ReadVariable.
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

// The text form of a value: up to its first NUL byte.
void PrintText(const unsigned char *value, size_t length)
{
    // "eth0\0xx" prints eth0; a value without NUL prints whole.
    const void *nul = memchr(value, '\0', length);
    fwrite(value, 1, nul != nullptr ? size_t(static_cast<const unsigned char *>(nul) - value) : length, Out());
}

// Indexes into kInitOptions, in table order.
constexpr size_t kNoSemOption = 0, kModeOption = 1;
const Option kInitOptions[] = {{"--no-sem", nullptr, false}, {"--mode", nullptr, true}, {nullptr, nullptr, false}};

int Init(const Args &args)
{
    uint32_t module = 0, size = 0;
    unsigned long mode = 0666;
    if (!ParseModule(args.positional[0], module))
        return kUsage;
    if (!ParseU32(args.positional[1], size) || size < kMinSize || size > kMaxSize)
        return Fail(kUsage, "gvar init: bad size '%s' (%u to %u bytes)", args.positional[1], kMinSize, kMaxSize);
    if (const char *text = args.values[kModeOption]; text != nullptr) {
        char *end = nullptr;
        errno = 0;
        // Base 8 with the full checks: "0660" gives 432; "1000" (512) exceeds 0777; "888" stops at
        // once, so end equals text.
        mode = strtoul(text, &end, 8);
        if (errno != 0 || *end != '\0' || end == text || mode > 0777)
            return Fail(kUsage, "gvar init: bad mode '%s' (octal, such as 0660)", text);
    }
    int created = 0;
    // A lock unless --no-sem; created tells whether this call made the module.
    if (rzd_private_GvarOpenModule(module, size, int(mode), !args.Has(kNoSemOption), &created) != 0)
        return Fail(kFailed, "gvar init: cannot make or open module %u with %u bytes", module, size);
    fprintf(Out(), "%s\n", created ? "created" : "opened");
    return 0;
}

// Index 0 also names --hex in kGetOptions, which Get relies on.
constexpr size_t kHexOption = 0, kFileOption = 1;
const Option kSetOptions[] = {{"--hex", nullptr, true}, {"--file", nullptr, true}, {nullptr, nullptr, false}};

// The value of `set`: text, --hex digits, --file contents or standard input.
// 0, or the exit status of the failure.
int ReadValue(const Args &args, unsigned char *&data, size_t &length)
{
    // Exactly one source: a VALUE word (count 2, "-" included), --hex or --file. "set 7 abc --hex
    // 41" counts two and fails.
    const int sources = (args.count == 2) + args.Has(kHexOption) + args.Has(kFileOption);
    if (sources != 1)
        return Fail(kUsage, "gvar set: give one of VALUE, --hex HEX, --file PATH or - (see 'rzd gvar set --help')");
    if (const char *hex = args.values[kHexOption]; hex != nullptr) {
        if (!DecodeHex(hex, strlen(hex), data, length))
            return Fail(kUsage, "gvar set: '%s' is not hexadecimal bytes", hex);
        return 0;
    }
    const char *path = args.values[kFileOption];
    // "-" as the word means standard input, which ReadFileBytes reads for the path "-".
    if (path != nullptr || strcmp(args.positional[1], "-") == 0) {
        if (path == nullptr)
            path = "-";
        if (!ReadFileBytes(path, data, length))
            return Fail(kFailed, "gvar set: cannot read '%s': %s", path, strerror(errno));
        return 0;
    }
    // The stored value is the text without its terminator: "eth0" stores 4 bytes.
    length = strlen(args.positional[1]);
    data = reinterpret_cast<unsigned char *>(strdup(args.positional[1]));
    return data != nullptr ? 0 : Fail(kFailed, "gvar set: out of memory");
}

int Set(const Args &args)
{
    uint32_t id = 0;
    if (!ParseId(args.positional[0], id))
        return kUsage;
    unsigned char *data = nullptr;
    size_t length = 0;
    int status = ReadValue(args, data, length);
    if (status != 0)
        return status;
    // An empty value is refused because a zero length is what del sends to delete. The size checks
    // come before the module is opened.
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

// The variable's bytes, copied under the read lock: 0, or the exit status of
// the failure. The caller frees copy.value.
int ReadVariable(const char *command, uint32_t id, Copy &copy)
{
    // Reset first, so found stays false when the walk never meets the id.
    copy = Copy{id, nullptr, 0, false};
    if (rzd_private_GvarWalkModule(id >> 16, CopyVariable, &copy) != 0)
        return Fail(kFailed, "gvar %s: cannot read module %u", command, id >> 16);
    if (copy.found && copy.value == nullptr)
        return Fail(kFailed, "gvar %s: out of memory", command);
    return 0;
}

const Option kGetOptions[] = {{"--hex", nullptr, false}, {"--raw", nullptr, false}, {nullptr, nullptr, false}};
constexpr size_t kRawOption = 1;

int Get(const Args &args)
{
    uint32_t id = 0;
    if (!ParseId(args.positional[0], id))
        return kUsage;
    // Both tables put --hex at index 0, so kHexOption reads the same slot here.
    if (args.Has(kHexOption) && args.Has(kRawOption))
        return Fail(kUsage, "gvar get: give --hex or --raw, not both");
    if (!OpenModule(id >> 16))
        return kFailed;
    Copy copy;
    if (const int status = ReadVariable("get", id, copy); status != 0)
        return status;
    if (!copy.found)
        return Fail(kFailed, "gvar get: no variable 0x%08X", id);
    // Raw writes no line end; hex prints "%02x" per byte then one line end.
    if (args.Has(kRawOption)) {
        fwrite(copy.value, 1, copy.length, Out());
    } else if (args.Has(kHexOption)) {
        for (uint32_t i = 0; i < copy.length; ++i)
            fprintf(Out(), "%02x", copy.value[i]);
        fputc('\n', Out());
    } else {
        PrintText(copy.value, copy.length);
        fputc('\n', Out());
    }
    free(copy.value);
    return 0;
}

int Del(const Args &args)
{
    uint32_t id = 0;
    if (!ParseId(args.positional[0], id))
        return kUsage;
    if (!OpenModule(id >> 16))
        return kFailed;
    // Set refuses empty values, so a length of 0 means the variable is absent.
    if (ZAN_GVAR_GetValueLength(id) == 0)
        return Fail(kFailed, "gvar del: no variable 0x%08X", id);
    // Length 0 is the deletion; none only gives SetValue a non-null pointer.
    static const unsigned char none = 0;
    if (ZAN_GVAR_SetValue(id, &none, 0) != 0)
        return Fail(kFailed, "gvar del: cannot delete 0x%08X", id);
    return 0;
}

// The preview of `ls`: printable ASCII as is, anything else as '.'.
void PrintPreview(const unsigned char *value, uint32_t length)
{
    size_t n = length;
    // "hello\0" previews as hello; a 40-byte printable value shows 32 characters then "...".
    if (n > 0 && value[n - 1] == '\0') // a C string stored with its terminator
        --n;
    for (size_t i = 0; i < n && i < kPreview; ++i)
        fputc(isprint(value[i]) ? value[i] : '.', Out());
    if (n > kPreview)
        fputs("...", Out());
}

// Writes while the walk runs, unlike dump, which buffers first; returning 0 continues to every
// variable.
int PrintVariable(const GvarVariable &v, void *)
{
    fprintf(Out(), "0x%08X %u ", v.id, v.length);
    PrintPreview(static_cast<const unsigned char *>(v.value), v.length);
    fputc('\n', Out());
    return 0;
}

// The module argument of ls, stat, rm, dump and restore, mapped for the
// commands that read it: 0, or the exit status of the failure.
int TakeModule(const Args &args, uint32_t &module, bool open)
{
    if (!ParseModule(args.positional[0], module))
        return kUsage;
    // rm passes open false, so a module it removes is never attached here.
    return !open || OpenModule(module) ? 0 : kFailed;
}

int Ls(const Args &args)
{
    uint32_t module = 0;
    if (const int status = TakeModule(args, module, true); status != 0)
        return status;
    if (rzd_private_GvarWalkModule(module, PrintVariable, nullptr) != 0)
        return Fail(kFailed, "gvar ls: cannot read module %u", module);
    return 0;
}

int Stat(const Args &args)
{
    uint32_t module = 0;
    if (const int status = TakeModule(args, module, true); status != 0)
        return status;
    GvarModuleFigures f{};
    if (rzd_private_GvarGetModuleFigures(module, &f) != 0)
        return Fail(kFailed, "gvar stat: cannot read module %u", module);
    fprintf(Out(),
            "segment_size %u\npool_used %d\npool_free %d\nlargest_free %d\nallocations %d\nreleases %d\n"
            "variables %u\n",
            f.segmentSize, f.allocBytes, f.totalFree, f.maxFree < 0 ? 0 : f.maxFree, f.numAlloc, f.numFree,
            f.variableCount);
    return 0;
}

int Rm(const Args &args)
{
    uint32_t module = 0;
    if (const int status = TakeModule(args, module, false); status != 0)
        return status;
    if (!ModuleExists(module))
        return Fail(kFailed, "gvar rm: no module %u", module);
    if (ZAN_GVAR_DeleteModule(module) != 0) {
        // Saved so the comparisons and strerror all see the same value.
        const int error = errno;
        return Fail(kFailed, "gvar rm: cannot remove module %u: %s", module,
                    error == EPERM || error == EACCES ? "permission denied" : strerror(error));
    }
    // The store leaves the module's semaphore in place; rm removes it too.
    ZAN_SemDelByKey(rzd_private_GvarModuleKey(module));
    return 0;
}

int Modules(const Args &)
{
    fputs("module key shmid semid size mode attached pool_used\n", Out());
    // Absent modules print no line, so only existing ones follow the header.
    for (uint32_t module = 0; module < kModules; ++module) {
        const key_t key = rzd_private_GvarModuleKey(module);
        const int shmid = shmget(key, 0, 0);
        if (shmid < 0)
            continue;
        fprintf(Out(), "%u 0x%08x %d ", module, unsigned(key), shmid);
        // The attach count is read before this process adds itself.
        shmid_ds ds{};
        const bool stated = shmctl(shmid, IPC_STAT, &ds) == 0;
        GvarModuleFigures f{};
        // A module this user cannot attach or read gets '-' for semid and pool_used.
        const bool mapped = ZAN_GVAR_Attach(module) == 0 && rzd_private_GvarGetModuleFigures(module, &f) == 0;
        // A negative id in the header, as for a module made with --no-sem, prints '-'.
        const int semid = mapped ? GvarModuleHeader(module)->semaphoreId : -1;
        if (semid >= 0)
            fprintf(Out(), "%d ", semid);
        else
            fputs("- ", Out());
        if (stated)
            fprintf(Out(), "%zu %04o %lu ", size_t(ds.shm_segsz), unsigned(ds.shm_perm.mode & 0777),
                    static_cast<unsigned long>(ds.shm_nattch));
        else
            fputs("- - - ", Out());
        if (mapped)
            fprintf(Out(), "%d\n", f.allocBytes);
        else
            fputs("-\n", Out());
    }
    return 0;
}

int DumpVariable(const GvarVariable &v, void *arg)
{
    auto &text = *static_cast<Text *>(arg);
    char id[16];
    // "0x%08X " is always 11 characters, well inside id[16].
    text.Append(id, size_t(snprintf(id, sizeof id, "0x%08X ", v.id)));
    text.AppendHex(static_cast<const unsigned char *>(v.value), v.length);
    text.Append("\n", 1);
    return text.ok ? 0 : 1;
}

int Dump(const Args &args)
{
    uint32_t module = 0;
    if (const int status = TakeModule(args, module, true); status != 0)
        return status;
    // Copied under the lock, written after it: a slow reader of the output
    // must not hold the module's writers.
    Text text;
    if (rzd_private_GvarWalkModule(module, DumpVariable, &text) != 0)
        return Fail(kFailed, "gvar dump: cannot read module %u", module);
    if (!text.ok)
        return Fail(kFailed, "gvar dump: out of memory");
    // An empty module writes nothing: size 0, data null.
    fwrite(text.data, 1, text.size, Out());
    return 0;
}

struct Entry {
    uint32_t id;
    unsigned char *data;
    size_t length;
};

// Parses the lines of a dump into entries (in their order): 0, or the exit
// status of the failure. The caller frees the entries' data.
int ParseDump(uint32_t module, char *text, Entry *entries, size_t &count)
{
    count = 0;
    size_t number = 0;
    // Splits the text in place, relying on ReadFileBytes's NUL terminator to end the loop.
    for (char *line = text; *line != '\0';) {
        char *end = strchr(line, '\n');
        if (end != nullptr)
            *end = '\0';
        // Counts blank lines too, so messages name the file's own line numbers.
        ++number;
        if (*line != '\0') {
            char *space = strchr(line, ' ');
            Entry &e = entries[count];
            // The comma expression ends the id at the first space before parsing it: "0x00030007
            // 65746830" gives id 0x00030007 and the bytes eth0.
            if (space == nullptr || (*space = '\0', !ParseU32(line, e.id)) ||
                !DecodeHex(space + 1, strlen(space + 1), e.data, e.length))
                return Fail(kFailed, "gvar restore: line %zu is not 'ID HEX'", number);
            ++count;
            if ((e.id >> 16) != module)
                return Fail(kFailed, "gvar restore: line %zu: 0x%08X is not in module %u", number, e.id, module);
        }
        // Past the line end, or onto the terminator for a last line without one.
        line = end != nullptr ? end + 1 : line + strlen(line);
    }
    return 0;
}

int Restore(const Args &args)
{
    uint32_t module = 0;
    if (const int status = TakeModule(args, module, true); status != 0)
        return status;
    // FILE is optional; without it the dump comes from standard input.
    const char *path = args.count == 2 ? args.positional[1] : "-";
    unsigned char *text = nullptr;
    size_t length = 0;
    if (!ReadFileBytes(path, text, length))
        return Fail(kFailed, "gvar restore: cannot read '%s': %s", path, strerror(errno));
    // At most one entry per line end, and one more for a last line without it.
    size_t lines = 1;
    for (size_t i = 0; i < length; ++i)
        lines += text[i] == '\n';
    // calloc leaves every unused entry's data null, so the final loop can free all lines slots.
    auto *entries = static_cast<Entry *>(calloc(lines, sizeof(Entry)));
    size_t count = 0;
    // Every line is parsed and checked before any variable is set, so a bad line changes nothing
    // in the module.
    int status = entries == nullptr ? Fail(kFailed, "gvar restore: out of memory")
                                    : ParseDump(module, reinterpret_cast<char *>(text), entries, count);
    // A dump lists the newest variable first; setting from the last line up
    // gives the module the same order again.
    for (size_t i = count; status == 0 && i > 0; --i) {
        const Entry &e = entries[i - 1];
        // Stops at the first value that does not fit; variables already set stay set.
        if (e.length > kMaxSize || ZAN_GVAR_SetValue(e.id, e.data, unsigned(e.length)) != 0)
            status = Fail(kFailed, "gvar restore: value 0x%08X of %zu bytes does not fit in module %u", e.id,
                          e.length, module);
    }
    for (size_t i = 0; entries != nullptr && i < lines; ++i)
        free(entries[i].data);
    free(entries);
    free(text);
    return status;
}

void PrintTimestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32] = "";
    // strftime gives 0 when the text does not fit, leaving an empty date rather than a partial
    // one.
    if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        text[0] = '\0';
    // Milliseconds from nanoseconds: 250000000 prints .250.
    fprintf(Out(), "%s.%03ld ", text, now.tv_nsec / 1000000);
}

constexpr size_t kIntervalOption = 0, kCountOption = 1;
const Option kWatchOptions[] = {{"--interval", "-i", true}, {"--count", "-n", true}, {nullptr, nullptr, false}};

int Watch(const Args &args)
{
    uint32_t id = 0, count = 0;
    int intervalMs = kDefaultWatchMs;
    if (!ParseId(args.positional[0], id))
        return kUsage;
    // ParseInt accepts negatives, so the lower bound is checked here.
    if (args.Has(kIntervalOption) && (!ParseInt(args.values[kIntervalOption], intervalMs) || intervalMs < 1))
        return Fail(kUsage, "gvar watch: bad interval '%s' (milliseconds, 1 or more)", args.values[kIntervalOption]);
    // A count of 0, given or by default, means no limit.
    if (args.Has(kCountOption) && !ParseU32(args.values[kCountOption], count))
        return Fail(kUsage, "gvar watch: bad count '%s'", args.values[kCountOption]);
    if (!OpenModule(id >> 16))
        return kFailed;
    // An empty last copy; first forces the first line regardless.
    Copy last{id, nullptr, 0, false};
    bool first = true;
    for (uint32_t printed = 0; count == 0 || printed < count;) {
        Copy now;
        if (const int status = ReadVariable("watch", id, now); status != 0) {
            free(last.value);
            return status;
        }
        // memcmp runs only when both lengths match and the variable exists; on the first pass
        // last.value is null, but first short-circuits.
        const bool changed = first || now.found != last.found || now.length != last.length ||
                             (now.found && memcmp(now.value, last.value, now.length) != 0);
        if (changed) {
            PrintTimestamp();
            if (now.found)
                PrintText(now.value, now.length);
            else
                fputs("(no variable)", Out());
            fputc('\n', Out());
            // Each line is flushed so a pipe reader sees it at once; a failed flush ends the watch
            // with status 0.
            if (fflush(Out()) != 0)
                break;
            ++printed;
            first = false;
        }
        free(last.value);
        // last takes over now's buffer, freed on the next pass or after the loop.
        last = now;
        // No pause after the final line when COUNT is reached.
        if (count == 0 || printed < count) {
            // 1500 ms becomes 1 second and 500000000 nanoseconds.
            const timespec pause{intervalMs / 1000, long(intervalMs % 1000) * 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    free(last.value);
    return 0;
}

// Fields after run: subgroup, options, minimum and maximum words, then valueSlot; set's 1 lets
// VALUE begin with '-' without being read as an option.
const Command kGvarCommands[] = {
    {"init", "MODULE SIZE [--no-sem] [--mode OCTAL]", "make a module, or open it when it exists",
     "MODULE is 0 to 15; SIZE 1024 to 524288 bytes, header included. --no-sem runs\n"
     "the module without its lock; --mode sets the segment's permissions (default 0666).\n"
     "Prints 'created' when this call made the module, 'opened' when it existed.\n"
     "example: rzd gvar init 3 65536", Init, nullptr, kInitOptions, 2, 2},
    {"set", "ID VALUE | ID --hex HEX | ID --file PATH | ID -", "set a variable",
     "ID is decimal or 0x-hexadecimal; its upper 16 bits are the module. The value\n"
     "is the text given (without a terminator), even when it begins with '-';\n"
     "hexadecimal bytes (':' between bytes allowed); a file's bytes; or standard\n"
     "input (-). A value that is exactly --hex or --file follows '--'.\n"
     "example: rzd gvar set 0x00030007 eth0", Set, nullptr, kSetOptions, 1, 2, 1},
    {"get", "ID [--hex|--raw]", "print a variable",
     "Prints the value as text up to its first NUL byte and a line end; --hex prints\n"
     "every byte in hexadecimal, --raw writes the exact bytes.\n"
     "example: rzd gvar get 0x00030007", Get, nullptr, kGetOptions, 1, 1},
    {"del", "ID", "delete a variable", "example: rzd gvar del 0x00030007", Del, nullptr, nullptr, 1, 1},
    {"ls", "MODULE", "list a module's variables: id, length, preview",
     "One line per variable, most recently created first: the id in hexadecimal,\n"
     "the length in bytes and up to 32 printable characters of the value.\n"
     "example: rzd gvar ls 3", Ls, nullptr, nullptr, 1, 1},
    {"stat", "MODULE", "show the module's segment and pool figures",
     "Lines of 'name value': segment_size; pool_used and pool_free in bytes, block\n"
     "headers included; largest_free, the largest free block (a value that fits in it\n"
     "is 8 bytes smaller, and a new variable needs a 24-byte record too); allocations\n"
     "and releases since the module was made; variables.\n"
     "example: rzd gvar stat 3", Stat, nullptr, nullptr, 1, 1},
    {"rm", "MODULE", "remove a module's segment and semaphore",
     "Processes still attached keep their mapping until they detach. Fails with\n"
     "'permission denied' when the module belongs to another user.\n"
     "example: rzd gvar rm 3", Rm, nullptr, nullptr, 1, 1},
    {"modules", "", "list every module on the system",
     "A header line, then one line per module: module number, IPC key, shmid and\n"
     "semid (as ipcs and ipcrm name them; '-' for a module without lock), segment\n"
     "size, mode, attached processes and pool bytes in use ('-' where this user may\n"
     "not look).\n"
     "example: rzd gvar modules", Modules, nullptr, nullptr, 0, 0},
    {"dump", "MODULE", "print every variable as 'ID HEX', for restore",
     "One line per variable, most recently created first, read under the module's\n"
     "read lock.\n"
     "example: rzd gvar dump 3 > module3.txt", Dump, nullptr, nullptr, 1, 1},
    {"restore", "MODULE [FILE|-]", "set the variables of a dump",
     "Reads lines of 'ID HEX' from FILE or standard input, checks them all, then\n"
     "sets every variable (others in the module stay). A dump restored into an\n"
     "empty module dumps the same again.\n"
     "example: rzd gvar restore 3 module3.txt", Restore, nullptr, nullptr, 1, 2},
    {"watch", "ID [-i MS] [-n COUNT]", "print a variable each time it changes",
     "Prints the value as text after a local timestamp (2024-01-31T08:30:00.250),\n"
     "first at once and then on every change seen, checking every MS milliseconds\n"
     "(default 1000); '(no variable)' while it does not exist. Stops after COUNT\n"
     "lines when -n is given.\n"
     "example: rzd gvar watch 0x00030007 -i 200", Watch, nullptr, kWatchOptions, 1, 1},
};

} // namespace

const Group kGvarGroup = {"rzd gvar", kGvarCommands, sizeof kGvarCommands / sizeof kGvarCommands[0]};

} // namespace rzd::cli
