/*
 * Defines the nested value types of the export and ties each to its JSON form. An envelope holds a
 * bundle and a receipt, the bundle holds its crypto parameters and a manifest, and the manifest
 * holds the founders. Each type lists its JSON keys with the matching members in fields(), and
 * fromJSON hands that type to DocumentFields::decode. Nested types are named in the table through
 * the Object and Objects codecs, so decoding the envelope reaches every level below it. The types
 * are declared innermost first because they are held by value and must be complete where they are
 * used.
 */
#pragma once

// The founders' recovery export that a group custody recovery bundle carries: the encrypted
// export of a project's production keys and its producer's receipt. This system only decodes it
// as part of its bundle and carries it unchanged; nothing here decrypts, checks or writes it.
// Every member is required (missing, null or of another JSON type fails the whole document);
// members not named here are ignored; texts stay exactly as read.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

struct FounderIdentity {
    std::string displayName;
    std::string id;
    std::vector<std::string> roles;
    // The table pairs a JSON key with a member. A member added to the struct needs an entry here
    // too, or decoding has no key to fill it from.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("displayName", &FounderIdentity::displayName), field("id", &FounderIdentity::id),
                               field("roles", &FounderIdentity::roles));
    }
    static FounderIdentity fromJSON(const nlohmann::json& object) { return DocumentFields::decode<FounderIdentity>(object); }
    // Roles compare as a list, so the same roles in another order make another identity. The
    // manifest's equality relies on this operator for its founders.
    friend bool operator==(const FounderIdentity&, const FounderIdentity&) = default;
};

struct FounderRecoveryManifest {
    std::string contractId;
    std::string createdAt;
    std::vector<FounderIdentity> founders;
    std::vector<std::string> keys;
    std::vector<std::string> missingOptionalKeys;
    // The name differs from the JSON key because `namespace` is a C++ keyword; fields() keeps the
    // key as the document spells it.
    std::string namespaceName;  // "namespace"
    std::string project;
    std::string schemaVersion;
    // Founders are structs and need the Objects codec, while the two key lists are plain strings
    // and need none.
    static constexpr auto fields() {
        using DocumentFields::field;
        using M = FounderRecoveryManifest;
        return std::make_tuple(field("contractId", &M::contractId), field("createdAt", &M::createdAt),
                               field("founders", &M::founders, GroupCustodyJSON::Objects<FounderIdentity>{}), field("keys", &M::keys),
                               field("missingOptionalKeys", &M::missingOptionalKeys), field("namespace", &M::namespaceName),
                               field("project", &M::project), field("schemaVersion", &M::schemaVersion));
    }
    static FounderRecoveryManifest fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<FounderRecoveryManifest>(object);
    }
    // Element by element, in order: founders listed in another order make another manifest.
    friend bool operator==(const FounderRecoveryManifest&, const FounderRecoveryManifest&) = default;
};

struct FounderRecoveryBundle {
    // How the ciphertext was made, held as uninterpreted strings: an unknown cipher or kdf name
    // still decodes, and no encoding or length is checked for nonce and salt.
    struct Crypto {
        std::string cipher;
        std::string kdf;
        std::string nonce;
        std::string salt;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("cipher", &Crypto::cipher), field("kdf", &Crypto::kdf), field("nonce", &Crypto::nonce),
                                   field("salt", &Crypto::salt));
        }
        static Crypto fromJSON(const nlohmann::json& object) { return DocumentFields::decode<Crypto>(object); }
    };
    // Text carried beside the parsed `manifest` below. Decoding does not compare the two, so code
    // that needs them to agree has to establish that itself.
    std::string authenticatedManifest;
    std::string bundleId;
    std::string ciphertext;
    Crypto crypto;
    FounderRecoveryManifest manifest;
    std::string schemaVersion;
    // crypto and manifest are JSON objects of their own, so each names the codec for its type; the
    // other entries are plain strings.
    static constexpr auto fields() {
        using DocumentFields::field;
        using B = FounderRecoveryBundle;
        return std::make_tuple(field("authenticatedManifest", &B::authenticatedManifest), field("bundleId", &B::bundleId),
                               field("ciphertext", &B::ciphertext), field("crypto", &B::crypto, GroupCustodyJSON::Object<Crypto>{}),
                               field("manifest", &B::manifest, GroupCustodyJSON::Object<FounderRecoveryManifest>{}),
                               field("schemaVersion", &B::schemaVersion));
    }
    static FounderRecoveryBundle fromJSON(const nlohmann::json& object) { return DocumentFields::decode<FounderRecoveryBundle>(object); }
};

// Repeats some facts that the bundle also states: bundleId there, and contractId, createdAt and
// project in its manifest. Each copy is read on its own, and differing copies do not fail the
// decoding.
struct FounderRecoveryExportReceipt {
    // The initialisers give a receipt built by hand defined values. In a decoded one both flags
    // come from the document.
    bool alreadyApplied = false;
    bool attributed = false;
    std::string bundleId;
    std::string contractId;
    std::string createdAt;
    // The producer's figure as read, not a count of the manifest's `keys`; the two can differ.
    std::int64_t keyCount = 0;
    // `operator` is a C++ keyword, so only the JSON key in fields() has that spelling.
    std::string operatorName;  // "operator"
    std::string project;
    std::string reason;
    std::string recoveryKeyId;
    std::string schemaVersion;
    std::string status;
    std::string transactionId;
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = FounderRecoveryExportReceipt;
        return std::make_tuple(field("alreadyApplied", &R::alreadyApplied), field("attributed", &R::attributed),
                               field("bundleId", &R::bundleId), field("contractId", &R::contractId), field("createdAt", &R::createdAt),
                               field("keyCount", &R::keyCount), field("operator", &R::operatorName), field("project", &R::project),
                               field("reason", &R::reason), field("recoveryKeyId", &R::recoveryKeyId),
                               field("schemaVersion", &R::schemaVersion), field("status", &R::status),
                               field("transactionId", &R::transactionId));
    }
    static FounderRecoveryExportReceipt fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<FounderRecoveryExportReceipt>(object);
    }
};

// The outermost type and the entry point for decoding a whole export. It has no operator==, and
// neither do the bundle, its Crypto or the receipt; only the manifest and its founders can be
// compared.
struct FounderRecoveryExportEnvelope {
    FounderRecoveryBundle bundle;
    FounderRecoveryExportReceipt receipt;
    static constexpr auto fields() {
        using DocumentFields::field;
        using E = FounderRecoveryExportEnvelope;
        return std::make_tuple(field("bundle", &E::bundle, GroupCustodyJSON::Object<FounderRecoveryBundle>{}),
                               field("receipt", &E::receipt, GroupCustodyJSON::Object<FounderRecoveryExportReceipt>{}));
    }
    // Throws DocumentError.
    static FounderRecoveryExportEnvelope fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<FounderRecoveryExportEnvelope>(object);
    }
};

}  // namespace vantle
