#include "Vantle/Entry/RecoveryRestoreHelperRun.h"

#include "Vantle/RecoveryLanes/RecoveryRestoreLane.h"
#include "Vantle/RecoveryLaunch/RecoveryHelperLauncher.h"
#include "Vantle/RecoveryLaunch/RecoveryHelperLauncherError.h"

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
        {
            std::lock_guard lock(mutex_);
            launcher_ = launcher;
        }
        launcher->launch(
            RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, [] {}, [] {},
            [launcher, completion = std::move(completion)](std::exception_ptr error) {
                (void)launcher;  // alive until the run has ended
                if (error) {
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

    void terminateHelper() noexcept override {
        std::shared_ptr<RecoveryHelperLauncher> launcher;
        {
            std::lock_guard lock(mutex_);
            launcher = launcher_.lock();
        }
        if (launcher) launcher->terminateHelper();
    }

private:
    std::mutex mutex_;
    std::weak_ptr<RecoveryHelperLauncher> launcher_;
};

}  // namespace

void install() {
    RecoveryRestoreLane::installHelperRunMaker([] { return std::make_unique<LauncherRun>(); });
}

}  // namespace vantle::RecoveryRestoreHelperRun
