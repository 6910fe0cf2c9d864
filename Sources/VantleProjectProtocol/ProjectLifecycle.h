#pragma once

// Whether a project may be renamed, given a new identifier, retired, restored or deleted, with
// the sentence that explains each refusal, and OrganizationLifecycle, the pure edits that apply
// organization and project changes to an Organization value. A project may have left traces that
// outlive it (archives sealed to its identifier, a Recovery Phrase held here or reported by a
// custodian, recovery capsules that name it, other people who receive its archives): those are
// its dependencies, and while any holds its identifier stays and it is not deleted.
//
// Nothing here reads or writes a file or keeps state. Callers gather the facts of one project,
// ask these rules, and store the organization an edit returns with OrganizationRegistry::upsert.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleProjectProtocol/Organization.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class ProjectLifecycleOperation { rename, changeIdentifier, retire, restore, delete_ };

constexpr auto enumNames(ProjectLifecycleOperation) {
    return std::to_array<EnumName<ProjectLifecycleOperation>>({
        {ProjectLifecycleOperation::rename, "rename"},
        {ProjectLifecycleOperation::changeIdentifier, "changeIdentifier"},
        {ProjectLifecycleOperation::retire, "retire"},
        {ProjectLifecycleOperation::restore, "restore"},
        {ProjectLifecycleOperation::delete_, "delete"},
    });
}

// One thing that still depends on a project; recipients and capsules carry their count.
struct ProjectDependency {
    enum class Case { phraseRoot, custodyReceipt, recipients, custodyCapsules };
    Case kind = Case::phraseRoot;
    std::int64_t count = 0;  // recipients and custodyCapsules only

    static ProjectDependency phraseRoot() { return {Case::phraseRoot, 0}; }
    static ProjectDependency custodyReceipt() { return {Case::custodyReceipt, 0}; }
    static ProjectDependency recipients(std::int64_t count) { return {Case::recipients, count}; }
    static ProjectDependency custodyCapsules(std::int64_t count) { return {Case::custodyCapsules, count}; }

    // The phrase that names the dependency ("one stored recovery capsule names it").
    std::string sentence() const;

    friend bool operator==(const ProjectDependency&, const ProjectDependency&) = default;
};

// What is known about one project, gathered by the caller from the stores of this computer.
struct ProjectLifecycleFacts {
    std::string project;
    std::string displayName;  // every refusal sentence begins with it
    std::optional<std::string> organizationId;
    std::optional<std::string> organizationName;
    bool isRetired = false;
    bool hasPhraseRoot = false;            // this computer holds the project's Recovery Phrase root
    bool hasCustodyReceipt = false;        // a custodian reported holding its Recovery Phrase
    std::int64_t recipientCount = 0;       // other people who receive its archives
    std::int64_t custodyCapsuleCount = 0;  // stored recovery capsules that name it
    bool isOnlyActiveProjectInOrganization = false;

    // In the order phrase root, custody receipt, recipients, capsules; each only when it holds
    // (counts of 1 or more).
    std::vector<ProjectDependency> dependencies() const;
    bool isUnused() const { return dependencies().empty(); }
    // The sentence that refuses the operation, or nothing when it is allowed.
    std::optional<std::string> refusal(ProjectLifecycleOperation operation) const;
    bool allows(ProjectLifecycleOperation operation) const { return !refusal(operation).has_value(); }

    // Phrases as an English list: "", "a", "a and b", "a, b, and c".
    static std::string list(const std::vector<std::string>& phrases);

    friend bool operator==(const ProjectLifecycleFacts&, const ProjectLifecycleFacts&) = default;
};

enum class ProjectLifecycleErrorCase { noSuchProject, refused, identifierInUse, invalidIdentifier, noSuchMember };

// The refusals of the lifecycle edits; each carries one text (an id, a sentence or a name as
// given) and what() is its sentence.
class ProjectLifecycleError : public CaseDetailError<ProjectLifecycleErrorCase, std::string> {
public:
    ProjectLifecycleError(Case c, std::string text);
    const std::string& text() const noexcept { return detail(); }

    friend bool operator==(const ProjectLifecycleError& a, const ProjectLifecycleError& b) noexcept { return a.equals(b); }
};

// The edits. Each takes the organization by value and returns the changed copy with updatedAt
// set to the clock's time and validated; it throws ProjectLifecycleError or the organization's
// own refusal (OrganizationError), and on any failure nothing is returned to store. Projects are
// found by id, the first match.
namespace OrganizationLifecycle {

// The display name as given; validation judges it.
Organization renamed(Organization organization, std::string displayName, const Clock& clock = Clock::system());
// Retired at the date, unless already retired: the first date stays.
Organization retired(Organization organization, BridgeDate at, const Clock& clock = Clock::system());
Organization restored(Organization organization, const Clock& clock = Clock::system());
// Ties the member whose display name matches (trimmed and lower-cased on both sides) to the
// person, trimmed but with its case kept; no person, or one of only white space, unties it.
// No such member: noSuchMember with the member text as given.
Organization identified(Organization organization, std::string_view member, const std::optional<std::string>& person,
                        const Clock& clock = Clock::system());
Organization renamedProject(Organization organization, std::string_view project, std::string displayName,
                            const Clock& clock = Clock::system());
// In order: the facts' refusal of changeIdentifier, an invalid new identifier, the same
// identifier (the organization returned unchanged, updatedAt too), an identifier another project
// uses (retired or not), an unknown project. The project keeps its place, name and retirement,
// and every scope that named the old identifier names the new one in the same position.
Organization reidentifiedProject(Organization organization, std::string_view project, std::string_view newIdentifier,
                                 const ProjectLifecycleFacts& facts, const Clock& clock = Clock::system());
// Retired at the date, unless already retired; updatedAt moves either way.
Organization retiredProject(Organization organization, std::string_view project, BridgeDate at, const Clock& clock = Clock::system());
Organization restoredProject(Organization organization, std::string_view project, const Clock& clock = Clock::system());
// In order: the facts' refusal of delete, an unknown project. Every project of the id goes, and
// the id leaves every scope (a scope left empty stays, and validation refuses it).
Organization removedProject(Organization organization, std::string_view project, const ProjectLifecycleFacts& facts,
                            const Clock& clock = Clock::system());

}  // namespace OrganizationLifecycle

}  // namespace vantle
