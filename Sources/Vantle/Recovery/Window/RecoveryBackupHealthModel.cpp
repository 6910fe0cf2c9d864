/*
 * Checks the recorded backup folders off the main thread and turns the findings into rows,
 * sentences and a headline. check() calls run() on a worker with a copy of the ports, so the
 * worker touches no member of the model, and posts the result to the executor, where apply()
 * replaces the state and tells the observers. setUpHeadline() and isSetUpAndWhole() read that
 * applied state. Check dates go back into the record through the save port, so a later check can
 * say how long a drive has been away.
 */
#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace vantle {

namespace {

std::string quoted(const std::string& name) { return "\xE2\x80\x9C" + name + "\xE2\x80\x9D"; }

std::int64_t systemNow() { return std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count(); }

}  // namespace

// A drive that is not connected is no reason to act, so such a folder leaves the headline without
// a call for attention and isSetUpAndWhole() true.
bool RecoveryBackupHealthRow::needsAttention() const noexcept {
    return state != RecoveryBackupCopyState::current && state != RecoveryBackupCopyState::notMounted;
}

std::string RecoveryBackupHealthModel::dateText(std::int64_t secondsSince1970) {
    const std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    // localtime_r gives null when the year does not fit its field, so an absurd recorded time
    // yields words and not a date.
    if (::localtime_r(&time, &local) == nullptr) return "an unknown date";
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) return "an unknown date";
    return text;
}

// Reads the state together with the fields that belong to it, so run() calls it after it has
// filled the rest of the row.
std::string RecoveryBackupHealthModel::sentence(const RecoveryBackupHealthRow& row) {
    const std::string name = quoted(row.folderName);
    switch (row.state) {
    case RecoveryBackupCopyState::current: return "The copy in " + name + " is whole (checked " + dateText(row.lastCheckedAt) + ").";
    case RecoveryBackupCopyState::missing:
        return "The copy in " + name +
               " is missing. Connect the drive that holds it, or set up personal recovery again with two folders to write new copies.";
    case RecoveryBackupCopyState::unreadable:
        return "The copy in " + name + " cannot be read: your user may no longer open it. Give your user read access to " + name +
               ", or choose it again: set up personal recovery with two folders.";
    case RecoveryBackupCopyState::damaged:
        return "The copy in " + name + " is damaged. Set up personal recovery again to write two new copies.";
    case RecoveryBackupCopyState::behind:
        return "The copy in " + name +
               " is behind: it holds an older state of this backup. Set up personal recovery again to write two new copies.";
    case RecoveryBackupCopyState::notMounted: return name + " is not connected: not checked since " + dateText(row.lastCheckedAt) + ".";
    case RecoveryBackupCopyState::holdsForeignEntries: {
        const bool one = row.foreignEntries.size() == 1;
        return "The copy in " + name + " cannot be restored while it holds " + RecoveryVaultLayout::quotedEntries(row.foreignEntries) +
               (one ? ", which is not part of the backup. Move it out of " : ", which are not part of the backup. Move them out of ") +
               name + "; the copy is then whole.";
    }
    case RecoveryBackupCopyState::hardLinked:
        return "The copy in " + name + " cannot be restored while " + RecoveryVaultLayout::secondNameSentence(row.linkedEntries) +
               " and put the copy in its place; the copy is then whole.";
    case RecoveryBackupCopyState::onAnotherDrive:
        // decision REC-61: the files unchanged are a copy the restore opens, though not on the
        // drive the setup proved.
        if (row.holdsRecordedFiles)
            return "The folder " + name +
                   " is on another drive than the copy written there, but holds that copy's files unchanged: a restore can use it. "
                   "To keep two copies on two drives, connect the backup's drive, or set up personal recovery again with two folders.";
        return "The folder " + name +
               " is on another drive than the copy written there, so it is not that copy. Connect the backup's drive so that the "
               "folder is on it again.";
    case RecoveryBackupCopyState::incomplete:
        return "The copy in " + name +
               " is incomplete: the folder is there, but the backup's \u201Cvault.json\u201D is not. Set up personal recovery "
               "again to write two new copies.";
    }
    return {};
}

// A restore takes precedence over the rows and over a failure to read the record, since the
// folders may still look whole while the restored computer has no setup of its own.
std::optional<std::string> RecoveryBackupHealthModel::setUpHeadline() const {
    if (hasChecked_ && restoredAt_)
        return std::string(PlatformWords::thisComputerCapitalized) + " was restored from personal recovery on " + dateText(*restoredAt_) +
               ". It is not backed up until personal recovery is set up again on it";
    if (!hasChecked_ || failure_ || rows_.empty()) return std::nullopt;
    const auto attention =
        std::count_if(rows_.begin(), rows_.end(), [](const RecoveryBackupHealthRow& row) { return row.needsAttention(); });
    const std::string folders = rows_.size() == 1 ? "one backup folder" : std::to_string(rows_.size()) + " backup folders";
    // With two rows, one needing attention gives "2 backup folders; one needs you" and two give ";
    // both need you". Two out of three rows give "; 2 need you", because "both" requires that the
    // two are all the rows.
    const std::string needing = attention == 0   ? ""
                                : attention == 1 ? "; one needs you"
                                : attention == static_cast<std::ptrdiff_t>(rows_.size()) && attention == 2
                                    ? "; both need you"
                                    : "; " + std::to_string(attention) + " need you";
    return "Personal recovery is set up: " + std::string(PlatformWords::thisComputer) + "'s items are in " + folders + needing;
}

