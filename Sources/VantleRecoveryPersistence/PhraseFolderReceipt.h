#pragma once

// The value-free results of the archive's operations: what was sealed or restored, and who was
// granted or lost access. Neither holds a key or a byte of the folder.

#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct PhraseFolderReceipt {
    static constexpr std::string_view schema = "vantle.phrase-folder-receipt.v2";

    std::string schemaVersion{schema};
    std::string operation;      // "encrypt" or "decrypt"
    std::string formatVersion;  // the header's schema label
    std::string archiveId;
    std::string domainKind;  // "personal" or "project"
    std::string domainIdentifier;
    std::string rootKeyId;
    std::vector<std::string> recipientKeyIds;  // in header order
    std::string headerDigest;                  // of the header bytes as stored
    std::int64_t fileCount = 0;
    std::int64_t directoryCount = 0;
    std::int64_t plaintextBytes = 0;
    // How many hidden siblings that killed runs left for the same output were removed first. The
    // run's own account for the window: not a member of the document.
    std::int64_t removedLeftovers = 0;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PhraseFolderReceipt;
        return std::make_tuple(
            field("schemaVersion", &R::schemaVersion), field("operation", &R::operation), field("formatVersion", &R::formatVersion),
            field("archiveId", &R::archiveId), field("domainKind", &R::domainKind), field("domainIdentifier", &R::domainIdentifier),
            field("rootKeyId", &R::rootKeyId), field("recipientKeyIds", &R::recipientKeyIds), field("headerDigest", &R::headerDigest),
            field("fileCount", &R::fileCount), field("directoryCount", &R::directoryCount), field("plaintextBytes", &R::plaintextBytes));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError for a missing member or one of another type.
    static PhraseFolderReceipt decode(const nlohmann::json& object) { return DocumentFields::decode<PhraseFolderReceipt>(object); }
    bool operator==(const PhraseFolderReceipt&) const = default;
};

struct PhraseFolderGrantReceipt {
    static constexpr std::string_view schema = "vantle.phrase-folder-grant-receipt.v1";

    std::string schemaVersion{schema};
    std::string archiveId;
    std::vector<std::string> previousRecipientKeyIds;  // the source header's, in its order
    std::vector<std::string> recipientKeyIds;          // the new header's, in its order
    std::vector<std::string> addedRecipientKeyIds;     // new and not previous, in new order
    std::vector<std::string> removedRecipientKeyIds;   // previous and not new, in previous order
    std::int64_t unchangedBodyBytes = 0;               // chunk records and trailer, copied as they were

    // Works out the two difference lists by exact comparison of the key ids.
    static PhraseFolderGrantReceipt make(std::string archiveId, std::vector<std::string> previous, std::vector<std::string> current,
                                         std::int64_t unchangedBodyBytes);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PhraseFolderGrantReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("archiveId", &R::archiveId),
                               field("previousRecipientKeyIds", &R::previousRecipientKeyIds), field("recipientKeyIds", &R::recipientKeyIds),
                               field("addedRecipientKeyIds", &R::addedRecipientKeyIds),
                               field("removedRecipientKeyIds", &R::removedRecipientKeyIds),
                               field("unchangedBodyBytes", &R::unchangedBodyBytes));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PhraseFolderGrantReceipt decode(const nlohmann::json& object) {
        return DocumentFields::decode<PhraseFolderGrantReceipt>(object);
    }
    bool operator==(const PhraseFolderGrantReceipt&) const = default;
};

}  // namespace vantle
