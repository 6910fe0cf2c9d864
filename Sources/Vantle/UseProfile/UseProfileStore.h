#pragma once

// This machine's own use profile, kept in the user defaults under "vt.useProfile" as the list of
// capability tokens in their fixed order.

#include "VantleDocuments/UseProfile.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <optional>
#include <string_view>

namespace vantle::UseProfileStore {

inline constexpr std::string_view defaultsKey = "vt.useProfile";

// The stored profile: nothing when the key holds no list of strings; otherwise the capabilities
// whose tokens appear in the list (unknown tokens skipped), plus grant-access. Reads only; never
// fails.
std::optional<UseProfile> stored(const UserDefaults& defaults) noexcept;

// Stores the tokens of profile.ordered(), in that order. Throws what UserDefaults throws.
void save(const UseProfile& profile, UserDefaults& defaults);

}  // namespace vantle::UseProfileStore
