// SPDX-License-Identifier: MIT
// Attaching a segment at a fixed address with shmat flags of the caller's
// choice (SHM_REMAP to replace what the address holds).
#pragma once

namespace rzd {

// ZAN_SHM_Attach with `flags` for shmat: the same results and message.
unsigned int ShmAttachAt(int shmid, void *address, int flags);

} // namespace rzd
