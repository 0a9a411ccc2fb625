// SPDX-License-Identifier: MIT
// rzd: the library's families for shell scripts and the person at the console.
#include "commands.h"

#include <cstring>

using namespace rzd::cli;

int main(int argc, char **argv)
{
    // Done first, so even the --version answer below is written through Out() and ended by
    // FinishAnswer.
    SeparateAnswerFromDiagnostics();
    // --version is taken only as the sole argument; anywhere else it reaches Dispatch like any
    // other word.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        fprintf(Out(), "rzd %s\n", RZD_VERSION);
        return FinishAnswer(0);
    }
    // gvar, b64 and time carry a pointer to a nested command table in their last field.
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
    // Skipping argv[0] lets Dispatch see the command name first.
    return FinishAnswer(Dispatch(top, argc - 1, argv + 1));
}
