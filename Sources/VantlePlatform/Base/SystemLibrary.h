#pragma once

// The system libraries a door reaches on its first call that needs one rather than links: each
// opened by its name from the system's library folders, as the dynamic loader would have found it
// at start (a program that holds the protected group runs in secure-execution mode, where no
// environment variable can change that search), and never closed.

#include <mutex>
#include <type_traits>

namespace vantle::SystemLibrary {

// The handle of the library `soname`, or null when it cannot be opened.
void* open(const char* soname) noexcept;
// The library's symbol `name`, or null.
void* symbol(void* library, const char* name) noexcept;

// The calls of `soname`, which `lookUpAll(calls, lookUp)` fills on the first call, `lookUp(call,
// name)` setting one call and saying whether the library has it: the calls, or null when the
// library cannot be opened or lacks one of them. Each set of calls is loaded once for the process.
template <typename Calls, typename LookUpAll>
const Calls* loadedOnce(const char* soname, LookUpAll lookUpAll) {
    static std::once_flag once;
    static Calls loaded;
    static bool complete = false;
    std::call_once(once, [&] {
        void* library = open(soname);
        if (library == nullptr) return;
        const auto lookUp = [library](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(symbol(library, name));
            return call != nullptr;
        };
        complete = lookUpAll(loaded, lookUp);
    });
    return complete ? &loaded : nullptr;
}

}  // namespace vantle::SystemLibrary
