#pragma once

// Which of this computer's phrase roots nothing has been made with yet. A root is listed by its
// root key id when the store first keeps it, and taken off the list before its first use that
// leaves something behind: an archive sealed with it, a purpose key derived from it, its
// recipient key handed to someone. A root that is not listed (one kept before this record
// existed, or one whose listing could not be written) counts as used. Only a listed root may ever
// be replaced, so the record lives in the user's protected state folder beside the rosters and
// receipts ("Recovery/phrase-root-uses-v1.json", RecoveryRegistryFile.h).

#include "VantlePlatform/Base/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class PhraseRootUseRecordErrorCase { unreadable, unwritable };

class PhraseRootUseRecordError : public CaseError<PhraseRootUseRecordErrorCase> {
public:
    explicit PhraseRootUseRecordError(Case c);
};

class PhraseRootUseRecord {
public:
    static constexpr std::string_view schema = "vantle.phrase-root-uses.v1";
    static constexpr std::string_view fileName = "phrase-root-uses-v1.json";

    // The record in a folder below the user's protected state folder ("Recovery" without one;
    // tests name their own). No file is touched here.
    explicit PhraseRootUseRecord(std::optional<std::filesystem::path> folder = std::nullopt);

    // <state root>/<uid>/<folder>/<file>: for reports and tests; never opened by this path.
    std::filesystem::path filePath() const;
    // The root key ids nothing was made with, sorted. Throws unreadable.
    std::vector<std::string> unusedRootKeyIds() const;
    bool isUnused(std::string_view rootKeyId) const;
    // Lists a root just kept. Throws.
    void addUnused(const std::string& rootKeyId) const;
    // Takes a root off the list before it is used; nothing is written when it is not listed.
    // Throws: a use that cannot be recorded must not happen.
    void markUsed(std::string_view rootKeyId) const;

private:
    void save(const std::vector<std::string>& ids) const;
    std::filesystem::path folder_;
};

}  // namespace vantle
