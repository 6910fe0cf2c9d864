#pragma once

// The one door of the core to the user's item store: text values, one item per (service,
// account). The data-protection backend keeps them in the user's item store directly; the
// login-Keychain backend hands every operation to custody through the broker. Which backend a
// build uses follows its posture, by the rule of the values' owner (KeychainRouting).

#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class KeychainItems;

enum class KeychainBackend { dataProtection, loginKeychain };

// Which rule turns a build's posture into a backend. The two rules part only for a build that is
// neither provisioned nor privately signed; each owner of values keeps its own.
enum class KeychainRouting {
    // The app's own stores (drafts, settings, project keys): custody behind the broker exactly for
    // the privately signed build, the user's item store for every other.
    brokerWhenPrivatelySigned,
    // The operator credentials: the user's item store exactly for a provisioned build (the one
    // that carries an application identifier), custody behind the broker for every other.
    directWhenProvisioned,
};

enum class KeychainErrorCase {
    status,           // a Keychain result code; the sentence is the code's own
    alreadyExists,    // "The credential already exists"
    missing,          // "The credential no longer exists"
    invalidEncoding,  // "The stored credential is not valid UTF-8 text"
};

class KeychainError : public CaseDetailError<KeychainErrorCase, std::int32_t> {
public:
    static KeychainError status(std::int32_t code);
    static KeychainError alreadyExists();
    static KeychainError missing();
    static KeychainError invalidEncoding();

    // The result code of a stored item that does not decode.
    static constexpr std::int32_t decodeStatus = -26275;
    // The item store's own sentence for a result code, or nothing for a code it never gives.
    static std::optional<std::string> storeMessage(std::int32_t code);

    // The result code of a status error, else 0.
    std::int32_t code() const noexcept { return detail(); }

private:
    KeychainError(Case c, std::int32_t code);
};

// What the login-Keychain backend hands its operations to: the custody value store over the
// broker client (service, account as the record identifier; never any metadata). Its errors pass
// through the store unchanged.
class KeychainCustodyValues {
public:
    virtual ~KeychainCustodyValues() = default;
    virtual std::optional<SecretBytes> read(std::string_view service, std::string_view account) = 0;
    virtual void upsert(ByteView value, std::string_view service, std::string_view account) = 0;
    // false: the record exists.
    virtual bool create(ByteView value, std::string_view service, std::string_view account) = 0;
    // false: the record is missing.
    virtual bool replace(ByteView value, std::string_view service, std::string_view account) = 0;
    virtual bool remove(std::string_view service, std::string_view account) = 0;
    // Whether the record exists, without reading its value.
    virtual bool exists(std::string_view service, std::string_view account) = 0;
    virtual std::vector<std::string> accounts(std::string_view service) = 0;
};

class KeychainStore {
public:
    static constexpr std::string_view draftsService = "brassfield.quillmark.drafts";
    static constexpr std::string_view humanAccessPolicyService = "brassfield.vantle.human-access-policy";
    static constexpr std::string_view preflightAccount = "__quillmark_preflight__";
    static constexpr std::string_view preflightValue = "available";

    // `items`: the data-protection backend's item store (default: the user's, KeychainItems()).
    // `custody`: the
    // login-Keychain backend's value store; without one every operation of that backend fails
    // with the "not available" status.
    KeychainStore(std::string service, KeychainBackend backend, std::shared_ptr<KeychainCustodyValues> custody = nullptr,
                  std::shared_ptr<KeychainItems> items = nullptr);

    // The backend of a posture under a routing rule; by default the app stores' rule,
    // loginKeychain exactly for the privately signed posture.
    static KeychainBackend backendFor(DeviceIdentityStoragePosture posture,
                                      KeychainRouting routing = KeychainRouting::brokerWhenPrivatelySigned) noexcept;

    const std::string& service() const noexcept { return service_; }
    KeychainBackend backend() const noexcept { return backend_; }

    // The value, or nothing when there is no item; a secret, so it stays in wiping bytes. A stored
    // value that is not UTF-8 text is an error (invalidEncoding), not an absent item, so the next
    // write cannot silently replace it.
    std::optional<SecretBytes> value(std::string_view account);
    void set(std::string_view value, std::string_view account);
    void create(std::string_view value, std::string_view account);
    void replace(std::string_view value, std::string_view account);
    // The delete operation; an absent item is not an error.
    void remove(std::string_view account);
    std::set<std::string> accounts();
    // Whether the account has an item; never reads its value out of the store.
    bool exists(std::string_view account);
    // When the account's item last changed, where the backend can say: the data-protection
    // backend's item file time; nothing for the login Keychain (custody keeps no dates) or when
    // there is no item.
    std::optional<std::chrono::sys_seconds> lastModified(std::string_view account);
    // Writes, reads back and deletes a probe item; the probe is gone afterwards whatever failed.
    void preflight();

private:
    KeychainItems& items();
    KeychainCustodyValues& custody();

    std::string service_;
    KeychainBackend backend_;
    std::shared_ptr<KeychainCustodyValues> custody_;
    std::shared_ptr<KeychainItems> items_;
};

}  // namespace vantle
