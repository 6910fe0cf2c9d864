#pragma once

// Where a first start of the app records whether an older version ran here: every start of that
// moment waits on this lock of the protected state, so the tool can tell such a wait from one
// for the person's approval.

#include <string_view>

namespace vantle::FirstStartLock {

inline constexpr std::string_view folder = "Trace";
inline constexpr std::string_view lockName = ".earlier-version.lock";

}  // namespace vantle::FirstStartLock
