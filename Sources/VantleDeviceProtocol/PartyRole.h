#pragma once

#include <optional>
#include <string_view>

namespace vantle {

// A party's role within its group's formation. Raw values: "owner", "equal", "primary",
// "successor".
enum class PartyRole { owner, equal, primary, successor };

std::string_view rawValue(PartyRole role) noexcept;
// Exactly a raw value gives its role; any other text (another case, spaces) gives nothing.
std::optional<PartyRole> partyRoleFromRawValue(std::string_view text) noexcept;

}  // namespace vantle
