#pragma once

// The calls of ICU's internationalization library (libicui18n: collation, date formats) that the
// platform makes, reached through the system's library opened on the first call rather than
// linked: only a run that orders names or writes a date in the person's words pays for it (ICU's
// common library is opened the same way, UnicodeLibrary.h). The library is opened by its name
// from the system's library folders, as the dynamic loader would have found it at start (a
// program that holds the protected group runs in secure-execution mode, where no environment
// variable can change that search), as sd-bus and PAM are (SystemdBus.h, PamLibrary.h). Its C
// entries are named with the ICU version this code was built against, as the linked library's
// would be.

#include <unicode/ucol.h>
#include <unicode/udat.h>

namespace vantle::InternationalLibrary {

struct Calls {
    decltype(&::ucol_open) collatorOpen = nullptr;
    decltype(&::ucol_setStrength) collatorSetStrength = nullptr;
    decltype(&::ucol_strcollUTF8) collatorCompareUTF8 = nullptr;
    decltype(&::ucol_close) collatorClose = nullptr;
    decltype(&::udat_open) dateFormatOpen = nullptr;
    decltype(&::udat_format) dateFormatFormat = nullptr;
    decltype(&::udat_close) dateFormatClose = nullptr;
};

// The library's calls, or nothing when it cannot be opened with every one of them. Opened on the
// first call and never closed: collators made from it outlive any one caller.
const Calls* calls() noexcept;

}  // namespace vantle::InternationalLibrary
