/*
 * Builds a child's environment from fixed entries, adding the user manager's session variables
 * only on request; separately, it resolves the current account and checks a finished list for a
 * display.
 */
#include "VantleAgent/LaneEnvironment.h"

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Session/UserServiceManager.h"

#include <algorithm>

namespace vantle::LaneEnvironment {

std::optional<Account> currentAccount() {
    auto account = UserFolders::currentAccount();
    if (!account || account->loginName.empty()) return std::nullopt;
    // The home follows the system's own rule (the test build's override included).
    auto home = UserFolders::homeIfKnown();
    // A relative home counts as a missing one, so the caller gets a complete account or nothing.
    if (!home || !home->is_absolute()) return std::nullopt;
    return Account{home->string(), account->loginName, account->uid};
}

std::vector<std::string> sanitizedEnvironment() { return {"LC_ALL=en_US.UTF-8", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/tmp"}; }

std::vector<std::string> childEnvironment(Display display) {
    std::vector<std::string> environment = sanitizedEnvironment();
    if (display == Display::fromUserManager) {
        for (const auto& [name, value] : UserServiceManager::sessionVariables()) environment.push_back(name + "=" + value);
    }
#if defined(VANTLE_TEST_HOOKS)
    TestHooks::handOnToChild(environment);
#endif
    return environment;
}

bool holdsDisplay(const std::vector<std::string>& environment) {
    // The name must start the entry and a value must follow: "DISPLAY=:0" counts, a bare
    // "DISPLAY=" does not, and "WAYLAND_DISPLAY=wayland-0" matches only the second name.
    return std::any_of(environment.begin(), environment.end(), [](const std::string& entry) {
        for (std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY="})
            if (entry.starts_with(name) && entry.size() > name.size()) return true;
        return false;
    });
}

}  // namespace vantle::LaneEnvironment
