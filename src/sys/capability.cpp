// SPDX-License-Identifier: MIT
// Which applications run under the capability scheme, and the mask that
// "/etc/routercapinfo" grants each of them.
#include "ririzodizi.h"
#include "sys/capability.h"

#include "base/safe.h"
#include "sys/line_file.h"

#include <array>
#include <cstring>
#include <string_view>

namespace rzd {
namespace {

// The daemons of this firmware that run under the capability scheme. This is
// deployment data: each deployment replaces these names with its own, keeping
// exactly 32 entries.
constexpr std::array<std::string_view, 32> kCapabilityApps = {
    "dhcpd",    "dhcpc",    "dnsproxy", "ntpclient", "upnpd",   "igmpproxy", "pppd",    "wland",
    "lanmgr",   "wanmgr",   "firewalld", "routed",   "syslogd", "httpd",     "telnetd", "sshd",
    "cwmpd",    "voipd",    "usbmgr",   "ledd",      "buttond", "smbd",      "ftpd",    "qosd",
    "ipv6d",    "radvd",    "ddnsd",    "upgraded",  "logd",    "cfgmgr",    "devmgr",  "monitord",
};

constexpr const char *kCapInfoPath = "/etc/routercapinfo";
constexpr size_t kLineSize = 1024;
constexpr size_t kNameSize = 16; // names of 1 to 15 characters

} // namespace

unsigned GetConfiguredCapMask(const char *appName, uint64_t *mask)
{
    if (appName == nullptr || mask == nullptr)
        return 1;
    LineFile file(kCapInfoPath);
    return FindCapMask(file, appName, mask);
}

unsigned FindCapMask(LineFile &file, const char *appName, uint64_t *mask)
{
    if (appName == nullptr || mask == nullptr)
        return 1;
    *mask = 0;
    char line[kLineSize];
    while (file.Next(line, sizeof line)) {
        char name[kNameSize];
        unsigned long long value = 0;
        // A name too long for its buffer, or one run together with "=" (no
        // blank before it), fails the scan and the line is skipped.
        if (sscanf_s(line, "%s = %llu", scan_buf(name), &value) != 2)
            continue;
        if (strncmp(name, appName, kNameSize) == 0) {
            *mask = value;
            return 0;
        }
    }
    return 1;
}

} // namespace rzd

extern "C" {

unsigned int ZAN_UTIL_CheckCapability(const char *appName)
{
    if (appName == nullptr)
        return 0;
    for (std::string_view app : rzd::kCapabilityApps) {
        if (app == appName)
            return 1;
    }
    return 0;
}

} // extern "C"
