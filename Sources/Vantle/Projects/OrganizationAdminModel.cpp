/*
 * Keeps the state of one organization's administration page and carries out its edits. Each edit
 * method packs its prompt, success text and change into run(), which posts the work to the
 * executor, asks the device owner when a reason is given, applies the change and then calls
 * reload(). Reloading resolves the organization again and rebuilds the rows, project facts and
 * deletion blockers from it. The busy flag admits one edit at a time, and the observer is told as
 * the state moves along.
 */
#include "Vantle/Projects/OrganizationAdminModel.h"

#include "Vantle/Projects/OrganizationGovernance.h"

#include <algorithm>
#include <exception>

namespace vantle {

OrganizationAdminModel::OrganizationAdminModel(std::string organizationId, OrganizationLifecycleService service,
                                               std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                               std::shared_ptr<MainExecutor> executor, GroupBlockers groupBlockers, const Clock& clock)
    : reference_(std::move(organizationId)), service_(std::move(service)), authenticator_(std::move(authenticator)),
      executor_(std::move(executor)), groupBlockers_(std::move(groupBlockers)), clock_(&clock) {}

OrganizationAdminModel::~OrganizationAdminModel() { *alive_ = false; }

void OrganizationAdminModel::changed() {
    if (observer_) observer_();
}

void OrganizationAdminModel::clearErrorMessage() {
    errorMessage_.reset();
    changed();
}

namespace {

// The governance sentence as this window says it: the command line's flag is the window's own
// "Not …" button here.
std::string windowSentence(const GovernanceError& error) {
    // Only the same-person refusal needs different wording; the other cases keep the text the
    // error already carries.
    if (error.kind() != GovernanceError::Case::sameHumanAsAnAdmin) return error.what();
    return error.name() + " is recorded as another machine belonging to " + error.person() +
           ", who already administers this organization, so promoting it would add no one — if " + error.name() +
           " is really someone else, say so first with \u201cNot " + error.person() + "\u201d beside " + error.name() + ".";
}

}  // namespace

// Derives the rows from the organization alone. The refusal texts come from trying the real
// promotion and demotion, so the page and the actual edit apply the same rules.
std::vector<OrganizationMemberRow> OrganizationAdminModel::rows(const Organization& organization) {
    const std::vector<OrganizationPerson> people = organization.people();
    std::vector<OrganizationMemberRow> rows;
    for (const OrganizationMembership& entry : organization.members) {
        OrganizationMemberRow row;
        row.id = entry.id;
        row.displayName = entry.displayName;
        row.role = entry.role;
        row.isOriginator = entry.id == organization.originatorPartyId;
        const auto person = std::find_if(people.begin(), people.end(), [&](const OrganizationPerson& candidate) {
            return std::find(candidate.membershipIds.begin(), candidate.membershipIds.end(), entry.id) != candidate.membershipIds.end();
        });
        // A person with a single entry has no second machine. With two entries, "Studio" and
        // "Laptop", under a person named "Studio", only the "Laptop" row is marked; the entry
        // bearing the person's own name stays unmarked.
        if (person != people.end() && person->membershipIds.size() >= 2 && person->displayName != entry.displayName)
            row.secondMachineOf = person->displayName;
        // The call works on its own copy and the result is thrown away, so nothing is stored. No
        // exception leaves the refusal empty, which means the promotion is possible.
        try {
            (void)OrganizationGovernance::promoted(organization, entry.displayName);
        } catch (const GovernanceError& error) {
            // This handler must come before the general one, or the window's wording for the
            // same-person case would never be used.
            row.promotionRefusal = windowSentence(error);
        } catch (const std::exception& error) {
            row.promotionRefusal = error.what();
        }
        try {
            (void)OrganizationGovernance::demoted(organization, entry.displayName);
        } catch (const std::exception& error) {
            row.demotionRefusal = error.what();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Publishes in stages: the organization and its rows first, then the project facts, then the
// blockers. A failure midway leaves the stages already published in place, keeps the older values
// of the rest and sets the error message. Exceptions from these reads do not reach the caller.
void OrganizationAdminModel::reload() {
    try {
        Organization resolved = service_.resolve(reference_);
        // From here on the organization is looked up by its id, so a later change of display name
        // does not affect the lookup.
        reference_ = resolved.id;
        organization_ = resolved;
        members_ = rows(resolved);
        changed();
        // Facts are collected in a local list and swapped in whole, so a failure partway never
        // shows a half-filled project list.
        std::vector<ProjectLifecycleFacts> facts;
        for (const OrganizationProject& project : resolved.projects) facts.push_back(service_.facts().facts(project.id));
        projects_ = std::move(facts);
        changed();
        // Without a function to supply evidence, the blockers are worked out from a
        // default-constructed one.
        const OrganizationCustodyEvidence evidence = groupBlockers_ ? groupBlockers_(resolved.id) : OrganizationCustodyEvidence{};
        deletionBlockers_ = service_.organizationDeletionBlockers(resolved, evidence.pairing, evidence.bundles, evidence.capsules);
    } catch (const std::exception& error) {
        errorMessage_ = error.what();
    } catch (...) {
        errorMessage_ = describe(std::current_exception());
    }
    changed();
}

// Before the first successful load there is no display name, so prompts fall back to the
// reference.
std::string OrganizationAdminModel::shownName() const { return organization_ ? organization_->displayName : reference_; }

void OrganizationAdminModel::run(std::optional<std::string> reason, std::optional<std::string> success, std::function<void()> change,
                                 std::function<void()> then) {
    // A request made while another is pending is dropped, not queued, and its callback never runs.
    if (busy_) return;
    busy_ = true;
    statusMessage_.reset();
    changed();
    // The model holds the only lasting strong pointer, so this weak one expires when the model is
    // destroyed. The posted work tests it before touching any member.
    std::weak_ptr<bool> alive = alive_;
    executor_->post(
        [this, alive, reason = std::move(reason), success = std::move(success), change = std::move(change), then = std::move(then)] {
            if (alive.expired()) return;
            if (reason) {
                try {
                    // The model may be gone by the time the prompt returns, so its life is checked
                    // again on both the refused and the accepted path.
                    authenticator_->evaluateDeviceOwner(*reason);
                } catch (...) {
                    // Cancelled, refused or unavailable: nothing changes and nothing is said.
                    if (alive.expired()) return;
                    busy_ = false;
                    changed();
                    return;
                }
                if (alive.expired()) return;
            }
            // Each failure path clears the busy flag and returns early, so a failed change skips
            // the reload, the success text and the callback.
            try {
                change();
            } catch (const GovernanceError& error) {
                errorMessage_ = windowSentence(error);
                busy_ = false;
                changed();
                return;
            } catch (const std::exception& error) {
                errorMessage_ = error.what();
                busy_ = false;
                changed();
                return;
            } catch (...) {
                errorMessage_ = describe(std::current_exception());
                busy_ = false;
                changed();
                return;
            }
            // An edit without a success text leaves the status line empty.
            statusMessage_ = success;
            // The reload happens while the model is still busy, so no further edit can start until
            // the new state is in place.
            reload();
            // The callback may discard this model (a deleted organization leaves the page).
            busy_ = false;
            changed();
            // This must stay the last step: after the callback, no member may be used.
            if (then) then();
        });
}

// The prompt names are fixed when the method is called, but the organization is resolved inside
// the change, so the edit applies to the registry's content at the time it runs.
void OrganizationAdminModel::promote(const std::string& member) {
    run("Promote " + member + " to an admin of " + shownName() + ".", member + " is now an admin.", [this, member] {
        service_.organizations().upsert(OrganizationGovernance::promoted(service_.resolve(reference_), member, *clock_));
    });
}

void OrganizationAdminModel::demote(const std::string& member) {
    run("Remove " + member + "'s admin standing in " + shownName() + ".", member + " is a custodian again.", [this, member] {
        service_.organizations().upsert(OrganizationGovernance::demoted(service_.resolve(reference_), member, *clock_));
    });
}

void OrganizationAdminModel::identify(const std::string& member, const std::string& person) {
    run("Record that " + member + " is " + person + ".", member + " is recorded as " + person + ".", [this, member, person] {
        service_.organizations().upsert(OrganizationLifecycle::identified(service_.resolve(reference_), member, person, *clock_));
    });
}

// No reason is passed, so the device owner is not asked; restoring and renaming a project work the
// same way.
void OrganizationAdminModel::renameOrganization(const std::string& displayName) {
    run(std::nullopt, "Renamed to " + displayName + ".",
        [this, displayName] { (void)service_.renameOrganization(reference_, displayName); });
}

void OrganizationAdminModel::retireOrganization() {
    run("Retire " + shownName() + ".", "Retired. Every phrase, receipt, and archive is untouched.",
        [this] { service_.organizations().upsert(OrganizationLifecycle::retired(service_.resolve(reference_), clock_->now(), *clock_)); });
}

void OrganizationAdminModel::restoreOrganization() {
    run(std::nullopt, "Back on the active list.", [this] { (void)service_.restoreOrganization(reference_); });
}

void OrganizationAdminModel::deleteOrganization(std::function<void()> onDeleted) {
    // The blockers are copied at the moment of the request, and the service receives that copy
    // when the change runs.
    const std::vector<std::string> blockers = deletionBlockers_;
    run(
        "Delete " + shownName() + " and its group.", std::nullopt, [this, blockers] { service_.deleteOrganization(reference_, blockers); },
        std::move(onDeleted));
}

void OrganizationAdminModel::renameProject(const std::string& project, const std::string& displayName) {
    // Project edits find their organization through the project id, not through reference_.
    run(std::nullopt, "Renamed to " + displayName + ".", [this, project, displayName] {
        service_.organizations().upsert(OrganizationLifecycle::renamedProject(service_.owner(project), project, displayName, *clock_));
    });
}

void OrganizationAdminModel::changeProjectIdentifier(const std::string& project, const std::string& identifier) {
    run("Change the identifier of " + project + " to " + identifier + ".", "The identifier is now " + identifier + ".",
        [this, project, identifier] { (void)service_.changeProjectIdentifier(project, identifier); });
}

void OrganizationAdminModel::retireProject(const std::string& project) {
    run("Retire the project " + project + ".", "Retired. Its phrase, receipts, and archives are untouched.",
        [this, project] { (void)service_.retireProject(project); });
}

void OrganizationAdminModel::restoreProject(const std::string& project) {
    run(std::nullopt, "Back on the active list.", [this, project] {
        service_.organizations().upsert(OrganizationLifecycle::restoredProject(service_.owner(project), project, *clock_));
    });
}

void OrganizationAdminModel::deleteProject(const std::string& project) {
    run("Delete the project " + project + ".", "Deleted.", [this, project] { (void)service_.deleteProject(project); });
}

}  // namespace vantle
