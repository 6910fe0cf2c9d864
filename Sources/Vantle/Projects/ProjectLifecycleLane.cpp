/*
 * Lists projects and renames, reidentifies, retires, restores or deletes one of them, then
 * describes the result in a receipt built from the project's lifecycle facts. The flag, which is
 * the first argument, picks the branch; the branch checks its words, asks the device owner where
 * the change calls for it, and only then changes anything. Failures travel as exceptions to one
 * place, which turns them into an error document and an exit status.
 */
#include "Vantle/Projects/ProjectLifecycleLane.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Projects/OrganizationLifecycleService.h"
#include "Vantle/Projects/ProjectsError.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vantle {

// The parameter hides the member of the same name, so the initialiser moves from the parameter;
// the body must not read status as if it were the member.
ProjectLifecycleReceipt::ProjectLifecycleReceipt(std::string status, const ProjectLifecycleFacts& facts)
    : status(std::move(status)), project(facts.project), displayName(facts.displayName), organizationId(facts.organizationId),
      organizationName(facts.organizationName), retired(facts.isRetired) {
    for (const ProjectDependency& dependency : facts.dependencies()) dependsOn.push_back(dependency.sentence());
    for (const auto& name : enumNames(ProjectLifecycleOperation{})) {
        // An operation is available exactly when the facts give no refusal for it. The braces are
        // evaluated left to right, so has_value is read before the refusal is moved.
        std::optional<std::string> refusal = facts.refusal(name.value);
        operations.push_back({std::string(name.raw), !refusal.has_value(), std::move(refusal)});
    }
}

namespace ProjectLifecycleLane {

namespace {

// The lane's words broken: answered with the usage status.
using ProjectLifecycleUsageError = RuleError<struct ProjectLifecycleUsageRules>;

constexpr std::size_t lifecycleCarriedCharacters = 500;

int lifecycleEmit(const BridgeJSONValue& document) {
    return OperatorLaneOutput::emitDocument(document, 0, "Could not encode the project lifecycle result");
}

// Exactly one word after the flag, and not an empty one; a display name or identifier too many is
// a usage error and is not ignored.
std::string oneArgument(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[1].empty()) throw ProjectLifecycleUsageError::invalid(std::string(usage));
    return arguments[1];
}

std::pair<std::string, std::string> twoArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3 || arguments[1].empty() || arguments[2].empty())
        throw ProjectLifecycleUsageError::invalid(std::string(usage));
    return {arguments[1], arguments[2]};
}

// Projects owned by organizations come first, in registry order, followed by those known only from
// a secret group.
std::vector<ProjectLifecycleReceipt> everyProject(OrganizationLifecycleService& service) {
    std::vector<std::string> identifiers;
    for (const Organization& organization : service.organizations().organizations())
        for (const OrganizationProject& project : organization.projects) identifiers.push_back(project.id);
    std::vector<SecretGroup> groups;
    // If the groups cannot be read, the list still shows the organizations' projects.
    try {
        groups = service.groups().groups();
    } catch (...) {
        groups.clear();
    }
    const std::size_t owned = identifiers.size();
    // Only the first owned entries are searched, the ones that came from organizations. With a and
    // b owned, a group for b is skipped and one for c is added, giving a, b, c. The iterators are
    // made afresh for each group because push_back may move the vector's storage.
    for (const SecretGroup& group : groups)
        if (std::find(identifiers.begin(), identifiers.begin() + static_cast<std::ptrdiff_t>(owned), group.project) ==
            identifiers.begin() + static_cast<std::ptrdiff_t>(owned))
            identifiers.push_back(group.project);
    std::vector<ProjectLifecycleReceipt> receipts;
    // An exception for one project ends the whole list; no partial array is written.
    for (const std::string& identifier : identifiers) receipts.emplace_back("ok", service.facts().facts(identifier));
    return receipts;
}

int lifecycleBody(const std::vector<std::string>& arguments) {
    // front needs a vector that is not empty, so callers must pass at least the flag.
    const std::string& flag = arguments.front();
    OrganizationLifecycleService service{OrganizationRegistry(), GroupRegistry()};
    if (flag == listFlag) {
        if (arguments.size() != 1) throw ProjectLifecycleUsageError::invalid(std::string(usage));
        return lifecycleEmit(BridgeJSON::documentArray(everyProject(service)));
    }
    if (flag == renameFlag) {
        auto [project, displayName] = twoArguments(arguments);
        const Organization owner = service.owner(project);
        service.organizations().upsert(OrganizationLifecycle::renamedProject(owner, project, displayName));
        // The facts are read again after the change, so the receipt shows the new name.
        return lifecycleEmit(ProjectLifecycleReceipt("renamed", service.facts().facts(project)).toJSON());
    }
    if (flag == identifierFlag) {
        auto [project, identifier] = twoArguments(arguments);
        // Authentication throws when it is refused, so it has to stand before the change.
        authenticate("Change the identifier of project " + project + " to " + identifier + ".");
        (void)service.changeProjectIdentifier(project, identifier);
        // Looked up under the new identifier, which is the project's own from here on.
        return lifecycleEmit(ProjectLifecycleReceipt("reidentified", service.facts().facts(identifier)).toJSON());
    }
    if (flag == retireFlag) {
        const std::string project = oneArgument(arguments);
        authenticate("Retire project " + project + ".");
        (void)service.retireProject(project);
        return lifecycleEmit(ProjectLifecycleReceipt("retired", service.facts().facts(project)).toJSON());
    }
    if (flag == restoreFlag) {
        const std::string project = oneArgument(arguments);
        // The owner's record is fetched, changed as a copy and put back whole; like a rename, this
        // asks for no authentication.
        const Organization owner = service.owner(project);
        service.organizations().upsert(OrganizationLifecycle::restoredProject(owner, project));
        return lifecycleEmit(ProjectLifecycleReceipt("restored", service.facts().facts(project)).toJSON());
    }
    // Whatever the branches above did not match arrives here, so a new flag needs its branch
    // before this line.
    const std::string project = oneArgument(arguments);
    // The facts are taken before the deletion, and the receipt describes the project as it stood
    // then; the other changes read them afterwards.
    const ProjectLifecycleFacts before = service.facts().facts(project);
    authenticate("Delete project " + project + ".");
    (void)service.deleteProject(project);
    return lifecycleEmit(ProjectLifecycleReceipt("deleted", before).toJSON());
}

}  // namespace

void authenticate(const std::string& reason) { LaneDeviceOwner::approveOnThisThread<ProjectsError>(reason); }

// The handlers are tried in order, so broken usage gets its status before the general handler sees
// it. The last one takes exceptions that are not std::exception, so those too end in an error
// document.
int run(const std::vector<std::string>& arguments) {
    try {
        return lifecycleBody(arguments);
    } catch (const ProjectLifecycleUsageError& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), lifecycleCarriedCharacters), LaneExit::usage);
    } catch (const std::exception& error) {
        // Bridge refusals count as bad input and share the usage status; other standard exceptions
        // give 1.
        const int status = OperatorLaneOutput::isBridgeRefusal(error) ? LaneExit::usage : 1;
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), lifecycleCarriedCharacters), status);
    } catch (...) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(describe(std::current_exception()), lifecycleCarriedCharacters), 1);
    }
}

}  // namespace ProjectLifecycleLane

}  // namespace vantle
