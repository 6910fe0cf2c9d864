#include "Vantle/Assist/AssistLaunchAgent.h"

#include "VantlePlatform/UserFolders.h"
#include "VantlePlatform/UserServiceManager.h"

#include <string>

namespace vantle::AssistLaunchAgent {

std::filesystem::path unitPath() { return UserFolders::home() / ".config" / "systemd" / "user" / std::string(unitName); }

bool isLoaded() noexcept { return UserServiceManager::isUnitActive(unitName); }

}  // namespace vantle::AssistLaunchAgent
