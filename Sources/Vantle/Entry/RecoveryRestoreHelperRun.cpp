/*
 * Gives the restore lane a helper run that works through the app's launcher and puts the
 * launcher's outcome into the lane's own terms. install() registers a maker; a run made by it
 * builds its launcher in launch(), passes on the vault folder chosen before and reports the end
 * through the lane's completion. What the lane reads afterwards sits in a note shared by the run
 * and the completion callback. chooseVault() therefore has to come before launch(), and
 * failureAfterCommit() and summary() stay empty until a run has ended without an error.
 */
#include "Vantle/Entry/RecoveryRestoreHelperRun.h"

#include "Vantle/Recovery/Lanes/RecoveryRestoreLane.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncherError.h"

#include <memory>
#include <mutex>

namespace vantle::RecoveryRestoreHelperRun {

namespace {

// One launcher per run, kept until its completion has been called. The lane runs outside the
// GUI: this process sends no heartbeat of its own, so there is no presence to stop or resume (a
// running app pauses its own while the lease stands).
class LauncherRun final : public RecoveryRestoreLane::HelperRun {
public:
    void launch(std::function<void(std::exception_ptr failure)> completion) override {
        std::shared_ptr<RecoveryHelperLauncher> launcher = RecoveryHelperLauncher::make();
        if (vault_) launcher->setChosenVault(*vault_);
        {
            // The lock covers only the pointer, which terminateHelper() may read at the same time.
            // It is released before launch(), so a terminate request need not wait for the launch
            // call to return.
            std::lock_guard lock(mutex_);
            launcher_ = launcher;
        }
        launcher->launch(
            RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, [] {}, [] {},
            [launcher, note = note_, completion = std::move(completion)](std::exception_ptr error) {
                // The launcher is alive until the run has ended; its note is kept beyond that.
                if (!error) {
                    const std::optional<std::string> after = launcher->failureAfterCommit();
                    const std::optional<RecoveryRestoreSummary> restored = launcher->restoreSummary();
                    // The note is filled, and this lock released, before completion is called
                    // below. The completion can thus call summary() or failureAfterCommit() at
                    // once; with the mutex still held, that would deadlock.
                    const std::lock_guard lock(note->mutex);
                    note->text = after;
                    if (restored) {
                        note->summary =
                            RecoveryRestoreLane::HelperRun::Summary{.alreadyWhole = restored->alreadyWhole,
                                                                    .itemsBack = static_cast<std::int64_t>(restored->itemsBack),
                                                                    .groupsBack = restored->groupsBack,
                                                                    .organizationsBack = restored->organizationsBack,
                                                                    .itemsNotPlaced = static_cast<std::int64_t>(restored->itemsNotPlaced),
                                                                    .folder = restored->folder,
                                                                    .passedOver = restored->passedOver};
                    }
                }
                if (error) {
                    // An exception_ptr can only be examined by rethrowing it. Any error other than
                    // a cancelled launcher error falls out of this block and reaches the
                    // completion unchanged.
                    try {
                        std::rethrow_exception(error);
                    } catch (const RecoveryHelperLauncherError& failure) {
                        if (failure.kind() == RecoveryHelperLauncherError::Case::cancelled) {
                            return completion(std::make_exception_ptr(RecoveryRestoreLane::HelperRun::Cancelled{}));
                        }
                    } catch (...) {
                    }
                }
                completion(error);
            });
    }

    std::optional<std::string> failureAfterCommit() const override {
        const std::lock_guard lock(note_->mutex);
        return note_->text;
    }

    std::optional<Summary> summary() const override {
        const std::lock_guard lock(note_->mutex);
        return note_->summary;
    }

    void chooseVault(const std::filesystem::path& folder) override { vault_ = folder; }

    void terminateHelper() noexcept override {
        std::shared_ptr<RecoveryHelperLauncher> launcher;
        {
            std::lock_guard lock(mutex_);
            launcher = launcher_.lock();
        }
        if (launcher) launcher->terminateHelper();
    }

private:
    struct Note {
        std::mutex mutex;
        std::optional<std::string> text;
        std::optional<Summary> summary;
    };
    std::mutex mutex_;
    std::optional<std::filesystem::path> vault_;
    // Weak, because the completion callback holds the owning reference. Before launch() and after
    // the launcher is gone, lock() yields null and terminateHelper() does nothing.
    std::weak_ptr<RecoveryHelperLauncher> launcher_;
    std::shared_ptr<Note> note_ = std::make_shared<Note>();
};

}  // namespace

void install() {
    RecoveryRestoreLane::installHelperRunMaker([] { return std::make_unique<LauncherRun>(); });
}

}  // namespace vantle::RecoveryRestoreHelperRun
