#pragma once

// What the operator-credential and project-key operations need of the Keychain items that hold
// their values: read one, write (create or replace) or remove one, and whether items exist,
// without reading a value. The app implements them over the Keychain flavour of the running
// build; tests stand in their own.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

class OperatorCredentialReading {
public:
    virtual ~OperatorCredentialReading() = default;
    // The stored value, or nothing when no item is stored; throws with a sentence when the read
    // fails. A value is always valid UTF-8.
    virtual std::optional<SecretBytes> readOperatorCredential(std::string_view service, std::string_view account) = 0;
};

class OperatorCredentialWriting {
public:
    virtual ~OperatorCredentialWriting() = default;
    // Creates or replaces the item; throws with a sentence when it cannot.
    virtual void writeOperatorCredential(std::string_view service, std::string_view account, ByteView value) = 0;
    // Deletes the item; an absent item is not an error.
    virtual void removeOperatorCredential(std::string_view service, std::string_view account) = 0;
};

struct OperatorCredentialStatus {
    bool stored = false;
    std::optional<BridgeDate> createdAt;
    std::optional<BridgeDate> modifiedAt;
    friend bool operator==(const OperatorCredentialStatus&, const OperatorCredentialStatus&) = default;
};

class OperatorCredentialInspecting {
public:
    virtual ~OperatorCredentialInspecting() = default;
    // Whether the item exists, with its dates where the backend keeps them; throws when the
    // query fails.
    virtual OperatorCredentialStatus status(std::string_view service, std::string_view account) = 0;
    // The accounts of the service, or nothing when the backend cannot list them. Never throws.
    virtual std::optional<std::set<std::string>> storedAccounts(std::string_view service) noexcept = 0;
};

}  // namespace vantle
