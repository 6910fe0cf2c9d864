#pragma once

// Whether one device row may be taken out of its party, decided without side effects before
// anything is written. A party's last device is a membership change, not a retirement; this
// machine's own device must be retired from another device; and a device that live work still
// targets must first be freed of it. The caller gathers the facts and writes the plan's group.

#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::GroupDeviceRetirement {

struct Facts {
    std::optional<std::string> localDeviceKeyId;  // absent when this machine has no identity
    std::set<std::string> liveGrantTargets;
    std::set<std::string> pendingRequestTargets;
    friend bool operator==(const Facts&, const Facts&) = default;
};

enum class Refusal { deviceNotInGroup, localDevice, onlyDeviceOfParty, liveAssistGrant, pendingRequest };

constexpr auto enumNames(Refusal) {
    return std::to_array<EnumName<Refusal>>({
        {Refusal::deviceNotInGroup, "device-not-in-group"},
        {Refusal::localDevice, "local-device"},
        {Refusal::onlyDeviceOfParty, "only-device-of-party"},
        {Refusal::liveAssistGrant, "live-assist-grant"},
        {Refusal::pendingRequest, "pending-request"},
    });
}

// The sentence people and agents read for a refusal.
std::string_view explanation(Refusal refusal) noexcept;

struct Plan {
    std::string deviceKeyId;
    std::optional<std::string> partyDisplayName;
    std::optional<std::string> deviceLabel;
    bool hadRetainedPublicKey = false;
    std::vector<std::string> remainingDeviceKeyIds;
    std::vector<Refusal> refusals;
    std::optional<SecretGroup> retired;

    bool permitted() const noexcept { return refusals.empty() && retired.has_value(); }
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The plan for retiring `deviceKeyId` from the group; `now` stamps the retired group's updatedAt.
// Never fails: every problem is a refusal. Ids are compared as whole strings.
Plan plan(const SecretGroup& group, std::string_view deviceKeyId, const Facts& facts, BridgeDate now);

}  // namespace vantle::GroupDeviceRetirement
