#pragma once

// What the project-key operations need of the Keychain items that hold the values: read, write
// (create or replace) and whether an item exists. The app implements them over its Keychain
// store; tests stand in their own.

#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/SecretBytes.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

class ProjectKeyCustodyReading {
public:
    virtual ~ProjectKeyCustodyReading() = default;
    // The item's value, or nothing when there is no item; throws with a sentence when the read fails.
    virtual std::optional<SecretBytes> readCredential(std::string_view service, std::string_view account) = 0;
};

class ProjectKeyCustodyWriting {
public:
    virtual ~ProjectKeyCustodyWriting() = default;
    // Creates the item or replaces its value; throws with a sentence when it cannot.
    virtual void writeCredential(std::string_view service, std::string_view account, ByteView value) = 0;
};

class ProjectKeyCustodyInspecting {
public:
    virtual ~ProjectKeyCustodyInspecting() = default;
    // Whether the item exists; throws when the query fails.
    virtual bool isStored(std::string_view service, std::string_view account) = 0;
    // Every account stored under the service, or nothing when this inspector cannot list.
    virtual std::optional<std::set<std::string>> storedAccounts(std::string_view service) = 0;
};

}  // namespace vantle
