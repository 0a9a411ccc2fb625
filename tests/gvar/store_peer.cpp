// SPDX-License-Identifier: MIT
// A store client for the tests that share one module between processes of
// two word sizes: built for the target and for the other x86 word size. It
// runs the operations given as arguments in order, one output line each:
//   init:M:SIZE  Init2            -> "init RC CREATED"
//   attach:M     Attach           -> "attach RC"
//   set:ID:TEXT  SetValue         -> "set RC"
//   del:ID       SetValue, 0      -> "del RC"
//   get:ID       CopyValue        -> "get TEXT", "get -" when missing
//   churn:M:N:S  N sets, replacements and deletions of 8 variables, seeded
//                with S, each value checkable by any reader -> "churn RC"
//   verify:M     every variable of the 8 holds a whole value -> "verify RC"
//   check:M      pool walk and lock units -> "check FAULT|clean UNITS"
#include "ririzodizi.h"

#include "gvar/pool.h"
#include "gvar/store_module.h"

#include <sys/sem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned int kVariables = 8;
constexpr unsigned int kMaxValue = 300;

// Value of variable id with `length` bytes: the length, then bytes derived
// from id and length, so a reader can tell a whole value.
void MakeValue(unsigned int id, unsigned int length, unsigned char *out)
{
    memcpy(out, &length, 4);
    for (unsigned int i = 4; i < length; ++i)
        out[i] = static_cast<unsigned char>(id * 7 + length + i);
}

bool IsWhole(unsigned int id, const unsigned char *value, unsigned int length)
{
    unsigned char expected[kMaxValue];
    if (length < 4 || length > kMaxValue)
        return false;
    MakeValue(id, length, expected);
    return memcmp(expected, value, length) == 0;
}

unsigned int Churn(unsigned int module, unsigned int count, unsigned int seed)
{
    unsigned char value[kMaxValue];
    for (unsigned int n = 0; n < count; ++n) {
        seed = seed * 1103515245u + 12345u;
        const unsigned int id = module << 16 | (seed >> 8) % kVariables;
        const unsigned int length = (seed >> 12) % 5 == 0 ? 0 : 4 + (seed >> 16) % (kMaxValue - 4);
        MakeValue(id, length, value);
        if (ZAN_GVAR_SetValue(id, value, length) != 0)
            return 1;
    }
    return 0;
}

unsigned int Verify(unsigned int module)
{
    unsigned char value[kMaxValue];
    for (unsigned int n = 0; n < kVariables; ++n) {
        const unsigned int id = module << 16 | n;
        const unsigned int length = ZAN_GVAR_GetValueLength(id);
        if (length != 0 && (ZAN_GVAR_CopyValue(id, value, sizeof value) != 0 || !IsWhole(id, value, length)))
            return 1;
    }
    return 0;
}

void Check(unsigned int module)
{
    const GvarSegmentHeader *header = rzd::GvarModuleHeader(module);
    const char *fault = rzd::BgetCheckPool(&header->poolControl,
                                           reinterpret_cast<const char *>(header) + rzd::kGvarHeaderLength,
                                           header->poolLength);
    printf("check %s %d\n", fault != nullptr ? fault : "clean", semctl(header->semaphoreId, 0, GETVAL));
}

void Run(char *op)
{
    const char *verb = strtok(op, ":");
    const char *a = strtok(nullptr, ":");
    const char *b = strtok(nullptr, ":");
    const char *c = strtok(nullptr, ":");
    const auto number = [](const char *text) { return text != nullptr ? unsigned(strtoul(text, nullptr, 0)) : 0u; };
    if (strcmp(verb, "init") == 0) {
        int created = -1;
        const unsigned int rc = ZAN_GVAR_Init2(number(a), number(b), &created);
        printf("init %u %d\n", rc, created);
    } else if (strcmp(verb, "attach") == 0) {
        printf("attach %u\n", ZAN_GVAR_Attach(number(a)));
    } else if (strcmp(verb, "set") == 0) {
        printf("set %u\n", ZAN_GVAR_SetValue(number(a), b != nullptr ? b : "", b != nullptr ? unsigned(strlen(b)) : 0u));
    } else if (strcmp(verb, "del") == 0) {
        printf("del %u\n", ZAN_GVAR_SetValue(number(a), "", 0));
    } else if (strcmp(verb, "get") == 0) {
        char value[64] = {};
        const bool found = ZAN_GVAR_GetValueLength(number(a)) != 0 &&
                           ZAN_GVAR_CopyValue(number(a), value, sizeof value - 1) == 0;
        printf("get %s\n", found ? value : "-");
    } else if (strcmp(verb, "churn") == 0) {
        printf("churn %u\n", Churn(number(a), number(b), number(c)));
    } else if (strcmp(verb, "verify") == 0) {
        printf("verify %u\n", Verify(number(a)));
    } else if (strcmp(verb, "check") == 0) {
        Check(number(a));
    } else {
        printf("unknown %s\n", verb);
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        Run(argv[i]);
    return 0;
}
