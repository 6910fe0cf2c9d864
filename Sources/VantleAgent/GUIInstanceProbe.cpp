/*
 * Leaves the lock's location to Locations and the test to FileLock, keeping no state of its own
 * between calls.
 */
#include "VantleAgent/GUIInstanceProbe.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Files/UserFolders.h"

namespace vantle::GUIInstanceProbe {

std::filesystem::path lockFilePath() { return Locations::guiInstanceLock(); }

// Tests whichever path it is given, so the answer speaks of the GUI only when the caller passes
// lockFilePath().
bool isHeld(const std::filesystem::path& lockFile) { return FileLock::isHeldElsewhere(lockFile); }

}  // namespace vantle::GUIInstanceProbe
