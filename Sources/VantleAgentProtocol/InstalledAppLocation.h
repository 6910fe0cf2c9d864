#pragma once

// Where the app bundle must be installed for the command-line tool to drive it, where misplaced
// copies are looked for, and how a missing or misplaced app is explained.
//
// The system-wide place is the build setting VANTLE_INSTALLED_APP_DEFAULT (default
// "/opt/Vantle.app"; the test build may override it through TestHooks); the per-user place is
// home + "/Applications/Vantle.app".

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::InstalledAppLocation {

// The system-wide bundle path.
std::string systemPath();
// systemPath(), then home + "/Applications/Vantle.app".
std::vector<std::string> canonicalPaths(const std::string& home);
// The folder of systemPath(), then home + "/Applications", "/Downloads" and "/Desktop".
std::vector<std::string> searchDirectories(const std::string& home);
// Exact text equality with a canonical path (no normalization: a trailing slash differs).
bool isCanonical(const std::string& bundlePath, const std::string& home);
// Entries of the search folders, in search order, whose name ends in ".app", that are not at a
// canonical path and hold an executable regular file at "Contents/MacOS/Vantle".
std::vector<std::string> misplacedCopies(const std::string& home);
// The base message, and for misplaced copies the sentence that names the first one.
std::string notInstalledExplanation(const std::string& base, const std::vector<std::string>& misplaced);

}  // namespace vantle::InstalledAppLocation
