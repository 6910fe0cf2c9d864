#include "Vantle/Intake/AssistSessionLog.h"

#include "VantlePlatform/HomeFolder.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle {

std::filesystem::path assistStoreDefaultDirectory() { return UserFolders::vantleSupport() / "Vidaze" / "v1"; }

void EmptyAssistSessionLogStore::secureDirectory() { HomeFiles::ensureDirectory(directory_); }

}  // namespace vantle
