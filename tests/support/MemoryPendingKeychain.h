#pragma once

// The authority half of a pending enrollment in memory, answering as the item store does (a
// second add is a duplicate, a replace of nothing is not found): one instance shared by every
// store of a test, as the person's item store is shared by the helper's runs.

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentKeychain.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentError.h"

#include <optional>

namespace vantle::testing {

class MemoryPendingKeychain : public PersonalRecoveryPendingEnrollmentKeychain {
public:
    std::optional<Bytes> item;
    // The adds, replaces and removes made.
    int writes = 0;

    std::optional<SecretBytes> load() override {
        if (!item) return std::nullopt;
        return SecretBytes(ByteView(*item));
    }
    void add(const SecretBytes& data) override {
        if (item) throw PersonalRecoveryPendingEnrollmentError::keychain(KeychainItems::statusDuplicateItem);
        item = Bytes(data.exposedView().begin(), data.exposedView().end());
        ++writes;
    }
    void replace(const SecretBytes& data) override {
        if (!item) throw PersonalRecoveryPendingEnrollmentError::keychain(KeychainItems::statusItemNotFound);
        item = Bytes(data.exposedView().begin(), data.exposedView().end());
        ++writes;
    }
    void remove() override {
        item.reset();
        ++writes;
    }
};

}  // namespace vantle::testing
