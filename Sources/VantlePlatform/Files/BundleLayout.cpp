/*
 * Builds the paths of the bundle's parts, its install places and its per-user state by joining
 * names; mainBundlePath instead works back from the running executable. In a build with
 * VANTLE_TEST_HOOKS the install place and the state root ask for an override first, and
 * protectedStateFolder follows the root it is given.
 */
#include "VantlePlatform/Files/BundleLayout.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#ifndef VANTLE_INSTALLED_APP_DEFAULT
#define VANTLE_INSTALLED_APP_DEFAULT "/opt/Vantle.app"
#endif

namespace vantle {

namespace BundleLayout {

// The slash is added unconditionally, so "/opt/Vantle.app/" and "Contents" give
// "/opt/Vantle.app//Contents".
std::string pathIn(std::string_view bundle, std::string_view relative) {
    std::string path(bundle);
    path += '/';
    path += relative;
    return path;
}

}  // namespace BundleLayout

namespace Locations {

std::filesystem::path mainBundlePath() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw SystemError(error.value(), "readlink", "/proc/self/exe");
    // Three levels come off whatever they are called: "/opt/Vantle.app/Contents/MacOS/vantle"
    // gives "/opt/Vantle.app". An executable outside a bundle therefore yields some other folder,
    // not an error.
    return executable.parent_path().parent_path().parent_path();
}

std::string installedApp() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto bundle = TestHooks::installedAppOverride()) return bundle->string();
#endif
    return VANTLE_INSTALLED_APP_DEFAULT;
}

std::filesystem::path protectedStateRoot() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto root = TestHooks::stateRootOverride()) return *root;
#endif
    return VANTLE_STATE_DIR_DEFAULT;
}

// The folder is named by the number, so uid 1000 gets "1000" under the root.
std::filesystem::path protectedStateFolder(uid_t uid) { return protectedStateRoot() / std::to_string(uid); }

std::string userApplications(const std::string& home) { return home + "/Applications"; }

std::string userApp(const std::string& home) { return userApplications(home) + "/" + std::string(BundleLayout::bundleName); }

std::filesystem::path residentReadFolder(const std::filesystem::path& home) {
    return home / ".local" / "share" / "Vantle" / "ResidentRead" / "v1";
}

std::filesystem::path residentReadSocket(const std::filesystem::path& home) { return residentReadFolder(home) / "read.sock"; }

std::filesystem::path custodyGeneration(const std::filesystem::path& home) { return residentReadFolder(home) / "custody-generation"; }

std::filesystem::path groupRegistryFolder() { return UserFolders::vantleSupport() / "Groups" / "v1"; }

std::filesystem::path guiInstanceLock() { return UserFolders::vantleSupport() / "Runtime" / "v1" / "gui-instance.lock"; }

}  // namespace Locations

}  // namespace vantle
