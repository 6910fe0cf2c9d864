#pragma once

// Who administers an organization: the two role changes the organization lanes and the
// Organizations window offer for a member entry, with the rules that refuse them. Pure: each
// takes the organization by value and returns the changed copy (updatedAt moved, validated) for
// the caller to store; nothing is read or written here.
//
// A member entry is found by its display name, both sides trimmed of white space and line breaks
// and lower-cased; the first match in member order is taken.

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleProjectProtocol/Organization.h"

#include <string>
#include <string_view>

namespace vantle {

class GovernanceError : public Error {
public:
    enum class Case {
        noSuchMember,
        alreadyAdmin,
        notACustodian,
        notAnAdmin,
        sameHumanAsAnAdmin,
        originatorCannotBeDemoted,
        lastAdminCannotBeDemoted,
    };

    // `name` is the member name as the caller gave it; for sameHumanAsAnAdmin, `name` is the
    // candidate's stored display name and `person` the admin person's.
    GovernanceError(Case c, std::string name = {}, std::string person = {});

    Case kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& person() const noexcept { return person_; }

    friend bool operator==(const GovernanceError& a, const GovernanceError& b) noexcept {
        return a.kind_ == b.kind_ && a.name_ == b.name_ && a.person_ == b.person_;
    }

private:
    Case kind_;
    std::string name_;
    std::string person_;
};

namespace OrganizationGovernance {

// A custodian entry made an admin. In order: no such entry; an entry whose person already
// administers (another computer of an admin adds no one); an admin; a scoped member.
Organization promoted(Organization organization, std::string_view party, const Clock& clock = Clock::system());
// An admin entry made a custodian. In order: no such entry; not an admin; the originator; the
// last admin entry (entries are counted, not people).
Organization demoted(Organization organization, std::string_view party, const Clock& clock = Clock::system());

}  // namespace OrganizationGovernance

}  // namespace vantle
