#include "Vantle/Entry/CompanionCLIInstaller.h"

#include "VantlePlatform/UserFolders.h"
#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/FileDescriptor.h"
#include "VantlePlatform/FileStatus.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/SecureRandom.h"
#include "VantlePlatform/SystemError.h"
#include "VantlePlatform/Unicode.h"

#include <cerrno>
#include <cstdio>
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
    case SyncError::Case::verificationFailed:
        return "The installed Vantle companion did not match the signed bundle payload.";
    case SyncError::Case::invalidShellProfile:
        return "The login-shell profile is not a regular file, so Vantle left it unchanged.";
    case SyncError::Case::oversizedShellProfile:
        return "The login-shell profile is unexpectedly large, so Vantle left it unchanged.";
    case SyncError::Case::malformedManagedShellBlock:
        return "The Vantle block in the login-shell profile is incomplete, so it was left unchanged.";
    }
    return "The Vantle companion could not be updated.";
}

// Removes the staging file on every way out of the operation; a failed removal is ignored.
class StagingFile {
public:
    explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~StagingFile() {
        try {
            PrivateFiles::remove(path_);
        } catch (const SystemError&) {
        }
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// A random (version 4) UUID in lower case, for staging names no other run can pick.
std::string lowercaseUUID() {
    Bytes bytes = SecureRandom::bytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string hex = hexLower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

Bytes readAll(const FileDescriptor& fd, const std::filesystem::path& path, std::size_t maximumBytes) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = fd.readSome(buffer, sizeof buffer);
        if (n < 0) throw SystemError(errno, "read", path.string());
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > maximumBytes) throw SystemError(EFBIG, "read", path.string());
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// Writes a new staging file (never an existing one) with the given mode, durably.
void writeStaging(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
    FileDescriptor fd = FileDescriptor::createNew(path, 0600);
    if (fd.get() < 0) throw SystemError(errno, "create", path.string());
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

SyncError::SyncError(Case c) : Error(sentenceFor(c)), kind_(c) {}

SyncResult syncBundled(const std::filesystem::path& bundleURL, const std::filesystem::path& homeDirectory) {
    std::filesystem::path source = bundleURL / BundleLayout::commandLineTool;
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
    if (!sourceEntry->isRegular() || (sourceEntry->permissions & 0111) == 0)
        throw SyncError(SyncError::Case::invalidPayload);
    const std::filesystem::path linkText = std::filesystem::absolute(embedded).lexically_normal();

    auto currentLinkText = [](const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return std::nullopt;
        auto text = std::filesystem::read_symlink(path, error);
        if (error) return std::nullopt;
        return text;
    };
    if (currentLinkText(target) == linkText) return SyncResult::unchanged;

    std::filesystem::path folder = target.parent_path();
    PrivateFiles::createMissingFolders(folder, 0755);
    StagingFile staging(folder / (".vantle-update-" + lowercaseUUID()));
    std::error_code error;
    std::filesystem::create_symlink(linkText, staging.path(), error);
    if (error) throw SystemError(error.value(), "symlink", staging.path().string());
    if (currentLinkText(staging.path()) != linkText) throw SyncError(SyncError::Case::verificationFailed);
    // One rename replaces an installed copy or link (or moves the new link in): a caller sees
    // the old entry or the new link, never none.
    std::filesystem::rename(staging.path(), target, error);
    if (error) throw SystemError(error.value(), "rename", target.string());
    PrivateFiles::syncDirectory(folder);
    if (currentLinkText(target) != linkText) throw SyncError(SyncError::Case::verificationFailed);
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

    std::string text;
    std::optional<mode_t> existingMode;
    if (const auto entry = FileStatus::ofEntry(*profile)) {
        if (!entry->isRegular()) throw SyncError(SyncError::Case::invalidShellProfile);
        if (static_cast<std::uintmax_t>(entry->size) > maximumShellProfileBytes)
            throw SyncError(SyncError::Case::oversizedShellProfile);
        existingMode = entry->permissions;
        FileDescriptor fd = FileDescriptor::openForReading(*profile);
        if (fd.get() < 0) {
            if (errno == ELOOP) throw SyncError(SyncError::Case::invalidShellProfile);
            throw SystemError(errno, "open", profile->string());
        }
        const auto opened = FileStatus::ofDescriptor(fd.get());
        if (!opened) throw SystemError(errno, "stat", profile->string());
        if (!opened->isRegular()) throw SyncError(SyncError::Case::invalidShellProfile);
        Bytes bytes;
        try {
            bytes = readAll(fd, *profile, maximumShellProfileBytes);
        } catch (const SystemError& error) {
            if (error.errorNumber() == EFBIG) throw SyncError(SyncError::Case::oversizedShellProfile);
            throw;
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

    std::filesystem::path folder = profile->parent_path();
    PrivateFiles::createMissingFolders(folder, 0755);
    StagingFile staging(folder / (".vantle-shell-path-" + lowercaseUUID()));
    writeStaging(staging.path(), viewOf(newText), existingMode.value_or(0644));
    if (existingMode) {
        if (std::rename(staging.path().c_str(), profile->c_str()) != 0)
            throw SystemError(errno, "rename", profile->string());
        PrivateFiles::syncDirectory(folder);
    } else {
        // A profile that appeared meanwhile is someone else's write: never overwrite it unread.
        PrivateFiles::renameNoReplace(staging.path(), *profile);
    }
    return ShellPathResult::added;
}

}  // namespace vantle::CompanionCLIInstaller
