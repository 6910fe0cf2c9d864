#include "Vantle/Entry/EnvironmentScrubber.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Session/PreferredLanguages.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vantle::EnvironmentScrubber {

namespace {

constexpr std::size_t maximumPathValue = 1024;

[[noreturn]] void stopWithoutAccount() {
    static constexpr char line[] = "Vantle could not look up the current user's account, so it stopped before using its environment.\n";
    (void)Descriptors::writeOnce(standardErrorDescriptor, line, sizeof line - 1);
    std::_Exit(78);
}

}  // namespace

std::string fixedPath(std::string_view homeDirectory) {
    std::string home(homeDirectory);
    return home + "/.local/bin:" + home + "/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

bool isSafeAbsoluteValue(std::string_view value) {
    if (value.empty() || value.front() != '/') return false;
    if (value.size() > maximumPathValue) return false;
    return value.find('\n') == std::string_view::npos && value.find('\r') == std::string_view::npos;
}

std::vector<Variable> rebuiltEnvironment(const std::vector<std::string>& inherited, const AccountRecord& account) {
    std::vector<Variable> result{
        {"HOME", account.homeDirectory},
        {"LC_ALL", "en_US.UTF-8"},
        {"LOGNAME", account.loginName},
        {"NO_COLOR", "1"},
        {"PATH", fixedPath(account.homeDirectory)},
        {"TMPDIR", "/tmp"},
        {"USER", account.loginName},
    };
    if (auto socket = SessionEnvironment::inheritedValue(inherited, "SSH_AUTH_SOCK"); socket && isSafeAbsoluteValue(*socket))
        result.emplace_back("SSH_AUTH_SOCK", std::string(*socket));

    // What a window or the session bus needs, and only in the shape such a value has.
    for (auto& variable : SessionEnvironment::sessionVariables(inherited, account.uid)) result.push_back(std::move(variable));
    return result;
}

std::optional<AccountRecord> currentAccount() {
    auto account = UserFolders::currentAccount();
    if (!account || account->loginName.empty()) return std::nullopt;
    // A relative home would put folders of the current directory on the search path.
    if (account->homeDirectory.empty() || account->homeDirectory.front() != '/') return std::nullopt;
    return AccountRecord{account->loginName, account->homeDirectory, account->uid};
}

void scrub() {
    std::optional<AccountRecord> account = currentAccount();
    if (!account) stopWithoutAccount();

#if defined(VANTLE_TEST_HOOKS)
    // The test build's overrides are read (and remembered) before the variables that carry them
    // are wiped, and handed on to children started from this environment.
    std::optional<std::filesystem::path> testHome = TestHooks::homeOverride();
    std::vector<std::string> testSeams;
    TestHooks::handOnToChild(testSeams);
    // The assist daemon's seams too: its supervisor and the daemon are this program, and a seam
    // lost here would send the daemon to the real user manager, buses and ~/.ssh.
    TestHooks::handOnAssistDaemonSeams(testSeams);
    if (testHome) account->homeDirectory = testHome->string();
#endif

    // Copy out everything the new environment may keep before any value is wiped.
    std::vector<std::string> inherited;
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        inherited.emplace_back(*entry);
        names.emplace_back(*entry, equals);
    }
    std::vector<Variable> rebuilt = rebuiltEnvironment(inherited, *account);
    // The rebuilt LC_ALL is fixed; the person's language for the app's texts is kept aside.
    PreferredLanguages::rememberInherited(inherited);
    for (std::string& entry : inherited) ::explicit_bzero(entry.data(), entry.size());
    inherited.clear();

    // Wipe every inherited value in place, so that a value a parent passed (a secret among
    // them) does not stay readable in this process's memory; then unset the names. Collecting
    // first keeps the walk off a block that is being changed.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        ::explicit_bzero(equals + 1, std::strlen(equals + 1));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
    // Entries unsetenv cannot name (an empty name) or that have no "=" go too: afterwards the
    // environment holds exactly the rebuilt variables.
    ::clearenv();

    for (const auto& [name, value] : rebuilt) ::setenv(name.c_str(), value.c_str(), 1);
#if defined(VANTLE_TEST_HOOKS)
    for (const std::string& entry : testSeams) {
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
#endif
    for (Variable& variable : rebuilt) ::explicit_bzero(variable.second.data(), variable.second.size());
}

}  // namespace vantle::EnvironmentScrubber
