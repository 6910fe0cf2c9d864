/*
 * Wraps the dynamic loader; RTLD_NOW resolves undefined symbols at opening, so failure shows there
 * as null.
 */
#include "VantlePlatform/Base/SystemLibrary.h"

#include <dlfcn.h>

namespace vantle::SystemLibrary {

void* open(const char* soname) noexcept { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* symbol(void* library, const char* name) noexcept { return ::dlsym(library, name); }

}  // namespace vantle::SystemLibrary
