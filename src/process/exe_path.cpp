// SPDX-License-Identifier: MIT
// Program lookup: only files below the four system directories can be run;
// there is no search path from the environment.
#include "ririzodizi.h"

#include "base/safe.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

namespace rzd {
namespace {

constexpr std::array<const char *, 4> kSearchDirs = {"/bin", "/sbin", "/usr/bin", "/usr/sbin"};

// A ".." component would climb out of the search directory it is joined to.
bool ClimbsOut(std::string_view name)
{
    while (!name.empty()) {
        const size_t slash = name.find('/');
        const size_t length = slash == std::string_view::npos ? name.size() : slash;
        if (std::string_view(name.data(), length) == "..")
            return true;
        name.remove_prefix(length < name.size() ? length + 1 : length);
    }
    return false;
}

bool IsExecutableFile(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_GetExeFullPath(const char *name, char *pathOut, unsigned int pathSize)
{
    if (name == nullptr || name[0] == '\0' || pathOut == nullptr || pathSize < 2 || rzd::ClimbsOut(name))
        return -1;
    const char *separator = name[0] == '/' ? "" : "/";
    for (const char *dir : rzd::kSearchDirs) {
        // A candidate that does not fit ends the search: a longer directory would not fit either.
        if (rzd::snprintf_s(pathOut, pathSize, pathSize - 1, "%s%s%s", dir, separator, name) < 0)
            break;
        if (rzd::IsExecutableFile(pathOut))
            return 0;
    }
    rzd::memset_s(pathOut, pathSize, 0, pathSize);
    return -1;
}

} // extern "C"
