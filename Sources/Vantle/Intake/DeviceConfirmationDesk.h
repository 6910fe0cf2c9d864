#pragma once

// The desk of device confirmations: a peer device of one of the person's groups asks "confirm you
// are present" (a signed AuthRequest tagged "auth-req" on the relay), the "Confirmation
// Requested" prompt opens, and Approve (after the device owner's password) or Decline sends a
// signed AuthResponse back through the relay.
//
// The poll (in the relay rotation of the runtime loop) takes the first request of the first group that
// has one. A request already answered here, older than an hour, from a device outside the group
// or with a signature that does not verify is deleted from the relay without a word; a request
// the desk shows keeps its envelope until the person answers. One prompt at a time: while one is
// pending the poll does not even fetch.
//
// Names. The request's requesterDisplayName is not covered by its signature, so anyone who can
// post to the relay could put any name there. The desk therefore shows, announces and asks the
// device owner with the display name of the party that lists the requester's key in the group,
// the key the poll has just checked: request() is the request as shown, with that name in
// requesterDisplayName. The reason stays the requester's own words.
//
// An approval the person gave is not lost to a relay failure: when signing or posting it fails
// the prompt stays with the error as its line, the envelope stays and the id is not marked
// handled, so the person can approve again or decline. A decline (and so a close of the window)
// ends the request here whatever becomes of the post.
//
// Everything that waits (the identity, the registry, every relay call, the device-owner check)
// runs through the background runner and resumes on the main thread; a desk that is gone
// receives nothing.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "Vantle/Intake/RelayPromptDesk.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

// The properties of the DeviceConfirmationDesk that its windows follow.
enum class DeviceConfirmationDeskProperty { pendingAuthRequest, promptError };

constexpr auto enumNames(DeviceConfirmationDeskProperty) {
    return std::to_array<EnumName<DeviceConfirmationDeskProperty>>({
        {DeviceConfirmationDeskProperty::pendingAuthRequest, "pendingAuthRequest"},
        {DeviceConfirmationDeskProperty::promptError, "promptError"},
    });
}

class DeviceConfirmationDesk : public RelayPromptDesk<DeviceConfirmationDesk, AuthRequest, DeviceConfirmationDeskProperty> {
    using Base = RelayPromptDesk<DeviceConfirmationDesk, AuthRequest, DeviceConfirmationDeskProperty>;
    friend Base;

public:
    // A request older than this, from its createdAt, is stale.
    static constexpr std::chrono::seconds staleAfter{3600};

    DeviceConfirmationDesk(DeskHost& host, Ports ports) : Base(host, std::move(ports)) {}

    // Answers the pending request. Approving asks the device owner first; a refused or cancelled
    // check leaves the prompt as it was.
    void respond(bool approved);
    // Forgets the pending request and closes its window as the app.
    void clear();
    // Shows a request as given, without a relay envelope (the model's setter; none clears).
    void show(std::optional<AuthRequest> request);

    // The display name this device goes by in the group: the first party listing its key, else "Me".
    static std::string ownDisplayName(const SecretGroup& group, const std::string& keyId);
    // The party that lists the key, if one does.
    static std::optional<std::string> partyListing(const SecretGroup& group, const std::string& keyId);

private:
    // The first request of the first group that has one, or none; a request that may not be
    // shown is deleted from the relay and ends the search. Blocks.
    static std::optional<Found> find(RelayDeskSupport::OwnGroups& own, const std::shared_ptr<const RelayMailbox>& relay,
                                     const std::set<std::string>& handled, const std::shared_ptr<const AnsweredRequestStore>& answered,
                                     BridgeDate now);
    void present(Found found);
    void answer(bool approved, std::shared_ptr<const DeviceIdentity> identity);
    void finish(bool approved, std::optional<std::string> failure);
};

}  // namespace vantle
