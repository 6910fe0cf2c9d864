#pragma once

// What the recovery writer tests share: a protected state and a home of their own, an active
// isolation lease under a fresh key, restored records of every destination kind, and the custody
// broker's own engine standing in process where the broker process goes.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "support/InProcessBroker.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::testing {

inline SecretBytes secretText(std::string_view text) { return SecretBytes(viewOf(text)); }

inline RecoveryVaultRestoredRecord restoredRecord(std::string sourceId, std::string_view value, std::string recordId = "rec_1",
                                                  RecoveryClassification classification = RecoveryClassification::rewrapOnRestore) {
    RecoveryVaultRestoredRecord record;
    record.sourceId = std::move(sourceId);
    record.recordId = std::move(recordId);
    record.classification = classification;
    record.value = secretText(value);
    return record;
}

// The first operator credential the catalog re-wraps, and its account.
inline std::pair<std::string, std::string> rewrappedOperator() {
    return *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
}

inline const std::string projectKeysRegistry = R"([{"id":"alpha","keys":[{"account":"project:alpha:API_Token","field":"API_Token"}]}])";

class RecoveryWriterFixture : public ::testing::Test {
protected:
    static constexpr const char* transactionId = "txn_0123456789abcdef0123456789abcdef";
    static constexpr const char* helperInstanceId = "aGVscGVyLWluc3RhbmNlLWlkLWZvci10aGUtdGVzdHM";

    void SetUp() override {
        TestHooks::setHomeOverride(home_.path());
        key_ = SecureRandom::secretBytes(32);
        openLease(RecoveryIsolationPhase::active, transactionId);
    }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    void openLease(RecoveryIsolationPhase phase, const std::string& transaction) {
        const RecoveryIsolationLeaseStore store(key_);
        RecoveryIsolationLease lease;
        lease.transactionId = transaction;
        lease.helperInstanceId = helperInstanceId;
        lease.purpose = RecoveryIsolationPurpose::restorePersonal;
        lease.createdAt = 1700000000;
        store.begin(lease);
        if (phase != RecoveryIsolationPhase::awaitingHelper) store.claim(4242, "sha256:" + std::string(64, 'a'));
        if (phase == RecoveryIsolationPhase::teardownComplete) store.markTeardownComplete(4242, RecoveryIsolationOutcome::cancelled);
    }

    std::filesystem::path support() const { return home_.path() / ".local/share/Vantle"; }

    // Where the group and organization registries live: the user's folder in the protected state
    // ("Groups/v1/groups.json" below it), never the support folder in the home.
    static std::filesystem::path protectedRegistry(const std::string& relative) { return ProtectedFolder::pathOf(relative); }
    // A registry file planted there as the app writes it (0600, its folders 0700).
    static void writeProtectedRegistry(const std::string& relative, std::string_view bytes) {
        const std::filesystem::path path(relative);
        ProtectedFolder::open(path.parent_path()).writeAtomically(path.filename().string(), viewOf(bytes));
    }

    // An operator credential, a project key with its registry, and the groups registry.
    std::vector<RecoveryVaultRestoredRecord> everyKind() const {
        std::vector<RecoveryVaultRestoredRecord> records;
        records.push_back(restoredRecord("dynamic:project-key/alpha/api_token", "project-secret", "rec_2"));
        records.push_back(restoredRecord("dynamic:registry/groups", R"({"groups":[]})", "rec_3"));
        records.push_back(restoredRecord("dynamic:registry/project-keys", projectKeysRegistry, "rec_4"));
        records.push_back(restoredRecord(rewrappedOperator().first, "operator-secret", "rec_5"));
        return records;
    }

    ProtectedStateStandIn state_;
    TemporaryFolder home_{"vt-recovery-home"};
    SecretBytes key_;
    KeychainItems items_;
};

}  // namespace vantle::testing
