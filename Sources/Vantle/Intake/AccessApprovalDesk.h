#pragma once

// The desk of assist access requests on the helped computer: a device of one of the person's
// groups asks for time-boxed SSH access (a signed AccessRequest tagged "access-req" on the relay),
// the "Access Requested" prompt opens, and the person approves (after the device owner's password)
// or declines. Either answer travels back as a signed AccessGrant in an "access-grant" envelope.
//
// Approving admits the requester's key in this computer's admitted-keys file, records the grant
// in grants.json and makes sure the tunnel daemon runs. The order keeps the two sides in step:
// - the key and the grant id are checked before the device owner is asked, so a request carrying
//   a key of two lines or an id that is not a grant identifier is refused with nothing installed
//   and nothing sent;
// - the grant record is stored before the answer is posted, so the requester never holds a grant
//   this computer does not serve; when the post fails, the record and the key go again;
// - the request's envelope is acknowledged only once both the record and the answer stand.
//
// One answer at a time: from the moment Approve or Decline is taken until that answer ends,
// authentication included, every further Approve, Decline or close of the prompt is ignored, so
// two quick Returns send one grant.
//
// An answered request is remembered in the answered-request store until its window ends, so the
// same request handed back after a restart opens no prompt either.
//
// A request is answerable for 48 hours from its createdAt; after that either answer only
// acknowledges its envelope and closes the prompt, sending nothing.
//
// Everything that blocks (the identity, the key files, the item store, the relay, the daemon's
// start) runs through the background runner and resumes on the main thread; a desk that is gone
// receives nothing.

#include "Vantle/Assist/AccessObservationEmitter.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Intake/AnsweredRequestStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vantle {

// The properties of the AccessApprovalDesk that its windows follow.
enum class AccessApprovalDeskProperty { pendingAccessRequest, accessPromptError };

constexpr auto enumNames(AccessApprovalDeskProperty) {
    return std::to_array<EnumName<AccessApprovalDeskProperty>>({
        {AccessApprovalDeskProperty::pendingAccessRequest, "pendingAccessRequest"},
        {AccessApprovalDeskProperty::accessPromptError, "accessPromptError"},
    });
}

class AccessApprovalDesk : public Observable<AccessApprovalDeskProperty>, public std::enable_shared_from_this<AccessApprovalDesk> {
public:
    using Property = AccessApprovalDeskProperty;

    struct Ports {
        // This device's identity (the device identity store's loadOrCreate); throws when it
        // cannot be had.
        std::function<std::shared_ptr<const DeviceIdentity>()> identity;
        // The relay; none makes every relay call fail.
        std::shared_ptr<const RelayMailbox> relay;
        // The requests answered here in earlier runs, which the relay poll also consults; none
        // remembers answers for this run only.
        std::shared_ptr<const AnsweredRequestStore> answered;
        // The protected item store of the tunnel key and the host-key seed; AssistKeychain's
        // default store when absent.
        std::shared_ptr<KeychainStore> assistKeychain;
        // One plain folder for grants.json, the admitted keys and tunnel_key.pub in a test; when
        // absent, the protected folder for the grants and keys and the home's for the key file.
        std::optional<std::filesystem::path> assistDirectory;
        // The rendezvous connector's host; AssistRendezvousHost::configured() when absent.
        std::function<std::optional<std::string>()> connectorHost;
        // The login name of this computer's user; the user database's when absent.
        std::function<std::string()> localUser;
        // Makes sure the tunnel daemon runs; AssistLaunchAgent::ensureLoaded when absent.
        std::function<bool()> ensureDaemon;
        // Reloads the live grants into the assist desk, on the main thread.
        std::function<void()> grantsChanged;
        // The signed observations made for the requests the relay poll fetched and showed; a
        // request that ends here takes its own (and only its own) documents with it.
        std::shared_ptr<AccessObservationEmitter> observations;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
        // The device owner's password before an approval.
        DeviceOwnerCheck askDeviceOwner;
    };

    // The announcements of the answers.
    static constexpr std::string_view expiredOnApprove = "That access request expired; ask the requester to send a new one";
    static constexpr std::string_view expiredOnDecline = "That access request expired";

    AccessApprovalDesk(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // The relay poll hands a checked request in with its group and envelope, and the prompt
    // opens. A request already answered in this run is not shown again.
    void present(AccessRequest request, SecretGroup group, std::optional<std::string> envelopeId);
    // The two halves of present for the relay poll, which tells the requester that the request is
    // shown between them: hold makes the request pending without a window (false, changing
    // nothing, for a request answered in this run or while an answer is under way); showHeld then
    // opens the prompt for it, and withdraw forgets it again when it cannot be shown after all. A
    // withdrawn request keeps its observations, so a later poll sends the same documents again.
    bool hold(AccessRequest request, SecretGroup group, std::optional<std::string> envelopeId);
    void showHeld();
    void withdraw();
    // Shows a request as given, without group or envelope (the model's setter; none clears).
    // Such a request cannot be answered: both answers need the group.
    void show(std::optional<AccessRequest> request);

    void approve();
    void decline();
    // The Access window's "Revoke access": each grant of the summary loses its tunnel, admitted key
    // and record here (the peer is sent nothing), the grants are reloaded, the daemon kept up, and
    // each is announced.
    void revokeAccess(const AssistGrantSummary& summary);
    // The settings' "Stop Being Reachable…": every grant, tunnel and the daemon's service go.
    void stopBeingReachable();
    // Forgets the pending request, its group, envelope and observations and the prompt's error,
    // and closes the prompt as the app.
    void clear();

    const std::optional<AccessRequest>& request() const { return request_; }
    const std::optional<std::string>& promptError() const { return promptError_; }
    // True from a successful authentication until the approval ends.
    bool isBusy() const { return busy_; }
    // True while any answer is under way, authentication included.
    bool isAnswering() const { return answering_; }
    const std::set<std::string>& handledRequestIds() const { return handled_; }
    const std::shared_ptr<const AnsweredRequestStore>& answeredStore() const { return ports_.answered; }

    // The install-free checks of a request before the device owner is asked: its key one
    // well-formed line, its id a grant identifier. The refusal's text, or nothing.
    static std::optional<std::string> refusal(const AccessRequest& request);
    // The request's port when it lies in 49340...49359, else the group's hashed port.
    static std::int64_t rendezvousPort(const AccessRequest& request);

private:
    struct Approved {
        BridgeDate expiresAt{};
    };
    struct Outcome {
        std::optional<std::string> failure;
        std::optional<Approved> approved;
    };

    void withIdentity(std::function<void(AccessApprovalDesk&, std::shared_ptr<const DeviceIdentity>)> then);
    bool endIfExpired(bool approving);
    void askThenApprove(std::shared_ptr<const DeviceIdentity> identity);
    void carryOutApproval(std::shared_ptr<const DeviceIdentity> identity);
    void carryOutDecline(std::shared_ptr<const DeviceIdentity> identity);
    void finish();
    void setPromptError(std::optional<std::string> error);
    void setBusy(bool busy);
    void ackInBackground();
    template <class Result>
    void offMain(std::function<Result()> work, std::function<void(AccessApprovalDesk&, Result)> then);

    DeskHost& host_;
    Ports ports_;
    std::optional<AccessRequest> request_;
    std::optional<SecretGroup> group_;
    std::optional<std::string> envelopeId_;
    std::optional<std::string> promptError_;
    std::set<std::string> handled_;
    bool busy_ = false;
    bool answering_ = false;
};

}  // namespace vantle
