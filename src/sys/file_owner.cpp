// SPDX-License-Identifier: MIT
// Directory creation and owner changes through direct system calls.
#include "ririzodizi.h"

#include "sys/account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

extern "C" {

unsigned int ZAN_UTIL_Mkdir(const char *path, mode_t mode, const char *group)
{
    if (path == nullptr)
        return UTIL_ERR_PARA_INVALID;
    if (mkdir(path, mode) != 0)
        return UTIL_ERR_MKDIR;
    rzd::GroupEntry entry(group);
    const gid_t gid = entry.get() != nullptr ? entry.get()->gr_gid : 0;
    // A group that could not be looked up must not become root's.
    if (entry.Failed() || chown(path, getuid(), gid) != 0) {
        printf("chown dir for %s error\n", path);
        return UTIL_ERR_CHOWN;
    }
    return 0;
}

unsigned int ZAN_UTIL_ChangeFileUGid(const char *path, const char *user, const char *group)
{
    if (path == nullptr)
        return UTIL_ERR_PARA_INVALID;
    // Unknown or absent names leave that id unchanged (-1). Both entries are
    // wiped on return.
    rzd::PasswdEntry owner(user);
    rzd::GroupEntry grp(group);
    const uid_t uid = owner.get() != nullptr ? owner.get()->pw_uid : static_cast<uid_t>(-1);
    const gid_t gid = grp.get() != nullptr ? grp.get()->gr_gid : static_cast<gid_t>(-1);
    // A name that could not be looked up is not an unknown one: change nothing.
    if (owner.Failed() || grp.Failed() || chown(path, uid, gid) != 0) {
        printf("chown for %s error\n", path);
        return UTIL_ERR_CHOWN;
    }
    return 0;
}

} // extern "C"
