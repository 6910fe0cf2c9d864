#pragma once

// The window-system and session-bus variables that a GUI run, and a child that may show a
// window, keep from an otherwise discarded environment: each only in the shape such a value
// has, so that nothing else can ride along under their names.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vantle::SessionEnvironment {

// This process's own environment as "NAME=value" entries, in order.
std::vector<std::string> currentEntries();

// The value of `name` in NAME=value entries; the first entry wins, as it does for getenv.
std::optional<std::string_view> inheritedValue(const std::vector<std::string>& inherited, std::string_view name);

// An absolute path without control characters and without "." or ".." components.
bool isSessionPath(std::string_view value);

// The toolkit variables by which a person sizes Qt windows and text: each changes a number Qt
// reads, none names a file, a plugin, a style or a rule.
inline constexpr std::string_view sizeVariables[] = {
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_FONT_DPI",     "QT_USE_PHYSICAL_DPI"};

// Whether `value` has the shape of the size variable `name`: a factor between 0.1 and 10 with
// at most three decimals, a screen list of such factors (each optionally after a screen name and
// "="), 0 or 1, a rounding policy's name, or a DPI between 1 and 1000.
bool isSizeValue(std::string_view name, std::string_view value);

// DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR (only /run/user/<uid>, or in the test build the
// per-user folder below the stand-in manager's runtime root) and
// DBUS_SESSION_BUS_ADDRESS (local "unix:" addresses only), in that order, then the size
// variables in the order of sizeVariables; each present only when inherited with a valid value.
std::vector<std::pair<std::string, std::string>> sessionVariables(const std::vector<std::string>& inherited, uid_t uid);

// Appends to a child's environment ("NAME=value" entries) the session variables of this process's
// own environment for its real user: the window system and session bus of the person's session,
// as this process holds them (validated at entry), and nothing else of the caller's.
void handOnSessionVariables(std::vector<std::string>& environment);

// Whether this process's environment names a display (X11 or Wayland) that a window could use.
bool hasDisplay();

}  // namespace vantle::SessionEnvironment
