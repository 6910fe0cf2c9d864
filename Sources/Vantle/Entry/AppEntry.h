#pragma once

// The process entry of the app executable, which is three programs in one: the menu-bar app,
// the back end of the command-line lanes and the assist tunnel daemon. The entry decides which
// one a run is, in a fixed order of steps; the lanes it offers the arguments to are the rows of
// the lane table (LaneTable.h).

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::AppEntry {

// Exit statuses of the entry itself (a lane's own statuses are the lane's).
inline constexpr int exitGUIAlreadyRunning = 0;
inline constexpr int exitUnknownLane = 64;
inline constexpr int exitConfiguration = 78;

// Runs the start-up steps and returns the process's exit status, a lane's own when a lane takes
// the run. Must be the first thing main() does: the environment is rebuilt before anything else
// reads it.
int run(int argc, char** argv);

// True when every argument is one of the GUI arguments "--show-setup" and "--show-secrets".
bool allGUIArguments(const std::vector<std::string>& arguments);

// The unknown-lane document (one JSON object and a line feed) for a first argument.
std::string unknownLaneDocument(const std::string& firstArgument);

// The app bundle that holds the running executable (Contents/MacOS/<exe> -> the bundle).
// Throws SystemError when /proc/self/exe cannot be read.
std::filesystem::path mainBundleURL();

}  // namespace vantle::AppEntry
