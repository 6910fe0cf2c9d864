#pragma once

// The desk of peer secret entry, the entrant's side: a peer device of one of the person's groups
// asks the person here to type a secret for one of its production fields (a signed
// PeerSecretEntryRequest tagged "peer-secret-req" on the relay). The prompt opens; the person
// types the value once and sends it after the device owner's password, or declines. The answer
// travels sealed to the requesting device only.
//
// The poll (in the relay rotation of the runtime loop) goes through the groups that list this device, in
// registry order, and through each group's requests in relay order. A request already answered
// here, fetched under another group than the one it names, at or past its 48 h answer window,
// malformed, from a device outside the group or badly signed is deleted from the relay without a
// word; the first one left is shown and the run ends, its envelope kept until the person answers.
// One prompt at a time: while one is pending the poll does not even fetch. An answered request is
// remembered in the answered-request store (the ports' `answered`) until its window ends, so the
// same request handed back after a restart is deleted without a word too.
//
// Names. The requester is named by the party that lists its key in the group (the key the poll
// has checked), not by the display name the requester chose for itself.
//
// The value. It lives only in wiped storage: typed into value(), copied once into the reply, and
// wiped after a send and whenever the prompt clears. It is never announced, logged or put into an
// error line; the lines name the display key, the project and the requester.
//
// A value is sent only to a requester whose device row is custody-verified (the six words were
// compared in person): joining by invite proves nothing about who holds a key, since the join
// crosses the relay unauthenticated. For any other requester an entered answer sends nothing and
// leaves unconfirmedRequesterSentence as the prompt's line; a decline still goes out.
//
// A value the person typed is not lost to a failure: a refused value or a failed seal or post
// leaves the prompt open with the error as its line and the value in place. A decline (and so a
// close of the window) ends the request here whatever becomes of its post: the requester's entry
// then expires by itself, and a window that could not be closed while the relay is down would be
// worse.
//
// Everything that waits (the identity, the registry, every relay call, the device-owner check)
// runs through the background runner and resumes on the main thread; a desk that is gone receives
// nothing.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "Vantle/Intake/RelayPromptDesk.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The properties of the PeerSecretEntryDesk that its windows follow.
enum class PeerSecretEntryDeskProperty { pendingPeerSecretEntryRequest, promptError, peerSecretEntryValue };

constexpr auto enumNames(PeerSecretEntryDeskProperty) {
    return std::to_array<EnumName<PeerSecretEntryDeskProperty>>({
        {PeerSecretEntryDeskProperty::pendingPeerSecretEntryRequest, "pendingPeerSecretEntryRequest"},
        {PeerSecretEntryDeskProperty::promptError, "promptError"},
        {PeerSecretEntryDeskProperty::peerSecretEntryValue, "peerSecretEntryValue"},
    });
}

class PeerSecretEntryDesk : public RelayPromptDesk<PeerSecretEntryDesk, PeerSecretEntryRequest, PeerSecretEntryDeskProperty> {
    using Base = RelayPromptDesk<PeerSecretEntryDesk, PeerSecretEntryRequest, PeerSecretEntryDeskProperty>;
    friend Base;

public:
    PeerSecretEntryDesk(DeskHost& host, Ports ports) : Base(host, std::move(ports)) {}

    // The prompt's line when a value is entered for a requester not confirmed in person.
    static std::string unconfirmedRequesterSentence(const std::string& requester);

    // Answers the pending request. Entering asks the device owner first; a refused or cancelled
    // check leaves the prompt, its value and the request as they were.
    // `done` runs on the main thread once the answer has returned, however it ended.
    void respond(PeerSecretEntryOutcome outcome, std::function<void()> done = {});
    // Forgets the pending request and its value and closes the window as the app.
    void clear();
    // Shows a request as given, without a group or a relay envelope (the model's setter; none clears).
    void show(std::optional<PeerSecretEntryRequest> request, bool requesterConfirmedInPerson = false);

    // Whether the asking device's row in the group was confirmed in person (custody pairing).
    bool requesterConfirmed() const { return requesterConfirmed_; }
    const SecretBytes& value() const { return value_; }
    void setValue(SecretBytes value) { value_ = std::move(value); }
    void setValue(std::string_view value) { setValue(SecretBytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size())); }
    // The prompt's submit enablement: a request waits, the app is not busy and the typed value
    // passes the entry policy.
    bool canSubmit() const;

private:
    // The first request that may be shown, through the groups in registry order and each group's
    // requests in relay order; every one passed over is deleted from the relay. Blocks.
    static std::optional<Found> find(RelayDeskSupport::OwnGroups& own, const std::shared_ptr<const RelayMailbox>& relay,
                                     const std::set<std::string>& handled, const std::shared_ptr<const AnsweredRequestStore>& answered,
                                     BridgeDate now);
    void present(Found found);
    void answer(PeerSecretEntryOutcome outcome, std::shared_ptr<const DeviceIdentity> identity);
    void finish(PeerSecretEntryOutcome outcome, std::optional<std::string> failure);
    void expire();
    void endAnswer();
    void publishBusy();

    SecretBytes value_;
    bool requesterConfirmed_ = false;
    std::function<void()> answerDone_;
};

}  // namespace vantle
