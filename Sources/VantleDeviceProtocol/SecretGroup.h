#pragma once

// A secret group: the parties who share custody of one project's secrets and, for each party,
// the devices that act for it. The membership list the rest of the system trusts. The group
// document's formation, roles, JSON form and validation join this record with the group store.

#include "VantleDeviceProtocol/Party.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct SecretGroup {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group.v1";

    std::string id;
    std::string project;
    std::string displayName;  // what people see, as opposed to the project identifier
    std::vector<Party> parties;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
    std::string schemaVersion{schemaVersionLabel};

    friend bool operator==(const SecretGroup&, const SecretGroup&) = default;
};

}  // namespace vantle
