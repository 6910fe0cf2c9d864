#pragma once

// The founders' recovery export that a group custody recovery bundle carries: the encrypted
// export of a project's production keys and its producer's receipt. This system only decodes it
// as part of its bundle and carries it unchanged; nothing here decrypts, checks or writes it.
// Every member is required (missing, null or of another JSON type fails the whole document);
// members not named here are ignored; texts stay exactly as read.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

struct FounderIdentity {
    std::string displayName;
    std::string id;
    std::vector<std::string> roles;
    static FounderIdentity fromJSON(const nlohmann::json& object);
    friend bool operator==(const FounderIdentity&, const FounderIdentity&) = default;
};

struct FounderRecoveryManifest {
    std::string contractId;
    std::string createdAt;
    std::vector<FounderIdentity> founders;
    std::vector<std::string> keys;
    std::vector<std::string> missingOptionalKeys;
    std::string namespaceName;  // "namespace"
    std::string project;
    std::string schemaVersion;
    static FounderRecoveryManifest fromJSON(const nlohmann::json& object);
    // Element by element, in order: founders listed in another order make another manifest.
    friend bool operator==(const FounderRecoveryManifest&, const FounderRecoveryManifest&) = default;
};

struct FounderRecoveryBundle {
    struct Crypto {
        std::string cipher;
        std::string kdf;
        std::string nonce;
        std::string salt;
        static Crypto fromJSON(const nlohmann::json& object);
    };
    std::string authenticatedManifest;
    std::string bundleId;
    std::string ciphertext;
    Crypto crypto;
    FounderRecoveryManifest manifest;
    std::string schemaVersion;
    static FounderRecoveryBundle fromJSON(const nlohmann::json& object);
};

struct FounderRecoveryExportReceipt {
    bool alreadyApplied = false;
    bool attributed = false;
    std::string bundleId;
    std::string contractId;
    std::string createdAt;
    std::int64_t keyCount = 0;
    std::string operatorName;  // "operator"
    std::string project;
    std::string reason;
    std::string recoveryKeyId;
    std::string schemaVersion;
    std::string status;
    std::string transactionId;
    static FounderRecoveryExportReceipt fromJSON(const nlohmann::json& object);
};

struct FounderRecoveryExportEnvelope {
    FounderRecoveryBundle bundle;
    FounderRecoveryExportReceipt receipt;
    // Throws DocumentError.
    static FounderRecoveryExportEnvelope fromJSON(const nlohmann::json& object);
};

}  // namespace vantle
