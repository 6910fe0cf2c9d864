/*
 * Runs the four group lanes: the arguments are checked first, then the work runs inside guarded(),
 * which turns a thrown error into an error document and an exit status. Creating and retiring take
 * their arguments through the grammar in parsed(), while listing and status check theirs by hand.
 * Both writing lanes look twice: a first read that can refuse early, then the same question again
 * inside GroupRegistry::modify, whose callback throws to leave the registry as it is. The
 * retirement's decision sits in retire(), which gets registry, targets and time as parameters and
 * returns its receipt and exit code, leaving the output to retireDevice().
 */
#include "Vantle/Groups/GroupLane.h"

#include "Vantle/Groups/ConfirmedGroupRegistry.h"
#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Groups/GroupStatusReport.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantleDeviceProtocol/GroupCommandParser.h"
#include "VantleDeviceProtocol/GroupDeviceRetirement.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Net/HostName.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>

namespace vantle::GroupLane {

namespace {

// Applied in failWith() to error texts alone; result documents pass through emit() at their full
// length.
constexpr std::size_t carriedCharacters = 500;
// Kept apart from the 1 of guarded() and from LaneExit::usage, so a caller can tell a retirement
// that the plan refused from one that failed or was mistyped.
constexpr int refusedStatus = 2;

BridgeDate now() { return Clock::system().now(); }

int emit(const BridgeJSONValue& document, int exitCode) {
    return OperatorLaneOutput::emitDocument(document, exitCode, encodingFailureMessage);
}

int failWith(std::string_view message, int exitCode) {
    return OperatorLaneOutput::fail(OperatorTextCut::prefix(message, carriedCharacters), exitCode);
}

// Runs a lane body: every thrown error becomes the error document with status 1.
int guarded(const std::function<int()>& body) {
    // The body's own return value passes through untouched, which is how a refused retirement
    // keeps its status 2: it is a normal result with a receipt, not a thrown error.
    try {
        return body();
    } catch (const std::exception& error) {
        return failWith(error.what(), 1);
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception.
        // std::current_exception() has a value to describe only while the handler is running, so
        // the call has to stay inside it.
        return failWith(describe(std::current_exception()), 1);
    }
}

// The grammar's command for the subcommand word and the arguments after the flag; nothing when
// it refuses, the refusal already written.
template <class Command>
std::optional<Command> parsed(std::string_view word, const std::vector<std::string>& arguments, int& status) {
    // The flag in arguments[0] is replaced by the grammar's own word: {"--group-retire-device",
    // "--project", "x"} becomes {"retire-device", "--project", "x"}. The vector must hold at least
    // the flag, since begin() + 1 on an empty one is undefined.
    std::vector<std::string> words{std::string(word)};
    words.insert(words.end(), arguments.begin() + 1, arguments.end());
    try {
        const GroupCommand command = GroupCommandParser::parse(words);
        // The parser returns a variant of commands. Should the words parse as some other command
        // than the one asked for, get_if gives null and the lane ends as a usage error. `status`
        // is written on the failing paths and left alone on success, so callers read it only when
        // nothing was returned.
        if (const Command* value = std::get_if<Command>(&command.value)) return *value;
        status = failWith("The group command could not be read", LaneExit::usage);
    } catch (const std::exception& error) {
        status = failWith(error.what(), LaneExit::usage);
    }
    return std::nullopt;
}

// Matches the project exactly and returns a pointer into the caller's vector, or null. The pointer
// dies with that vector or with any change that moves its elements, so callers copy the group or
// keep the vector in place while they use it.
const SecretGroup* groupOfProject(const std::vector<SecretGroup>& groups, std::string_view project) {
    const auto found = std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& group) { return group.project == project; });
    return found == groups.end() ? nullptr : &*found;
}

// Shared by the early check and the one under the registry's hold, so a create that loses a race
// reads the same as one refused at once.
std::string alreadyExistsMessage(std::string_view project, const SecretGroup& existing) {
    return "A group already exists for project '" + std::string(project) + "' (" + existing.displayName + ")";
}

