/*
 * Makes sure the private folder of the log that holds no sessions exists on disk.
 */
#include "Vantle/Intake/AssistSessionLog.h"

#include "VantlePlatform/HomeFolder.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle {

void EmptyAssistSessionLogStore::secureDirectory() { HomeFiles::ensureDirectory(directory_); }

}  // namespace vantle
