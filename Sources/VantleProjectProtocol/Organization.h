#pragma once

// An organization: the administrative record over one group of computers (a SecretGroup of the
// group registry, whose id it carries). It says which member entries belong to it, which of them
// administer it, which hold the organization key, and which projects it owns. The start-up
// migration makes one per group (OrganizationMigration.h); every other change is an edit of
// OrganizationLifecycle (ProjectLifecycle.h) stored through the OrganizationRegistry.
//
// Ids and names compare as text under Unicode canonical equivalence, case and all.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleProjectProtocol/OrganizationPerson.h"
#include "VantleProjectProtocol/OrganizationRole.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// One project the organization owns.
struct OrganizationProject {
    std::string id;  // an identifier of at most 128 characters; a new one means a new record
    std::string displayName;
    std::optional<BridgeDate> retiredAt;

    OrganizationProject() = default;
    OrganizationProject(std::string id, std::string displayName, std::optional<BridgeDate> retiredAt);

    bool isRetired() const noexcept { return retiredAt.has_value(); }

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = OrganizationProject;
        return std::make_tuple(field("id", &P::id), field("displayName", &P::displayName),
                               field("retiredAt", &P::retiredAt, DocumentFields::WrittenFormDate{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; validates nothing.
    static OrganizationProject decode(const nlohmann::json& object) { return DocumentFields::decode<OrganizationProject>(object); }

    friend bool operator==(const OrganizationProject& a, const OrganizationProject& b);
};

// One member entry: one party of the group, so one computer of a person (OrganizationPeople.h
// groups the entries of one person).
struct OrganizationMembership {
    std::string id;  // an identifier of at most 64 characters: the group party's id
    std::string displayName;
    OrganizationRole role = OrganizationRole::admin;
    std::optional<std::vector<std::string>> projectScope;  // only a scoped member carries one
    std::optional<std::string> personKey;                  // ties the entry to a person, as the owner said
    BridgeDate addedAt{};

    OrganizationMembership() = default;
    OrganizationMembership(std::string id, std::string displayName, OrganizationRole role,
                           std::optional<std::vector<std::string>> projectScope, std::optional<std::string> personKey, BridgeDate addedAt);

    static constexpr auto fields() {
        using DocumentFields::field;
        using M = OrganizationMembership;
        return std::make_tuple(field("id", &M::id), field("displayName", &M::displayName), field("role", &M::role),
                               field("projectScope", &M::projectScope), field("personKey", &M::personKey),
                               field("addedAt", &M::addedAt, DocumentFields::WrittenFormDate{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError (dataCorrupted for a role that names no case); validates nothing.
    static OrganizationMembership decode(const nlohmann::json& object) { return DocumentFields::decode<OrganizationMembership>(object); }

    friend bool operator==(const OrganizationMembership& a, const OrganizationMembership& b);
};

struct Organization {
    static constexpr std::string_view schemaVersionLabel = "vantle.organization.v1";  // `schemaVersion` (static)
    static constexpr std::size_t maximumMembers = 8;

    std::string id;  // the group's id
    std::string displayName;
    std::string originatorPartyId;  // the entry of whoever created it
    std::vector<OrganizationProject> projects;
    std::vector<OrganizationMembership> members;
    std::optional<BridgeDate> retiredAt;
    BridgeDate createdAt{};
    BridgeDate updatedAt{};  // set by the writer that changes the record
    std::string schemaVersion{schemaVersionLabel};

    Organization() = default;
    Organization(std::string id, std::string displayName, std::string originatorPartyId, std::vector<OrganizationProject> projects,
                 std::vector<OrganizationMembership> members, std::optional<BridgeDate> retiredAt, BridgeDate createdAt,
                 BridgeDate updatedAt);

    // The organization rules, in order; throws OrganizationError::invalid with the first failed
    // rule's sentence. Reads only.
    void validate() const;

    bool isRetired() const noexcept { return retiredAt.has_value(); }
    // The projects without a retirement date, in stored order (the organization's own
    // retirement does not count).
    std::vector<OrganizationProject> activeProjects() const;
    std::size_t adminCount() const noexcept;
    std::size_t keyHolderCount() const noexcept;
    // Whether a project of this id is the organization's, retired or not.
    bool owns(std::string_view project) const;
    // The display names, in member order, of every admin and custodian entry and of every scoped
    // member whose scope names the project (duplicates kept). Ownership is not checked: for a
    // foreign project only the key holders are listed.
    std::vector<std::string> expectedCustodianNames(std::string_view project) const;

    // The people of the organization (OrganizationPeople.h), in order of first appearance.
    std::vector<OrganizationPerson> people() const;
    std::optional<OrganizationPerson> person(std::string_view membershipId) const;
    std::size_t keyHolderPersonCount() const;
    std::size_t distinctAdminCount() const;
    bool hasMergedMemberships() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using O = Organization;
        return std::make_tuple(field("id", &O::id), field("displayName", &O::displayName),
                               field("originatorPartyId", &O::originatorPartyId), field("projects", &O::projects),
                               field("members", &O::members), field("retiredAt", &O::retiredAt, DocumentFields::WrittenFormDate{}),
                               field("createdAt", &O::createdAt, DocumentFields::WrittenFormDate{}),
                               field("updatedAt", &O::updatedAt, DocumentFields::WrittenFormDate{}),
                               field("schemaVersion", &O::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; validates nothing (the schema label included: validate() checks it
    // before any write).
    static Organization decode(const nlohmann::json& object) { return DocumentFields::decode<Organization>(object); }

    // Every field in order, timestamps and list order included.
    friend bool operator==(const Organization& a, const Organization& b);
};

namespace OrganizationText {
// Ids and names are one when canonically equivalent.
bool same(std::string_view a, std::string_view b);
}  // namespace OrganizationText

}  // namespace vantle
