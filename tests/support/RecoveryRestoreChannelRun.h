#pragma once

// A stand-in for the app's recovery helper launcher in the restore lane's tests: the channel half
// of a personal restore with a helper program. It starts the program with its standard input and
// output as the recovery channel (standard error discarded, the working folder "/", exactly the
// environment given), opens the channel for the restore purpose, waits for the restored records
// and the fresh device key, hands them to the state writer (its preflight, then its write),
// answers "restored" (or "write-refused" when the writer refuses) and takes the helper's closing
// completion. A helper that closes the run answers Cancelled. What the launcher adds around this
// (the helper's code check, the isolation lease, the journaled transaction) is not played here.

#include "Vantle/Recovery/Lanes/RecoveryRestoreLane.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/PersonalRecoveryStateWriting.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::testing {

class RecoveryRestoreChannelRun final : public RecoveryRestoreLane::HelperRun {
public:
    struct Settings {
        std::filesystem::path helper;          // absolute path of the helper program
        std::vector<std::string> environment;  // "NAME=value", the helper's whole environment
        std::shared_ptr<PersonalRecoveryStateWriting> writer;
    };

    explicit RecoveryRestoreChannelRun(Settings settings) : settings_(std::move(settings)) {}
    // Waits for the run's thread; a helper still running then is ended.
    ~RecoveryRestoreChannelRun() override {
        terminateHelper();
        if (worker_.joinable()) worker_.join();
    }

    // Starts the helper (ChildProcessError when it cannot be), then runs the exchange on a thread
    // of its own and calls `completion` once from there.
    void launch(std::function<void(std::exception_ptr failure)> completion) override {
        std::optional<FileDescriptor::Pipe> toHelper = FileDescriptor::makePipe();
        std::optional<FileDescriptor::Pipe> fromHelper = FileDescriptor::makePipe();
        if (!toHelper || !fromHelper) throw std::runtime_error("The recovery channel's pipes could not be made");
        ChildProcessOptions options;
        options.executable = settings_.helper;
        options.environment = settings_.environment;
        options.workingDirectory = "/";
        options.standardInput = ChildStream::fromDescriptor(toHelper->readEnd.get());
        options.standardOutput = ChildStream::fromDescriptor(fromHelper->writeEnd.get());
        auto process = std::make_unique<ChildProcess>(ChildProcess::spawn(options));
        // The helper's ends live on in the helper only, so the channel sees it close when it ends.
        toHelper->readEnd = FileDescriptor();
        fromHelper->writeEnd = FileDescriptor();
        {
            std::lock_guard guard(lock_);
            process_ = std::move(process);
        }
        const int input = fromHelper->readEnd.release();
        const int output = toHelper->writeEnd.release();
        worker_ = std::thread([this, input, output, completion = std::move(completion)] {
            std::exception_ptr failure;
            try {
                exchange(input, output);
            } catch (...) {
                failure = std::current_exception();
            }
            ChildProcess* process = nullptr;
            {
                std::lock_guard guard(lock_);
                process = process_.get();
            }
            if (process != nullptr) (void)process->waitOrForceEnd(std::chrono::seconds(10));
            completion(failure);
        });
    }

    void terminateHelper() noexcept override {
        std::lock_guard guard(lock_);
        if (process_ && process_->isRunning()) process_->terminate();
    }

private:
    void exchange(int input, int output) {
        RecoveryProcessPipe pipe(input, output);
        RecoveryProcessChannel channel = RecoveryProcessChannel::openAsMain(
            pipe, std::string(RecoveryIdentifiers::transactionPrefix) + Uuid::randomDigits(), RecoveryIsolationPurpose::restorePersonal);
        if (channel.peekKind() == RecoveryProcessMessageKind::completion) {
            (void)channel.receive<RecoveryProcessCompletionPayload>();
            throw RecoveryRestoreLane::HelperRun::Cancelled{};
        }
        RecoveryProcessRestorePayload restore = channel.receive<RecoveryProcessRestorePayload>();
        try {
            const RecoveryDeviceIdentity identity = restore.deviceIdentity();
            restore.scrub();
            settings_.writer->preflightRestoredState(restore.records, identity);
            settings_.writer->writeRestoredState(restore.records, identity);
        } catch (...) {
            restore.scrub();
            channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::writeRefused});
            throw;
        }
        channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::restored});
        (void)channel.receive<RecoveryProcessCompletionPayload>();
        pipe.close();
    }

    Settings settings_;
    std::mutex lock_;
    std::unique_ptr<ChildProcess> process_;
    std::thread worker_;
};

}  // namespace vantle::testing
