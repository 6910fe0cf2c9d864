#pragma once

// Where the production tool `tollhouse` is started from. Every production value goes on its
// standard input, so it runs only from a place the person's own programs cannot write: a plain
// file of root's that no group and no other user may change, in folders of root's that no group
// and no other user may change, all the way up from "/" (InstallSettings::openRootsFile), opened
// and checked by descriptor and started from that very descriptor. Its place is a setting of the
// install (`install-bundle --production-tool`, `make install PRODUCTION_TOOL=…`, the file
// InstallSettings::productionTool), by default /usr/local/bin/tollhouse; nothing in the person's
// home names it, since an agent running as the person could otherwise swap in a tool of its own
// and receive every value.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle::ProductionTool {

inline constexpr std::string_view defaultPath = "/usr/local/bin/tollhouse";

// The one sentence that says how the tool is installed and where it is looked for.
std::string installSentence(const std::filesystem::path& lookedFor);

// Whether `path` is a tool place the install accepts: absolute, at most 4096 characters of
// letters, digits, ".", "_", "-", "+" and "/", without an empty, "." or ".." part.
bool isAcceptablePath(std::string_view path) noexcept;

// The tool's place as installed: the install's setting, or defaultPath without one. Throws
// TollhouseClientError `failed` (why, then installSentence) when the setting is refused or holds
// no acceptable path.
std::filesystem::path configuredPath();

// Why a tool that the person's programs can read is not used, and how it is installed instead:
// it receives every production value, and the app reads it to judge it before it starts it
// through the launcher (ChildProcess::startsFromUnreadableFile), so it must be root:<group> 0751,
// which only the app reads.
std::string readableSentence(const std::filesystem::path& installedPath);

// Why a "#!" script is not used as the tool while the app keeps the group at the door, and what
// to install instead: its interpreter runs with the person's file-system group (ToolLauncher), so
// it could read the script only if the person's programs could too (decision PLT-17).
std::string scriptSentence(const std::filesystem::path& installedPath);

// The tool at `installedPath`, opened for reading (with the group held for that open when only the
// app may read it) and checked: present, root's alone all the way up, a plain file with an execute
// bit that this user cannot read, and not a "#!" script while the app keeps the group. Throws TollhouseClientError `failed` (why, then
// installSentence) otherwise.
FileDescriptor open(const std::filesystem::path& installedPath);

}  // namespace vantle::ProductionTool
