#pragma once

// The local-drafts Keychain store as the vault model's start-up needs it: a probe that the
// Keychain can be written and read. The probe blocks (it may run the custody broker), so the
// model runs it off the main thread.

#include "Vantle/Keychain/KeychainStore.h"

#include <memory>

namespace vantle {

class DraftsKeychain {
public:
    virtual ~DraftsKeychain() = default;
    // Writes, reads back and deletes a probe item; throws when the Keychain cannot be used.
    virtual void preflight() = 0;
};

// The drafts store over the app's Keychain store (service brassfield.quillmark.drafts).
class KeychainDraftsStore final : public DraftsKeychain {
public:
    explicit KeychainDraftsStore(std::shared_ptr<KeychainStore> store) : store_(std::move(store)) {}
    void preflight() override { store_->preflight(); }

private:
    std::shared_ptr<KeychainStore> store_;
};

}  // namespace vantle
