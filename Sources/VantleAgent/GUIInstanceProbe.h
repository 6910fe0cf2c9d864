#pragma once

// Whether the app's single GUI instance is running, asked without becoming it: the GUI holds an
// exclusive flock on its lock file for as long as it runs, so a lock that cannot be taken at
// once means a running GUI. The probe takes the lock only for the instant of the test.

#include <filesystem>

namespace vantle::GUIInstanceProbe {

// <data folder>/Runtime/v1/gui-instance.lock.
std::filesystem::path lockFilePath();
// True when another process holds the lock. A missing or unopenable lock file, or anything in
// its place that is not a regular file, counts as free: a start the app refuses is harmless.
bool isHeld(const std::filesystem::path& lockFile);

}  // namespace vantle::GUIInstanceProbe
