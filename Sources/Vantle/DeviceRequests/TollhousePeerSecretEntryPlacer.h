#pragma once

// Places a peer's entered value in production through the production tool: an intake for a new
// field, a compare-and-swap replace when the request binds the current key identity. The value
// goes to the tool's standard input only. Production's receipt must name the requested field key
// exactly once; otherwise the placement counts as failed, although production may hold the
// value, because nothing else could tell which key identity it stored.

#include "Vantle/DeviceRequests/PeerSecretEntryCollector.h"
#include "Vantle/Production/TollhouseClient.h"

#include <memory>
#include <string>

namespace vantle {

class TollhousePeerSecretEntryPlacer final : public PeerSecretEntryPlacing {
public:
    TollhousePeerSecretEntryPlacer(std::shared_ptr<const TollhouseClient> client, std::string operatorID);

    Placement place(const PeerSecretEntryRequest& request, const SecretBytes& value,
                    const PeerSecretEntryDecision& decision) const override;

    // "Entered by <name> (<key id>) via peer secret entry <request id>: <reason>", cut to 500
    // characters: the reason production records with the change.
    static std::string attributedReason(const PeerSecretEntryRequest& request, const PeerSecretEntryDecision& decision);

private:
    std::shared_ptr<const TollhouseClient> client_;
    std::string operatorID_;
};

}  // namespace vantle
