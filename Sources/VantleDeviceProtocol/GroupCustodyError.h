#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstddef>
#include <functional>

namespace vantle {

enum class GroupCustodyErrorCase {
    invalidDescriptor,            // "The Group Custody Root descriptor is invalid."
    invalidRoot,                  // "The Group Custody Root could not be authenticated."
    invalidCapsule,               // "The device custody capsule is invalid."
    wrongProject,                 // "The custody material belongs to a different project."
    wrongGroup,                   // "The custody material belongs to a different group."
    wrongRecipient,               // "The custody material is addressed to a different device."
    unverifiedPairing,            // "The device has not completed the two-sided custody pairing ceremony."
    unsupportedDeviceProtection,  // "This device identity is not protected strongly enough for project custody."
};

// The one error of all group custody code: roots, capsules, relayed roots and possession
// receipts, wrapped secrets and offline kits. what() is the fixed sentence, which people and
// agents read as it stands and which other parts of the app compare word for word.
class GroupCustodyError : public CaseError<GroupCustodyErrorCase> {
public:
    explicit GroupCustodyError(Case c);
    const char* errorDescription() const noexcept { return what(); }

    friend bool operator==(const GroupCustodyError& a, const GroupCustodyError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle

// Hashable, so that a case can be a set element or a map key.
template <>
struct std::hash<vantle::GroupCustodyError> {
    std::size_t operator()(const vantle::GroupCustodyError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
