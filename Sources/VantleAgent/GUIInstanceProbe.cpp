#include "VantleAgent/GUIInstanceProbe.h"

#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/FileLock.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle::GUIInstanceProbe {

std::filesystem::path lockFileURL() { return Locations::guiInstanceLock(); }

bool isHeld(const std::filesystem::path& lockFile) { return FileLock::isHeldElsewhere(lockFile); }

}  // namespace vantle::GUIInstanceProbe