// The tests for a failure and for empty rows matter: none_of is true for an empty list, which
// would otherwise pass for a whole setup.
bool RecoveryBackupHealthModel::isSetUpAndWhole() const {
    return hasChecked_ && !restoredAt_ && !failure_ && !rows_.empty() &&
           std::none_of(rows_.begin(), rows_.end(), [](const RecoveryBackupHealthRow& row) { return row.needsAttention(); });
}

RecoveryBackupHealthModel::RecoveryBackupHealthModel(Ports ports, std::shared_ptr<MainExecutor> executor)
    : ports_(std::move(ports)), executor_(std::move(executor)) {}

// The constructor is private, which rules out make_shared, and check() needs the model to be owned
// by a shared_ptr for weak_from_this() to work.
std::shared_ptr<RecoveryBackupHealthModel> RecoveryBackupHealthModel::make(Ports ports, std::shared_ptr<MainExecutor> executor) {
    return std::shared_ptr<RecoveryBackupHealthModel>(new RecoveryBackupHealthModel(std::move(ports), std::move(executor)));
}

std::shared_ptr<RecoveryBackupHealthModel> RecoveryBackupHealthModel::system(std::shared_ptr<MainExecutor> executor) {
    return make(Ports{.load = [] { return RecoveryBackupFolders::load(); },
                      .save = [](const RecoveryBackupFolders& record) { RecoveryBackupFolders::save(record); },
                      .domainOf = RecoveryBackupCheck::systemDomainOf,
                      .now = systemNow,
                      .restoredAt = [] { return RecoveryKnownHeadRecord::restoredSinceSetup(); }},
                std::move(executor));
}

RecoveryBackupHealthModel::Result RecoveryBackupHealthModel::run(const Ports& ports) {
    Result result;
    // Read before the record, so that a restore date is still in the result when loading the
    // record fails and the function returns early.
    try {
        if (ports.restoredAt) result.restoredAt = ports.restoredAt();
    } catch (const std::exception&) {
        // Without the restore's record the headline is the setup's, as before any restore.
    }
    std::optional<RecoveryBackupFolders> record;
    try {
        record = ports.load();
    } catch (const std::exception&) {
        result.failure = std::string(unreadableSentence);
        return result;
    }
    // No record means no setup: the result has neither rows nor a failure, and setUpHeadline()
    // gives nothing unless there was a restore.
    if (!record) return result;
    const std::int64_t now = ports.now ? ports.now() : systemNow();
    bool checkedAny = false;
    // Taken by reference, because the new check date must land in the record that is saved after
    // the loop.
    for (RecoveryBackupFolder& folder : record->folders) {
        RecoveryBackupHealthRow row;
        row.role = folder.role;
        row.path = folder.path;
        row.folderName = elidedFolderPath(folder.path);
        RecoveryBackupCheck::Finding finding = RecoveryBackupCheck::inspect(*record, folder, ports.domainOf);
        row.state = finding.state;
        row.foreignEntries = std::move(finding.foreignEntries);
        row.linkedEntries = std::move(finding.linkedEntries);
        row.holdsRecordedFiles = finding.holdsRecordedFiles;
        // An unreachable folder keeps its older date. If it was last checked on day 1 and the
        // drive is away on day 5, its sentence still says day 1.
        if (row.state != RecoveryBackupCopyState::notMounted) {
            folder.lastCheckedAt = now;
            checkedAny = true;
        }
        row.lastCheckedAt = folder.lastCheckedAt;
        row.sentence = sentence(row);
        result.rows.push_back(std::move(row));
    }
    // When no folder could be reached the record is unchanged, so it is not written.
    if (checkedAny && ports.save) {
        try {
            ports.save(*record);
        } catch (const std::exception&) {
            // The dates of this check are lost; the rows stand.
        }
    }
    return result;
}

void RecoveryBackupHealthModel::apply(Result result) {
    rows_ = std::move(result.rows);
    failure_ = std::move(result.failure);
    restoredAt_ = result.restoredAt;
    // Set before the observers run, so that one asking for the headline sees the new state.
    hasChecked_ = true;
    for (const auto& observer : observers_) observer();
}

void RecoveryBackupHealthModel::check(std::function<void()> done) {
    // The worker and the posted task hold the model weakly, so a running check does not prolong
    // its life. When it is gone by then, the result is dropped but done is still called.
    std::weak_ptr<RecoveryBackupHealthModel> weak = weak_from_this();
    std::thread([weak, ports = ports_, executor = executor_, done = std::move(done)]() mutable {
        Result result = run(ports);
        if (!executor) return;
        executor->post([weak, result = std::move(result), done = std::move(done)]() mutable {
            if (auto model = weak.lock()) model->apply(std::move(result));
            if (done) done();
        });
    }).detach();
}

void RecoveryBackupHealthModel::startDailyChecks() {
    check();
    scheduleNext();
}

// Each run books the next one, which makes a chain of single timers 24 hours apart. The weak
// pointer ends the chain once the model is gone; without an executor it does not start.
void RecoveryBackupHealthModel::scheduleNext() {
    if (!executor_) return;
    std::weak_ptr<RecoveryBackupHealthModel> weak = weak_from_this();
    executor_->postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(checkInterval), [weak] {
        if (auto model = weak.lock()) {
            model->check();
            model->scheduleNext();
        }
    });
}

}  // namespace vantle
