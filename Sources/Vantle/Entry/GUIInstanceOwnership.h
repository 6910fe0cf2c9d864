#pragma once

// Only one menu-bar app runs per user. A GUI run takes an exclusive, non-blocking flock on a
// fixed file in the system's data folder and holds it until the process ends; the kernel frees
// it however the process ends, so a stale file never blocks a later start. Owning an instance
// means owning the lock.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileLock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantle {

class GUIInstanceOwnership {
public:
    class OwnershipError : public Error {
    public:
        enum class Case { unavailable, alreadyOwned, unsafePath };
        // unavailable: a system call failed at `stage` ("directory", "lock-file" or "flock")
        // with errno `status`.
        static OwnershipError unavailable(std::string stage, int status);
        static OwnershipError alreadyOwned();
        static OwnershipError unsafePath();

        Case kind() const noexcept { return kind_; }
        const std::string& stage() const noexcept { return stage_; }
        int status() const noexcept { return status_; }
        // Two errors are equal when their cases are equal and, for unavailable, stage and status.
        friend bool operator==(const OwnershipError& a, const OwnershipError& b) noexcept {
            return a.kind_ == b.kind_ && a.stage_ == b.stage_ && a.status_ == b.status_;
        }

    private:
        OwnershipError(Case c, std::string stage, int status, const std::string& sentence);
        Case kind_;
        std::string stage_;
        int status_ = 0;
    };

    // <data folder>/Runtime/v1/gui-instance.lock, the data folder being ~/.local/share/Vantle.
    static std::filesystem::path applicationLockFilePath();

    // Whether this run becomes the GUI and so must hold the lock: a launch-health run, a run
    // without arguments and one whose arguments are all GUI arguments ("--show-setup",
    // "--show-secrets"). No other command line becomes the GUI: the entry refuses it first.
    static bool shouldClaim(const std::vector<std::string>& arguments, bool hasLaunchHealthRequest);

    // Takes the lock. Throws OwnershipError, or SystemError when the lock folder cannot be made.
    static std::unique_ptr<GUIInstanceOwnership> acquire(const std::filesystem::path& lockFilePath);

    ~GUIInstanceOwnership() = default;  // unlocks and closes
    GUIInstanceOwnership(const GUIInstanceOwnership&) = delete;
    GUIInstanceOwnership& operator=(const GUIInstanceOwnership&) = delete;

    int descriptor() const noexcept { return lock_.descriptor(); }

private:
    explicit GUIInstanceOwnership(FileLock lock) noexcept : lock_(std::move(lock)) {}
    FileLock lock_;
};

}  // namespace vantle
