#pragma once

// The organization lanes of the app executable, one row in the lane table:
//   `Vantle --organization-list` and `--organization-status <org>`: read only;
//   `--organization-rename <org> <display name>`, `--organization-restore <org>`;
//   `--organization-identify <org> <member name> [person]`, `--organization-retire <org>`,
//   `--organization-delete <org>`: the device owner is asked first (a delete only once nothing
//   depends on the organization);
//   `--organization-promote <org> <member name>`, `--organization-demote <org> <member name>`.
// Each writes one receipt (an array of them for the list) and a line feed and gives 0; a wrong
// number of words writes the lane's usage and gives 64, any other failure its sentence (cut to
// 500 characters) and 1. Status, promote and demote find the organization by id or project;
// the others also by display name (OrganizationLifecycleService::resolve).

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleProjectProtocol/Organization.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct OrganizationStatusReceipt {
    struct Member {
        std::string displayName;
        std::string role;
        bool isOriginator = false;
        std::string person;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("displayName", &Member::displayName), field("role", &Member::role),
                                   field("isOriginator", &Member::isOriginator), field("person", &Member::person));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    };
    struct Person {
        std::string displayName;
        bool isAdmin = false;
        bool holdsOrganizationKey = false;
        std::vector<std::string> alsoKnownAs;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("displayName", &Person::displayName), field("isAdmin", &Person::isAdmin),
                                   field("holdsOrganizationKey", &Person::holdsOrganizationKey),
                                   field("alsoKnownAs", &Person::alsoKnownAs));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    };
    struct Project {
        std::string identifier;
        std::string displayName;
        bool retired = false;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("identifier", &Project::identifier), field("displayName", &Project::displayName),
                                   field("retired", &Project::retired));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    };

    std::string status;
    std::string id;
    std::string displayName;
    std::string originator;
    bool retired = false;
    std::int64_t admins = 0;
    std::int64_t keyHolders = 0;
    std::int64_t adminPeople = 0;
    std::int64_t keyHolderPeople = 0;
    std::vector<Member> members;
    std::vector<Person> people;
    std::vector<Project> projects;

    OrganizationStatusReceipt(std::string status, const Organization& organization);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = OrganizationStatusReceipt;
        return std::make_tuple(field("status", &R::status), field("id", &R::id), field("displayName", &R::displayName),
                               field("originator", &R::originator), field("retired", &R::retired), field("admins", &R::admins),
                               field("keyHolders", &R::keyHolders), field("adminPeople", &R::adminPeople),
                               field("keyHolderPeople", &R::keyHolderPeople),
                               field("members", &R::members, DocumentFields::OneWayList<Member>{}),
                               field("people", &R::people, DocumentFields::OneWayList<Person>{}),
                               field("projects", &R::projects, DocumentFields::OneWayList<Project>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// What this computer's custody stores hold for a group id; a store that cannot be read holds none.
struct OrganizationCustodyEvidence {
    std::int64_t pairing = 0;   // custody pairing receipts whose offer names the group
    std::int64_t bundles = 0;   // group custody recovery bundles whose manifest names it
    std::int64_t capsules = 0;  // device custody capsules whose descriptor names it

    static OrganizationCustodyEvidence counted(std::string_view groupId);
};

namespace OrganizationLane {

inline constexpr std::string_view listFlag = "--organization-list";
inline constexpr std::string_view statusFlag = "--organization-status";
inline constexpr std::string_view renameFlag = "--organization-rename";
inline constexpr std::string_view identifyFlag = "--organization-identify";
inline constexpr std::string_view retireFlag = "--organization-retire";
inline constexpr std::string_view restoreFlag = "--organization-restore";
inline constexpr std::string_view deleteFlag = "--organization-delete";
inline constexpr std::string_view promoteFlag = "--organization-promote";
inline constexpr std::string_view demoteFlag = "--organization-demote";

// The lanes, given their arguments (the flag first).
int run(const std::vector<std::string>& arguments);

}  // namespace OrganizationLane

}  // namespace vantle
