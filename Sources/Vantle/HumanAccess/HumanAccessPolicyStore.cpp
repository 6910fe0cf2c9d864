/*
 * Keeps the chosen policy behind one interface, either as raw-value text in a Keychain item or in
 * a mutex-guarded member. Loading turns the stored bytes back into a policy, and saving writes the
 * text that loading expects.
 */
#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"

#include <string>

namespace vantle {

KeychainHumanAccessPolicyStore::KeychainHumanAccessPolicyStore(std::shared_ptr<KeychainStore> keychain)
    : keychain_(keychain ? std::move(keychain)
                         : std::make_shared<KeychainStore>(std::string(KeychainStore::humanAccessPolicyService),
                                                           KeychainBackend::dataProtection)) {}

std::optional<HumanAccessPolicy> KeychainHumanAccessPolicyStore::loadPolicy() {
    auto stored = keychain_->value(account);
    if (!stored) return std::nullopt;
    // A view into the stored bytes, valid only while `stored` lives; the policy returned is a
    // plain enum value.
    const std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
    return fromRawValue<HumanAccessPolicy>(text);
}

void KeychainHumanAccessPolicyStore::savePolicy(HumanAccessPolicy policy) { keychain_->set(rawValue(policy), account); }

VolatileHumanAccessPolicyStore::VolatileHumanAccessPolicyStore(std::optional<HumanAccessPolicy> policy) : policy_(policy) {}

std::optional<HumanAccessPolicy> VolatileHumanAccessPolicyStore::loadPolicy() {
    std::lock_guard guard(lock_);
    return policy_;
}

void VolatileHumanAccessPolicyStore::savePolicy(HumanAccessPolicy policy) {
    std::lock_guard guard(lock_);
    policy_ = policy;
}

}  // namespace vantle
