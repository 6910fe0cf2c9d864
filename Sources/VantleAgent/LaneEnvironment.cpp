#include "VantleAgent/LaneEnvironment.h"

#include "VantlePlatform/TestHooks.h"
#include "VantlePlatform/UserFolders.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace vantle::LaneEnvironment {

namespace {

constexpr std::size_t maximumPathValue = 1024;

std::optional<std::string_view> inheritedValue(const std::vector<std::string>& inherited, std::string_view name) {
    for (const std::string& entry : inherited) {
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        if (std::string_view(entry).substr(0, equals) == name) return std::string_view(entry).substr(equals + 1);
    }
    return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hasControlCharacter(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// An absolute path without control characters and without "." or ".." components.
bool isSessionPath(std::string_view value) {
    if (value.empty() || value.front() != '/' || value.size() > maximumPathValue || hasControlCharacter(value)) return false;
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

// [host]:display[.screen]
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

// A socket name in the runtime folder, or an absolute socket path.
bool isWaylandDisplay(std::string_view value) {
    if (!value.empty() && value.front() == '/') return isSessionPath(value);
    if (value.empty() || value.size() > 255 || value == "." || value == "..") return false;
    for (char c : value)
        if (!isAlphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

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

// Local "unix:" addresses only: the session bus of a desktop login is a local socket.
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

}  // namespace

std::optional<Account> currentAccount() {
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
        if (status != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return std::nullopt;
        // The home follows the system's own rule (the test build's override included).
        auto home = UserFolders::homeIfKnown();
        if (!home || !home->is_absolute()) return std::nullopt;
        return Account{home->string(), found->pw_name, uid};
    }
}

std::vector<std::string> sanitizedEnvironment(const std::string& home, const std::string& user) {
    return {
        "HOME=" + home, "LC_ALL=en_US.UTF-8", "LOGNAME=" + user, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/tmp",
        "USER=" + user,
    };
}

std::vector<std::string> sessionVariables(const std::vector<std::string>& inherited, uid_t uid) {
    std::vector<std::string> result;
    if (auto display = inheritedValue(inherited, "DISPLAY"); display && isDisplay(*display))
        result.push_back("DISPLAY=" + std::string(*display));
    if (auto wayland = inheritedValue(inherited, "WAYLAND_DISPLAY"); wayland && isWaylandDisplay(*wayland))
        result.push_back("WAYLAND_DISPLAY=" + std::string(*wayland));
    if (auto authority = inheritedValue(inherited, "XAUTHORITY"); authority && isSessionPath(*authority))
        result.push_back("XAUTHORITY=" + std::string(*authority));
    std::string runtimeFolder = "/run/user/" + std::to_string(uid);
    if (auto runtime = inheritedValue(inherited, "XDG_RUNTIME_DIR"); runtime && *runtime == runtimeFolder)
        result.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    if (auto bus = inheritedValue(inherited, "DBUS_SESSION_BUS_ADDRESS"); bus && isSessionBusAddress(*bus))
        result.push_back("DBUS_SESSION_BUS_ADDRESS=" + std::string(*bus));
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
    if (auto home = TestHooks::homeOverride()) environment.push_back("VANTLE_TEST_HOME=" + home->string());
    if (auto bundle = TestHooks::installedAppOverride()) environment.push_back("VANTLE_TEST_INSTALLED_APP=" + bundle->string());
#endif
    return environment;
}

}  // namespace vantle::LaneEnvironment
