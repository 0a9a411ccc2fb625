// SPDX-License-Identifier: MIT
// Giving up root at daemon start: either as a plain user, or as the
// application's own user keeping the capabilities configured for it.
#include "ririzodizi.h"

#include "sys/account.h"
#include "sys/capability.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// SECBIT_KEEP_CAPS (16) | SECBIT_NO_SETUID_FIXUP (4): the permitted and
// effective sets survive the change away from uid 0.
constexpr int kKeepCapsSecureBits = 20;

// Capability numbers the capset records can hold; the kernel knows fewer.
constexpr unsigned kCapLimit = 64;

// The secure bits that carry the capabilities across setuid, held for the
// switch only: no-setuid-fixup is inherited across execve, and left set it
// would let a setuid-root program started later keep root's capabilities
// after dropping to its real user. Unless Finish() ran, leaving the scope
// (a failed switch) puts back the bits the process had.
class SwitchSecureBits {
public:
    SwitchSecureBits() = default;
    SwitchSecureBits(const SwitchSecureBits &) = delete;
    SwitchSecureBits &operator=(const SwitchSecureBits &) = delete;
    ~SwitchSecureBits()
    {
        if (set_)
            Put(saved_);
    }

    // false when the kernel refused; nothing changed then.
    bool Set()
    {
        saved_ = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
        set_ = saved_ >= 0 && Put(kKeepCapsSecureBits);
        return set_;
    }
    // After the switch, while CAP_SETPCAP is still effective: the process's
    // own bits without the two. false when they could not be cleared.
    bool Finish()
    {
        if (!set_)
            return true;
        set_ = false;
        return Put(saved_ & ~kKeepCapsSecureBits);
    }

private:
    static bool Put(int bits) { return prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits), 0, 0, 0) == 0; }

    int saved_ = 0;
    bool set_ = false;
};

// Records of the capset system call, version-3 layout: record 0 holds
// capabilities 0 to 31, record 1 capabilities 32 to 63.
constexpr uint32_t kCapVersion3 = 0x20080522;
struct CapHeader {
    uint32_t version;
    int32_t pid; // 0: the calling process
};
struct CapData {
    uint32_t effective;
    uint32_t permitted;
    uint32_t inheritable;
};

// Sets the effective, permitted and inheritable sets of the calling thread
// to the capabilities 0 to 37 of mask. 0 or -1 (errno set).
int SetCapabilitySets(uint64_t mask)
{
    CapHeader header{kCapVersion3, 0};
    CapData data[2] = {};
    for (unsigned cap = 0; cap < rzd::kCapCount; ++cap) {
        if (!rzd::CapInMask(mask, cap))
            continue;
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective |= bit;
        data[cap / 32].permitted |= bit;
        data[cap / 32].inheritable |= bit;
    }
    return static_cast<int>(syscall(SYS_capset, &header, data));
}

// Drops from the bounding set every capability the running kernel knows
// (reading one past the last fails) that mask does not grant. The mask
// speaks for capabilities 0 to 37 only, so newer ones always go.
void DropFromBoundingSet(const char *appName, uint64_t mask)
{
    for (unsigned cap = 0; cap < kCapLimit; ++cap) {
        const int present = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
        if (present < 0)
            return;
        if (present == 0 || (cap < rzd::kCapCount && rzd::CapInMask(mask, cap)))
            continue;
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            const int err = errno;
            printf("%s:failed to drop capability=%d, errno=[%d:%s]\n", appName, static_cast<int>(cap), err,
                   strerror(err));
        }
    }
}

// Raises the capabilities of mask in the ambient set, in increasing order,
// so that they survive execve; stops at the first refusal.
void RaiseAmbient(const char *appName, uint64_t mask)
{
    for (unsigned cap = 0; cap < rzd::kCapCount; ++cap) {
        if (!rzd::CapInMask(mask, cap))
            continue;
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) {
            printf("set %s ambient failed:%d\n", appName, errno);
            return;
        }
    }
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_ForceSetPrivileges(const char *appName)
{
    if (appName == nullptr)
        return 1;
    uint64_t mask = 0;
    if (rzd::GetConfiguredCapMask(appName, &mask) != 0) {
        printf("appName: %s get configed cap failed\n", appName);
        return 1;
    }
    // The entry is wiped whenever this function returns.
    rzd::PasswdEntry user(appName);
    if (user.get() == nullptr) {
        printf("appName: %s get getpwnam failed\n", appName);
        return 1;
    }
    const uid_t uid = user.get()->pw_uid;
    const gid_t gid = user.get()->pw_gid;
    if (uid == 0) {
        printf("appName  %s is root, no need set cap\n", appName);
        return 1;
    }
    SwitchSecureBits secureBits;
    if (!secureBits.Set())
        puts("could not set PR_SET_SECUREBITS on this process");
    DropFromBoundingSet(appName, mask);
    if (initgroups(appName, gid) != 0) {
        printf("appName: %s initgroups failed : %s\n", appName, strerror(errno));
        return 1;
    }
    // A process still holding root's ids must not look like it dropped them.
    if (setgid(gid) == -1) {
        printf("gid set for %s error.\n", appName);
        return 1;
    }
    if (setuid(uid) == -1) {
        printf("uid set for %s error.\n", appName);
        return 1;
    }
    // Before capset: clearing the bits needs CAP_SETPCAP, which the mask
    // may not grant. The ambient set carries the grant across execve.
    if (!secureBits.Finish()) {
        puts("could not set PR_SET_SECUREBITS on this process");
        return 1;
    }
    if (SetCapabilitySets(mask) != 0) {
        printf("capset failed : %s\n", strerror(errno));
        return 1;
    }
    // A capability missing from the ambient set only stops at the next
    // execve, so the identity change above still counts as done.
    RaiseAmbient(appName, mask);
    return 0;
}

unsigned int ZAN_UTIL_DropRootPrivileges(const char *userName)
{
    if (userName == nullptr)
        return UTIL_ERR_USER_NOT_FOUND;
    rzd::PasswdEntry user;
    // Only an unknown name falls back to "anonymous"; one that could not be
    // looked up is refused.
    if (user.Lookup(userName) == nullptr && (user.Failed() || user.Lookup("anonymous") == nullptr))
        return UTIL_ERR_USER_NOT_FOUND;
    const uid_t uid = user.get()->pw_uid;
    const gid_t gid = user.get()->pw_gid;
    // The requested name also when the entry is the "anonymous" fallback.
    if (initgroups(userName, gid) != 0)
        return UTIL_ERR_INIT_GROUPS;
    if (setgid(gid) != 0) {
        puts("setgid for drop root error.");
        return UTIL_ERR_SET_ID;
    }
    // No secure bits: the kernel's own clearing of root's capabilities at
    // setuid is wanted here, and bits set for the switch would outlive it.
    if (setuid(uid) != 0) {
        puts("setuid for drop root error.");
        return UTIL_ERR_SET_ID;
    }
    // An ordinary user holds no capabilities, inheritable ones included.
    if (uid != 0 && SetCapabilitySets(0) != 0)
        return UTIL_ERR_SET_ID;
    return 0;
}

} // extern "C"
