// SPDX-License-Identifier: MIT
#include "private/rzd_private.h"

#include "gvar/store_module.h"

extern "C" {

// Each export passes its arguments unchanged to the rzd function of the same name and returns its
// result, so the tool works through the library's single copy of the store.
key_t rzd_private_GvarModuleKey(unsigned int module)
{
    return rzd::GvarModuleKey(module);
}

unsigned int rzd_private_GvarOpenModule(unsigned int module, unsigned int size, int flags, bool withSemaphore,
                                        int *created)
{
    return rzd::GvarOpenModule(module, size, flags, withSemaphore, created);
}

unsigned int rzd_private_GvarWalkModule(unsigned int module, rzd::GvarVisitFn visit, void *arg)
{
    // visit is called from inside the library, under the module's read lock.
    return rzd::GvarWalkModule(module, visit, arg);
}

unsigned int rzd_private_GvarGetModuleFigures(unsigned int module, rzd::GvarModuleFigures *figures)
{
    return rzd::GvarGetModuleFigures(module, figures);
}

} // extern "C"
