#pragma once

// The authority half of a pending enrollment: one item of the user's protected item store,
// service "brassfield.quillmark.personal-recovery-pending", account "v1", holding the pending
// file's key, the transaction id and the phase. The item store lies behind the protected group,
// out of reach of the person's other programs, so an agent of the same user can read neither
// the key nor move the phase.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vantle {

class KeychainItems;

class PersonalRecoveryPendingEnrollmentKeychain {
public:
    virtual ~PersonalRecoveryPendingEnrollmentKeychain() = default;
    // The item's bytes; nothing when there is no item. keychain(status) for any other failure.
    virtual std::optional<SecretBytes> load() = 0;
    // Adds the item; keychain(duplicate) when one exists.
    virtual void add(const SecretBytes& data) = 0;
    // Replaces the data of the existing item; keychain(not found) when there is none.
    virtual void replace(const SecretBytes& data) = 0;
    // Deletes the item; succeeds also when there is none.
    virtual void remove() = 0;
};

class SystemPersonalRecoveryPendingEnrollmentKeychain final : public PersonalRecoveryPendingEnrollmentKeychain {
public:
    static constexpr std::string_view service = "brassfield.quillmark.personal-recovery-pending";
    static constexpr std::string_view account = "v1";

    // `items`: the item store; the user's own when none is given.
    explicit SystemPersonalRecoveryPendingEnrollmentKeychain(std::shared_ptr<KeychainItems> items = nullptr);

    std::optional<SecretBytes> load() override;
    void add(const SecretBytes& data) override;
    void replace(const SecretBytes& data) override;
    void remove() override;

private:
    KeychainItems& items();
    std::shared_ptr<KeychainItems> items_;
};

}  // namespace vantle
