#pragma once

// --recovery-restore [--dry-run] [--vault <absolute-path>]: restore this computer's protected
// state from personal recovery.
//
// The real restore asks the device owner first, then starts the recovery helper for its restore
// purpose and waits, in a minimal loop of its own (no tray, no window of this process), for the
// helper's outcome: the person types the 24 words in the helper, and the restored state lands
// through the launcher's authenticated recovery transaction. The phrase never enters this
// process. SIGINT and SIGTERM end the helper, not the lane, which still prints an outcome.
//
// The dry run reads the phrase twice at the controlling terminal (echo off, never from standard
// input), opens and authenticates the vault in memory with it, and lists which records would
// restore and which this build cannot place. Nothing is written.
//
// One JSON line on standard output. Dry run: 0 every row placed, 3 some refused, 2 no vault, 1
// failed. Real restore: 0 restored, 1 anything else. 64 a usage error.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::RecoveryRestoreLane {

inline constexpr std::string_view flag = "--recovery-restore";
inline constexpr std::string_view usage = "Usage: Vantle --recovery-restore [--vault <absolute-path>]";

int run(const std::vector<std::string>& arguments);

// What the real restore needs of the recovery helper's launcher: a run of the helper for the
// personal restore, which calls `completion` once (on any thread) with nothing on success or
// the run's failure, and which throws when the helper cannot be started; and a way to ask a
// running helper to end.
class HelperRun {
public:
    virtual ~HelperRun() = default;
    // A launcher whose person closed the helper without restoring reports `Cancelled`.
    struct Cancelled : std::exception {
        const char* what() const noexcept override { return "Recovery was closed without restoring anything"; }
    };
    virtual void launch(std::function<void(std::exception_ptr failure)> completion) = 0;
    // Before the launch: the folder the person named on the command line, for the helper to show
    // chosen.
    virtual void chooseVault(const std::filesystem::path& folder) { (void)folder; }
    // After a successful completion: what failed once the restore had committed (the helper's
    // channel), for the receipt's note; nothing when all went through.
    virtual std::optional<std::string> failureAfterCommit() const { return std::nullopt; }
    // After a successful completion: what the restore put back, for the receipt; nothing when the
    // run does not know.
    struct Summary {
        bool alreadyWhole = false;
        // Items as the helper's last screen counts them, and the registries said apart.
        std::int64_t itemsBack = 0;
        bool groupsBack = false;
        bool organizationsBack = false;
        std::int64_t itemsNotPlaced = 0;
        std::optional<std::string> folder;
        std::optional<std::string> passedOver;
    };
    virtual std::optional<Summary> summary() const { return std::nullopt; }
    // Called from the signal watcher's thread; does nothing when no helper runs.
    virtual void terminateHelper() noexcept = 0;
};

// The app installs the launcher it builds the restore on; without one the real restore fails
// with "This copy of Vantle cannot start the recovery helper".
using HelperRunMaker = std::function<std::unique_ptr<HelperRun>()>;
void installHelperRunMaker(HelperRunMaker maker);

// The reason of the device-owner check before a real restore.
inline constexpr std::string_view authenticationReason = "Restore protected state on this computer from personal recovery.";

// Whether two typed texts are equal, byte for byte, comparing every byte of equal lengths.
bool constantTimeEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace vantle::RecoveryRestoreLane
