// SPDX-License-Identifier: MIT
// The families of rzd: each file defines its command or command group.
#pragma once

#include "cli.h"

namespace rzd::cli {

extern const Group kGvarGroup;
extern const Command kRunCommand;
extern const Group kBase64Group;
extern const Command kHexCommand;
extern const Group kTimeGroup;
extern const Command kMemCommand;
extern const Command kCpuCommand;

} // namespace rzd::cli
