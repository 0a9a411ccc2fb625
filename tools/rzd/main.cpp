// rzd: the library's families for shell scripts and the person at the console.
#include "commands.h"

#include <cstring>

using namespace rzd::cli;

int main(int argc, char **argv)
{
    const Command commands[] = {
        {"gvar", "COMMAND ...", "read, set and inspect the shared global variables", nullptr, nullptr,
         &kGvarGroup},
        kRunCommand,
        {"b64", "encode|decode", "Base64 over standard input", nullptr, nullptr, &kBase64Group},
        kHexCommand,
        {"time", "check|diff ...", "check time strings, compute differences", nullptr, nullptr,
         &kTimeGroup},
        kMemCommand,
        kCpuCommand,
    };
    const Group top = {"rzd", commands, sizeof commands / sizeof commands[0]};
    return Dispatch(top, argc - 1, argv + 1);
}