DeviceIdentityStore identityStore() { return DeviceIdentityStore(Locations::mainBundlePath()); }

// Holds no state: the outbound store is constructed anew at each call, so each retirement sees the
// requests pending at that moment. The two empty sets mean that those kinds of work can never
// cause a refusal here.
class InstalledTargetSource final : public RetirementTargetSource {
public:
    std::set<std::string> liveGrantTargets(BridgeDate) override { return {}; }
    std::set<std::string> pendingAccessRequestTargets(BridgeDate) override { return {}; }
    std::set<std::string> pendingPeerSecretEntryTargets(BridgeDate now) override {
        return OutboundPeerSecretEntryStore().pendingTargetDeviceKeyIds(now);
    }
};

// Thrown inside the registry's hold to leave the file as it is.
struct PlanRefused {};

// Names come from two sides: the group id from `group`, the device facts from `plan`. Both must
// describe the same reading of the registry, which is why retire() replaces its plan and its group
// together.
GroupRetireDeviceReceipt receiptOf(const GroupDeviceRetirement::Plan& plan, std::string_view project, const SecretGroup& group,
                                   bool confirm) {
    GroupRetireDeviceReceipt receipt;
    receipt.project = std::string(project);
    receipt.groupId = group.id;
    receipt.party = plan.partyDisplayName;
    receipt.deviceKeyId = plan.deviceKeyId;
    receipt.deviceLabel = plan.deviceLabel;
    receipt.hadRetainedPublicKey = plan.hadRetainedPublicKey;
    receipt.remainingDeviceKeyIds = plan.remainingDeviceKeyIds;
    // Fills two parallel lists: explanations[i] is the sentence for refusals[i]. Skipping an entry
    // in one of them would pair the rest wrongly.
    for (GroupDeviceRetirement::Refusal refusal : plan.refusals) {
        receipt.refusals.emplace_back(rawValue(refusal));
        receipt.explanations.emplace_back(GroupDeviceRetirement::explanation(refusal));
    }
    // Echoes what was asked, not what happened: a refused run with --confirm reports confirmed
    // true beside the status "refused".
    receipt.confirmed = confirm;
    return receipt;
}

}  // namespace

std::string noGroupMessage(std::string_view project) { return "No group exists for project '" + std::string(project) + "'."; }

RetirementTargetSource& installedTargetSource() {
    // A function-local static is built once, on first use, even with several threads, and lives
    // until the process exits, so the returned reference can be kept.
    static InstalledTargetSource source;
    return source;
}

int create(const std::vector<std::string>& arguments) {
    int status = 0;
    const std::optional<GroupCommand::Create> command = parsed<GroupCommand::Create>("create", arguments, status);
    if (!command) return status;
    return guarded([&] {
        GroupRegistry registry;
        // Before the identity is loaded, so that a refused create makes no key.
        const std::vector<SecretGroup> stored = registry.groups();
        // The pointer leads into `stored`, which stays unchanged until the lambda ends; the
        // message copies the name it needs before the throw unwinds it.
        if (const SecretGroup* existing = groupOfProject(stored, command->project))
            throw GroupLaneError(alreadyExistsMessage(command->project, *existing));

        DeviceIdentityStore store = identityStore();
        const LoadedDeviceIdentity identity = store.loadOrCreateWithProtection();
        // Read once and used for the device, the owner and both group times, so a new group has
        // createdAt equal to updatedAt.
        const BridgeDate created = now();

        DeviceKeyReference device;
        device.id = identity.identity->publicKey().keyID();
        // The label is optional: without a host name it stays absent instead of becoming an empty
        // string.
        if (std::string host = HostName::nodeName(); !host.empty()) device.label = std::move(host);
        device.publicKey = identity.identity->publicKey();
        device.addedAt = created;

        // Device, owner and group are filled from the inside out, because each braced list below
        // copies its element. A change to `device` after it is put into owner.devices would not
        // reach the group.
        Party owner;
        owner.id = Uuid::random();
        owner.displayName = command->owner;
        owner.role = PartyRole::owner;
        owner.devices = {device};
        owner.addedAt = created;

        SecretGroup group;
        group.id = Uuid::random();
        group.project = command->project;
        group.displayName = command->displayName;
        group.formation = Formation::singleParty;
        group.parties = {owner};
        group.createdAt = created;
        group.updatedAt = created;
        // Runs before the registry's hold, so a group that fails validation ends the lane with
        // nothing written.
        group.validate();

        // The check again, with the insertion, under one hold: of two creates that both passed
        // the pre-check, the second finds the first's group here.
        registry.modify([&](std::vector<SecretGroup>& groups) {
            // A throw from here leaves the registry without the new group, but the identity has
            // been loaded or made by now; only the early check refuses without that effect.
            if (const SecretGroup* existing = groupOfProject(groups, group.project))
                throw GroupLaneError(alreadyExistsMessage(group.project, *existing));
            groups.push_back(group);
        });

        // Built after modify() has returned, so a receipt with the status "created" is never
        // written for an insertion that threw.
        GroupReceipt receipt;
        receipt.id = group.id;
        receipt.project = group.project;
        receipt.displayName = group.displayName;
        receipt.formation = std::string(rawValue(group.formation));
        receipt.owner = owner.displayName;
        receipt.deviceKeyId = device.id;
        receipt.parties = static_cast<std::int64_t>(group.parties.size());
        return emit(receipt.toJSON(), 0);
    });
}

