#include "Vantle/Entry/EnvironmentScrubber.h"

#include "VantlePlatform/TestHooks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace vantle::EnvironmentScrubber {

namespace {

constexpr std::size_t maximumPathValue = 1024;

std::optional<std::string_view> inheritedValue(const std::vector<std::string>& inherited, std::string_view name) {
    // The first entry wins, as it does for getenv.
    for (const std::string& entry : inherited) {
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        if (std::string_view(entry).substr(0, equals) == name) return std::string_view(entry).substr(equals + 1);
    }
    return std::nullopt;
}

bool hasControlCharacter(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absolute path of a window-system file: no control character, no "." or ".." component.
bool isSessionPath(std::string_view value) {
    if (value.empty() || value.front() != '/' || value.size() > maximumPathValue) return false;
    if (hasControlCharacter(value)) return false;
    std::size_t start = 1;
    while (start <= value.size()) {
        std::size_t end = value.find('/', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view component = value.substr(start, end - start);
        if (component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

std::size_t countDigits(std::string_view value, std::size_t from) {
    std::size_t count = 0;
    while (from + count < value.size() && isDigit(value[from + count])) ++count;
    return count;
}

// An X display: an optional host name, ":", the display number and an optional ".screen".
bool isDisplay(std::string_view value) {
    if (value.empty() || value.size() > 255) return false;
    std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return false;
    for (char c : value.substr(0, colon))
        if (!isAlphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
    std::size_t displayDigits = countDigits(value, colon + 1);
    if (displayDigits == 0 || displayDigits > 5) return false;
    std::size_t rest = colon + 1 + displayDigits;
    if (rest == value.size()) return true;
    if (value[rest] != '.') return false;
    std::size_t screenDigits = countDigits(value, rest + 1);
    return screenDigits > 0 && screenDigits <= 5 && rest + 1 + screenDigits == value.size();
}

// A Wayland display: a socket name inside the runtime folder, or an absolute socket path.
bool isWaylandDisplay(std::string_view value) {
    if (!value.empty() && value.front() == '/') return isSessionPath(value);
    if (value.empty() || value.size() > 255 || value == "." || value == "..") return false;
    for (char c : value)
        if (!isAlphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A D-Bus value: the bus's optionally-escaped characters, or %XX escapes.
bool isBusValue(std::string_view value) {
    if (value.empty()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (isAlphanumeric(c) || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') continue;
        if (c == '%' && i + 2 < value.size() && isHexDigit(value[i + 1]) && isHexDigit(value[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// A session-bus address: one or more "unix:" addresses separated by ";", each a list of
// key=value pairs. Other transports (tcp, launchd, ...) are refused: the session bus of a
// desktop login is a local socket.
bool isSessionBusAddress(std::string_view value) {
    if (value.empty() || value.size() > maximumPathValue) return false;
    bool sawAddress = false;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view address = value.substr(start, end - start);
        start = end + 1;
        if (address.empty()) continue;
        constexpr std::string_view transport = "unix:";
        if (address.substr(0, transport.size()) != transport) return false;
        std::string_view pairs = address.substr(transport.size());
        if (pairs.empty()) return false;
        std::size_t pairStart = 0;
        while (pairStart <= pairs.size()) {
            std::size_t pairEnd = pairs.find(',', pairStart);
            if (pairEnd == std::string_view::npos) pairEnd = pairs.size();
            std::string_view pair = pairs.substr(pairStart, pairEnd - pairStart);
            pairStart = pairEnd + 1;
            std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0) return false;
            for (char c : pair.substr(0, equals))
                if (!(c >= 'a' && c <= 'z')) return false;
            if (!isBusValue(pair.substr(equals + 1))) return false;
        }
        sawAddress = true;
    }
    return sawAddress;
}

[[noreturn]] void stopWithoutAccount() {
    static constexpr char line[] =
        "Vantle could not look up the current user's account, so it stopped before using its environment.\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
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
    if (auto socket = inheritedValue(inherited, "SSH_AUTH_SOCK"); socket && isSafeAbsoluteValue(*socket))
        result.emplace_back("SSH_AUTH_SOCK", std::string(*socket));

    // What a window or the session bus needs, and only in the shape such a value has.
    if (auto display = inheritedValue(inherited, "DISPLAY"); display && isDisplay(*display))
        result.emplace_back("DISPLAY", std::string(*display));
    if (auto wayland = inheritedValue(inherited, "WAYLAND_DISPLAY"); wayland && isWaylandDisplay(*wayland))
        result.emplace_back("WAYLAND_DISPLAY", std::string(*wayland));
    if (auto authority = inheritedValue(inherited, "XAUTHORITY"); authority && isSessionPath(*authority))
        result.emplace_back("XAUTHORITY", std::string(*authority));
    std::string runtimeFolder = "/run/user/" + std::to_string(account.uid);
    if (auto runtime = inheritedValue(inherited, "XDG_RUNTIME_DIR"); runtime && *runtime == runtimeFolder)
        result.emplace_back("XDG_RUNTIME_DIR", runtimeFolder);
    if (auto bus = inheritedValue(inherited, "DBUS_SESSION_BUS_ADDRESS"); bus && isSessionBusAddress(*bus))
        result.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::string(*bus));
    return result;
}

std::optional<AccountRecord> currentAccount() {
    uid_t uid = ::getuid();
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int status = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr) return std::nullopt;
        if (found->pw_name == nullptr || found->pw_name[0] == '\0') return std::nullopt;
        // A relative home would put folders of the current directory on the search path.
        if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
        return AccountRecord{found->pw_name, found->pw_dir, uid};
    }
}

void scrub() {
    std::optional<AccountRecord> account = currentAccount();
    if (!account) stopWithoutAccount();

#if defined(VANTLE_TEST_HOOKS)
    // The test build's home and installed-app overrides are read (and remembered) before the
    // variables that carry them are wiped, and handed on to children started from this
    // environment.
    std::optional<std::filesystem::path> testHome = TestHooks::homeOverride();
    std::optional<std::filesystem::path> testInstalledApp = TestHooks::installedAppOverride();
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
    if (testHome) ::setenv("VANTLE_TEST_HOME", testHome->c_str(), 1);
    if (testInstalledApp) ::setenv("VANTLE_TEST_INSTALLED_APP", testInstalledApp->c_str(), 1);
#endif
    for (Variable& variable : rebuilt) ::explicit_bzero(variable.second.data(), variable.second.size());
}

}  // namespace vantle::EnvironmentScrubber
