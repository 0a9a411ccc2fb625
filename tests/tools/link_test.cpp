// SPDX-License-Identifier: MIT
// How the shared library binds in a process: its calls to its own functions
// stay inside it whatever a program defines, and rzd, which runs on it,
// carries no copy of it (one store per process).
#include "support/test_support.h"

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

// The names that an ELF file's dynamic symbol table defines.
template <typename Ehdr, typename Shdr, typename Sym> std::set<std::string> DefinedDynamicNames(const std::string &image)
{
    std::set<std::string> names;
    const auto *ehdr = reinterpret_cast<const Ehdr *>(image.data());
    if (image.size() < sizeof(Ehdr) || ehdr->e_shoff == 0 ||
        ehdr->e_shoff + size_t(ehdr->e_shnum) * sizeof(Shdr) > image.size())
        return names;
    const auto *sections = reinterpret_cast<const Shdr *>(image.data() + ehdr->e_shoff);
    for (unsigned i = 0; i < ehdr->e_shnum; ++i) {
        const Shdr &symtab = sections[i];
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= ehdr->e_shnum)
            continue;
        const Shdr &strtab = sections[symtab.sh_link];
        if (symtab.sh_offset + symtab.sh_size > image.size() || strtab.sh_offset + strtab.sh_size > image.size() ||
            strtab.sh_size == 0 || image[strtab.sh_offset + strtab.sh_size - 1] != '\0')
            return names;
        const auto *symbols = reinterpret_cast<const Sym *>(image.data() + symtab.sh_offset);
        for (size_t s = 0; s < symtab.sh_size / sizeof(Sym); ++s) {
            if (symbols[s].st_shndx != SHN_UNDEF && symbols[s].st_name != 0 && symbols[s].st_name < strtab.sh_size)
                names.insert(image.data() + strtab.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

std::set<std::string> DefinedDynamicNames(const char *path)
{
    const std::string image = rzd::test::ReadFile(path);
    if (image.size() > EI_CLASS && image[EI_CLASS] == ELFCLASS32)
        return DefinedDynamicNames<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
    return DefinedDynamicNames<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
}

// What program prints on standard output, and its exit status.
std::string RunProgram(const char *program, int &status)
{
    const rzd::test::TempDir dir;
    const std::string out = dir.File("out");
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen(out.c_str(), "w", stdout) == nullptr)
            _exit(99);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(99);
    }
    status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return rzd::test::ReadFile(out);
}

TEST(LinkTest, ADaemonsFunctionWithALibraryNameLeavesTheLibrarysCallsAlone)
{
    int status = 0;
    const std::string out = RunProgram(RZD_INTERPOSING_DAEMON, status);
    EXPECT_EQ(status, 0);
    // The daemon's own call reaches its own definition; the launcher's lookup
    // of "true" inside the library reaches the library's.
    EXPECT_EQ(out, "own GetExeFullPath: -1\n"
                   "ForkProcess(\"true\"): ran, signal 0, exit 0\n");
}

TEST(LinkTest, RzdDefinesNoNameOfTheLibrary)
{
    const std::set<std::string> library = DefinedDynamicNames(RZD_SHARED_LIBRARY);
    ASSERT_EQ(library.count("ZAN_GVAR_SetValue"), 1u) << "no dynamic symbols read from " RZD_SHARED_LIBRARY;
    std::string both;
    for (const std::string &name : DefinedDynamicNames(RZD_TOOL)) {
        if (library.count(name) != 0)
            both += " " + name;
    }
    // A name defined in both would be a second copy of that code and its
    // state in rzd's process, and the one the loader binds every caller to.
    EXPECT_EQ(both, "") << "rzd defines names of the library";
}

} // namespace
