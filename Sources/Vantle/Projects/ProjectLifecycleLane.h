#pragma once

// The project lifecycle lanes of the app executable, one row in the lane table:
//   `Vantle --project-list`: every known project with what may happen to it;
//   `Vantle --project-rename <project> <display name>`;
//   `Vantle --project-identifier <project> <new identifier>` (device owner asked first);
//   `Vantle --project-retire <project>` (device owner asked first);
//   `Vantle --project-restore <project>`;
//   `Vantle --project-delete <project>` (device owner asked first).
// Each writes one "vantle.project-lifecycle.v1" receipt (an array of them for the list) and a
// line feed, and gives 0; a failure writes the error document, its text cut to 500 characters,
// and gives 64 for usage and the bridge's own errors, 1 for every other. Arguments are taken as
// typed. The changes go through OrganizationLifecycleService.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleProjectProtocol/ProjectLifecycle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct ProjectLifecycleReceipt {
    static constexpr std::string_view schemaVersionLabel = "vantle.project-lifecycle.v1";

    struct Availability {
        std::string operation;
        bool available = false;
        std::optional<std::string> refusal;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("operation", &Availability::operation), field("available", &Availability::available),
                                   field("refusal", &Availability::refusal));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    };

    std::string schemaVersion{schemaVersionLabel};
    std::string status;
    std::string project;
    std::string displayName;
    std::optional<std::string> organizationId;
    std::optional<std::string> organizationName;
    bool retired = false;
    std::vector<std::string> dependsOn;
    std::vector<Availability> operations;

    ProjectLifecycleReceipt(std::string status, const ProjectLifecycleFacts& facts);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProjectLifecycleReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("project", &R::project),
                               field("displayName", &R::displayName), field("organizationId", &R::organizationId),
                               field("organizationName", &R::organizationName), field("retired", &R::retired),
                               field("dependsOn", &R::dependsOn),
                               field("operations", &R::operations, DocumentFields::OneWayList<Availability>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

namespace ProjectLifecycleLane {

inline constexpr std::string_view listFlag = "--project-list";
inline constexpr std::string_view renameFlag = "--project-rename";
inline constexpr std::string_view identifierFlag = "--project-identifier";
inline constexpr std::string_view retireFlag = "--project-retire";
inline constexpr std::string_view restoreFlag = "--project-restore";
inline constexpr std::string_view deleteFlag = "--project-delete";

inline constexpr std::string_view usage =
    "Usage:\n  Vantle --project-list\n  Vantle --project-rename <project> <display name>\n"
    "  Vantle --project-identifier <project> <new identifier>\n  Vantle --project-retire <project>\n"
    "  Vantle --project-restore <project>\n  Vantle --project-delete <project>";

// The lanes, given their arguments (the flag first).
int run(const std::vector<std::string>& arguments);

// The device-owner check of a lifecycle change: the password dialog with the reason, on this
// thread; throws when the owner did not authenticate (nothing has changed then).
void authenticate(const std::string& reason);

}  // namespace ProjectLifecycleLane

}  // namespace vantle
