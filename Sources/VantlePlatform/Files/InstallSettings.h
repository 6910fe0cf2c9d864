#pragma once

// Facts of one installed copy that only root sets: the relay server, the rendezvous connector's
// host and where the production tool is installed. `install-bundle` writes each as one line in a file of its own, root:root 0644, in the
// install's settings folder (the build setting VANTLE_SETTINGS_DIR, "/etc/vantle"). No file of the
// person's home and no variable of theirs reaches them: an agent running as the person could
// otherwise point the app at a server of its own, which would see every envelope's metadata and
// could withhold or replay them.
//
// A setting is read by descriptor from "/" down: every folder on the way and the file itself must
// belong to root and be writable by no group and no other user, and a symbolic link anywhere on the
// way is refused. (The test build starts the walk at its trial install root instead,
// TestHooks::installRootOverride, checked the same way.)

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <cstddef>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class InstallSettingErrorCase { unsafeFolder, unsafeFile, notOneLine, unreadable };

class InstallSettingError : public CaseError<InstallSettingErrorCase> {
public:
    // what(): a sentence that names the file and why it is not used.
    InstallSettingError(Case c, std::string sentence);
};

namespace InstallSettings {

// The file names in the settings folder.
inline constexpr std::string_view relayURL = "relay-url";
inline constexpr std::string_view assistRendezvousHost = "assist-rendezvous-host";
inline constexpr std::string_view productionTool = "production-tool";
// The folder in the settings folder that is the home of programs that are not ours (the
// production tool, transfer destination commands): made empty by the install, root:root 0755;
// an administrator keeps such a program's configuration there.
inline constexpr std::string_view programHomeName = "tool-home";
// A setting file larger than this is refused.
inline constexpr std::size_t maximumBytes = 4096;

// The settings folder of an installed copy: the build setting VANTLE_SETTINGS_DIR ("/etc/vantle").
std::filesystem::path installedFolder();
// The settings folder as this process reads it (below the test build's trial root when it has one).
std::filesystem::path folder();
// A setting's file in it.
std::filesystem::path file(std::string_view name);

// The home of programs that are not ours, as this process reaches it (below the test build's
// trial root when it has one), when it and every folder on the way belong to root and no group or
// other user may change them: nothing of the person's (or anyone's but root's) is then read as
// such a program's start-up files or configuration. "/nonexistent" otherwise (not made, or not
// root's alone), which holds nothing to read.
std::filesystem::path programHome();

// The setting's text: the file's one line without its line end and without blanks around it.
// Nothing when the folder or the file does not exist, or the line is empty. Throws
// InstallSettingError when a folder on the way or the file is not root's alone, is a symbolic link
// or not a plain folder or file, cannot be read, or holds anything but one line of printable text.
std::optional<std::string> read(std::string_view name);

// Opens a file of the install for reading by descriptor, walked to the same way as a setting: `installedPath`
// is absolute as installed (below the test build's trial root when it has one), plain (no "." or
// ".." part), and every folder on the way and the file itself must belong to root and be
// writable by no group and no other user, with no symbolic link anywhere. The file is opened
// close-on-exec, never following a link; a file this process may not read is opened by
// `unreadable`, when given, in the folder found (ProtectedGroup::openGroupFileForReading, for a
// program root installed into the protected group for the person not to read). The
// checks are made on what was opened, so a file renamed into the place afterwards changes nothing
// for the holder of the descriptor. With `folderStatus`, the status of the folder the file was
// opened in, taken from the descriptor the walk holds. A closed descriptor when a folder on the way
// or the file does not exist; InstallSettingError (a sentence naming the file and why) when it is
// refused.
using UnreadableFileOpener = FileDescriptor (*)(int folder, const std::string& name);
FileDescriptor openRootsFile(const std::filesystem::path& installedPath, UnreadableFileOpener unreadable = nullptr,
                             struct stat* folderStatus = nullptr);

}  // namespace InstallSettings

}  // namespace vantle
