#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <string>

namespace vantle {

// Why the recovery inventory could not be gathered.
class RecoveryKeychainInventoryReaderError : public Error {
public:
    enum class Case { registryUnreadable, keychain, noRecoverableState, unrepresentableProjectKey, ambiguousProjectKey };
    // "The <kind> registry could not be read for recovery"
    static RecoveryKeychainInventoryReaderError registryUnreadable(const std::string& kind);
    // The store's sentence for the status, else "The personal recovery inventory could not be read".
    static RecoveryKeychainInventoryReaderError keychain(std::int32_t status);
    explicit RecoveryKeychainInventoryReaderError(Case c);

    Case kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }
    const std::string& registryKind() const noexcept { return registryKind_; }
    bool operator==(const RecoveryKeychainInventoryReaderError& other) const noexcept {
        return kind_ == other.kind_ && status_ == other.status_ && registryKind_ == other.registryKind_;
    }

private:
    RecoveryKeychainInventoryReaderError(Case c, std::int32_t status, std::string registryKind, const std::string& sentence);
    Case kind_;
    std::int32_t status_ = 0;
    std::string registryKind_;
};

}  // namespace vantle
