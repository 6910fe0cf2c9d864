#pragma once

// Every place of the system in one header: where a bundle keeps each of its parts, where the
// bundle is installed, and the per-user places of the running app's lanes and locks. The code
// identity, update and install checks walk this layout, so no other file spells a bundle path.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle {

namespace BundleLayout {

// The bundle's own folder name.
inline constexpr std::string_view bundleName = "Vantle.app";

// Paths inside a bundle, relative to its root.
inline constexpr std::string_view contents = "Contents";
inline constexpr std::string_view executablesFolder = "Contents/MacOS";
inline constexpr std::string_view appExecutable = "Contents/MacOS/Vantle";
inline constexpr std::string_view commandLineTool = "Contents/MacOS/vantle";
inline constexpr std::string_view custodyBroker = "Contents/MacOS/vt-custody-broker";
inline constexpr std::string_view assistServer = "Contents/MacOS/vt-assistd";
// The update's privileged step, run as root through pkexec.
inline constexpr std::string_view updateInstallStep = "Contents/MacOS/vt-update-install";
// The launcher of programs that are not ours and receive a value (ToolLauncher), set-group-ID to
// the install's run group, alone in a folder that only the protected group may pass: whoever
// could execute it would hold the run group, which is what keeps those programs' chains out of
// the person's reach.
inline constexpr std::string_view toolLauncherFolder = "Contents/Launcher";
inline constexpr std::string_view toolLauncher = "Contents/Launcher/vt-tool-launch";
inline constexpr std::string_view recoveryHelperBundle = "Contents/Helpers/Vantle Recovery.app";
inline constexpr std::string_view recoveryHelperExecutable = "Contents/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper";
inline constexpr std::string_view resources = "Contents/Resources";
// The windows (the toolkit and everything drawn with it), a library the app loads only for a run
// that shows one: a lane that shows none starts without the toolkit. Data by its mode (0644), not
// an executable; the signed manifest records its digest.
inline constexpr std::string_view windowsLibrary = "Contents/Frameworks/libVantleWindows.so";
// HTTP through libcurl (VantleHTTP), a library the processes load on their first HTTP request
// (FacilityLoader): a run that makes none maps neither libcurl nor the libraries it pulls in. Data
// by its mode (0644) like the windows; the signed manifest records its digest.
inline constexpr std::string_view httpLibrary = "Contents/Frameworks/libVantleHTTP.so";
inline constexpr std::string_view infoPropertyList = "Contents/Info.plist";
// A development signing artifact; an installed bundle never holds one.
inline constexpr std::string_view provisioningProfile = "Contents/embedded.provisionprofile";

// The name of the resources folder, the sibling of the executables' folder.
inline constexpr std::string_view resourcesFolderName = "Resources";

// bundle + "/" + relative, as text. Checks compare the texts they are given, so nothing is
// normalised (a trailing slash of `bundle` stays).
std::string pathIn(std::string_view bundle, std::string_view relative);

}  // namespace BundleLayout

namespace Locations {

// The system-wide place of the installed bundle: the build setting VANTLE_INSTALLED_APP_DEFAULT
// ("/opt/Vantle.app" unless configured otherwise). The test build may replace it
// (TestHooks::installedAppOverride).
std::string installedApp();
// The per-user folder of applications, home + "/Applications".
std::string userApplications(const std::string& home);
// The per-user place of the bundle, home + "/Applications/Vantle.app".
std::string userApp(const std::string& home);

// The app bundle that holds the running executable (Contents/MacOS/<exe> -> the bundle).
// Throws SystemError when /proc/self/exe cannot be read.
std::filesystem::path mainBundlePath();

// The resident read lane's private folder, home + "/.local/share/Vantle/ResidentRead/v1".
std::filesystem::path residentReadFolder(const std::filesystem::path& home);
// Its socket, residentReadFolder(home) + "/read.sock".
std::filesystem::path residentReadSocket(const std::filesystem::path& home);
// The custody broker generation's state, residentReadFolder(home) + "/custody-generation".
std::filesystem::path custodyGeneration(const std::filesystem::path& home);

// The root of the stores of secrets: the build setting VANTLE_STATE_DIR ("/var/lib/vantle",
// root:<protected group> 1770, made by the install). The test build may replace it
// (TestHooks::stateRootOverride).
std::filesystem::path protectedStateRoot();
// The user's own folder inside it, protectedStateRoot() + "/" + <uid> (0700, made on first use).
std::filesystem::path protectedStateFolder(uid_t uid);

// The group registry's folder: <data folder>/Groups/v1, the data folder being
// UserFolders::vantleSupport(). Throws UserFoldersError when the user has no home folder.
std::filesystem::path groupRegistryFolder();

// The single-GUI lock: <data folder>/Runtime/v1/gui-instance.lock, the data folder being
// UserFolders::vantleSupport(). Throws UserFoldersError when the user has no home folder.
std::filesystem::path guiInstanceLock();

}  // namespace Locations

}  // namespace vantle
