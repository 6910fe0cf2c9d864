#pragma once

// Where the chosen human-access policy is kept: the app's Keychain store for the app-wide session,
// memory for the vault model's private one. Both are called off the main thread.

#include "Vantle/HumanAccess/HumanAccessPolicy.h"
#include "Vantle/Keychain/KeychainStore.h"

#include <memory>
#include <mutex>
#include <optional>

namespace vantle {

class HumanAccessPolicyStoring {
public:
    virtual ~HumanAccessPolicyStoring() = default;
    // Nothing when no policy is stored; throws when the store cannot be read.
    virtual std::optional<HumanAccessPolicy> loadPolicy() = 0;
    virtual void savePolicy(HumanAccessPolicy policy) = 0;
};

// One generic-password item, account "policy-v1", holding the raw value as UTF-8 text.
class KeychainHumanAccessPolicyStore final : public HumanAccessPolicyStoring {
public:
    static constexpr std::string_view account = "policy-v1";

    // Without a store, the data-protection store of the policy's own service.
    explicit KeychainHumanAccessPolicyStore(std::shared_ptr<KeychainStore> keychain);

    // An absent item or a text that is not one of the four raw values is nothing; a Keychain
    // failure is thrown.
    std::optional<HumanAccessPolicy> loadPolicy() override;
    // Updates the item or adds it; a failure is thrown.
    void savePolicy(HumanAccessPolicy policy) override;

    const std::shared_ptr<KeychainStore>& keychain() const noexcept { return keychain_; }

private:
    std::shared_ptr<KeychainStore> keychain_;
};

// Memory only; never throws.
class VolatileHumanAccessPolicyStore final : public HumanAccessPolicyStoring {
public:
    explicit VolatileHumanAccessPolicyStore(std::optional<HumanAccessPolicy> policy = std::nullopt);
    std::optional<HumanAccessPolicy> loadPolicy() override;
    void savePolicy(HumanAccessPolicy policy) override;

private:
    std::mutex lock_;
    std::optional<HumanAccessPolicy> policy_;
};

}  // namespace vantle
