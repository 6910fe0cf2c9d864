/*
 * Declares three plain structs, each of which lists its members once in fields(), pairing a JSON
 * key with a member pointer and, for nested values, a codec. Their fromJSON functions hand the
 * parsed object to DocumentFields::decode for that type. Decoding nests: a bundle brings in its
 * manifest, the wrapped credential and the export envelope, and the manifest brings in party
 * bindings and a root descriptor. None of the three derives from CanonicalDocument or has a
 * toJSON, unlike the descriptor and wrapped secret they embed.
 */
#pragma once

// The documents of the recovery store: a group custody recovery bundle (the founders' recovery
// export and the transaction credential, wrapped under the group custody root, with a manifest
// of what is inside) and a device's proof over a bundle. Their writer lies outside this system;
// here they are only decoded, and their labels and signatures are not checked. Dates are custody
// dates (seconds since 2001-01-01), bytes standard base64.

#include "VantleDeviceProtocol/FounderRecoveryExport.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyPartyBinding.h"
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"
#include "VantleDeviceProtocol/GroupCustodyWrappedSecret.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantle {

// Holds project, groupId, formation and parties itself and again inside rootDescriptor. Both sets
// are filled from their own keys, and nothing here compares them.
struct GroupCustodyRecoveryManifest {
    std::string schemaVersion;
    std::string project;
    // The member can't carry the JSON key's name, since that word is reserved in C++; fields()
    // joins the two.
    std::string namespaceName;  // "namespace"
    std::string groupId;
    std::string displayName;
    std::string formation;
    std::vector<GroupCustodyPartyBinding> parties;
    GroupCustodyRootDescriptor rootDescriptor;
    // Given a value so that a default-constructed manifest holds no indeterminate integer; the
    // other members have constructors that see to this.
    std::int64_t bundleVersion = 0;
    std::string productionContractId;
    std::string productionIntentId;
    std::string innerBundleId;
    std::string innerExportTransactionId;
    std::vector<std::string> keys;
    std::vector<std::string> missingOptionalKeys;
    // Kept as text exactly as decoded, unlike rootDescriptor.createdAt and the proof's provenAt,
    // which go through the Date codec into a GroupCustodyDate. Code that compares these times has
    // to parse this one first.
    std::string createdAt;
    // The quoted keys are the stored format and the member names are not: a member can be renamed
    // freely, but another key would no longer match documents already written. The Objects codec
    // reads an array of bindings, the Object codec a single nested descriptor.
    static constexpr auto fields() {
        using DocumentFields::field;
        using M = GroupCustodyRecoveryManifest;
        return std::make_tuple(field("schemaVersion", &M::schemaVersion), field("project", &M::project),
                               field("namespace", &M::namespaceName), field("groupId", &M::groupId), field("displayName", &M::displayName),
                               field("formation", &M::formation),
                               field("parties", &M::parties, GroupCustodyJSON::Objects<GroupCustodyPartyBinding>{}),
                               field("rootDescriptor", &M::rootDescriptor, GroupCustodyJSON::Object<GroupCustodyRootDescriptor>{}),
                               field("bundleVersion", &M::bundleVersion), field("productionContractId", &M::productionContractId),
                               field("productionIntentId", &M::productionIntentId), field("innerBundleId", &M::innerBundleId),
                               field("innerExportTransactionId", &M::innerExportTransactionId), field("keys", &M::keys),
                               field("missingOptionalKeys", &M::missingOptionalKeys), field("createdAt", &M::createdAt));
    }
    static GroupCustodyRecoveryManifest fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<GroupCustodyRecoveryManifest>(object);
    }
    // Member by member, so the texts held directly here must match byte for byte, while
    // rootDescriptor is compared by its own operator, which accepts canonically equivalent text. A
    // displayName with a precomposed é differs from one with e and a combining accent; the same
    // difference in rootDescriptor.project does not count.
    friend bool operator==(const GroupCustodyRecoveryManifest&, const GroupCustodyRecoveryManifest&) = default;
};

struct GroupCustodyRecoveryBundle {
    static constexpr std::string_view filePrefix = "bundle--";
    std::string schemaVersion;
    std::string bundleId;
    GroupCustodyRecoveryManifest manifest;
    // Raw bytes beside the structured manifest. The two are filled from separate keys and neither
    // is derived from the other here.
    Bytes authenticatedManifest;
    // Has a root descriptor of its own, so a bundle names a root both here and in its manifest.
    GroupCustodyWrappedSecret wrappedTransactionCredential;
    FounderRecoveryExportEnvelope productionEnvelope;
    static constexpr auto fields() {
        using DocumentFields::field;
        using B = GroupCustodyRecoveryBundle;
        return std::make_tuple(
            field("schemaVersion", &B::schemaVersion), field("bundleId", &B::bundleId),
            field("manifest", &B::manifest, GroupCustodyJSON::Object<GroupCustodyRecoveryManifest>{}),
            field("authenticatedManifest", &B::authenticatedManifest),
            field("wrappedTransactionCredential", &B::wrappedTransactionCredential, GroupCustodyJSON::Object<GroupCustodyWrappedSecret>{}),
            field("productionEnvelope", &B::productionEnvelope, GroupCustodyJSON::Object<FounderRecoveryExportEnvelope>{}));
    }
    // Throws DocumentError.
    static GroupCustodyRecoveryBundle fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<GroupCustodyRecoveryBundle>(object);
    }
};

// Ties a bundleId to a root key id, a device key id and a set of key ids, with a signature held as
// plain bytes. Decoding one says nothing about whether that signature verifies.
struct GroupCustodyRecoveryProof {
    static constexpr std::string_view filePrefix = "proof--";
    std::string schemaVersion;
    std::string proofId;
    std::string bundleId;
    std::string project;
    std::string groupId;
    std::string rootKeyId;
    std::string deviceKeyId;
    std::string contractId;
    // Read from its own key and not computed from keyIds, so the number and the size of the map
    // are independent values here.
    std::int64_t keyCount = 0;
    // Ordered by name, so two proofs whose JSON lists the same entries in another order still
    // compare equal.
    std::map<std::string, std::string> keyIds;
    GroupCustodyDate provenAt;
    Bytes signature;

    // Names and key ids as texts; refused under "keyIds" when it is no object or a key id no text.
    struct KeyIdsCodec {
        // Takes the enclosing document and the key, not the value under it, so that the codec
        // itself can look the key up and name it in an error.
        static std::map<std::string, std::string> read(const nlohmann::json& object, std::string_view key);
    };
    static constexpr auto fields() {
        using DocumentFields::field;
        using P = GroupCustodyRecoveryProof;
        return std::make_tuple(field("schemaVersion", &P::schemaVersion), field("proofId", &P::proofId), field("bundleId", &P::bundleId),
                               field("project", &P::project), field("groupId", &P::groupId), field("rootKeyId", &P::rootKeyId),
                               field("deviceKeyId", &P::deviceKeyId), field("contractId", &P::contractId), field("keyCount", &P::keyCount),
                               field("keyIds", &P::keyIds, KeyIdsCodec{}), field("provenAt", &P::provenAt, GroupCustodyJSON::Date{}),
                               field("signature", &P::signature));
    }
    // Throws DocumentError.
    static GroupCustodyRecoveryProof fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<GroupCustodyRecoveryProof>(object);
    }
    // Covers the signature too: two proofs with the same claims but different signature bytes are
    // unequal. Texts are compared byte for byte.
    friend bool operator==(const GroupCustodyRecoveryProof&, const GroupCustodyRecoveryProof&) = default;
};

}  // namespace vantle
