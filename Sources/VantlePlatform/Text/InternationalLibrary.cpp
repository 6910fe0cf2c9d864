#include "VantlePlatform/Text/InternationalLibrary.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <mutex>
#include <type_traits>

// An entry's name as the library exports it: ICU's headers rename each one to carry the version
// (ucol_open is ucol_open_72), and the name is spelled after that renaming.
#define VANTLE_ICU_ENTRY_TEXT(name) #name
#define VANTLE_ICU_ENTRY(name) VANTLE_ICU_ENTRY_TEXT(name)

namespace vantle::InternationalLibrary {

const Calls* calls() noexcept {
    static std::once_flag once;
    static Calls loaded;
    static bool complete = false;
    std::call_once(once, [] {
        void* library = ::dlopen("libicui18n.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        const auto lookUp = [library](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            return call != nullptr;
        };
        complete =
            lookUp(loaded.collatorOpen, VANTLE_ICU_ENTRY(ucol_open)) &&
            lookUp(loaded.collatorSetStrength, VANTLE_ICU_ENTRY(ucol_setStrength)) &&
            lookUp(loaded.collatorCompareUTF8, VANTLE_ICU_ENTRY(ucol_strcollUTF8)) &&
            lookUp(loaded.collatorClose, VANTLE_ICU_ENTRY(ucol_close)) && lookUp(loaded.dateFormatOpen, VANTLE_ICU_ENTRY(udat_open)) &&
            lookUp(loaded.dateFormatFormat, VANTLE_ICU_ENTRY(udat_format)) && lookUp(loaded.dateFormatClose, VANTLE_ICU_ENTRY(udat_close));
    });
    return complete ? &loaded : nullptr;
}

}  // namespace vantle::InternationalLibrary

#undef VANTLE_ICU_ENTRY
#undef VANTLE_ICU_ENTRY_TEXT
