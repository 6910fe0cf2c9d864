/*
 * Passes a shortened copy of the name to pthread.
 */
#include "VantlePlatform/Process/ThreadName.h"

#include <pthread.h>

#include <string>

namespace vantle::ThreadName {

void setForCurrentThread(std::string_view name) noexcept {
    try {
        // pthread_setname_np refuses a longer name outright rather than cutting it.
        const std::string shortened(name.substr(0, 15));
        (void)::pthread_setname_np(::pthread_self(), shortened.c_str());
    } catch (...) {
    }
}

}  // namespace vantle::ThreadName
