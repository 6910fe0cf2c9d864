#pragma once

// The health report every computer of a group publishes about itself on its presence heartbeat:
// which build it runs, whether its tray app and assist machinery run, its live grants, its update
// state and its memory. It travels as short "key=value" capability tokens after "voice-receive".
//
// Every fact is optional, and an absent fact means "not reported" (an older build, or a fact the
// sender could not measure), never that all is well. Decoding is lenient: tokens it does not know
// pass through, so other capabilities and the tokens of newer builds do no harm.

#include "VantleAssistProtocol/AssistCut.h"
#include "VantleAssistProtocol/AssistTunnel.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleRelayProtocol/UpdateDeclineReason.h"
#include "VantleDocuments/DocumentFields.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantle {

struct PeerHealth {
    enum class BuildKind { operatorBuild, tenant };

    std::optional<std::string> appVersion;
    std::optional<std::int64_t> appInstanceCount;
    std::optional<bool> assistAgentInstalled;
    std::optional<bool> assistAgentLoaded;
    std::optional<std::int64_t> activeGrantCount;
    std::optional<std::int64_t> earliestGrantExpiryUnix;
    std::optional<bool> tunnelUp;
    std::optional<std::int64_t> lastUpdateCheckUnix;
    std::optional<bool> updateAvailable;
    std::optional<bool> trayRunning;
    std::optional<bool> permissionsGranted;
    std::optional<std::int64_t> footprintMB;
    std::optional<std::string> updateTargetVersion;
    std::optional<std::string> updateFailureDomain;
    std::optional<AssistHoldReason> assistHoldReason;
    std::optional<AssistTunnelFault> assistTunnelFault;
    std::optional<UpdateDeclineReason> updateDeclineReason;
    std::optional<std::int64_t> updateFailureCode;
    std::optional<bool> remoteLoginOn;
    std::optional<bool> assistServerUp;
    std::optional<bool> keptAwake;
    std::optional<BuildKind> buildKind;
    std::optional<std::vector<std::string>> useProfile;

    // The failure domains a report may name; any other is sent as "Other", so a report never
    // carries the name of a library or module the operator has no use for.
    static const std::set<std::string, std::less<>>& publishableErrorDomains();

    // The report as tokens, in the fixed key order; an absent fact, and a fact whose value text
    // comes out empty, give no token.
    std::vector<std::string> capabilityTokens() const;
    // Decodes any list of capability tokens; never fails. A later token of a key replaces an
    // earlier one, also when its value makes the fact absent.
    static PeerHealth from(const std::vector<std::string>& capabilityTokens);

    bool isEmpty() const noexcept;

    // A fact as the object holds it: a member of another type (an integer beyond 64 bits, a name
    // that is no case, a list with an element that is no text) reads as absent, never as a failure.
    template <class T>
    struct Fact : DocumentFields::DefaultCodec<T> {
        static std::optional<T> readOptional(const nlohmann::json& object, std::string_view key);
    };

    // Defined below, once the build kinds have their names.
    static constexpr auto fields();
    // An object keyed by the field names; absent facts left out, the kinds and reasons as texts.
    BridgeJSONValue toJSON() const;
    // Any subset of the keys; others ignored; a member of the wrong type reads as absent.
    static PeerHealth decode(const nlohmann::json& object);

    friend bool operator==(const PeerHealth&, const PeerHealth&) = default;
};

constexpr auto enumNames(PeerHealth::BuildKind) {
    return std::to_array<EnumName<PeerHealth::BuildKind>>({
        {PeerHealth::BuildKind::operatorBuild, "operator"},
        {PeerHealth::BuildKind::tenant, "tenant"},
    });
}

constexpr auto PeerHealth::fields() {
    using DocumentFields::field;
    using H = PeerHealth;
    return std::make_tuple(
        field("appVersion", &H::appVersion, Fact<std::string>{}), field("appInstanceCount", &H::appInstanceCount, Fact<std::int64_t>{}),
        field("assistAgentInstalled", &H::assistAgentInstalled, Fact<bool>{}),
        field("assistAgentLoaded", &H::assistAgentLoaded, Fact<bool>{}),
        field("activeGrantCount", &H::activeGrantCount, Fact<std::int64_t>{}),
        field("earliestGrantExpiryUnix", &H::earliestGrantExpiryUnix, Fact<std::int64_t>{}), field("tunnelUp", &H::tunnelUp, Fact<bool>{}),
        field("lastUpdateCheckUnix", &H::lastUpdateCheckUnix, Fact<std::int64_t>{}),
        field("updateAvailable", &H::updateAvailable, Fact<bool>{}), field("trayRunning", &H::trayRunning, Fact<bool>{}),
        field("permissionsGranted", &H::permissionsGranted, Fact<bool>{}), field("footprintMB", &H::footprintMB, Fact<std::int64_t>{}),
        field("updateTargetVersion", &H::updateTargetVersion, Fact<std::string>{}),
        field("updateFailureDomain", &H::updateFailureDomain, Fact<std::string>{}),
        field("assistHoldReason", &H::assistHoldReason, Fact<AssistHoldReason>{}),
        field("assistTunnelFault", &H::assistTunnelFault, Fact<AssistTunnelFault>{}),
        field("updateDeclineReason", &H::updateDeclineReason, Fact<UpdateDeclineReason>{}),
        field("updateFailureCode", &H::updateFailureCode, Fact<std::int64_t>{}), field("remoteLoginOn", &H::remoteLoginOn, Fact<bool>{}),
        field("assistServerUp", &H::assistServerUp, Fact<bool>{}), field("keptAwake", &H::keptAwake, Fact<bool>{}),
        field("buildKind", &H::buildKind, Fact<BuildKind>{}), field("useProfile", &H::useProfile, Fact<std::vector<std::string>>{}));
}

template <class T>
std::optional<T> PeerHealth::Fact<T>::readOptional(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    const nlohmann::json& member = *found;
    if constexpr (std::is_same_v<T, bool>) {
        if (!member.is_boolean()) return std::nullopt;
        return member.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (!member.is_number_integer()) return std::nullopt;
        if (member.is_number_unsigned() && member.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return member.get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (!member.is_array()) return std::nullopt;
        std::vector<std::string> entries;
        for (const nlohmann::json& entry : member) {
            if (!entry.is_string()) return std::nullopt;
            entries.push_back(entry.get<std::string>());
        }
        return entries;
    } else {
        if (!member.is_string()) return std::nullopt;
        if constexpr (std::is_same_v<T, std::string>) {
            return member.get<std::string>();
        } else {
            return fromRawValue<T>(member.get<std::string>());
        }
    }
}

}  // namespace vantle
