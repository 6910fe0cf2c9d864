#pragma once

// The grammar of `vantle credential`: the words after `credential` become one
// CredentialQueryCommand or one refusal sentence (CredentialError::invalid). It is pure: it
// reads no file, no stdin and no environment. A candidate value is never a word: the
// subcommands that need one take "--stdin" and the value is read when the command runs.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprintReference.h"
#include "VantleCredentialProofs/Risk/CredentialRiskDeclaration.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct CredentialQueryCommand {
    enum class Case {
        fingerprint,
        compare,
        identify,
        identifyPlan,
        risk,
        probeScope,
        classify,
        probesTrust,
        probesRevoke,
        planPreview,
        planApply,
        retire,
        probesList
    };

    Case kind = Case::probesList;
    // fingerprint (absent with fromStdin) and compare
    std::optional<CredentialFingerprintReference> reference;
    bool fromStdin = false;
    // identify, probesRevoke
    std::optional<std::string> provider;
    // identifyPlan, probesTrust, planPreview, planApply
    std::string path;
    // risk, probeScope (always on the vt plane), classify
    std::optional<CredentialCoordinate> coordinate;
    // classify
    CredentialBlastRadius blastRadius = CredentialBlastRadius::narrowRead;
    CredentialRevocability revocability = CredentialRevocability::api;
    std::optional<std::string> scope;
    // planApply: lower case, no "sha256:" prefix
    std::optional<std::string> expectedDigest;
    // planApply, retire: seconds, 10 to 86400
    double timeout = 900;
    // retire: the destination word unparsed
    std::string destination;
    std::string reason;
    std::string requester;

    friend bool operator==(const CredentialQueryCommand&, const CredentialQueryCommand&) = default;
};

namespace CredentialCommandParser {

inline constexpr double defaultTimeout = 900;
inline constexpr std::string_view defaultRetireRequester = "Local AI agent";

// The usage text of the credential-hygiene commands (`incident` and `credential`): the answer to
// a missing or unknown subcommand.
const std::string& usage();

// Throws CredentialError::invalid with the grammar's sentence; the coordinate's and the
// reference's refusals pass unchanged.
CredentialQueryCommand parse(const std::vector<std::string>& words);

}  // namespace CredentialCommandParser

}  // namespace vantle
