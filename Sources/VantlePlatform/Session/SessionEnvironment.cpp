/*
 * Filters an environment down to display, session-bus and Qt size variables whose values pass a
 * strict shape check. sessionVariables() looks up each known name with inheritedValue(), runs the
 * check that belongs to it and copies the value out only when it passes; a value that fails is
 * left out without an error. handOnSessionVariables() applies this to the process's own
 * environment for a child. The checks are built from everyPiece() and countDigits() and accept by
 * listing what is allowed, so an unforeseen character is refused.
 */
#include "VantlePlatform/Session/SessionEnvironment.h"

#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/Unicode.h"

#include <cstdlib>

extern "C" char** environ;

namespace vantle::SessionEnvironment {

namespace {

constexpr std::size_t maximumPathValue = 1024;

// True when `accepts` holds for each piece of value between separators, in order: an empty
// value is one empty piece, and a separator at either end gives an empty piece there.
template <typename Accepts>
bool everyPiece(std::string_view value, char separator, Accepts accepts) {
    // The bound is <= so that a trailing separator yields its empty piece: for "a;" the pieces are
    // "a" at 0 and "" at 2, then start is 3 and the loop ends.
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(separator, start);
        if (end == std::string_view::npos) end = value.size();
        if (!accepts(value.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Counts the run of digits starting at from; zero when from is at the end or on another character.
// Callers compare the count with the length to make sure nothing follows the number.
std::size_t countDigits(std::string_view value, std::size_t from) {
    std::size_t count = 0;
    while (from + count < value.size() && isDigit(value[from + count])) ++count;
    return count;
}

// An X display: an optional host name, ":", the display number and an optional ".screen".
bool isDisplay(std::string_view value) {
    if (value.empty() || value.size() > 255) return false;
    // The last colon splits host from display. In "host:10.0" it is at 4, two display digits put
    // rest at 7 on the ".", and one screen digit ends exactly at the length, 9. An earlier colon
    // would fall into the host part and be refused there.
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
    // A name is resolved inside the runtime folder, so "." and ".." are refused here and "/" by
    // the character check below.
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
        // Both hex digits must lie inside the value: "%2C" passes, while "%2" at the end fails.
        // Adding 2 here, plus the loop's own step, moves past the whole escape.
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
    const bool wellFormed = everyPiece(value, ';', [&](std::string_view address) {
        // Empty pieces are let through so that a trailing ";" is fine; sawAddress then refuses a
        // value such as ";" that holds no address at all.
        if (address.empty()) return true;
        constexpr std::string_view transport = "unix:";
        if (address.substr(0, transport.size()) != transport) return false;
        std::string_view pairs = address.substr(transport.size());
        if (pairs.empty()) return false;
        sawAddress = true;
        // For "unix:path=/run/user/1000/bus" the single pair is key "path" and the rest as value.
        // Empty pairs are refused here, unlike empty addresses, as they have no "=". A second "="
        // fails in isBusValue, which does not list it.
        return everyPiece(pairs, ',', [](std::string_view pair) {
            std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0) return false;
            for (char c : pair.substr(0, equals))
                if (!(c >= 'a' && c <= 'z')) return false;
            return isBusValue(pair.substr(equals + 1));
        });
    });
    return wellFormed && sawAddress;
}

// A scale factor: digits, an optional point and up to three decimals, from 0.1 to 10.
bool isScaleFactor(std::string_view value) {
    // At least one digit must precede the point, so ".5" is refused, and two are enough for the
    // upper limit of 10.
    const std::size_t whole = countDigits(value, 0);
    if (whole == 0 || whole > 2) return false;
    double factor = 0;
    for (std::size_t i = 0; i < whole; ++i) factor = factor * 10 + (value[i] - '0');
    if (whole < value.size()) {
        if (value[whole] != '.') return false;
        const std::size_t decimals = countDigits(value, whole + 1);
        if (decimals == 0 || decimals > 3 || whole + 1 + decimals != value.size()) return false;
        double scale = 0.1;
        // Each decimal counts a tenth of the one before: "1.25" gives 1 + 2 * 0.1 + 5 * 0.01.
        for (std::size_t i = whole + 1; i < value.size(); scale /= 10, ++i) factor += (value[i] - '0') * scale;
    }
    // The decimals are summed in binary floating point, so the limits get a margin of 1e-9. It is
    // far below the smallest step of 0.001, so "10.001" and "0.099" are still refused.
    return factor >= 0.1 - 1e-9 && factor <= 10 + 1e-9;
}

// QT_SCREEN_SCALE_FACTORS: factors separated by ";", each either alone (by screen order) or after
// a screen's name and "=".
bool isScreenScaleFactors(std::string_view value) {
    if (value.empty() || value.size() > 255) return false;
    bool sawFactor = false;
    const bool wellFormed = everyPiece(value, ';', [&](std::string_view piece) {
        if (piece.empty()) return true;
        // "eDP-1=1.5;2" gives a named factor and a plain one. Only the first "=" splits, so a
        // second one stays in the factor and is refused there, as is an empty factor after "=".
        std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos) {
            if (equals == 0) return false;
            for (char c : piece.substr(0, equals))
                if (!isAlphanumeric(c) && c != '-' && c != '_' && c != '.') return false;
            piece = piece.substr(equals + 1);
        }
        sawFactor = true;
        return isScaleFactor(piece);
    });
    return wellFormed && sawFactor;
}

}  // namespace

// Each name has its own check, and an unknown name is refused. A variable added to sizeVariables
// therefore needs a branch here too, or sessionVariables() will never pass it on.
bool isSizeValue(std::string_view name, std::string_view value) {
    if (name == "QT_SCALE_FACTOR") return isScaleFactor(value);
    if (name == "QT_SCREEN_SCALE_FACTORS") return isScreenScaleFactors(value);
    if (name == "QT_ENABLE_HIGHDPI_SCALING" || name == "QT_USE_PHYSICAL_DPI") return value == "0" || value == "1";
    if (name == "QT_SCALE_FACTOR_ROUNDING_POLICY")
        return value == "Round" || value == "Ceil" || value == "Floor" || value == "RoundPreferFloor" || value == "PassThrough";
    if (name == "QT_FONT_DPI") {
        const std::size_t digits = countDigits(value, 0);
        // The test for no digits comes first, so front() is not called on an empty value. Refusing
        // a leading zero also rules out 0 itself, and four digits at most keep the sum below well
        // inside an int.
        if (digits == 0 || digits > 4 || digits != value.size() || value.front() == '0') return false;
        int dpi = 0;
        for (char c : value) dpi = dpi * 10 + (c - '0');
        return dpi <= 1000;
    }
    return false;
}

std::vector<std::string> currentEntries() {
    std::vector<std::string> entries;
    // The environ pointer itself can be null, for example after clearenv(), hence the first test.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

// The result is a view into inherited, valid only while that vector and its strings stay
// unchanged. A variable that is set but empty gives an empty view, not nullopt.
std::optional<std::string_view> inheritedValue(const std::vector<std::string>& inherited, std::string_view name) {
    // The first entry wins, as it does for getenv.
    for (const std::string& entry : inherited) {
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        if (std::string_view(entry).substr(0, equals) == name) return std::string_view(entry).substr(equals + 1);
    }
    return std::nullopt;
}

// An absolute path of a window-system file: no control character, no "." or ".." component.
bool isSessionPath(std::string_view value) {
    if (value.empty() || value.front() != '/' || value.size() > maximumPathValue) return false;
    if (Unicode::hasASCIIControl(value)) return false;
    // The leading slash is cut off so that it does not count as a separator. "/tmp/../x" is
    // refused for its ".." component, while a name that merely contains dots, such as "a..b",
    // passes.
    return everyPiece(value.substr(1), '/', [](std::string_view component) { return component != "." && component != ".."; });
}

// Only the first entry of a name is considered: when its value is refused, a later duplicate does
// not stand in for it.
std::vector<std::pair<std::string, std::string>> sessionVariables(const std::vector<std::string>& inherited, uid_t uid) {
    std::vector<std::pair<std::string, std::string>> result;
    if (auto display = inheritedValue(inherited, "DISPLAY"); display && isDisplay(*display))
        result.emplace_back("DISPLAY", std::string(*display));
    if (auto wayland = inheritedValue(inherited, "WAYLAND_DISPLAY"); wayland && isWaylandDisplay(*wayland))
        result.emplace_back("WAYLAND_DISPLAY", std::string(*wayland));
    if (auto authority = inheritedValue(inherited, "XAUTHORITY"); authority && isSessionPath(*authority))
        result.emplace_back("XAUTHORITY", std::string(*authority));
    const std::string runtimeFolder = "/run/user/" + std::to_string(uid);
    // Compared as a whole, not by prefix: for uid 1000 only "/run/user/1000" passes, and neither
    // another user's folder nor one with a trailing slash does.
    if (auto runtime = inheritedValue(inherited, "XDG_RUNTIME_DIR"); runtime && *runtime == runtimeFolder)
        result.emplace_back("XDG_RUNTIME_DIR", runtimeFolder);
#if defined(VANTLE_TEST_HOOKS)
    // Or the per-user folder below the tests' stand-in user manager's runtime root.
    else if (auto root = TestHooks::userRuntimeRootOverride(); runtime && root && *runtime == (*root / std::to_string(uid)).string())
        result.emplace_back("XDG_RUNTIME_DIR", std::string(*runtime));
#endif
    if (auto bus = inheritedValue(inherited, "DBUS_SESSION_BUS_ADDRESS"); bus && isSessionBusAddress(*bus))
        result.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::string(*bus));
    for (std::string_view name : sizeVariables)
        if (auto value = inheritedValue(inherited, name); value && isSizeValue(name, *value))
            result.emplace_back(std::string(name), std::string(*value));
    return result;
}

// Only appends. A name already in the list keeps its earlier entry, and a first-match lookup such
// as inheritedValue() will find that one.
void handOnSessionVariables(std::vector<std::string>& environment) {
    for (const auto& [name, value] : sessionVariables(currentEntries(), ProcessIdentity::realUser()))
        environment.push_back(name + "=" + value);
}

// Tests only that a value is there, not its shape; a variable set to an empty string counts as no
// display.
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace vantle::SessionEnvironment
