#pragma once

// What the assist tests make again and again: a well-formed SSH public key line, a grant of the
// helped computer as the access desk records it, and the assist items' Keychain kept in memory.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <string>

namespace vantle::testing {

// A key line whose SSH wire encoding holds the type's name and a 32-byte key of `fill`, then the
// comment when there is one.
inline std::string sshKeyLine(std::uint8_t fill, const std::string& comment = "", const std::string& type = "ssh-ed25519") {
    Bytes wire{0, 0, 0, static_cast<std::uint8_t>(type.size())};
    wire.insert(wire.end(), type.begin(), type.end());
    wire.insert(wire.end(), {0, 0, 0, 32});
    wire.insert(wire.end(), 32, fill);
    std::string line = type + " " + Base64::encode(ByteView(wire));
    if (!comment.empty()) line += " " + comment;
    return line;
}

// A grant through the stand-in connector, made a day before it expires.
inline StoredAssistGrant connectorGrant(const std::string& id, const std::string& requesterName, BridgeDate expiresAt) {
    StoredAssistGrant grant;
    grant.requestId = id;
    grant.requesterName = requesterName;
    grant.expiresAt = expiresAt;
    grant.host = "connector.example.net";
    grant.port = 49341;
    grant.user = "vt-assist-connector";
    grant.createdAt = expiresAt - std::chrono::hours(24);
    return grant;
}

// Item values in a map: create() refuses an existing item, replace() writes whether or not one
// exists, and no account is ever listed.
class AssistItemsInMemory final : public KeychainCustodyValues {
public:
    std::optional<SecretBytes> read(std::string_view service, std::string_view account) override {
        auto found = records.find({std::string(service), std::string(account)});
        if (found == records.end()) return std::nullopt;
        return SecretBytes(ByteView(found->second));
    }
    void upsert(ByteView value, std::string_view service, std::string_view account) override {
        records[{std::string(service), std::string(account)}] = Bytes(value.begin(), value.end());
    }
    bool create(ByteView value, std::string_view service, std::string_view account) override {
        return records.emplace(std::make_pair(std::string(service), std::string(account)), Bytes(value.begin(), value.end())).second;
    }
    bool replace(ByteView value, std::string_view service, std::string_view account) override {
        upsert(value, service, account);
        return true;
    }
    bool remove(std::string_view service, std::string_view account) override {
        return records.erase({std::string(service), std::string(account)}) > 0;
    }
    bool exists(std::string_view service, std::string_view account) override {
        return records.contains({std::string(service), std::string(account)});
    }
    std::vector<std::string> accounts(std::string_view) override { return {}; }
    std::map<std::pair<std::string, std::string>, Bytes> records;
};

// The assist items' Keychain (tunnel key, host key) over values in memory.
inline std::shared_ptr<KeychainStore> assistKeychainInMemory() {
    return std::make_shared<KeychainStore>(std::string(AssistKeychain::service), KeychainBackend::loginKeychain,
                                           std::make_shared<AssistItemsInMemory>());
}

}  // namespace vantle::testing
