#include "VantleDeviceProtocol/GroupCustodyRecoveryBundle.h"

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

namespace {

using BridgeJSON::requiredString;
using GroupCustodyJSON::requiredObject;
using GroupCustodyJSON::requiredTexts;

}  // namespace

GroupCustodyRecoveryManifest GroupCustodyRecoveryManifest::fromJSON(const nlohmann::json& object) {
    GroupCustodyRecoveryManifest manifest;
    manifest.schemaVersion = requiredString(object, "schemaVersion");
    manifest.project = requiredString(object, "project");
    manifest.namespaceName = requiredString(object, "namespace");
    manifest.groupId = requiredString(object, "groupId");
    manifest.displayName = requiredString(object, "displayName");
    manifest.formation = requiredString(object, "formation");
    for (const nlohmann::json& party : BridgeJSON::requiredArray(object, "parties")) {
        if (!party.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, "parties");
        manifest.parties.push_back(GroupCustodyPartyBinding::fromJSON(party));
    }
    manifest.rootDescriptor = GroupCustodyRootDescriptor::fromJSON(requiredObject(object, "rootDescriptor"));
    manifest.bundleVersion = BridgeJSON::requiredInteger(object, "bundleVersion");
    manifest.productionContractId = requiredString(object, "productionContractId");
    manifest.productionIntentId = requiredString(object, "productionIntentId");
    manifest.innerBundleId = requiredString(object, "innerBundleId");
    manifest.innerExportTransactionId = requiredString(object, "innerExportTransactionId");
    manifest.keys = requiredTexts(object, "keys");
    manifest.missingOptionalKeys = requiredTexts(object, "missingOptionalKeys");
    manifest.createdAt = requiredString(object, "createdAt");
    return manifest;
}

GroupCustodyRecoveryBundle GroupCustodyRecoveryBundle::fromJSON(const nlohmann::json& object) {
    GroupCustodyRecoveryBundle bundle;
    bundle.schemaVersion = requiredString(object, "schemaVersion");
    bundle.bundleId = requiredString(object, "bundleId");
    bundle.manifest = GroupCustodyRecoveryManifest::fromJSON(requiredObject(object, "manifest"));
    bundle.authenticatedManifest = GroupCustodyJSON::requiredBytes(object, "authenticatedManifest");
    bundle.wrappedTransactionCredential = GroupCustodyWrappedSecret::fromJSON(requiredObject(object, "wrappedTransactionCredential"));
    bundle.productionEnvelope = FounderRecoveryExportEnvelope::fromJSON(requiredObject(object, "productionEnvelope"));
    return bundle;
}

GroupCustodyRecoveryProof GroupCustodyRecoveryProof::fromJSON(const nlohmann::json& object) {
    GroupCustodyRecoveryProof proof;
    proof.schemaVersion = requiredString(object, "schemaVersion");
    proof.proofId = requiredString(object, "proofId");
    proof.bundleId = requiredString(object, "bundleId");
    proof.project = requiredString(object, "project");
    proof.groupId = requiredString(object, "groupId");
    proof.rootKeyId = requiredString(object, "rootKeyId");
    proof.deviceKeyId = requiredString(object, "deviceKeyId");
    proof.contractId = requiredString(object, "contractId");
    proof.keyCount = BridgeJSON::requiredInteger(object, "keyCount");
    for (const auto& [name, keyId] : requiredObject(object, "keyIds").items()) {
        if (!keyId.is_string()) throw DocumentError(DocumentError::Case::typeMismatch, "keyIds");
        proof.keyIds.emplace(name, keyId.get<std::string>());
    }
    proof.provenAt = GroupCustodyJSON::requiredDate(object, "provenAt");
    proof.signature = GroupCustodyJSON::requiredBytes(object, "signature");
    return proof;
}

}  // namespace vantle
