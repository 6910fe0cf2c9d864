#pragma once

// The lock that serialises every first load, creation and migration of this machine's device
// identity across the threads and processes of the user (the menu-bar app, lane runs, the assist
// daemon), so that two of them never make two identities. It is an exclusive flock on
// "identity.lock" beside the key file in the protected folder; each call opens its own
// descriptor, so threads of one process exclude each other as processes do. The lock file is
// never removed.

#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantle {

enum class DeviceIdentityResolutionLockErrorCase {
    unavailable,  // "The device-identity migration lock is unavailable (<errno>)."
    unsafePath,   // "The device-identity migration lock path is unsafe."
};

class DeviceIdentityResolutionLockError : public CaseDetailError<DeviceIdentityResolutionLockErrorCase, std::int32_t> {
public:
    static DeviceIdentityResolutionLockError unavailable(std::int32_t errorNumber);
    static DeviceIdentityResolutionLockError unsafePath();

    // errno of unavailable, else 0.
    std::int32_t errorNumber() const noexcept { return detail(); }

private:
    DeviceIdentityResolutionLockError(Case c, std::int32_t errorNumber);
};

class DeviceIdentityResolutionLock {
public:
    // "identity.lock" in the key file's folder, Device/v1 of the protected folder.
    static DeviceIdentityResolutionLock application();
    // No lock at all: withLock just runs its closure (stores of tests that bring their own).
    static DeviceIdentityResolutionLock none() { return DeviceIdentityResolutionLock(); }

    // Where the lock file is, for reports and tests; nothing for none().
    std::optional<std::filesystem::path> lockFilePath() const;

    // Runs the closure under the lock and returns its value, or rethrows its error once the lock
    // is released. Taking it, in order: the folder (and its parents) made 0700 and opened by
    // descriptor without following a link (ProtectedFolder::open); then the lock file opened
    // there, checked and locked (ProtectedFolder::lockFile). The folder's creation errors and
    // the protected state's refusals (ProtectedStateError) are thrown unchanged, before any key
    // is touched; an open or lock failure throws unavailable with its errno, a folder or lock
    // file that is not this user's own (a second hard link included) unsafePath.
    template <typename Body>
    auto withLock(Body&& body) const -> decltype(body()) {
        Held held = acquire();
        return body();
    }

private:
    DeviceIdentityResolutionLock() = default;
    DeviceIdentityResolutionLock(std::filesystem::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

    // The open lock file, released when it is destroyed; empty without a lock.
    class Held {
    public:
        explicit Held(int descriptor = -1) noexcept : descriptor_(descriptor) {}
        Held(Held&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
        Held& operator=(Held&&) = delete;
        ~Held();

    private:
        int descriptor_;
    };
    Held acquire() const;

    std::optional<std::filesystem::path> folder_;
    std::string name_;
};

}  // namespace vantle
