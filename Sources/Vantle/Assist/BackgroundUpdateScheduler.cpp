#include "Vantle/Assist/BackgroundUpdateScheduler.h"

#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <cstdio>
#include <memory>
#include <thread>

namespace vantle {

namespace {

std::mutex classifierMutex;
std::function<bool()> installedClassifier;

bool classifiedTenant() {
    std::function<bool()> classifier;
    {
        const std::lock_guard guard(classifierMutex);
        classifier = installedClassifier;
    }
    return classifier && classifier();
}

}  // namespace

BackgroundUpdateScheduler::BackgroundUpdateScheduler(Ports ports) : ports_(std::move(ports)) {}

void BackgroundUpdateScheduler::tick(BridgeDate now, const std::filesystem::path& executable) noexcept {
    try {
        {
            const std::lock_guard guard(lock_);
            if (!startedAt_) startedAt_ = now;
            if (inFlight_) return;
            const BridgeDate reference = lastLaunch_ ? *lastLaunch_ : *startedAt_;
            const auto due = lastLaunch_ ? std::chrono::duration_cast<std::chrono::system_clock::duration>(interval)
                                         : std::chrono::duration_cast<std::chrono::system_clock::duration>(firstDelay);
            if (now - reference < due) return;
        }
        // Classified without the lock: it may read the device store. Nothing is recorded for an
        // operator build, so the next pass asks again.
        if (!ports_.isTenantBuild()) return;
        {
            const std::lock_guard guard(lock_);
            lastLaunch_ = now;
        }
        // The waiter clears only the pid it waited for; it may run before `started` is stored, so
        // the pid it names is handed over through a shared cell.
        auto cell = std::make_shared<std::optional<ProcessId>>();
        auto cellLock = std::make_shared<std::mutex>();
        auto ended = [this, cell, cellLock] {
            std::optional<ProcessId> pid;
            {
                const std::lock_guard guard(*cellLock);
                pid = *cell;
                *cell = -1;  // ended before its pid was stored: nothing to clear later either
            }
            const std::lock_guard guard(lock_);
            if (pid && *pid > 0 && inFlight_ == pid) inFlight_.reset();
        };
        const std::optional<ProcessId> started = ports_.start(executable, {std::string(laneFlag)}, ended);
        if (!started) {
            ports_.writeLine(std::string(spawnFailureLine));
            return;
        }
        bool alreadyEnded = false;
        {
            const std::lock_guard guard(*cellLock);
            alreadyEnded = *cell == -1;
            if (!alreadyEnded) *cell = *started;
        }
        if (!alreadyEnded) {
            const std::lock_guard guard(lock_);
            inFlight_ = *started;
        }
    } catch (...) {
    }
}

std::vector<std::string> BackgroundUpdateScheduler::childEnvironment() {
    const auto account = UserFolders::currentAccount();
    return {"HOME=" + UserFolders::home().string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
            "USER=" + (account ? account->loginName : std::string())};
}

std::optional<BackgroundUpdateScheduler::ProcessId> BackgroundUpdateScheduler::spawnDetached(const std::filesystem::path& executable,
                                                                                             const std::vector<std::string>& arguments,
                                                                                             std::function<void()> ended) {
    try {
        ChildProcessOptions options;
        options.executable = executable;
        options.arguments = arguments;
        options.environment = childEnvironment();
        options.workingDirectory = "/";
        options.newSession = true;
        auto child = std::make_shared<ChildProcess>(ChildProcess::spawn(options));
        const ProcessId pid = child->pid();
        // The waiter owns the child: it reaps it (so no zombie is left) whatever its status.
        std::thread([child, ended = std::move(ended)] {
            (void)child->wait();
            if (ended) ended();
        }).detach();
        return pid;
    } catch (...) {
        return std::nullopt;
    }
}

BackgroundUpdateScheduler& BackgroundUpdateScheduler::shared() {
    static BackgroundUpdateScheduler scheduler(Ports{
        [] { return classifiedTenant(); },
        [](const std::filesystem::path& executable, const std::vector<std::string>& arguments, std::function<void()> ended) {
            return BackgroundUpdateScheduler::spawnDetached(executable, arguments, std::move(ended));
        },
        [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        },
    });
    return scheduler;
}

void BackgroundUpdateScheduler::setBuildClassifier(std::function<bool()> isTenantBuild) {
    const std::lock_guard guard(classifierMutex);
    installedClassifier = std::move(isTenantBuild);
}

std::optional<BackgroundUpdateScheduler::ProcessId> BackgroundUpdateScheduler::inFlight() const {
    const std::lock_guard guard(lock_);
    return inFlight_;
}

std::optional<BridgeDate> BackgroundUpdateScheduler::lastLaunch() const {
    const std::lock_guard guard(lock_);
    return lastLaunch_;
}

}  // namespace vantle
