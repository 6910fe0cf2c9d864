#pragma once

// The main side of one personal restore over the recovery channel: starts a helper program with
// its standard input and output as the channel (standard error discarded, the working folder
// "/", exactly the environment given), opens the channel for the restore purpose, waits for the
// restored records and the fresh device key, hands them to the state writer (its preflight, then
// its write), answers "restored" (or "write-refused" when the writer refuses) and takes the
// helper's closing completion. A helper that closes the run answers Cancelled.
//
// It is the channel half of the app's helper launcher, which adds what a real run also needs
// around it: the check of the helper's code, the isolation lease, and the journaled transaction
// the writer runs in.

#include "Vantle/RecoveryLanes/RecoveryRestoreLane.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle {

class ChildProcess;
class PersonalRecoveryStateWriting;

class RecoveryRestoreHelperRun final : public RecoveryRestoreLane::HelperRun {
public:
    struct Settings {
        std::filesystem::path helper;          // absolute path of the helper program
        std::vector<std::string> environment;  // "NAME=value", the helper's whole environment
        std::shared_ptr<PersonalRecoveryStateWriting> writer;
    };

    explicit RecoveryRestoreHelperRun(Settings settings);
    // Waits for the run's thread; a helper still running then is ended.
    ~RecoveryRestoreHelperRun() override;

    // Starts the helper (ChildProcessError when it cannot be), then runs the exchange on a thread
    // of its own and calls `completion` once from there.
    void launch(std::function<void(std::exception_ptr failure)> completion) override;
    void terminateHelper() noexcept override;

private:
    void exchange(int input, int output);

    Settings settings_;
    std::mutex lock_;
    std::unique_ptr<ChildProcess> process_;
    std::thread worker_;
};

}  // namespace vantle
