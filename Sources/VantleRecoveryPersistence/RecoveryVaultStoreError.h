#pragma once

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The six durable steps of a generation commit, in the order a commit reaches them; a caller
// that names one makes the commit or archive install stop there, as a crash at that moment
// would. Production callers name none.
enum class RecoveryVaultStoreCrashPoint {
    snapshotDataSynchronized,
    snapshotInstalled,
    manifestDataSynchronized,
    manifestInstalled,
    descriptorDataSynchronized,
    descriptorInstalled,
};

constexpr auto enumNames(RecoveryVaultStoreCrashPoint) {
    using Point = RecoveryVaultStoreCrashPoint;
    return std::to_array<EnumName<Point>>({
        {Point::snapshotDataSynchronized, "snapshotDataSynchronized"},
        {Point::snapshotInstalled, "snapshotInstalled"},
        {Point::manifestDataSynchronized, "manifestDataSynchronized"},
        {Point::manifestInstalled, "manifestInstalled"},
        {Point::descriptorDataSynchronized, "descriptorDataSynchronized"},
        {Point::descriptorInstalled, "descriptorInstalled"},
    });
}

enum class RecoveryVaultStoreErrorCase {
    injectedCrash,
    invalidPackage,
    unsafeFilesystemObject,
    immutableConflict,
    invalidGraph,
    incompleteCandidate,
    rollbackDetected,
    alreadyCommitted,
    ioFailure,
};

// The vault store's refusals; what() is the fixed sentence, for injectedCrash followed by the
// point's name.
class RecoveryVaultStoreError : public CaseDetailError<RecoveryVaultStoreErrorCase, std::optional<RecoveryVaultStoreCrashPoint>> {
public:
    explicit RecoveryVaultStoreError(Case c);
    static RecoveryVaultStoreError injectedCrash(RecoveryVaultStoreCrashPoint point);

    // The point of an injected crash; nothing for the other cases.
    std::optional<RecoveryVaultStoreCrashPoint> crashPoint() const noexcept { return detail(); }
    bool operator==(const RecoveryVaultStoreError& other) const noexcept { return equals(other); }

    // The same refusal for a person who chose the folder: what it means for the folder, after the
    // folder's path in quotes, followed by what to do ("“<folder>”: <sentence>. <what to do>").
    RecoveryVaultStoreError naming(const std::filesystem::path& folder, std::string_view whatToDo) const;
    // What the refusal means for the folder, in the person's words ("its drive could not finish
    // reading or writing the backup's files"), without the folder.
    std::string meaningForFolder() const;

private:
    RecoveryVaultStoreError(Case c, std::optional<RecoveryVaultStoreCrashPoint> point);
    RecoveryVaultStoreError(Case c, std::optional<RecoveryVaultStoreCrashPoint> point, const std::string& sentence);
};

}  // namespace vantle
