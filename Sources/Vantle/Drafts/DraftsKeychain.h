#pragma once

// The local-drafts Keychain store as the vault model needs it: a start-up probe, and one item per
// field (account = the field id, value = the typed text). Every operation blocks (it may run the
// custody broker), so callers keep them off the main thread.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vantle {

class DraftsKeychain {
public:
    virtual ~DraftsKeychain() = default;
    // Writes, reads back and deletes a probe item; throws when the Keychain cannot be used.
    virtual void preflight() = 0;
    // The draft of a field, or nothing when it has none; throws when the item cannot be read.
    virtual std::optional<SecretBytes> value(const std::string& account) = 0;
    // Creates or replaces the draft; throws on failure.
    virtual void set(const SecretBytes& value, const std::string& account) = 0;
    // Deletes the draft; an absent item is not an error. Throws on failure.
    virtual void remove(const std::string& account) = 0;
    // Every account that holds a draft; throws when the store cannot be listed.
    virtual std::set<std::string> accounts() = 0;
};

// The drafts store over the app's Keychain store (service brassfield.quillmark.drafts).
class KeychainDraftsStore final : public DraftsKeychain {
public:
    explicit KeychainDraftsStore(std::shared_ptr<KeychainStore> store) : store_(std::move(store)) {}
    void preflight() override { store_->preflight(); }
    std::optional<SecretBytes> value(const std::string& account) override { return store_->value(account); }
    void set(const SecretBytes& value, const std::string& account) override {
        // A view over the wiping buffer: the text is never copied into a plain string.
        store_->set(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), account);
    }
    void remove(const std::string& account) override { store_->remove(account); }
    std::set<std::string> accounts() override { return store_->accounts(); }

private:
    std::shared_ptr<KeychainStore> store_;
};

}  // namespace vantle
