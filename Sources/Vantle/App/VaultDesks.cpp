/*
 * Builds the four desk families from their ports and connects them to the vault model. Each make()
 * takes the model's runners, fills the ports that were left empty, moves them into the desks and,
 * for the families that show prompts with a cancel action, registers that action on the model.
 * Callbacks between desks, and from the model back to a desk, hold weak pointers, so they never
 * keep a desk alive and do nothing useful once it is gone. Because ports are moved as desks are
 * built, values that a later desk falls back on are read or copied first. The router finally takes
 * all four families over.
 */
#include "Vantle/App/VaultDesks.h"

#include "Vantle/Assist/AccessObservationEmitter.h"
#include "Vantle/VaultModel/VaultModel.h"

#include <utility>

namespace vantle {

namespace {

// The device-owner check of a desk, each of its checks a step of its prompt: the step goes when
// the prompt does.
DeviceOwnerCheck askedFrom(PromptKind prompt, const VaultModel::DeskHosting& runners,
                           const std::shared_ptr<DeviceAuthenticationEvaluating>& authenticator) {
    // The prompt kind travels with the check, so passing the wrong kind would tie the check's step
    // to another desk's prompt.
    return deviceOwnerCheck(authenticator, runners.background, runners.executor, DeviceOwnerCheckPrompt{runners.deviceOwnerSteps, prompt});
}

// A desk that shows a peer's relay request, on the model's runners and with the device owner's check.
template <class Desk>
std::shared_ptr<Desk> relayPromptDesk(const VaultModel::DeskHosting& runners, typename Desk::Ports ports,
                                      const std::shared_ptr<DeviceAuthenticationEvaluating>& authenticator, PromptKind prompt) {
    // Only the background runner may be chosen by the caller. The executor and the owner check are
    // overwritten whatever the ports held.
    if (!ports.background) ports.background = runners.background;
    ports.executor = runners.executor;
    ports.askDeviceOwner = askedFrom(prompt, runners, authenticator);
    return std::make_shared<Desk>(runners.intake, std::move(ports));
}

// A close of the prompt answers "no" after the window's own handler has run.
template <class Desk, class Answer>
std::function<void()> declineAfterClose(std::weak_ptr<Desk> desk, std::shared_ptr<MainExecutor> executor, Answer answer) {
    // The lambda that the model keeps only queues the answer on the main executor. It copies the
    // desk pointer and the answer into each queued step, so the action still works if it is called
    // again.
    return [desk = std::move(desk), executor = std::move(executor), answer = std::move(answer)] {
        auto decline = [desk, answer] {
            // The desk is looked up when the queued step runs, not when the prompt closes, so a
            // desk destroyed in between is simply skipped.
            if (auto held = desk.lock()) answer(*held);
        };
        resumeOnMain(executor, std::move(decline));
    };
}

// The prompt's own Cancel and its close box end the request through the same door.
template <class Desk>
std::function<void()> cancelOf(const std::shared_ptr<Desk>& desk) {
    // Calls cancel() at once, within the model's action, where declineAfterClose queues its
    // answer.
    return [weak = std::weak_ptr<Desk>(desk)] {
        if (auto held = weak.lock()) held->cancel();
    };
}

}  // namespace

AgentRequestDesks AgentRequestDesks::make(VaultModel& model, Ports ports) {
    const VaultModel::DeskHosting runners = model.deskHosting();
    AgentRequestDesks desks;
    SecretIntakeDesk::Ports intake;
    // Copies just the Sources part of the family's ports into the intake ports. It is a copy and
    // not a move because the agent store and other members of `ports` are still read for the desks
    // below.
    static_cast<SecretIntakeDesk::Sources&>(intake) = ports;
    intake.executor = runners.executor;
    intake.background = runners.background;
    intake.delayed = runners.delayed;
    desks.secretIntake = SecretIntakeDesk::make(runners.intake, std::move(intake));

    const auto& authenticator = ports.deviceAuthenticator;
    KeyDeskHost& keyHost = runners.minting;
    // This desk takes a mail app password check besides the owner check; both get the model's
    // background runner and executor.
    desks.operatorCredential = std::make_shared<OperatorCredentialDesk>(
        keyHost, OperatorCredentialDesk::Ports{
                     ports.agentStore, ports.operatorKeychain, askedFrom(PromptKind::operatorCredential, runners, authenticator),
                     mailAppPasswordCheck(std::make_shared<CurlGoogleMailAppPasswordVerifier>(), runners.background, runners.executor)});
    desks.projectKey =
        std::make_shared<ProjectKeyDesk>(keyHost, ProjectKeyDesk::Ports{ports.agentStore, ports.operatorKeychain, ports.projectKeyRecords,
                                                                        askedFrom(PromptKind::projectKey, runners, authenticator)});
    // Shares the project key records and operator keychain with the project key desk, but asks
    // under its own prompt kind and also needs the register keychain and a clock.
    desks.planSitting = std::make_shared<PlanSittingDesk>(
        keyHost, PlanSittingDesk::Ports{ports.agentStore, ports.operatorKeychain, ports.registerKeychain, ports.projectKeyRecords,
                                        askedFrom(PromptKind::projectKeyPlan, runners, authenticator), runners.now});
    MintingPorts minting{ports.agentStore,
                         ports.operatorKeychain,
                         ports.registerKeychain,
                         ports.projectKeyRecords,
                         ports.production,
                         ports.schemas,
                         askedFrom(PromptKind::generatedSecret, runners, authenticator),
                         runners.background,
                         runners.executor,
                         runners.now,
                         {}};
    desks.generatedSecret = std::make_shared<GeneratedSecretDesk>(runners.minting, minting);
    // Both minting desks use the same ports apart from the owner check. It is replaced between the
    // two constructions, so the first desk asks under generatedSecret and the second under
    // credentialPlan; swapping these lines would attach the check to the wrong prompt.
    minting.askDeviceOwner = askedFrom(PromptKind::credentialPlan, runners, authenticator);
    desks.credentialPlan = std::make_shared<CredentialPlanDesk>(runners.minting, minting);

    // Registered after all desks exist, since cancelOf takes its weak pointer from the finished
    // desk. Each prompt kind here is paired with the desk that shows it.
    model.setCancelAction(PromptKind::generatedSecret, cancelOf(desks.generatedSecret));
    model.setCancelAction(PromptKind::credentialPlan, cancelOf(desks.credentialPlan));
    model.setCancelAction(PromptKind::agentSecret, cancelOf(desks.secretIntake));
    model.setCancelAction(PromptKind::operatorCredential, cancelOf(desks.operatorCredential));
    model.setCancelAction(PromptKind::projectKey, cancelOf(desks.projectKey));
    model.setCancelAction(PromptKind::projectKeyPlan, cancelOf(desks.planSitting));
    // Human access is optional; without it no lock observer is registered. The observer holds the
    // intake desk weakly, so the locks object does not prolong the desk's life.
    if (ports.humanAccess) {
        ports.humanAccess->observeLocks([intake = std::weak_ptr<SecretIntakeDesk>(desks.secretIntake)] {
            if (auto desk = intake.lock()) desk->clearHumanAccessSurface();
        });
    }
    return desks;
}

GroupDesks GroupDesks::make(VaultModel& model, Ports ports) {
    const VaultModel::DeskHosting runners = model.deskHosting();
    DeskHost& host = runners.intake;
    GroupDesks desks;
    desks.deviceConfirmation = relayPromptDesk<DeviceConfirmationDesk>(runners, std::move(ports.deviceConfirmation),
                                                                       ports.deviceAuthenticator, PromptKind::authRequest);

    PendingJoinsDesk::Ports joins = std::move(ports.pendingJoins);
    // Must come before the delivery defaults below, which read joins.background: if neither desk
    // was given a runner, both end up with the model's.
    if (!joins.background) joins.background = runners.background;
    joins.executor = runners.executor;
    InviteAccessDeliveryDesk::Ports delivery = std::move(ports.inviteAccessDelivery);
    // Each port falls back on its own, so a caller may replace, say, only the relay and still
    // inherit the identity and groups. These reads have to precede the move of `joins` into its
    // desk.
    if (!delivery.identity) delivery.identity = joins.identity;
    if (!delivery.groups) delivery.groups = joins.groups;
    if (!delivery.relay) delivery.relay = joins.relay;
    if (!delivery.preauthorizations) delivery.preauthorizations = joins.preauthorizations;
    if (!delivery.background) delivery.background = joins.background;
    delivery.executor = runners.executor;
    desks.inviteAccessDelivery = std::make_shared<InviteAccessDeliveryDesk>(host, std::move(delivery));
    // The delivery desk is built before the joins desk so that this default can point at it. A
    // callback supplied by the caller is kept.
    if (!joins.deliverInviteAccessRequests)
        joins.deliverInviteAccessRequests =
            [delivery = std::weak_ptr<InviteAccessDeliveryDesk>(desks.inviteAccessDelivery)](std::function<void()> done) {
                // The delivery desk takes over `done` here. If that desk is gone, `done` is called
                // directly below, so whoever waits on the delivery still hears back.
                if (auto desk = delivery.lock()) return desk->deliver(std::move(done));
                done();
            };
    desks.pendingJoins = std::make_shared<PendingJoinsDesk>(host, std::move(joins));

    desks.peerSecretEntry = relayPromptDesk<PeerSecretEntryDesk>(runners, std::move(ports.peerSecretEntry), ports.deviceAuthenticator,
                                                                 PromptKind::peerSecretEntry);
    PeerSecretReplyPoll::Ports replies = std::move(ports.peerSecretReplies);
    if (!replies.background) replies.background = runners.background;
    replies.executor = runners.executor;
    desks.peerSecretReplies = std::make_shared<PeerSecretReplyPoll>(host, std::move(replies));

    // Replies have no prompt of their own, so just the two prompting desks of this family get a
    // cancel action, each answering with its own form of "no".
    model.setCancelAction(PromptKind::authRequest,
                          declineAfterClose(std::weak_ptr<DeviceConfirmationDesk>(desks.deviceConfirmation), runners.executor,
                                            [](DeviceConfirmationDesk& desk) { desk.respond(false); }));
    model.setCancelAction(PromptKind::peerSecretEntry,
                          declineAfterClose(std::weak_ptr<PeerSecretEntryDesk>(desks.peerSecretEntry), runners.executor,
                                            [](PeerSecretEntryDesk& desk) { desk.respond(PeerSecretEntryOutcome::declined); }));
    return desks;
}

AssistDesks AssistDesks::make(VaultModel& model, Ports ports) {
    const VaultModel::DeskHosting runners = model.deskHosting();
    DeskHost& host = runners.intake;
    AssistDesks desks;
    // Copied before ports.accessApproval is moved below; the assist desk and the grant sweep both
    // need the folder.
    const std::optional<std::filesystem::path> folder = ports.accessApproval.assistDirectory;
    desks.assist = std::make_shared<AssistDesk>(host, std::move(ports.assistSessionLogStore), folder);
    // An approval, a revoke or the sweep changed grants.json: the assist desk reads it again.
    auto grantsChanged = [owner = model.weak_from_this(), assist = std::weak_ptr<AssistDesk>(desks.assist), now = runners.now] {
        auto held = owner.lock();
        auto desk = assist.lock();
        // Both locks are held during the reload, so neither the model nor the desk can be
        // destroyed halfway through it.
        if (held && desk) desk->reloadGrants(now());
    };

    AccessApprovalDesk::Ports access = std::move(ports.accessApproval);
    // Taken before the default is filled in and before `access` is moved. If the access ports name
    // runner Q and the poll names none, the poll uses Q; if neither names one, both use the
    // model's.
    const BackgroundRunner accessBackground = access.background;
    const std::function<bool()> ensureDaemon = access.ensureDaemon;
    if (!access.background) access.background = runners.background;
    access.executor = runners.executor;
    access.askDeviceOwner = askedFrom(PromptKind::accessRequest, runners, ports.deviceAuthenticator);
    access.grantsChanged = grantsChanged;
    // The empty clock and nonce source select the emitter's own defaults. The instance id comes
    // from the model, so the documents carry the model's id and not a newly made one.
    if (!access.observations)
        access.observations =
            std::make_shared<AccessObservationEmitter>(AccessObservationEmitter::currentAppVersion(), AccessObservationEmitter::Clock{},
                                                       AccessObservationEmitter::NonceSource{}, model.appInstanceId());
    // Kept before `access` is moved, so the desk and the request poll share one emitter and with
    // it one cache of documents.
    auto observations = access.observations;
    desks.accessApproval = std::make_shared<AccessApprovalDesk>(host, std::move(access));

    AccessRequestPoll::Ports requests = std::move(ports.accessRequests);
    if (!requests.background) requests.background = accessBackground ? accessBackground : runners.background;
    requests.executor = runners.executor;
    // The poll is handed the access desk itself, so that desk must be built first.
    desks.accessRequests = std::make_shared<AccessRequestPoll>(host, desks.accessApproval, std::move(observations), std::move(requests));

    AssistGrantSweep::Ports grants = std::move(ports.assistGrants);
    // The sweep inherits the access desk's folder, daemon starter and runner one by one, and
    // whatever the caller set stays.
    if (!grants.assistDirectory) grants.assistDirectory = folder;
    if (!grants.ensureDaemon) grants.ensureDaemon = ensureDaemon;
    if (!grants.background) grants.background = accessBackground ? accessBackground : runners.background;
    grants.executor = runners.executor;
    grants.grantsChanged = grantsChanged;
    // Answers from the assist desk's current summaries, and a destroyed desk counts as having no
    // grants. The result is therefore as fresh as the last reload through grantsChanged.
    grants.hasLiveGrants = [assist = std::weak_ptr<AssistDesk>(desks.assist)] {
        auto desk = assist.lock();
        return desk && !desk->grantSummaries().empty();
    };
    desks.assistGrants = std::make_shared<AssistGrantSweep>(host, std::move(grants));

    // The connector desk and the response poll fall back straight to the model's runner, not to
    // the access desk's.
    AssistConnectorDesk::Ports connector = std::move(ports.assistConnector);
    if (!connector.background) connector.background = runners.background;
    connector.executor = runners.executor;
    desks.assistConnector = std::make_shared<AssistConnectorDesk>(host, std::move(connector));
    OutboundAccessResponsePoll::Ports responses = std::move(ports.outboundAccessResponses);
    if (!responses.background) responses.background = runners.background;
    responses.executor = runners.executor;
    desks.outboundAccessResponses = std::make_shared<OutboundAccessResponsePoll>(host, std::move(responses));

    // Closing the prompt (its close box, Escape, Decline) declines, after the window's own handler.
    model.setCancelAction(PromptKind::accessRequest, declineAfterClose(std::weak_ptr<AccessApprovalDesk>(desks.accessApproval),
                                                                       runners.executor, [](AccessApprovalDesk& desk) { desk.decline(); }));
    return desks;
}

CustodyDesks CustodyDesks::make(VaultModel& model, Ports ports) {
    const VaultModel::DeskHosting runners = model.deskHosting();
    CustodyDesks desks;
    // Built first because the offer poll below receives this desk.
    desks.custodyPairing = std::make_shared<CustodyPairingDesk>(CustodyPairingDesk::Ports{runners.prompts, std::move(ports.factory)});
    CustodyOfferPoll::Ports offers = std::move(ports.custodyOffers);
    if (!offers.background) offers.background = runners.background;
    // Offers may bring their own clock as well as their own runner; the executor is always the
    // model's.
    if (!offers.now) offers.now = runners.now;
    offers.executor = runners.executor;
    desks.custodyOffers = std::make_shared<CustodyOfferPoll>(desks.custodyPairing, std::move(offers));
    return desks;
}

// Callable only on an rvalue, because the families are moved into the router. Do not use the
// VaultDesks for its desks afterwards.
std::shared_ptr<const VaultDeskRouter> VaultDesks::router() && {
    return std::make_shared<const VaultDeskRouter>(
        VaultDeskRouter{std::move(requests), std::move(groups), std::move(assist), std::move(custody)});
}

}  // namespace vantle
