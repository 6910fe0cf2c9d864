#include "VantlePlatform/TestHooks/PamLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace vantle::PamLibrary {

const Calls* calls() noexcept {
    static std::once_flag once;
    static Calls loaded;
    static bool complete = false;
    std::call_once(once, [] {
        void* library = ::dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        const auto lookUp = [library](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            return call != nullptr;
        };
        complete = lookUp(loaded.startConfdir, "pam_start_confdir") && lookUp(loaded.authenticate, "pam_authenticate") &&
                   lookUp(loaded.accountManagement, "pam_acct_mgmt") && lookUp(loaded.end, "pam_end") &&
                   lookUp(loaded.getItem, "pam_get_item") && lookUp(loaded.strerror, "pam_strerror");
    });
    return complete ? &loaded : nullptr;
}

}  // namespace vantle::PamLibrary
