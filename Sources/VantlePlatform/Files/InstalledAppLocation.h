#pragma once

// Where the app bundle must be installed for the command-line tool to drive it, where misplaced
// copies are looked for, and how a missing or misplaced app is explained. The places themselves
// are Locations::installedApp() and Locations::userApp(home) (BundleLayout.h).

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::InstalledAppLocation {

// Locations::installedApp(), then Locations::userApp(home).
std::vector<std::string> canonicalPaths(const std::string& home);
// The folder of Locations::installedApp(), then home + "/Applications", "/Downloads" and
// "/Desktop".
std::vector<std::string> searchDirectories(const std::string& home);
// Exact text equality with a canonical path (no normalization: a trailing slash differs).
bool isCanonical(const std::string& bundlePath, const std::string& home);
// Entries of the search folders, in search order, whose name ends in ".app", that are not at a
// canonical path and hold an executable regular file at BundleLayout::appExecutable.
std::vector<std::string> misplacedCopies(const std::string& home);
// The base message, and for misplaced copies the sentence that names the first one.
std::string notInstalledExplanation(const std::string& base, const std::vector<std::string>& misplaced);

}  // namespace vantle::InstalledAppLocation
