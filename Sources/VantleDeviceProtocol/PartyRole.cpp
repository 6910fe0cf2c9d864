#include "VantleDeviceProtocol/PartyRole.h"

namespace vantle {

std::string_view rawValue(PartyRole role) noexcept {
    switch (role) {
    case PartyRole::owner: return "owner";
    case PartyRole::equal: return "equal";
    case PartyRole::primary: return "primary";
    case PartyRole::successor: return "successor";
    }
    return "owner";
}

std::optional<PartyRole> partyRoleFromRawValue(std::string_view text) noexcept {
    for (PartyRole role : {PartyRole::owner, PartyRole::equal, PartyRole::primary, PartyRole::successor}) {
        if (rawValue(role) == text) return role;
    }
    return std::nullopt;
}

}  // namespace vantle
