/*
 * Builds the structs of a founders' recovery export from parsed JSON, member by member. Control
 * starts at the envelope, which reads the bundle and then the receipt; the bundle reads its crypto
 * parameters and its manifest, and the manifest reads its founders. An exception from any member
 * leaves the whole chain, so a caller gets a complete value or none. Keys are looked up one after
 * another, so when several are bad the first one looked up decides the error.
 */
#include "VantleDeviceProtocol/FounderRecoveryExport.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

namespace {

using BridgeJSON::requiredString;
using GroupCustodyJSON::requiredObject;
using GroupCustodyJSON::requiredTexts;

// Accepts only JSON true or false; 1 and "true" are a typeMismatch. Null is tested first because
// it is not a boolean either and would otherwise be reported as typeMismatch instead of
// valueNotFound.
bool requiredFlag(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = BridgeJSON::requiredMember(object, key);
    if (value.is_null()) throw DocumentError(DocumentError::Case::valueNotFound, std::string(key));
    if (!value.is_boolean()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return value.get<bool>();
}

}  // namespace

FounderIdentity FounderIdentity::fromJSON(const nlohmann::json& object) {
    // Filled by position, so the order here must follow the declaration order of the struct.
    // displayName and id are both strings, and swapping them would still compile.
    return {requiredString(object, "displayName"), requiredString(object, "id"), requiredTexts(object, "roles")};
}

FounderRecoveryManifest FounderRecoveryManifest::fromJSON(const nlohmann::json& object) {
    FounderRecoveryManifest manifest;
    manifest.contractId = requiredString(object, "contractId");
    manifest.createdAt = requiredString(object, "createdAt");
    for (const nlohmann::json& founder : BridgeJSON::requiredArray(object, "founders")) {
        // An element that is not an object, such as a bare string, is refused before its members
        // are looked up by key. The error names the array, not the position of the element.
        if (!founder.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, "founders");
        manifest.founders.push_back(FounderIdentity::fromJSON(founder));
    }
    manifest.keys = requiredTexts(object, "keys");
    manifest.missingOptionalKeys = requiredTexts(object, "missingOptionalKeys");
    manifest.namespaceName = requiredString(object, "namespace");
    manifest.project = requiredString(object, "project");
    manifest.schemaVersion = requiredString(object, "schemaVersion");
    return manifest;
}

FounderRecoveryBundle::Crypto FounderRecoveryBundle::Crypto::fromJSON(const nlohmann::json& object) {
    // Four strings filled by position: an exchanged nonce and salt would compile and go unnoticed
    // here.
    return {requiredString(object, "cipher"), requiredString(object, "kdf"), requiredString(object, "nonce"),
            requiredString(object, "salt")};
}

FounderRecoveryBundle FounderRecoveryBundle::fromJSON(const nlohmann::json& object) {
    FounderRecoveryBundle bundle;
    bundle.authenticatedManifest = requiredString(object, "authenticatedManifest");
    bundle.bundleId = requiredString(object, "bundleId");
    bundle.ciphertext = requiredString(object, "ciphertext");
    bundle.crypto = Crypto::fromJSON(requiredObject(object, "crypto"));
    bundle.manifest = FounderRecoveryManifest::fromJSON(requiredObject(object, "manifest"));
    bundle.schemaVersion = requiredString(object, "schemaVersion");
    return bundle;
}

FounderRecoveryExportReceipt FounderRecoveryExportReceipt::fromJSON(const nlohmann::json& object) {
    FounderRecoveryExportReceipt receipt;
    // An absent flag must fail the document rather than leave the struct's default of false, which
    // would read like a real answer.
    receipt.alreadyApplied = requiredFlag(object, "alreadyApplied");
    receipt.attributed = requiredFlag(object, "attributed");
    receipt.bundleId = requiredString(object, "bundleId");
    receipt.contractId = requiredString(object, "contractId");
    receipt.createdAt = requiredString(object, "createdAt");
    receipt.keyCount = BridgeJSON::requiredInteger(object, "keyCount");
    receipt.operatorName = requiredString(object, "operator");
    receipt.project = requiredString(object, "project");
    receipt.reason = requiredString(object, "reason");
    receipt.recoveryKeyId = requiredString(object, "recoveryKeyId");
    receipt.schemaVersion = requiredString(object, "schemaVersion");
    receipt.status = requiredString(object, "status");
    receipt.transactionId = requiredString(object, "transactionId");
    return receipt;
}

FounderRecoveryExportEnvelope FounderRecoveryExportEnvelope::fromJSON(const nlohmann::json& object) {
    // Braced initialisers are evaluated left to right, so if both halves are bad the error comes
    // from the bundle.
    return {FounderRecoveryBundle::fromJSON(requiredObject(object, "bundle")),
            FounderRecoveryExportReceipt::fromJSON(requiredObject(object, "receipt"))};
}

}  // namespace vantle
