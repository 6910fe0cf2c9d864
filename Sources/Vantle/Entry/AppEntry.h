#pragma once

// The process entry of the app executable, which is three programs in one: the menu-bar app,
// the back end of the command-line lanes and the assist tunnel daemon. The entry decides which
// one a run is, in a fixed order of steps; the lanes it offers the arguments to are the rows of
// the lane table (LaneTable.h).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle::AppEntry {

// Exit statuses of the entry itself (a lane's own statuses are the lane's).
inline constexpr int exitGUIAlreadyRunning = 0;
// What a second start says once it has asked the running app to show itself.
inline constexpr const char* alreadyRunningSentence = "Vantle is already running; its window (or its menu) comes forward in a moment.\n";
// A command line the app does not take: an unknown lane flag, or anything that is neither a lane
// nor a GUI argument.
inline constexpr int exitUnknownLane = 64;
inline constexpr int exitUsage = 64;
inline constexpr int exitConfiguration = 78;
// A GUI run in a session without any display: nothing could be shown.
inline constexpr int exitNoDisplay = 69;

// The menu-bar app's event loop, given the process's arguments; returns its exit status. The
// core knows nothing of the toolkit, so the executable hands it in.
using GUIRunner = std::function<int(int argc, char** argv)>;

// The sentence a GUI run writes before it ends with exitConfiguration when the bundle's windows
// library is missing or fails its checks (WindowsLibrary): nothing of it was loaded.
inline constexpr const char* windowsRefusedSentence =
    "Vantle cannot show its windows: its window library is missing or does not match the signed app, so it was not loaded; reinstall "
    "Vantle.\n";

// The sentence a GUI run without any display writes before it ends with exitNoDisplay.
inline constexpr const char* noDisplaySentence =
    "Vantle needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set, so there is nowhere to show its menu.\n";

// The one sentence a refused command line gets on standard error before the run ends with
// exitUsage.
inline constexpr const char* usageSentence =
    "Usage: Vantle [--show-setup] [--show-secrets]. The app takes no other options; its commands are run through the vantle command-line "
    "tool.\n";

// What a command line (without the program name) asks for. The app is setgid: nothing of the
// caller's command line may reach the toolkit or any code that would read it as options, so
// every word is either one the entry knows or the whole run is refused.
enum class CommandLine {
    gui,          // no arguments, or only "--show-setup" and "--show-secrets"
    lane,         // the first argument is the flag of a row of the lane table
    unknownLane,  // the first argument is some other "--" flag: a command of another version
    refused,      // anything else: a toolkit option, a bare word, a GUI argument with more after it
};
CommandLine classify(const std::vector<std::string>& arguments);

// Runs the start-up steps and returns the process's exit status, a lane's own when a lane takes
// the run, else that of `runGUI`. Must be the first thing main() does: the environment is
// rebuilt before anything else reads it, and a command line that classify() does not accept
// ends the run before any migration, home folder or toolkit is touched. `runGUI` gets the
// original arguments to read the GUI arguments from; it must not hand them to the toolkit.
int run(int argc, char** argv, const GUIRunner& runGUI);

// True when every argument is one of the GUI arguments "--show-setup" and "--show-secrets".
bool allGUIArguments(const std::vector<std::string>& arguments);

// The unknown-lane document (one JSON object and a line feed) for a first argument. The flag is a
// command of another version of the app (a newer tool, or one not built into this copy), so
// reinstalling this copy would not help and the sentence does not suggest it.
std::string unknownLaneDocument(const std::string& firstArgument);

}  // namespace vantle::AppEntry
