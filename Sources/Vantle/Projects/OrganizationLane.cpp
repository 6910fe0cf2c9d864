/*
 * Turns one organization command line into one JSON document and an exit code. Control runs from
 * run into organizationBody, which matches the flag, checks the word count, finds the
 * organization, lets OrganizationGovernance, OrganizationLifecycle or the lifecycle service make
 * the change, and reads the outcome into an OrganizationStatusReceipt. Refusals and failures
 * travel as exceptions and become exit codes in run, so a branch simply stops where it throws. The
 * delete branch has the strictest order: custody evidence, then blockers, then the device owner,
 * then the removal.
 */
#include "Vantle/Projects/OrganizationLane.h"

#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/GroupCustodyStore.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Projects/OrganizationGovernance.h"
#include "Vantle/Projects/OrganizationLifecycleService.h"
#include "Vantle/Projects/ProjectLifecycleLane.h"
#include "Vantle/Projects/ProjectsError.h"
#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantleDeviceProtocol/GroupCustodyRecoveryBundle.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>
#include <exception>

namespace vantle {

// The parameter `status` hides the field of the same name and has been moved from by the time the
// body runs, so the body must not read it. Text is copied out of the organization, so the receipt
// does not depend on it afterwards.
OrganizationStatusReceipt::OrganizationStatusReceipt(std::string status, const Organization& organization)
    : status(std::move(status)), id(organization.id), displayName(organization.displayName), retired(organization.isRetired()) {
    const auto originatorEntry =
        std::find_if(organization.members.begin(), organization.members.end(),
                     [&](const OrganizationMembership& entry) { return entry.id == organization.originatorPartyId; });
    // An originator without a member entry is shown by the raw party id, so the field still
    // identifies someone.
    originator = originatorEntry != organization.members.end() ? originatorEntry->displayName : organization.originatorPartyId;
    admins = static_cast<std::int64_t>(organization.adminCount());
    keyHolders = static_cast<std::int64_t>(organization.keyHolderCount());
    adminPeople = static_cast<std::int64_t>(organization.distinctAdminCount());
    keyHolderPeople = static_cast<std::int64_t>(organization.keyHolderPersonCount());
    const std::vector<OrganizationPerson> everyone = organization.people();
    for (const OrganizationMembership& entry : organization.members) {
        // A person lists the membership ids that belong to them, so finding the person of an entry
        // means searching those lists. If one person holds ids m1 and m3, both entries carry that
        // person's display name; an entry found in no list gets an empty string.
        const auto person = std::find_if(everyone.begin(), everyone.end(), [&](const OrganizationPerson& candidate) {
            return std::find(candidate.membershipIds.begin(), candidate.membershipIds.end(), entry.id) != candidate.membershipIds.end();
        });
        members.push_back({entry.displayName, std::string(rawValue(entry.role)), entry.id == organization.originatorPartyId,
                           person != everyone.end() ? person->displayName : std::string()});
    }
    for (const OrganizationPerson& person : everyone)
        people.push_back({person.displayName, person.isAdmin, person.holdsOrganizationKey, person.alsoKnownAs});
    for (const OrganizationProject& project : organization.projects)
        projects.push_back({project.id, project.displayName, project.isRetired()});
}

// Each store has its own try block, so a failure in one leaves the other two counts standing. The
// failing store's count goes back to zero, so no partial count is reported.
OrganizationCustodyEvidence OrganizationCustodyEvidence::counted(std::string_view groupId) {
    OrganizationCustodyEvidence evidence;
    try {
        for (const CustodyPairingReceipt& receipt : CustodyPairingStore().records<CustodyPairingReceipt>())
            if (receipt.offer.groupId == groupId) ++evidence.pairing;
    } catch (...) {
        evidence.pairing = 0;
    }
    try {
        for (const GroupCustodyRecoveryBundle& bundle :
             GroupCustodyRecoveryStore().records<GroupCustodyRecoveryBundle>(GroupCustodyRecoveryBundle::filePrefix))
            if (bundle.manifest.groupId == groupId) ++evidence.bundles;
    } catch (...) {
        evidence.bundles = 0;
    }
    try {
        for (const DeviceCustodyCapsule& capsule : GroupCustodyStore().capsules())
            if (capsule.descriptor.groupId == groupId) ++evidence.capsules;
    } catch (...) {
        evidence.capsules = 0;
    }
    return evidence;
}

namespace OrganizationLane {

namespace {

constexpr std::size_t organizationCarriedCharacters = 500;

// Thrown for a wrong number of words: its sentence is the lane's usage.
struct OrganizationUsage {
    // The type does not derive from std::exception, so run needs a handler that names it, placed
    // before the catch-all, to give the usage exit code.
    std::string sentence;
};

int organizationEmit(const BridgeJSONValue& document) {
    return OperatorLaneOutput::emitDocument(document, 0, "Could not encode the organization result");
}

int receipt(std::string status, const Organization& organization) {
    return organizationEmit(OrganizationStatusReceipt(std::move(status), organization).toJSON());
}

// The lane rule: by id (the reference lower-cased), else by a project of exactly this id.
Organization resolve(std::string_view reference, const OrganizationRegistry& registry) {
    // The list is a local copy, which is why a match can be moved out of it. The id pass covers
    // the whole list before projects are looked at, so an id match wins over a project match in an
    // earlier organization.
    std::vector<Organization> all = registry.organizations();
    const std::string lowered = Unicode::lowercased(reference);
    for (Organization& organization : all)
        if (organization.id == lowered) return std::move(organization);
    // Project ids are compared with the reference as typed: 'WEB' can match an organization id
    // 'web' but not a project id 'web'.
    for (Organization& organization : all)
        if (std::any_of(organization.projects.begin(), organization.projects.end(),
                        [&](const OrganizationProject& project) { return project.id == reference; }))
            return std::move(organization);
    throw ProjectsError::invalid("No organization matches '" + std::string(reference) + "'");
}

// Both bounds are inclusive and count the flag itself, so 3 to 4 means the flag, two words and one
// optional word. Calling this first in a branch keeps a wrong command line from changing anything.
void expectWords(const std::vector<std::string>& arguments, std::size_t low, std::size_t high, std::string usage) {
    if (arguments.size() < low || arguments.size() > high) throw OrganizationUsage{std::move(usage)};
}

// The arguments must hold at least the flag, since front() is taken unchecked. Delete is the
// branch left over once the other flags have been tested, so the branch for a new flag belongs
// above it.
int organizationBody(const std::vector<std::string>& arguments) {
    const std::string& flag = arguments.front();
    OrganizationRegistry registry;
    if (flag == listFlag) {
        expectWords(arguments, 1, 1, "Usage: Vantle --organization-list");
        BridgeJSONValue list = BridgeJSONValue::array();
        for (const Organization& organization : registry.organizations())
            list.append(OrganizationStatusReceipt("ok", organization).toJSON());
        return organizationEmit(list);
    }
    if (flag == statusFlag) {
        expectWords(arguments, 2, 2, "Usage: Vantle --organization-status <org>");
        return receipt("ok", resolve(arguments[1], registry));
    }
    if (flag == promoteFlag || flag == demoteFlag) {
        expectWords(arguments, 3, 3, "Usage: Vantle " + flag + " <org> <member name>");
        // This is the resolve of this file, which ignores display names. The governance functions
        // work on a copy and throw when a rule refuses, so the upsert below is reached only with
        // an accepted change.
        const Organization organization = resolve(arguments[1], registry);
        const bool promote = flag == promoteFlag;
        Organization changed = promote ? OrganizationGovernance::promoted(organization, arguments[2])
                                       : OrganizationGovernance::demoted(organization, arguments[2]);
        registry.upsert(changed);
        return receipt(promote ? "promoted" : "demoted", changed);
    }

    // From here on the organization is found through the service, whose lookup takes display names
    // too. No facts reader is passed, so the service builds its own local one.
    OrganizationLifecycleService service{registry, GroupRegistry()};
    if (flag == renameFlag) {
        expectWords(arguments, 3, 3, "Usage: Vantle --organization-rename <org> <display name>");
        return receipt("renamed", service.renameOrganization(arguments[1], arguments[2]));
    }
    if (flag == identifyFlag) {
        expectWords(arguments, 3, 4, "Usage: Vantle --organization-identify <org> <member name> [person]");
        // The word count tells the two cases apart: four words name a person, three mean that the
        // recorded person is taken away.
        const std::optional<std::string> person = arguments.size() == 4 ? std::optional<std::string>(arguments[3]) : std::nullopt;
        // The owner is asked before the organization is looked up, so the prompt quotes the words
        // as typed.
        ProjectLifecycleLane::authenticate(person ? "Record that " + arguments[2] + " is " + *person + "."
                                                  : "Stop recording who " + arguments[2] + " is.");
        Organization changed = OrganizationLifecycle::identified(service.resolve(arguments[1]), arguments[2], person);
        registry.upsert(changed);
        return receipt("identified", changed);
    }
    if (flag == retireFlag) {
        expectWords(arguments, 2, 2, "Usage: Vantle --organization-retire <org>");
        ProjectLifecycleLane::authenticate("Retire the organization " + arguments[1] + ".");
        Organization changed = OrganizationLifecycle::retired(service.resolve(arguments[1]), Clock::system().now());
        registry.upsert(changed);
        return receipt("retired", changed);
    }
    if (flag == restoreFlag) {
        expectWords(arguments, 2, 2, "Usage: Vantle --organization-restore <org>");
        Organization changed = OrganizationLifecycle::restored(service.resolve(arguments[1]));
        registry.upsert(changed);
        return receipt("restored", changed);
    }
    // delete
    expectWords(arguments, 2, 2, "Usage: Vantle --organization-delete <org>");
    // Resolving first gives the stored id, by which the custody evidence is counted, and the
    // stored display name for the refusal and the prompt.
    const Organization organization = service.resolve(arguments[1]);
    const OrganizationCustodyEvidence evidence = OrganizationCustodyEvidence::counted(organization.id);
    // The three counts share one type, so a swapped order would still compile; it must stay
    // pairing, bundles, capsules.
    const std::vector<std::string> blockers =
        service.organizationDeletionBlockers(organization, evidence.pairing, evidence.bundles, evidence.capsules);
    // Blockers are checked before the owner is asked, so nobody authenticates for a deletion that
    // is then refused.
    if (!blockers.empty())
        throw ProjectLifecycleError(ProjectLifecycleError::Case::refused,
                                    organization.displayName + " cannot be deleted because " + ProjectLifecycleFacts::list(blockers) +
                                        ". Retire it instead — it leaves the active list and keeps everything.");
    ProjectLifecycleLane::authenticate("Delete the organization " + organization.displayName + " and its group.");
    // The blocker list is empty here because a non-empty one has already thrown. The receipt is
    // built from the copy read earlier, as the stored organization has been removed by then.
    service.deleteOrganization(arguments[1], {});
    return receipt("deleted", organization);
}

}  // namespace

// The handlers run from the most specific to the catch-all, which must stay last. A usage sentence
// is written whole, while the text of other failures is cut to the carried length.
int run(const std::vector<std::string>& arguments) {
    try {
        return organizationBody(arguments);
    } catch (const OrganizationUsage& usage) {
        return OperatorLaneOutput::fail(usage.sentence, LaneExit::usage);
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), organizationCarriedCharacters), 1);
    } catch (...) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(describe(std::current_exception()), organizationCarriedCharacters), 1);
    }
}

}  // namespace OrganizationLane

}  // namespace vantle
