/*
 * Runs a restore helper as a child process, takes the restored records from it over a pair of
 * pipes and hands them to the state writer. launch() spawns the helper and starts a worker; the
 * worker runs exchange(), waits for the helper to exit, then calls the completion. The lock guards
 * the process pointer, which terminateHelper() may use from another thread.
 */
#include "Vantle/RecoveryLanes/RecoveryRestoreHelperRun.h"

#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/PersonalRecoveryStateWriting.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryProtocol/RecoveryProcessChannel.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace vantle {

namespace {

using namespace std::chrono_literals;

// How long a helper that has answered gets to exit before it is ended.
constexpr auto helperExitWait = 10s;

}  // namespace

RecoveryRestoreHelperRun::RecoveryRestoreHelperRun(Settings settings) : settings_(std::move(settings)) {}

RecoveryRestoreHelperRun::~RecoveryRestoreHelperRun() {
    // Ending the helper first closes its pipe ends, so a worker blocked on a read can finish and
    // be joined. The completion runs on that worker, so it must not destroy this run: a thread
    // cannot join itself.
    terminateHelper();
    if (worker_.joinable()) worker_.join();
}

// Setup failures are thrown to the caller and the completion is not called; once the worker has
// started, failures reach the completion instead, and a null pointer means success.
void RecoveryRestoreHelperRun::launch(std::function<void(std::exception_ptr)> completion) {
    if (!settings_.writer) throw std::invalid_argument("The recovery restore has no state writer");
    std::optional<FileDescriptor::Pipe> toHelper = FileDescriptor::makePipe();
    std::optional<FileDescriptor::Pipe> fromHelper = FileDescriptor::makePipe();
    if (!toHelper || !fromHelper) throw std::runtime_error("The recovery channel's pipes could not be made");

    ChildProcessOptions options;
    options.executable = settings_.helper;
    options.environment = settings_.environment;
    options.workingDirectory = "/";
    options.standardInput = ChildStream::fromDescriptor(toHelper->readEnd.get());
    options.standardOutput = ChildStream::fromDescriptor(fromHelper->writeEnd.get());
    options.standardError = ChildStream::null();
    auto process = std::make_unique<ChildProcess>(ChildProcess::spawn(options));
    // The helper's ends live on in the helper only, so the channel sees it close when it ends.
    toHelper->readEnd = FileDescriptor();
    fromHelper->writeEnd = FileDescriptor();
    {
        std::lock_guard guard(lock_);
        process_ = std::move(process);
    }
    // The descriptors leave their owners here, because the worker outlives this call.
    const int input = fromHelper->readEnd.release();
    const int output = toHelper->writeEnd.release();
    worker_ = std::thread([this, input, output, completion = std::move(completion)] {
        std::exception_ptr failure;
        try {
            exchange(input, output);
        } catch (...) {
            failure = std::current_exception();
        }
        // The process object stays until this run is destroyed; only the signal watcher's
        // terminate shares it, and that takes the lock for its own call alone.
        ChildProcess* process = nullptr;
        {
            std::lock_guard guard(lock_);
            process = process_.get();
        }
        if (process != nullptr) (void)process->waitOrForceEnd(helperExitWait);
        completion(failure);
    });
}

void RecoveryRestoreHelperRun::exchange(int input, int output) {
    RecoveryProcessPipe pipe(input, output);
    RecoveryProcessChannel channel = RecoveryProcessChannel::openAsMain(
        pipe, std::string(RecoveryIdentifiers::transactionPrefix) + Uuid::randomDigits(), RecoveryIsolationPurpose::restorePersonal);
    // A completion as the first message means the helper has nothing to restore; it is taken off
    // the channel and reported as Cancelled.
    if (channel.peekKind() == RecoveryProcessMessageKind::completion) {
        (void)channel.receive<RecoveryProcessCompletionPayload>();
        throw RecoveryRestoreLane::HelperRun::Cancelled{};
    }
    RecoveryProcessRestorePayload restore = channel.receive<RecoveryProcessRestorePayload>();
    // Filled inside the try, so that an identity that cannot be built is also answered with
    // writeRefused.
    std::optional<RecoveryDeviceIdentity> identity;
    try {
        identity.emplace(restore.deviceIdentity());
        restore.scrub();
        // Checks the records before the write; if it throws, writeRestoredState() is not called.
        settings_.writer->preflightRestoredState(restore.records, *identity);
        settings_.writer->writeRestoredState(restore.records, *identity);
    } catch (...) {
        // Repeated because deviceIdentity() may have thrown before the first scrub.
        restore.scrub();
        for (RecoveryVaultRestoredRecord& record : restore.records) record.value.wipe();
        channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::writeRefused});
        throw;
    }
    // Wiped before the reply, so the values do not stay in memory while waiting for the helper's
    // last message.
    for (RecoveryVaultRestoredRecord& record : restore.records) record.value.wipe();
    // Outside the try: the state is already written, so a channel failure from here on reaches the
    // completion without a writeRefused reply.
    channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::restored});
    (void)channel.receive<RecoveryProcessCompletionPayload>();
    pipe.close();
}

void RecoveryRestoreHelperRun::terminateHelper() noexcept {
    std::lock_guard guard(lock_);
    // Does nothing before launch() has stored a process or after the helper has ended.
    if (process_ && process_->isRunning()) process_->terminate();
}

}  // namespace vantle
