#include "VantlePlatform/Files/UserFolders.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cerrno>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vantle {

UserFoldersError::UserFoldersError(Case c) : CaseError(c, "The user's home folder could not be found") {}

namespace UserFolders {

namespace {

std::optional<UserAccount> lookedUp(uid_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result != 0 || found == nullptr) return std::nullopt;
        return UserAccount{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : "",
                           found->pw_shell != nullptr ? found->pw_shell : "", uid};
    }
}

}  // namespace

std::optional<UserAccount> currentAccount() {
    // Every path of a run asks for the account (the home, the state folder, a child's
    // environment), and each lookup reads the whole user database: the entry found is kept for
    // the process. Kept by uid, so a process whose real user changes looks again; a failed
    // lookup is not kept, so a database that was briefly unreadable is read again next time.
    static std::mutex mutex;
    static std::optional<UserAccount> kept;
    const uid_t uid = realUserId();
    std::lock_guard lock(mutex);
    if (!kept || kept->uid != uid) kept = lookedUp(uid);
    return kept;
}

std::optional<std::filesystem::path> homeIfKnown() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto home = TestHooks::homeOverride()) return home;
#endif
    auto account = currentAccount();
    if (!account || account->homeDirectory.empty()) return std::nullopt;
    std::filesystem::path home(account->homeDirectory);
    if (!home.is_absolute()) return std::nullopt;
    return home;
}

std::filesystem::path home() {
    if (auto known = homeIfKnown()) return *known;
    throw UserFoldersError(UserFoldersError::Case::noHome);
}

std::filesystem::path applicationSupport() { return home() / ".local" / "share"; }

std::filesystem::path vantleSupport() { return applicationSupport() / "Vantle"; }

std::filesystem::path configFolder() { return home() / ".config" / "Vantle"; }

}  // namespace UserFolders

}  // namespace vantle
