/*
 * Decides which file may be started as the production tool and hands it out as an open descriptor.
 * configuredPath gives the place, from the install's setting or the default, and open checks that
 * place and then the file found there. Refusals raised here go through refuseTool, so their text
 * ends with the same sentence on how to install the tool and where it is looked for.
 */
#include "Vantle/Production/ProductionTool.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <optional>

namespace vantle::ProductionTool {

namespace {

constexpr std::size_t longestToolPath = 4096;

// The ranges are spelled out, so the locale has no say: spaces, quotes, control characters and
// non-ASCII bytes are refused.
bool isToolPathCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+' ||
           c == '/';
}

[[noreturn]] void refuseTool(const std::string& why, const std::filesystem::path& lookedFor) {
    throw TollhouseClientError::failed(why + " " + installSentence(lookedFor));
}

}  // namespace

std::string installSentence(const std::filesystem::path& lookedFor) {
    return "The production tool must be installed where only root can change it: sudo make install PRODUCTION_TOOL=<path> (it is "
           "looked for at " +
           lookedFor.string() + ").";
}

std::string readableSentence(const std::filesystem::path& installedPath) {
    const std::string group = ProtectedGroup::name();
    return installedPath.string() +
           " is not used: this user's programs can read it, and only the app may. Install it "
           "for the app alone to read: sudo install -o root -g " +
           group + " -m 0751 tollhouse " + installedPath.string() + ".";
}

std::string scriptSentence(const std::filesystem::path& installedPath) {
    return installedPath.string() +
           " is not used: it is a script (it starts with #!), which the app does not start: its interpreter could read it only if "
           "this user's programs could too. Install a compiled tollhouse there instead: sudo install -o root -g " +
           ProtectedGroup::name() + " -m 0751 tollhouse " + installedPath.string() + ".";
}

bool isAcceptablePath(std::string_view path) noexcept {
    // The length test must stay first, since front and back need a non-empty path. It also refuses
    // "/" alone.
    if (path.size() < 2 || path.size() > longestToolPath || path.front() != '/' || path.back() == '/') return false;
    for (char c : path)
        if (!isToolPathCharacter(c)) return false;
    return PathText::isNormalizedAbsolute(path);
}

std::filesystem::path configuredPath() {
    std::optional<std::string> setting;
    try {
        setting = InstallSettings::read(InstallSettings::productionTool);
    } catch (const InstallSettingError& refused) {
        // No usable path came out of the setting, so the sentence names the default place.
        refuseTool(refused.what(), std::string(defaultPath));
    }
    // Only an absent setting leads to the default. One that is present but refused ends in an
    // error, so a damaged setting never silently selects another tool.
    if (!setting) return std::string(defaultPath);
    if (!isAcceptablePath(*setting)) {
        refuseTool(InstallSettings::file(InstallSettings::productionTool).string() + " is not used: it does not hold an absolute path.",
                   std::string(defaultPath));
    }
    return *setting;
}

FileDescriptor open(const std::filesystem::path& installedPath) {
    // Tested again here because a caller can pass a path that did not come from configuredPath.
    if (!isAcceptablePath(installedPath.string()))
        refuseTool(installedPath.string() + " is not used: it is not a plain absolute path.", installedPath);
    FileDescriptor tool;
    try {
        tool = InstallSettings::openRootsFile(installedPath, &ProtectedGroup::openGroupFileForReading);
    } catch (const InstallSettingError& refused) {
        refuseTool(refused.what(), installedPath);
    }
    if (!tool.isOpen()) refuseTool("There is no production tool at " + installedPath.string() + ".", installedPath);
    // The mode is read from the open descriptor, not from the path, so a rename after the open
    // cannot change which file is judged. One execute bit is enough: 0751 & 0111 is 0111, while
    // 0640 & 0111 is 0.
    const auto status = FileStatus::ofDescriptor(tool.get());
    if (!status || (status->permissions & 0111) == 0)
        refuseTool(installedPath.string() + " is not used: it is not executable.", installedPath);
    // Readability is tested before the script test, so a file that fails both is reported as
    // readable.
    if (ChildProcess::isRefusedAsReadable(tool.get())) refuseTool(readableSentence(installedPath), installedPath);
    if (ChildProcess::isRefusedAsScript(tool.get())) refuseTool(scriptSentence(installedPath), installedPath);
    // The caller owns this descriptor and should start the tool from it; opening the path again
    // would lose what the checks established.
    return tool;
}

}  // namespace vantle::ProductionTool
