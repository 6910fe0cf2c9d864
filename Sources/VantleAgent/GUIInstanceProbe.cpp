#include "VantleAgent/GUIInstanceProbe.h"

#include "VantlePlatform/FileLock.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle::GUIInstanceProbe {

std::filesystem::path lockFileURL() { return UserFolders::vantleSupport() / "Runtime" / "v1" / "gui-instance.lock"; }

bool isHeld(const std::filesystem::path& lockFile) { return FileLock::isHeldElsewhere(lockFile); }

}  // namespace vantle::GUIInstanceProbe
