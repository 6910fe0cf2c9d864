#pragma once

// The health of the two backup folders of personal recovery, as the Recovery window shows it:
// one row a folder the last enrollment wrote, each saying whether its copy is whole, missing,
// unreadable, damaged, behind or kept from a restore by an entry that is not the backup's, with the folder's path and what to do, or, for a
// folder whose drive is not connected, since when it was not checked. The checks need no words: they compare each folder with the record
// the enrollment kept (RecoveryBackupFolders).
//
// The model lives on the main thread. check() reads and checks on a worker thread, records when
// each reachable folder was checked, and applies the rows on the main executor.
// startDailyChecks() repeats the check once a day while the app runs.

#include "VantleRecoveryPersistence/RecoveryBackupFolders.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class MainExecutor;

struct RecoveryBackupHealthRow {
    std::string role;  // "replica-a" or "replica-b"
    // The folder's whole path, cut in its middle when long: two folders of one name stay apart.
    std::string folderName;
    std::string path;
    RecoveryBackupCopyState state = RecoveryBackupCopyState::notMounted;
    std::int64_t lastCheckedAt = 0;
    // For a copy holding foreign entries: those entries, relative to the folder.
    std::vector<std::string> foreignEntries;
    // For a hard-linked copy: its files that have a second name, relative to the folder.
    std::vector<std::string> linkedEntries;
    // For a folder on another drive: it holds the recorded copy's files unchanged.
    bool holdsRecordedFiles = false;
    std::string sentence;
    // Whether the person should act: every state but a whole copy and one whose drive is not
    // connected.
    bool needsAttention() const noexcept;
    friend bool operator==(const RecoveryBackupHealthRow&, const RecoveryBackupHealthRow&) = default;
};

class RecoveryBackupHealthModel : public std::enable_shared_from_this<RecoveryBackupHealthModel> {
public:
    static constexpr std::chrono::hours checkInterval{24};
    static constexpr std::string_view unreadableSentence =
        "Vantle could not read its record of the backup folders, so their health is not known.";

    struct Ports {
        std::function<std::optional<RecoveryBackupFolders>()> load;
        std::function<void(const RecoveryBackupFolders&)> save;
        RecoveryBackupCheck::DomainOf domainOf;
        std::function<std::int64_t()> now;
        // When this computer was restored from personal recovery with no setup since; none when
        // left empty.
        std::function<std::optional<std::int64_t>()> restoredAt;
    };

    static std::shared_ptr<RecoveryBackupHealthModel> make(Ports ports, std::shared_ptr<MainExecutor> executor);
    // Over the protected state's record, the system's file systems and clock.
    static std::shared_ptr<RecoveryBackupHealthModel> system(std::shared_ptr<MainExecutor> executor);

    // Checks on a worker thread, then on the main executor republishes the rows and calls `done`.
    // Never fails; the last check to finish wins.
    void check(std::function<void()> done = {});
    // A check now, then one every checkInterval for as long as the model lives.
    void startDailyChecks();

    // Empty when no enrollment recorded its folders (or before the first check).
    const std::vector<RecoveryBackupHealthRow>& rows() const noexcept { return rows_; }
    const std::optional<std::string>& failure() const noexcept { return failure_; }
    // What the Recovery window's headline says where it would otherwise say that recovery is not
    // set up: after a restore with no setup since, that this computer is restored and not backed up
    // until personal recovery is set up again; else that personal recovery is, once a check found
    // the folders of a setup; nothing before the first check or without a record.
    std::optional<std::string> setUpHeadline() const;
    // Whether that headline is one with nothing to do: set up, every copy whole, no restore since.
    bool isSetUpAndWhole() const;
    bool hasChecked() const noexcept { return hasChecked_; }

    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // What one check gives: the rows, or the failure to read the record.
    struct Result {
        std::vector<RecoveryBackupHealthRow> rows;
        std::optional<std::string> failure;
        std::optional<std::int64_t> restoredAt;
    };
    static Result run(const Ports& ports);
    void apply(Result result);

    // "YYYY-MM-DD" in the local time zone.
    static std::string dateText(std::int64_t secondsSince1970);
    static std::string sentence(const RecoveryBackupHealthRow& row);

private:
    RecoveryBackupHealthModel(Ports ports, std::shared_ptr<MainExecutor> executor);
    void scheduleNext();

    Ports ports_;
    std::shared_ptr<MainExecutor> executor_;
    std::vector<RecoveryBackupHealthRow> rows_;
    std::optional<std::string> failure_;
    std::optional<std::int64_t> restoredAt_;
    bool hasChecked_ = false;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vantle
