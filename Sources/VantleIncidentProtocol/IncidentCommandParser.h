#pragma once

// The grammar of `vantle incident`: the words after `incident` become one IncidentCommand or one
// refusal sentence (CredentialError::invalid). It is pure: it reads no file, no stdin, no
// environment and no clock, and does not know whether an incident exists. No option takes a
// value of a credential: a replacement comes on stdin behind "--new-fingerprint-from-stdin".

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleIncidentProtocol/CredentialIncidentVocabulary.h"
#include "VantleCredentialProofs/Risk/CredentialRiskAssessment.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct IncidentCommand {
    enum class Case { open, openPlan, remediate, superseded, revoked, resolve, ceremonyPlan, ceremonyApply, list, show, status };

    struct OpenArguments {
        CredentialCoordinate coordinate;
        CredentialExposure exposure = CredentialExposure::localPlaintext;
        CredentialCompromise compromise = CredentialCompromise::notCompromised;
        std::string narrative;
        std::optional<std::string> evidence;
        std::optional<std::string> doc;
        std::string discoveredBy;
        std::optional<CredentialFingerprint> fingerprint;
        friend bool operator==(const OpenArguments&, const OpenArguments&) = default;
    };

    struct ListFilters {
        bool unresolvedOnly = false;
        std::optional<CredentialRiskTier> minTier;
        std::optional<CredentialCoordinate> coordinate;
        bool liveLeakOnly = false;
        friend bool operator==(const ListFilters&, const ListFilters&) = default;
    };

    Case kind = Case::status;
    // open
    std::optional<OpenArguments> open;
    // openPlan, ceremonyPlan, ceremonyApply: the word as given
    std::string path;
    // remediate, superseded, revoked, resolve, show
    std::string id;
    // remediate
    CredentialRemediationAction action = CredentialRemediationAction::surfaceClosed;
    // remediate (optional), revoked (always present, may be empty)
    std::optional<std::string> evidence;
    // ceremonyApply: "sha256:" and 64 hex digits, lower case
    std::optional<std::string> expectedDigest;
    // list
    ListFilters filters;
    // status
    bool exitNonZeroOnLiveLeak = false;
    double grace = 259200;

    friend bool operator==(const IncidentCommand&, const IncidentCommand&) = default;
};

namespace IncidentCommandParser {

// Three days: the grace a live leak gets before `status --exit-nonzero-on-live-leak` fails.
inline constexpr double defaultGracePeriod = 259200;
inline constexpr std::string_view defaultDiscoverer = "Local AI agent";
inline constexpr std::string_view applyUsage = "Usage: vantle incident apply --file <plan.json> [--expected-digest <sha256:...>]";

// Throws CredentialError::invalid with the grammar's sentence; the coordinate's and the
// fingerprint's refusals pass unchanged.
IncidentCommand parse(const std::vector<std::string>& words);

}  // namespace IncidentCommandParser

}  // namespace vantle
