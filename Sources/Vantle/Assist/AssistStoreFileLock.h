#pragma once

// The lock of one store of the assist store folder: ".<name>.lock" beside the store file, 0600,
// created on first use, never written and never removed. It is the platform's exclusive file
// lock, so it excludes other processes (an open-file-description lock) and the other threads of
// this process as well (a mutex per lock path): the app's windows, its lanes, the relay task and
// the tunnel daemon all rewrite these files, and a read-modify-write that interleaves with
// another loses the other's change.
//
// Names in use: "grants" (grants.json), "authorized-keys" (authorized_keys), "outbound-grants",
// "outbound-requests" (these in the protected folder, hold()), and beside their own stores
// "invite-access-requests" and "observations".
// The body must not take the same lock again, and should only load, change and write its file.

#include "Vantle/Assist/AssistTrustFolder.h"
#include "Vantle/Assist/AssistError.h"

#include <filesystem>
#include <string_view>
#include <utility>

namespace vantle::AssistStoreFileLock {

// "<directory>/.<name>.lock".
std::filesystem::path lockPath(const std::filesystem::path& directory, std::string_view name);

// Holds the lock for the life of the value. The directory must exist: this creates none.
// Throws AssistError::io "Could not open assist store lock: <lock path>" when the file
// cannot be opened or made, "Could not lock assist store: <lock path>" when the lock is refused.
class Held {
public:
    Held(const std::filesystem::path& directory, std::string_view name);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    struct State;
    State* state_;
};

// Runs the body while holding the lock; released whether the body returns or throws, and the
// body's own error passes on unchanged.
template <class Body>
decltype(auto) withExclusiveLock(const std::filesystem::path& directory, std::string_view name, Body&& body) {
    Held held(directory, name);
    return std::forward<Body>(body)();
}

// The same lock, ".<name>.lock", in a store folder of the trust records (AssistTrustFolder), with
// the same sentences.
AssistTrustFolder::Held hold(const AssistTrustFolder::Open& folder, std::string_view name);

template <class Body>
decltype(auto) withExclusiveLock(const AssistTrustFolder::Open& folder, std::string_view name, Body&& body) {
    const AssistTrustFolder::Held held = hold(folder, name);
    return std::forward<Body>(body)();
}

}  // namespace vantle::AssistStoreFileLock
