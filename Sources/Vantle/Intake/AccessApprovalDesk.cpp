#include "Vantle/Intake/AccessApprovalDesk.h"

#include "Vantle/Assist/AssistEmbeddedServer.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistRevocation.h"
#include "Vantle/Assist/AssistRendezvousHost.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <stdexcept>
#include <utility>

namespace vantle {

namespace {

// Makes sure the tunnel daemon runs, through the port or else the launch agent. The daemon's own
// start reports its trouble; what was granted or cut here stands and is served once it runs.
void ensureDaemonRuns(const std::function<bool()>& ensureDaemon) noexcept {
    try {
        if (ensureDaemon)
            ensureDaemon();
        else
            AssistLaunchAgent::ensureLoaded();
    } catch (...) {
    }
}

// The answer as a plain tagged envelope: the grant's canonical JSON (checked canonical before
// anything is sent), "-" as envelope signature, the request's relay lifetime.
void postAccessAnswer(const RelayMailbox& relay, const AccessGrant& grant, const GroupId& group, const DeviceKeyId& sender,
                      const DeviceKeyId& recipient) {
    const Bytes canonical = BridgeJSON::canonicalData(grant.toJSON());
    BridgeJSON::requireCanonical(canonical);
    relay.post(RelayEnvelope::make(group.value(), Uuid::random(), sender.value(), recipient.value(),
                                   std::string(RelayMessageKinds::accessGrant.tag), Base64::encode(canonical), "-",
                                   AccessRequest::relayTTLSeconds));
}

std::string accessLoginName() {
    if (auto account = UserFolders::currentAccount()) return account->loginName;
    throw std::runtime_error("This computer's user could not be found in the user database");
}

}  // namespace

std::optional<std::string> AccessApprovalDesk::refusal(const AccessRequest& request) {
    if (!isValidGrantIdentifier(request.id)) return std::string(AssistProvisioner::invalidGrantIdMessage);
    if (!AssistProvisioner::normalizedKeyLine(request.sshPublicKey)) return std::string(AssistProvisioner::malformedKeyMessage);
    // A key that normalises is still refused when it carried anything but the one line: a line
    // break before or after it has no business in what the peer signed.
    if (request.sshPublicKey.find_first_of("\r\n") != std::string::npos) return std::string(AssistProvisioner::malformedKeyMessage);
    return std::nullopt;
}

std::int64_t AccessApprovalDesk::rendezvousPort(const AccessRequest& request) {
    if (request.rendezvousPort && *request.rendezvousPort >= AssistRendezvousPorts::rangeStart &&
        *request.rendezvousPort < AssistRendezvousPorts::rangeStart + AssistRendezvousPorts::count)
        return *request.rendezvousPort;
    return AssistRendezvousPorts::hashPort(request.groupId);
}

template <class Result>
void AccessApprovalDesk::offMain(std::function<Result()> work, std::function<void(AccessApprovalDesk&, Result)> then) {
    runOffMain<AccessApprovalDesk, Result>(weak_from_this(), ports_.background, ports_.executor, std::move(work), std::move(then));
}

void AccessApprovalDesk::present(AccessRequest request, SecretGroup group, std::optional<std::string> envelopeId) {
    if (hold(std::move(request), std::move(group), std::move(envelopeId))) showHeld();
}

bool AccessApprovalDesk::hold(AccessRequest request, SecretGroup group, std::optional<std::string> envelopeId) {
    if (handled_.contains(request.id) || answering_) return false;
    request_ = std::move(request);
    group_ = std::move(group);
    envelopeId_ = std::move(envelopeId);
    changed(Property::pendingAccessRequest);
    return true;
}

void AccessApprovalDesk::showHeld() {
    if (request_) host_.showPrompt(PromptKind::accessRequest);
}

void AccessApprovalDesk::withdraw() {
    request_.reset();
    group_.reset();
    envelopeId_.reset();
    changed(Property::pendingAccessRequest);
}

void AccessApprovalDesk::show(std::optional<AccessRequest> request) {
    request_ = std::move(request);
    group_.reset();
    envelopeId_.reset();
    changed(Property::pendingAccessRequest);
}

void AccessApprovalDesk::withIdentity(std::function<void(AccessApprovalDesk&, std::shared_ptr<const DeviceIdentity>)> then) {
    offMain<std::shared_ptr<const DeviceIdentity>>(
        [identity = ports_.identity] { return RelayDeskSupport::identityOrNone(identity); },
        [then = std::move(then)](AccessApprovalDesk& desk, std::shared_ptr<const DeviceIdentity> loaded) {
            // No identity: nothing is sent and the prompt stays, without a word.
            if (!loaded || !desk.request_ || !desk.group_) {
                desk.answering_ = false;
                return;
            }
            then(desk, std::move(loaded));
        });
}

bool AccessApprovalDesk::endIfExpired(bool approving) {
    if (request_->isAwaitingResponse(host_.now())) return false;
    ackInBackground();
    handled_.insert(request_->id);
    clear();
    answering_ = false;
    host_.announce(std::string(approving ? expiredOnApprove : expiredOnDecline));
    return true;
}

void AccessApprovalDesk::approve() {
    if (!request_ || !group_ || answering_) return;
    answering_ = true;
    setPromptError(std::nullopt);
    withIdentity([](AccessApprovalDesk& desk, std::shared_ptr<const DeviceIdentity> identity) {
        if (desk.endIfExpired(true)) return;
        // Refused before the owner is asked: nothing is installed and nothing is sent.
        std::optional<std::string> refused = refusal(*desk.request_);
        if (!refused) {
            const auto host = desk.ports_.connectorHost ? desk.ports_.connectorHost() : AssistRendezvousHost::configured();
            if (!host) {
                refused = desk.ports_.connectorHost ? std::string(AssistRendezvousHost::missingMessage)
                                                    : AssistRendezvousHost::unavailableSentence();
            }
        }
        if (refused) {
            desk.answering_ = false;
            return desk.setPromptError(std::move(refused));
        }
        desk.askThenApprove(std::move(identity));
    });
}

void AccessApprovalDesk::askThenApprove(std::shared_ptr<const DeviceIdentity> identity) {
    if (!ports_.askDeviceOwner) {
        answering_ = false;
        return host_.setErrorMessage("Device authentication is unavailable");
    }
    const std::string reason =
        "Allow " + request_->requesterDisplayName + " to connect to " + std::string(PlatformWords::thisComputer) + " over SSH";
    std::weak_ptr<AccessApprovalDesk> weak = weak_from_this();
    ports_.askDeviceOwner(reason, [weak, identity = std::move(identity)](std::exception_ptr failure) {
        auto desk = weak.lock();
        if (!desk) return;
        if (failure || !desk->request_) {
            desk->answering_ = false;
            if (failure && !RelayDeskSupport::cancelledByPerson(failure)) desk->host_.setErrorMessage(describe(failure));
            return;
        }
        desk->carryOutApproval(identity);
    });
}

void AccessApprovalDesk::carryOutApproval(std::shared_ptr<const DeviceIdentity> identity) {
    setBusy(true);
    const AccessRequest request = *request_;
    const SecretGroup group = *group_;
    const std::optional<std::string> envelopeId = envelopeId_;
    const BridgeDate now = host_.now();
    Ports ports = ports_;
    offMain<Outcome>(
        [request, group, envelopeId, now, identity, ports]() -> Outcome {
            const AssistProvisioner provisioner = ports.assistDirectory ? AssistProvisioner(*ports.assistDirectory) : AssistProvisioner();
            const AssistGrantStore store = ports.assistDirectory ? AssistGrantStore(*ports.assistDirectory) : AssistGrantStore();
            bool keyInstalled = false;
            bool recordStored = false;
            // Undoes what this approval put in place; the failures of the undo are not the news.
            auto undo = [&] {
                if (recordStored) {
                    try {
                        store.remove(request.id);
                    } catch (...) {
                    }
                }
                if (keyInstalled) {
                    try {
                        provisioner.removeAuthorizedKey(request.id);
                    } catch (...) {
                    }
                }
            };
            try {
                const std::optional<std::string> host = ports.connectorHost ? ports.connectorHost() : AssistRendezvousHost::configured();
                if (!host) {
                    throw std::runtime_error(ports.connectorHost ? std::string(AssistRendezvousHost::missingMessage)
                                                                 : AssistRendezvousHost::unavailableSentence());
                }
                std::shared_ptr<KeychainStore> keychain = ports.assistKeychain ? ports.assistKeychain : AssistKeychain::defaultStore();

                provisioner.installAuthorizedKey(request.sshPublicKey, request.id);
                keyInstalled = true;
                const std::string tunnelLine = AssistTunnel::ensureTunnelKeypair(*keychain, ports.assistDirectory);
                const std::string hostLine = AssistEmbeddedServer::hostPublicKeyLine(AssistEmbeddedServer::hostKeySeed(*keychain));
                const std::int64_t port = rendezvousPort(request);
                const std::string myKeyId = identity->publicKey().keyID();
                AccessGrantConnection connection;
                connection.sshHost = *host;
                connection.sshPort = port;
                connection.sshUser = std::string(AssistRendezvousHost::connectorUser);
                connection.tunnelPublicKey = tunnelLine;
                connection.localUser = ports.localUser ? ports.localUser() : accessLoginName();
                connection.hostPublicKey = hostLine;
                const AccessGrant grant = AccessCeremony::grant(
                    request, true, *identity, DeviceConfirmationDesk::ownDisplayName(group, myKeyId), connection, std::nullopt, now);

                // The record first: a grant the requester holds is always one this computer serves.
                StoredAssistGrant record;
                record.requestId = request.id;
                record.requesterName = request.requesterDisplayName;
                record.expiresAt = grant.expiresAt;
                record.host = *host;
                record.port = port;
                record.user = std::string(AssistRendezvousHost::connectorUser);
                record.createdAt = now;
                record.groupId = group.id;
                record.requesterKeyId = request.requesterKeyId();
                store.upsert(record);
                recordStored = true;

                postAccessAnswer(RelayDeskSupport::requireRelay(ports.relay), grant, GroupId(group.id), DeviceKeyId(myKeyId),
                                 DeviceKeyId(request.requesterKeyId()));
                // Remembered before its envelope goes, so that no restart in between shows it again.
                if (ports.answered)
                    (void)ports.answered->remember(AnsweredRequestStore::Kind::accessRequest, request.requesterKeyId(), request.id,
                                                   request.respondBy(), now);
                if (envelopeId && ports.relay) ports.relay->ack(EnvelopeId(*envelopeId));
                ensureDaemonRuns(ports.ensureDaemon);
                return Outcome{std::nullopt, Approved{grant.expiresAt}};
            } catch (...) {
                Outcome outcome{describe(std::current_exception()), std::nullopt};
                undo();
                return outcome;
            }
        },
        [](AccessApprovalDesk& desk, Outcome outcome) {
            if (!outcome.approved) {
                desk.setBusy(false);
                desk.answering_ = false;
                return desk.setPromptError(std::move(outcome.failure));
            }
            if (desk.ports_.grantsChanged) desk.ports_.grantsChanged();
            const std::string name = desk.request_ ? desk.request_->requesterDisplayName : std::string("the requester");
            desk.host_.announce("Approved " + name + "'s access until " +
                                LocalTimeText::abbreviatedDateShortTime(outcome.approved->expiresAt));
            desk.finish();
            desk.setBusy(false);
        });
}

void AccessApprovalDesk::decline() {
    if (!request_ || !group_ || answering_) return;
    answering_ = true;
    withIdentity([](AccessApprovalDesk& desk, std::shared_ptr<const DeviceIdentity> identity) {
        if (desk.endIfExpired(false)) return;
        desk.carryOutDecline(std::move(identity));
    });
}

void AccessApprovalDesk::carryOutDecline(std::shared_ptr<const DeviceIdentity> identity) {
    const AccessRequest request = *request_;
    const SecretGroup group = *group_;
    const std::optional<std::string> envelopeId = envelopeId_;
    const BridgeDate now = host_.now();
    auto relay = ports_.relay;
    auto answered = ports_.answered;
    offMain<std::optional<std::string>>(
        [request, group, envelopeId, now, identity, relay, answered]() -> std::optional<std::string> {
            std::optional<std::string> failure;
            try {
                const std::string myKeyId = identity->publicKey().keyID();
                const AccessGrant grant = AccessCeremony::grant(
                    request, false, *identity, DeviceConfirmationDesk::ownDisplayName(group, myKeyId), {}, std::nullopt, now);
                postAccessAnswer(RelayDeskSupport::requireRelay(relay), grant, GroupId(group.id), DeviceKeyId(myKeyId),
                                 DeviceKeyId(request.requesterKeyId()));
            } catch (...) {
                failure = describe(std::current_exception());
            }
            // A decline ends the request here whatever became of its post, in later runs too.
            if (answered)
                (void)answered->remember(AnsweredRequestStore::Kind::accessRequest, request.requesterKeyId(), request.id,
                                         request.respondBy(), now);
            if (envelopeId && relay) relay->ack(EnvelopeId(*envelopeId));
            return failure;
        },
        [](AccessApprovalDesk& desk, std::optional<std::string> failure) {
            if (failure) {
                desk.host_.setErrorMessage(std::move(failure));
            } else if (desk.request_) {
                desk.host_.announce("Declined " + desk.request_->requesterDisplayName + "'s access request");
            }
            desk.finish();
        });
}

void AccessApprovalDesk::finish() {
    if (request_) handled_.insert(request_->id);
    clear();
    answering_ = false;
}

void AccessApprovalDesk::ackInBackground() {
    if (!envelopeId_ || !ports_.relay) return;
    auto relay = ports_.relay;
    const std::string envelopeId = *envelopeId_;
    offMain<bool>(
        [relay, envelopeId] {
            relay->ack(EnvelopeId(envelopeId));
            return true;
        },
        [](AccessApprovalDesk&, bool) {});
}

void AccessApprovalDesk::setPromptError(std::optional<std::string> error) {
    if (promptError_ == error) return;
    promptError_ = std::move(error);
    changed(Property::accessPromptError);
}

void AccessApprovalDesk::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    host_.busyChanged();
}

void AccessApprovalDesk::clear() {
    if (request_ && ports_.observations) ports_.observations->clear(request_->id);
    withdraw();
    setPromptError(std::nullopt);
    host_.closePrompt(PromptKind::accessRequest);
}

void AccessApprovalDesk::revokeAccess(const AssistGrantSummary& summary) {
    for (const std::string& grantId : summary.requestIds) {
        AssistRevocation::revokeGrant(grantId, ports_.assistDirectory);
        if (ports_.grantsChanged) ports_.grantsChanged();
        ensureDaemonRuns(ports_.ensureDaemon);
        host_.announce("Assist access cut; the SSH key was removed");
    }
}

void AccessApprovalDesk::stopBeingReachable() {
    (void)AssistRevocation::revokeAll(host_.now(), ports_.assistDirectory);
    if (ports_.grantsChanged) ports_.grantsChanged();
    host_.announce("Assist access fully revoked; Vantle is no longer reachable for help");
}

}  // namespace vantle
