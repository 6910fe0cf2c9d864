/*
 * Keeps the sorted list of root key ids in one JSON file and answers whether an id is on it. Reads
 * all go through unusedRootKeyIds(), which opens the file afresh and hands back a checked, sorted
 * list without repeats. The two changes edit that list and write it back whole through save(), so
 * the object itself holds nothing but its folder. Callers see two errors, unreadable and
 * unwritable, whatever went wrong beneath.
 */
#include "Vantle/Recovery/Phrase/PhraseRootUseRecord.h"

#include "Vantle/Recovery/Phrase/RecoveryRegistryFile.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <tuple>

namespace vantle {

namespace {

// The record's file: its schema label and the sorted ids of the roots nothing was made with.
struct UnusedRoots {
    std::string schemaVersion;
    std::vector<std::string> unusedRootKeyIds;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &UnusedRoots::schemaVersion),
                               field("unusedRootKeyIds", &UnusedRoots::unusedRootKeyIds));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace

PhraseRootUseRecordError::PhraseRootUseRecordError(Case c)
    : CaseError(c, c == Case::unreadable ? "The record of the Recovery Phrases in use could not be read"
                                         : "The record of the Recovery Phrases in use could not be saved") {}

PhraseRootUseRecord::PhraseRootUseRecord(std::optional<std::filesystem::path> folder)
    : folder_(folder ? std::move(*folder) : std::filesystem::path(RecoveryRegistryFile::defaultFolder)) {}

std::filesystem::path PhraseRootUseRecord::filePath() const { return ProtectedFolder::pathOf(folder_) / std::string(fileName); }

std::vector<std::string> PhraseRootUseRecord::unusedRootKeyIds() const {
    std::vector<std::string> ids;
    try {
        const std::optional<nlohmann::json> document = RecoveryRegistryFile::read(folder_, fileName, schema);
        // Without a document the list is empty, so every root counts as used until one is added.
        if (!document) return ids;
        // An item that is not a string is kept as empty text, not skipped, so the digest check
        // below still judges it.
        for (const nlohmann::json& item : BridgeJSON::requiredArray(*document, "unusedRootKeyIds"))
            ids.push_back(item.is_string() ? item.get<std::string>() : std::string());
    } catch (...) {
        throw PhraseRootUseRecordError(PhraseRootUseRecordError::Case::unreadable);
    }
    // One bad id refuses the whole list. addUnused() and markUsed() then throw before they reach
    // save(), and the file stays as it was.
    if (!std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return RecoveryVaultProfile::validateDigest(id); }))
        throw PhraseRootUseRecordError(PhraseRootUseRecordError::Case::unreadable);
    // The sort must come first: unique drops only neighbours, and the callers' binary searches
    // need the order. {b, a, b} becomes {a, b}.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool PhraseRootUseRecord::isUnused(std::string_view rootKeyId) const {
    const std::vector<std::string> ids = unusedRootKeyIds();
    return std::binary_search(ids.begin(), ids.end(), rootKeyId);
}

void PhraseRootUseRecord::addUnused(const std::string& rootKeyId) const {
    std::vector<std::string> ids = unusedRootKeyIds();
    if (std::binary_search(ids.begin(), ids.end(), rootKeyId)) return;
    ids.insert(std::lower_bound(ids.begin(), ids.end(), rootKeyId), rootKeyId);
    save(ids);
}

void PhraseRootUseRecord::markUsed(std::string_view rootKeyId) const {
    std::vector<std::string> ids = unusedRootKeyIds();
    const auto found = std::lower_bound(ids.begin(), ids.end(), rootKeyId);
    // lower_bound gives the first id not below the one sought, which may be another: seeking b in
    // {a, c} lands on c. Without the comparison the wrong root would leave the list.
    if (found == ids.end() || *found != rootKeyId) return;
    ids.erase(found);
    save(ids);
}

void PhraseRootUseRecord::save(const std::vector<std::string>& ids) const {
    try {
        RecoveryRegistryFile::write(folder_, fileName, UnusedRoots{std::string(schema), ids}.toJSON());
    } catch (...) {
        throw PhraseRootUseRecordError(PhraseRootUseRecordError::Case::unwritable);
    }
}

}  // namespace vantle
