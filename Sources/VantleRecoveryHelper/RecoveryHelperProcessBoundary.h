#pragma once

// What the recovery helper does around its window: the checks and the confinement before it
// reads a byte from the app, the one connection of the process, and the step that ends it.

#include "VantleRecoveryHelper/RecoveryHelperProcessConnection.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::RecoveryHelperProcessBoundary {

inline constexpr int failureStatus = 78;

// The variables the helper keeps: the person's identity and paths, what the window system
// (X11 or Wayland, whose socket lies in the runtime folder), its accessibility bus and the
// runtime folder need to be found, and the sizes the person chose for Qt windows
// (SessionEnvironment::sizeVariables, which the app checked before handing them on). Names are
// compared exactly.
inline constexpr std::string_view keptEnvironment[] = {"HOME",
                                                       "LOGNAME",
                                                       "PATH",
                                                       "TMPDIR",
                                                       "USER",
                                                       "DISPLAY",
                                                       "XAUTHORITY",
                                                       "WAYLAND_DISPLAY",
                                                       "XDG_RUNTIME_DIR",
                                                       "DBUS_SESSION_BUS_ADDRESS",
                                                       "QT_SCALE_FACTOR",
                                                       "QT_SCREEN_SCALE_FACTORS",
                                                       "QT_ENABLE_HIGHDPI_SCALING",
                                                       "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                                       "QT_FONT_DPI",
                                                       "QT_USE_PHYSICAL_DPI"};

// No core file, and every variable whose name is not kept removed.
void arm() noexcept;

// Where the window's libraries (Qt, fontconfig, Xcursor, xkbcommon's compose tables, libdbus)
// look for the person's settings, fonts and caches while the helper holds the protected group: a
// path only root could make, which Debian keeps absent. An enrollment holds the group for its
// whole run, so none of those home files, which the person's programs write, is read by a
// process that reaches the protected state.
inline constexpr std::string_view groupHeldHome = "/nonexistent";

// Points HOME and the XDG home folders at groupHeldHome. The helper's own paths (its data
// folder, the backup folders' panel) come from the user database, not from HOME; so does the X
// authority file when the session names none.
void keepWindowSettingsOutOfTheHome() noexcept;

// The folders the confined helper may write below: its own data folder lies in the home, a
// backup folder is chosen in the home or on removable media, and the pending enrollment's
// authority lies in the user's protected state folder.
std::vector<std::string> writableFolders();

// No new privileges, not dumpable, the files limited to writableFolders() and the system-call
// filter; never relaxed. Where the kernel has no Landlock it says so on standard error and goes
// on with the filter alone. Throws when any other part cannot be set.
void confine();

// The connection of this run, set once at start.
std::shared_ptr<RecoveryHelperProcessConnection>& connection();

// Sends "cancelled" unless a completion was sent, closes the pipe and forgets the connection.
// Never throws.
void markCancelledIfNeeded() noexcept;

// Start-up up to the connection: the parent check, arm(), confine() and the handshake on
// standard input and output. Nothing when the helper must end with failureStatus (it then
// wrote nothing, opened no window and read nothing when the parent check failed).
std::shared_ptr<RecoveryHelperProcessConnection> start() noexcept;

}  // namespace vantle::RecoveryHelperProcessBoundary
