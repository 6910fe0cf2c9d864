#include "VantlePlatform/Text/InternationalLibrary.h"

#include "VantlePlatform/Base/SystemLibrary.h"

#include <unicode/uvernum.h>

// An entry's name as the library exports it: ICU's headers rename each one to carry the version
// (ucol_open is ucol_open_72), and the name is spelled after that renaming.
#define VANTLE_ICU_ENTRY_TEXT(name) #name
#define VANTLE_ICU_ENTRY(name) VANTLE_ICU_ENTRY_TEXT(name)

namespace vantle::InternationalLibrary {

const Calls* calls() noexcept {
    return SystemLibrary::loadedOnce<Calls>("libicui18n.so." U_ICU_VERSION_SHORT, [](Calls& into, const auto& lookUp) {
        return lookUp(into.collatorOpen, VANTLE_ICU_ENTRY(ucol_open)) &&
               lookUp(into.collatorSetStrength, VANTLE_ICU_ENTRY(ucol_setStrength)) &&
               lookUp(into.collatorCompareUTF8, VANTLE_ICU_ENTRY(ucol_strcollUTF8)) &&
               lookUp(into.collatorClose, VANTLE_ICU_ENTRY(ucol_close)) && lookUp(into.dateFormatOpen, VANTLE_ICU_ENTRY(udat_open)) &&
               lookUp(into.dateFormatFormat, VANTLE_ICU_ENTRY(udat_format)) && lookUp(into.dateFormatClose, VANTLE_ICU_ENTRY(udat_close));
    });
}

}  // namespace vantle::InternationalLibrary

#undef VANTLE_ICU_ENTRY
#undef VANTLE_ICU_ENTRY_TEXT