int list(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return failWith(listUsage, LaneExit::usage);
    return guarded([&] { return emit(BridgeJSON::documentArray(GroupRegistry().groups()), 0); });
}

int status(const std::vector<std::string>& arguments) {
    // The count is tested first, so arguments[1] is read only when it exists. A malformed project
    // name is a usage error; a well-formed name without a group is a failure with status 1.
    if (arguments.size() != 2 || !AgentGrammar::isIdentifier(arguments[1], 128)) return failWith(statusUsage, LaneExit::usage);
    const std::string& project = arguments[1];
    return guarded([&] {
        std::vector<SecretGroup> groups = GroupRegistry().groups();
        // Checked before the identity store and the custody stores are touched, so an unknown
        // project is reported as such even when one of those could not be read. The pointer is not
        // kept, because the vector is moved from below.
        if (groupOfProject(groups, project) == nullptr) throw GroupLaneError(noGroupMessage(project));
        // Looked up only: the report never makes a key.
        DeviceIdentityStore store = identityStore();
        std::optional<GroupStatusReport::LocalDevice> local;
        if (const std::optional<LoadedDeviceIdentity> identity = store.loadExistingWithProtection())
            local = GroupStatusReport::LocalDevice{identity->identity->publicKey().keyID(), identity->protection};
        // A device counts as confirmed in person only by a receipt this computer stored.
        groups = ConfirmedGroupRegistry::derived(std::move(groups), local ? std::string_view(local->keyId) : std::string_view());
        // Looked up again, since derived() returned a new list. The dereference below relies on
        // that list still containing the project's group.
        const SecretGroup* group = groupOfProject(groups, project);
        const GroupStatusReport::Stores stores{GroupCustodyStore(), CustodyPairingStore(), GroupCustodyEvidenceStore(),
                                               GroupCustodyRecoveryStore()};
        return emit(GroupStatusReport::build(*group, local, stores).toJSON(), 0);
    });
}

