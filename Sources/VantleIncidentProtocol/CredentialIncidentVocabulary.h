#pragma once

// The closed words of the credential incident register: how far a value travelled, what is
// concluded about its compromise, what was done about it, and what fact one register line states.
// Each is known outside only by its raw value, matched exactly (case and all), in the register
// file, the incident documents, the `incident` command line and the sentences.
//
// New callers: rawValue and fromRawValue (EnumNames) for one word, allCases for the words in the
// order every listing uses.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <string>

namespace vantle {

// The fact that one register event records. Its raw values equal the case names.
enum class CredentialIncidentEventKind { opened, remediated, superseded, revoked, resolved };
constexpr auto enumNames(CredentialIncidentEventKind) {
    using enum CredentialIncidentEventKind;
    return std::to_array<EnumName<CredentialIncidentEventKind>>(
        {{opened, "opened"}, {remediated, "remediated"}, {superseded, "superseded"}, {revoked, "revoked"}, {resolved, "resolved"}});
}

// How far the value travelled, from the owner's own machine to the public.
enum class CredentialExposure { localPlaintext, agentTranscript, privateVCS, privateVCSPurged, thirdPartyTransmitted, publicallyServed };
constexpr auto enumNames(CredentialExposure) {
    using enum CredentialExposure;
    return std::to_array<EnumName<CredentialExposure>>({{localPlaintext, "local-plaintext"},
                                                        {agentTranscript, "agent-transcript"},
                                                        {privateVCS, "private-vcs"},
                                                        {privateVCSPurged, "private-vcs-purged"},
                                                        {thirdPartyTransmitted, "third-party-transmitted"},
                                                        {publicallyServed, "public"}});
}

// What is concluded about an outsider holding the value; an exposure alone is "none".
enum class CredentialCompromise { notCompromised, suspected, confirmed };
constexpr auto enumNames(CredentialCompromise) {
    using enum CredentialCompromise;
    return std::to_array<EnumName<CredentialCompromise>>({{notCompromised, "none"}, {suspected, "suspected"}, {confirmed, "confirmed"}});
}

// What was done about an incident; the last two are the decisions not to act, the only actions
// that must say why.
enum class CredentialRemediationAction {
    surfaceClosed,
    purgedFromHistory,
    scopeReduced,
    consumerMigrated,
    providerKeyDeleted,
    detectionAdded,
    rotationDeferred,
    acceptedNoAction
};
constexpr auto enumNames(CredentialRemediationAction) {
    using enum CredentialRemediationAction;
    return std::to_array<EnumName<CredentialRemediationAction>>({{surfaceClosed, "surface-closed"},
                                                                 {purgedFromHistory, "purged-from-history"},
                                                                 {scopeReduced, "scope-reduced"},
                                                                 {consumerMigrated, "consumer-migrated"},
                                                                 {providerKeyDeleted, "provider-key-deleted"},
                                                                 {detectionAdded, "detection-added"},
                                                                 {rotationDeferred, "rotation-deferred"},
                                                                 {acceptedNoAction, "accepted-no-action"}});
}

constexpr bool isDecisionNotToAct(CredentialRemediationAction action) noexcept {
    return action == CredentialRemediationAction::rotationDeferred || action == CredentialRemediationAction::acceptedNoAction;
}

// Every case of a vocabulary in its declared order. The event kinds have no such listing: no
// sentence offers them as a choice.
template <class E>
requires(std::same_as<E, CredentialExposure> || std::same_as<E, CredentialCompromise> ||
         std::same_as<E, CredentialRemediationAction>) constexpr auto allCases() {
    constexpr auto table = enumNames(E{});
    std::array<E, table.size()> cases{};
    for (std::size_t index = 0; index < table.size(); ++index) cases[index] = table[index].value;
    return cases;
}

// The raw values of a vocabulary in its declared order, joined by ", ": the list that a refusal
// of an unknown word offers.
template <NamedEnum E>
std::string joinedRawValues() {
    std::string joined;
    for (const auto& row : enumNames(E{})) joined += (joined.empty() ? "" : ", ") + std::string(row.raw);
    return joined;
}

}  // namespace vantle
