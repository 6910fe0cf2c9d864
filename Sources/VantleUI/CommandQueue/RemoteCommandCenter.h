#pragma once

// The running app's command queue: the command-line tool leaves one small file per command in
// the app's commands folder, and the app looks at the folder on the main thread when a file
// arrives there (the folder is watched, FolderWatch.h). Where it cannot be watched, or its watch
// is lost, the app polls it every 4 s at the latest instead: a pass may come up to 1 s early to
// share a wake-up of the main loop. Each file
// named like a command is read, deleted, and then acted on, so no file is ever handled twice;
// any other entry is left where it is. The folder is reached from the home by descriptor, and a
// link on the way makes the pass find nothing.
//
// One command is handled at a time. An update command ("update", "local-update") ends the pass
// in which it ran, and while an update still runs, passes do nothing: later files wait in the
// folder for the first pass after the update has finished, so two updates never overlap.

#include "VantlePlatform/Files/FolderWatch.h"

#include <QObject>
#include <QTimer>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class UpdateModel;
class VaultModel;
class RemoteCommand;

class RemoteCommandCenter final : public QObject {
public:
    static constexpr std::chrono::milliseconds pollInterval{4000};
    // How much earlier than its interval a pass may run along with other work of the main loop.
    static constexpr std::chrono::milliseconds pollLead{1000};
    // Far above any command the tool writes (a local update request is at most 16 KiB).
    static constexpr std::size_t maximumCommandBytes = 65536;

    // `base` is the data folder holding "commands" (the user's own when absent).
    explicit RemoteCommandCenter(std::optional<std::filesystem::path> base = std::nullopt, QObject* parent = nullptr);

    std::weak_ptr<UpdateModel> updateModel;
    std::weak_ptr<VaultModel> vaultModel;
    // Window actions of "show-setup", "open-recovery" and "reopen".
    std::function<void()> presentAssistSetup;
    std::function<void()> presentRecoveryWindow;
    std::function<void()> reopen;
    // Runs a task on the main thread after the delay, or as much as the lead before it when the
    // main loop wakes then anyway. Unset: a timer of the loop's own, at the interval.
    std::function<void(std::chrono::milliseconds delay, std::chrono::milliseconds lead, std::function<void()> task)> schedule;

    // False: the folder is polled on the timer passes even where it could be watched.
    bool watchFolder = true;
    // Creates the commands folder (0700) and starts watching it, or the passes, once.
    void start();
    // The folder is watched: passes run when a file arrives, not on a timer.
    bool isWatching() const noexcept { return watch_ && watch_->watching(); }
    // One pass over the folder.
    void poll();
    bool handling() const noexcept { return handling_; }
    bool isStarted() const noexcept { return started_; }

private:
    // Acts on one command; returns true when it was an update command (which ends the pass).
    bool handle(RemoteCommand command, const std::optional<std::string>& body);
    void handleUpdate();
    void handleLocalUpdate(const std::optional<std::string>& body);
    void scheduleNextPoll();
    void startPasses();
    // A pass on the main thread's next turn, for what waited during an update.
    void passSoon();
    void changed();

    std::optional<std::filesystem::path> base_;
    QTimer timer_;
    std::unique_ptr<FolderWatch> watch_;
    // A change announced by the watch and not yet looked at (set on the watch's thread).
    std::shared_ptr<std::atomic<bool>> changePending_ = std::make_shared<std::atomic<bool>>(false);
    bool passesStarted_ = false;
    bool started_ = false;
    bool handling_ = false;
};

}  // namespace vantle
