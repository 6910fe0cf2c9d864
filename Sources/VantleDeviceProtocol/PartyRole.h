#pragma once

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// A party's role within its group's formation. Raw values: "owner", "equal", "primary",
// "successor".
enum class PartyRole { owner, equal, primary, successor };

constexpr auto enumNames(PartyRole) {
    return std::to_array<EnumName<PartyRole>>({
        {PartyRole::owner, "owner"},
        {PartyRole::equal, "equal"},
        {PartyRole::primary, "primary"},
        {PartyRole::successor, "successor"},
    });
}

}  // namespace vantle
