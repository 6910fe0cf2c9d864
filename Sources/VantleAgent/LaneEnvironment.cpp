#include "VantleAgent/LaneEnvironment.h"

#include "VantlePlatform/SessionEnvironment.h"
#include "VantlePlatform/TestHooks.h"
#include "VantlePlatform/UserFolders.h"

#include <cerrno>
#include <unistd.h>

extern char** environ;

namespace vantle::LaneEnvironment {

std::optional<Account> currentAccount() {
    auto account = UserFolders::currentAccount();
    if (!account || account->loginName.empty()) return std::nullopt;
    // The home follows the system's own rule (the test build's override included).
    auto home = UserFolders::homeIfKnown();
    if (!home || !home->is_absolute()) return std::nullopt;
    return Account{home->string(), account->loginName, account->uid};
}

std::vector<std::string> sanitizedEnvironment(const std::string& home, const std::string& user) {
    return {
        "HOME=" + home, "LC_ALL=en_US.UTF-8", "LOGNAME=" + user, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/tmp",
        "USER=" + user,
    };
}

std::vector<std::string> sessionVariables(const std::vector<std::string>& inherited, uid_t uid) {
    std::vector<std::string> result;
    for (const auto& [name, value] : SessionEnvironment::sessionVariables(inherited, uid)) result.push_back(name + "=" + value);
    return result;
}

std::vector<std::string> sessionVariables(uid_t uid) {
    std::vector<std::string> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    return sessionVariables(inherited, uid);
}

std::vector<std::string> childEnvironment(const Account& account) {
    std::vector<std::string> environment = sanitizedEnvironment(account.home, account.userName);
    for (std::string& variable : sessionVariables(account.uid)) environment.push_back(std::move(variable));
#if defined(VANTLE_TEST_HOOKS)
    for (const auto& [name, value] : TestHooks::childEnvironment()) environment.push_back(name + "=" + value);
#endif
    return environment;
}

}  // namespace vantle::LaneEnvironment
