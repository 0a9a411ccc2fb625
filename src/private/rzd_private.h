// SPDX-License-Identifier: MIT
// The library's private interface to its own tool: the store's module views
// that the public header does not offer. rzd reaches them here, in the shared
// library, so that one process has one copy of the store (its window table,
// its key cache) and a device one copy of its code. The names carry the
// version node RIRIZODIZI_PRIVATE, apart from the published list: they are
// not for daemons and may change with any release, so rzd runs only with the
// library of its own build.
#pragma once

#include "gvar/store_walk.h"
#include "ririzodizi.h"

extern "C" {

// rzd::GvarModuleKey
RZD_EXPORT key_t rzd_private_GvarModuleKey(unsigned int module);
// rzd::GvarOpenModule
RZD_EXPORT unsigned int rzd_private_GvarOpenModule(unsigned int module, unsigned int size, int flags,
                                                   bool withSemaphore, int *created);
// rzd::GvarWalkModule
RZD_EXPORT unsigned int rzd_private_GvarWalkModule(unsigned int module, rzd::GvarVisitFn visit, void *arg);
// rzd::GvarGetModuleFigures
RZD_EXPORT unsigned int rzd_private_GvarGetModuleFigures(unsigned int module, rzd::GvarModuleFigures *figures);

} // extern "C"
