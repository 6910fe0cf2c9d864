#include "Vantle/Entry/CompanionCLIInstaller.h"

#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <cerrno>
#include <string>
#include <vector>

namespace vantle::CompanionCLIInstaller {

const std::string_view managedBlock =
    "# >>> Vantle companion >>>\n"
    "case \":$PATH:\" in\n"
    "  *\":$HOME/.local/bin:\"*) ;;\n"
    "  *) export PATH=\"$HOME/.local/bin:$PATH\" ;;\n"
    "esac\n"
    "# <<< Vantle companion <<<";

namespace {

const char* sentenceFor(SyncError::Case c) {
    switch (c) {
    case SyncError::Case::missingPayload: return "The Vantle app does not contain its companion CLI.";
    case SyncError::Case::invalidPayload: return "The embedded Vantle companion is not a regular executable.";
    case SyncError::Case::verificationFailed: return "The installed Vantle companion did not match the signed bundle payload.";
    case SyncError::Case::invalidShellProfile: return "The login-shell profile is not a regular file, so Vantle left it unchanged.";
    case SyncError::Case::oversizedShellProfile: return "The login-shell profile is unexpectedly large, so Vantle left it unchanged.";
    case SyncError::Case::malformedManagedShellBlock:
        return "The Vantle block in the login-shell profile is incomplete, so it was left unchanged.";
    }
    return "The Vantle companion could not be updated.";
}

// The staging names this code makes beside the PATH link and the profile: the only names it
// ever removes there.
bool isStagingName(std::string_view name) { return name.starts_with(".vantle-update-") || name.starts_with(".vantle-shell-path-"); }

// Removes the staging entry on every way out of the operation; a failed removal is ignored.
class StagingFile {
public:
    StagingFile(const HomeFolder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~StagingFile() {
        try {
            folder_.remove(name_);
        } catch (const std::exception&) {
        }
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    const std::string& name() const noexcept { return name_; }

private:
    const HomeFolder& folder_;
    std::string name_;
};

// Writes a new staging file (never an existing one) with the given mode, durably.
void writeStaging(const HomeFolder& folder, const std::string& name, ByteView bytes, mode_t mode) {
    const std::filesystem::path path = folder.pathOf(name);
    FileDescriptor fd = folder.createNew(name, 0600);
    PrivateFiles::writeAll(fd.get(), bytes, path);
    if (!fd.setMode(mode)) throw SystemError(errno, "chmod", path.string());
    if (!fd.synchronise()) throw SystemError(errno, "fsync", path.string());
    if (fd.close() != 0) throw SystemError(errno, "close", path.string());
}

bool entryExists(const std::filesystem::path& path) { return FileStatus::ofEntry(path).has_value(); }

std::string loginShell() {
    // An account without a shell logs in with /bin/sh on this system.
    auto account = UserFolders::currentAccount();
    if (!account || account->shell.empty()) return "/bin/sh";
    return account->shell;
}

}  // namespace

SyncError::SyncError(Case c) : CaseError(c, sentenceFor(c)) {}

SyncResult syncBundled(const std::filesystem::path& bundlePath, const std::filesystem::path& homeDirectory) {
    std::filesystem::path source = bundlePath / BundleLayout::commandLineTool;
    std::filesystem::path target = homeDirectory / ".local" / "bin" / "vantle";
    SyncResult result = sync(source, target);
    ensureShellPath(homeDirectory, loginShell());
    return result;
}

SyncResult sync(const std::filesystem::path& embedded, const std::filesystem::path& target) {
    if (!FileStatus::ofTarget(embedded)) {
        if (errno == ENOENT || errno == ENOTDIR) throw SyncError(SyncError::Case::missingPayload);
        throw SystemError(errno, "stat", embedded.string());
    }
    const auto sourceEntry = FileStatus::ofEntry(embedded);
    if (!sourceEntry) throw SystemError(errno, "stat", embedded.string());
    // The payload itself, not a link to something else, and a program.
    if (!sourceEntry->isRegular() || (sourceEntry->permissions & 0111) == 0) throw SyncError(SyncError::Case::invalidPayload);
    const std::filesystem::path linkText = std::filesystem::absolute(embedded).lexically_normal();

    // ~/.local/bin reached from the home without following a link, and the link made, checked and
    // renamed into place inside that very folder.
    HomeFolder folder = HomeFolder::open(target.parent_path(), 0755);
    folder.setOwnNames(isStagingName);
    const std::string name = target.filename().string();
    if (folder.linkText(name) == linkText) return SyncResult::unchanged;

    StagingFile staging(folder, ".vantle-update-" + Uuid::random());
    folder.makeLink(linkText, staging.name());
    if (folder.linkText(staging.name()) != linkText) throw SyncError(SyncError::Case::verificationFailed);
    // One rename replaces an installed copy or link (or moves the new link in): a caller sees
    // the old entry or the new link, never none.
    folder.replace(staging.name(), folder, name);
    if (folder.linkText(name) != linkText) throw SyncError(SyncError::Case::verificationFailed);
    return SyncResult::installed;
}

std::optional<std::filesystem::path> shellProfile(const std::filesystem::path& homeDirectory, std::string_view shellPath) {
    std::string shell = std::filesystem::path(shellPath).filename().string();
    if (shell == "zsh") return homeDirectory / ".zprofile";
    if (shell == "bash") {
        for (const char* name : {".bash_profile", ".bash_login", ".profile"})
            if (entryExists(homeDirectory / name)) return homeDirectory / name;
        return homeDirectory / ".bash_profile";
    }
    if (shell == "sh") return homeDirectory / ".profile";
    return std::nullopt;
}

ShellPathResult ensureShellPath(const std::filesystem::path& homeDirectory, std::string_view shellPath) {
    std::optional<std::filesystem::path> profile = shellProfile(homeDirectory, shellPath);
    if (!profile) return ShellPathResult::unsupportedShell;

    // The profile's folder (the home) is opened once; the profile is read, and its replacement
    // written and renamed, relative to it, never through a link in its place.
    HomeFolder folder = HomeFolder::open(profile->parent_path(), 0755);
    folder.setOwnNames(isStagingName);
    const std::string name = profile->filename().string();
    std::string text;
    std::optional<mode_t> existingMode;
    if (const auto entry = folder.entry(name)) {
        if (!entry->isRegular()) throw SyncError(SyncError::Case::invalidShellProfile);
        if (static_cast<std::uintmax_t>(entry->size) > maximumShellProfileBytes) throw SyncError(SyncError::Case::oversizedShellProfile);
        existingMode = entry->permissions;
        Bytes bytes;
        try {
            bytes = folder.read(name, maximumShellProfileBytes);
        } catch (const PrivateFileError& error) {
            if (error.kind() == PrivateFileError::Case::tooLarge) throw SyncError(SyncError::Case::oversizedShellProfile);
            throw SyncError(SyncError::Case::invalidShellProfile);
        }
        text = stringOf(bytes);
        if (!Unicode::isValidUTF8(text)) throw SyncError(SyncError::Case::invalidShellProfile);
    }

    if (text.find(managedBlock) != std::string::npos) return ShellPathResult::alreadyPresent;
    if (text.find(beginMarker) != std::string::npos || text.find(endMarker) != std::string::npos)
        throw SyncError(SyncError::Case::malformedManagedShellBlock);

    std::string newText = text;
    if (!newText.empty() && newText.back() != '\n') newText += '\n';
    newText += managedBlock;
    newText += '\n';

    StagingFile staging(folder, ".vantle-shell-path-" + Uuid::random());
    writeStaging(folder, staging.name(), viewOf(newText), existingMode.value_or(0644));
    if (existingMode) {
        folder.replace(staging.name(), folder, name);
    } else {
        // A profile that appeared meanwhile is someone else's write: never overwrite it unread.
        folder.renameNoReplace(staging.name(), folder, name);
    }
    return ShellPathResult::added;
}

}  // namespace vantle::CompanionCLIInstaller
