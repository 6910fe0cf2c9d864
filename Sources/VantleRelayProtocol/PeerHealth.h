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

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

}  // namespace vantle
