#pragma once

// `--assist-reprovision [--confirm]`: puts back at the rendezvous connector the tunnel keys of
// live outbound grants that it no longer lists: keys retained here with their grants, and keys
// the helped peers' own computers offered through the relay (checked by the offer intake). Without
// --confirm it is a preview that installs nothing, though a key an offer supplied to a grant that
// had none is still retained. It removes nothing anywhere and leaves the offers on the relay.

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/AssistLaneReceipt.h"
#include "Vantle/Assist/AssistTunnelKeyOfferIntake.h"
#include "Vantle/Assist/AssistTunnelKeyRetention.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/DocumentFields.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistReprovisionLane {

inline constexpr std::string_view flag = "--assist-reprovision";

struct Receipt {
    using Failure = AssistGrantFailure;
    BridgeDate generatedAt{};
    bool executed = false;
    std::vector<std::string> restorableGrantIds;
    std::vector<std::string> installedGrantIds;
    std::vector<std::string> alreadyInstalledGrantIds;
    std::vector<std::string> unrecoverableGrantIds;
    std::vector<std::string> offeredGrantIds;
    std::vector<std::string> rotatedGrantIds;
    std::vector<AssistTunnelKeyOfferIntake::Refusal> refusedOffers;
    std::int64_t offersReceived = 0;
    bool offersChecked = false;
    std::vector<std::string> refusedExpiredGrantIds;
    std::vector<Failure> failures;
    std::string note;

    std::string status() const { return failures.empty() ? "ok" : "partial"; }
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = Receipt;
        return std::make_tuple(field("generatedAt", &R::generatedAt), field("executed", &R::executed),
                               field("restorableGrantIds", &R::restorableGrantIds), field("installedGrantIds", &R::installedGrantIds),
                               field("alreadyInstalledGrantIds", &R::alreadyInstalledGrantIds),
                               field("unrecoverableGrantIds", &R::unrecoverableGrantIds), field("offeredGrantIds", &R::offeredGrantIds),
                               field("rotatedGrantIds", &R::rotatedGrantIds),
                               field("refusedOffers", &R::refusedOffers, DocumentFields::OneWayList<AssistTunnelKeyOfferIntake::Refusal>{}),
                               field("offersReceived", &R::offersReceived), field("offersChecked", &R::offersChecked),
                               field("refusedExpiredGrantIds", &R::refusedExpiredGrantIds),
                               field("failures", &R::failures, DocumentFields::OneWayList<Failure>{}), field("note", &R::note));
    }
    // The fields above and the status.
    BridgeJSONValue toJSON() const;
};

struct CollectedOffers {
    std::vector<AssistTunnelKeyOffer> offers;
    bool offersChecked = false;
};

// Loads this computer's identity (a failure: no offers, not checked), then fetches the offers
// addressed to it in every group it belongs to; a failed fetch marks the collection unchecked and
// the next group is still asked.
CollectedOffers collectOffers(const std::vector<SecretGroup>& groups, const RelayMailbox& pairing,
                              const std::function<std::shared_ptr<const DeviceIdentity>()>& loadIdentity);

std::string note(const AssistTunnelKeyRetention::Plan& plan, const AssistTunnelKeyOfferIntake::Outcome& intake, bool offersChecked,
                 bool execute);

// Throws only when the connector's key list cannot be read.
Receipt reprovision(bool execute, BridgeDate now, AssistConnectorClient& client, const OutboundAssistStore& store,
                    const GroupRegistry& registry, const RelayMailbox& pairing,
                    const std::function<std::shared_ptr<const DeviceIdentity>()>& loadIdentity);

// The lane: the receipt with status 0 ("ok" or "partial"), or the error document with status 1.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::AssistReprovisionLane
