#pragma once

// Which tunnel-key offers from helped peers this computer takes up for its outbound grants. An
// offer is not an approval: it can only supply or replace the retained tunnel key of a grant this
// computer already holds, that is still live, and that the offering device itself granted. Pure:
// no file, no network; the reprovision lane fetches the offers and stores what changed.

#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleAssistProtocol/AssistTunnel.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle::AssistTunnelKeyOfferIntake {

// Why every offer for one grant id was refused: the code and the operator sentence of the first
// offer refused, newest first.
struct Refusal {
    std::string grantId;
    std::string reason;
    std::string summary;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("grantId", &Refusal::grantId), field("reason", &Refusal::reason), field("summary", &Refusal::summary));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct Outcome {
    std::vector<OutboundAssistGrant> grants;   // the input grants, same order, keys updated
    std::vector<std::string> offeredGrantIds;  // held no key and took the offered one
    std::vector<std::string> rotatedGrantIds;  // the accepted offer carries another key
    std::vector<Refusal> refusedOffers;        // one row per grant id whose offers all failed
};

// Offers are tried newest first per grant id (a stable sort keeps equal times in input order),
// grant ids in ascending order; a rotated key replaces the retained one only with adoptRotations.
Outcome apply(const std::vector<OutboundAssistGrant>& grants, const std::vector<AssistTunnelKeyOffer>& offers,
              const std::vector<SecretGroup>& groups, bool adoptRotations, BridgeDate now);

// The grant's recorded group id, else the first group whose display name equals the grant's, or
// whose project equals the grant's project when it names one.
std::optional<std::string> grantGroupId(const OutboundAssistGrant& grant, const std::vector<SecretGroup>& groups);

// The recorded responder device alone, else every device of the first party of the grant's group
// whose display name equals the responder's; empty when either cannot be found.
std::set<std::string> grantingDeviceKeyIds(const OutboundAssistGrant& grant, const std::vector<SecretGroup>& groups);

}  // namespace vantle::AssistTunnelKeyOfferIntake