RetireOutcome retire(GroupRegistry& registry, std::string_view project, std::string_view deviceKeyId, bool confirm,
                     const std::optional<std::string>& localDeviceKeyId, RetirementTargetSource& targets, BridgeDate now) {
    const std::vector<SecretGroup> groups = registry.groups();
    const SecretGroup* found = groupOfProject(groups, project);
    if (found == nullptr) throw GroupLaneError(noGroupMessage(project));
    // Copied so that its id can find the same group again under the hold, and so that `planned`
    // has a starting value for runs that never get there.
    const SecretGroup group = *found;

    // The facts come from other stores and are gathered before the registry's hold.
    GroupDeviceRetirement::Facts facts;
    facts.localDeviceKeyId = localDeviceKeyId;
    facts.liveGrantTargets = targets.liveGrantTargets(now);
    facts.pendingRequestTargets = targets.pendingAccessRequestTargets(now);
    // Requests of both kinds end in one set; a device addressed by both appears once.
    facts.pendingRequestTargets.merge(targets.pendingPeerSecretEntryTargets(now));

    // This first plan is the answer for a dry run and for a refusal seen at once. A confirmed run
    // uses it only to decide whether taking the registry's hold is worthwhile.
    GroupDeviceRetirement::Plan plan = GroupDeviceRetirement::plan(group, deviceKeyId, facts, now);
    SecretGroup planned = group;
    if (confirm && plan.permitted()) {
        try {
            // Planned again against the group as stored at this moment, and written in the same
            // hold: a join or a pairing recorded since the read above stays.
            registry.modify([&](std::vector<SecretGroup>& stored) {
                // Matched by id, not by project: if the group was replaced meanwhile by another of
                // the same project, the retirement fails instead of changing a group it was not
                // planned for.
                const auto current =
                    std::find_if(stored.begin(), stored.end(), [&](const SecretGroup& candidate) { return candidate.id == group.id; });
                if (current == stored.end()) throw GroupLaneError(noGroupMessage(project));
                plan = GroupDeviceRetirement::plan(*current, deviceKeyId, facts, now);
                // Set before the refusal test, so that the receipt describes the stored group in
                // either case. When the device became unretirable since the first plan,
                // PlanRefused ends the hold, is swallowed outside it, and the new plan's refusals
                // appear in the receipt.
                planned = *current;
                if (!plan.permitted()) throw PlanRefused{};
                // Before the group is written: a retired device must not walk back in by sending
                // the join of an invite it answered earlier.
                IssuedInviteStore().retireDevice(current->id, plan.deviceKeyId, now);
                *current = *plan.retired;
            });
        } catch (const PlanRefused&) {
        }
    }

    RetireOutcome outcome{receiptOf(plan, project, planned, confirm), 0};
    // Tested before `confirm`, so a dry run that would be refused reports "refused" with status 2,
    // not "would-retire" with 0. The last branch is reached only after modify() returned normally.
    if (!plan.permitted()) {
        outcome.receipt.status = "refused";
        outcome.receipt.note = "Nothing was changed. Each refusal names the state to resolve first.";
        outcome.exitCode = refusedStatus;
    } else if (!confirm) {
        outcome.receipt.status = "would-retire";
        outcome.receipt.note = "Dry run. Re-run with --confirm to rewrite this computer's registry.";
    } else {
        outcome.receipt.status = "retired";
        outcome.receipt.note =
            "The operator-side registry no longer lists this device. The peer's own registry is untouched. Verify with `vantle "
            "group status --project " +
            std::string(project) + "`.";
    }
    return outcome;
}

int retireDevice(const std::vector<std::string>& arguments) {
    int status = 0;
    const std::optional<GroupCommand::RetireDevice> command = parsed<GroupCommand::RetireDevice>("retire-device", arguments, status);
    if (!command) return status;
    return guarded([&] {
        GroupRegistry registry;
        // Ends early for an unknown project, before the identity store is opened. retire() reads
        // the registry again and repeats the test for itself.
        if (!groupOfProject(registry.groups(), command->project)) throw GroupLaneError(noGroupMessage(command->project));
        DeviceIdentityStore store = identityStore();
        // Stays empty when this machine has no identity; the plan then gets no local device, and
        // no key is made for the question.
        std::optional<std::string> localDeviceKeyId;
        if (const std::optional<LoadedDeviceIdentity> identity = store.loadExistingWithProtection())
            localDeviceKeyId = identity->identity->publicKey().keyID();
        const RetireOutcome outcome =
            retire(registry, command->project, command->device, command->confirm, localDeviceKeyId, installedTargetSource(), now());
        return emit(outcome.receipt.toJSON(), outcome.exitCode);
    });
}

}  // namespace vantle::GroupLane
