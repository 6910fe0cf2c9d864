#pragma once

// The record that makes a change of both registries (an organization and the group of the same
// id) whole across a crash. The two files cannot be replaced together, so before the first write
// the change is recorded beside the organization registry: each record as it was and as it is to
// be. The record goes once both writes are done. A process killed between the writes leaves the
// record, and the next start (OrganizationMigration::run, before it makes missing organizations)
// finishes the change: a record still as it was is given its new form, one already in its new
// form is left, and one that some later writer changed since is left to that writer.
//
// One lock (.lifecycle.lock, in the same folder) is held across the record, both writes and its
// removal, and while a left record is finished, so two such changes never interleave. The
// registries' own locks are taken inside it, never the other way round.

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleProjectProtocol/Organization.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// One change of both registries: absent on a side means no record (made or removed).
struct OrganizationLifecycleChange {
    static constexpr std::string_view schemaVersionLabel = "vantle.organization-lifecycle-change.v1";

    std::string id;
    std::optional<SecretGroup> groupBefore;
    std::optional<SecretGroup> groupAfter;
    std::optional<Organization> organizationBefore;
    std::optional<Organization> organizationAfter;
    std::string schemaVersion{schemaVersionLabel};

    static constexpr auto fields() {
        using DocumentFields::field;
        using C = OrganizationLifecycleChange;
        return std::make_tuple(field("id", &C::id), field("groupBefore", &C::groupBefore), field("groupAfter", &C::groupAfter),
                               field("organizationBefore", &C::organizationBefore), field("organizationAfter", &C::organizationAfter),
                               field("schemaVersion", &C::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError.
    static OrganizationLifecycleChange decode(const nlohmann::json& object) {
        return DocumentFields::decode<OrganizationLifecycleChange>(object);
    }

    friend bool operator==(const OrganizationLifecycleChange&, const OrganizationLifecycleChange&) = default;
};

namespace OrganizationLifecycleJournal {

inline constexpr std::string_view fileName = "lifecycle-change.json";
inline constexpr std::string_view lockFileName = ".lifecycle.lock";

// Under the lifecycle lock: finishes a change left by an earlier run, records `change`, runs
// `writes` (the caller's writes to both registries, in its own order) and removes the record.
// When `writes` throws, the record is removed and the error passes through: the registries hold
// what the writes that succeeded made, as a run without the record would leave them. Throws the
// folder's and the file's errors before any write.
void carryOut(GroupRegistry& groups, OrganizationRegistry& organizations, const OrganizationLifecycleChange& change,
              const std::function<void()>& writes);

// Finishes a change a killed run left recorded in the organization registry's folder, then removes
// the record; false when there was none. A record that does not decode is removed unread (it
// was never finished being written). Throws the registries' errors; the record then stays for
// the next start.
bool complete(GroupRegistry& groups, OrganizationRegistry& organizations);

}  // namespace OrganizationLifecycleJournal

}  // namespace vantle
