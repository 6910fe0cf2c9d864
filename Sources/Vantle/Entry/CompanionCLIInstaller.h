#pragma once

// Keeps the command-line tool that the bundle carries (Contents/MacOS/vantle) installed as
// ~/.local/bin/vantle, and the login shell's profile putting ~/.local/bin on the PATH through one
// managed block. Both steps are idempotent: a run that finds everything in place changes
// nothing. Both targets change only by renaming a fully written and checked staging file.

#include "VantlePlatform/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::CompanionCLIInstaller {

enum class SyncResult {
    unchanged,  // the installed copy already matched; only its mode was set again
    installed,  // the copy was written or replaced
};

enum class ShellPathResult {
    alreadyPresent,    // the profile already holds the managed block
    added,             // the block was appended
    unsupportedShell,  // the login shell has no profile that is managed here; nothing was done
};

class SyncError : public Error {
public:
    enum class Case {
        missingPayload,
        invalidPayload,
        verificationFailed,
        invalidShellProfile,
        oversizedShellProfile,
        malformedManagedShellBlock,
    };
    explicit SyncError(Case c);
    Case kind() const noexcept { return kind_; }
    friend bool operator==(const SyncError& a, const SyncError& b) noexcept { return a.kind_ == b.kind_; }

private:
    Case kind_;
};

// The managed block: six lines joined by line feeds, no line feed after the last.
extern const std::string_view managedBlock;
inline constexpr std::string_view beginMarker = "# >>> Vantle companion >>>";
inline constexpr std::string_view endMarker = "# <<< Vantle companion <<<";
inline constexpr std::uintmax_t maximumShellProfileBytes = 1048576;

// Copies bundle/Contents/MacOS/vantle to home/.local/bin/vantle, then ensures the PATH block in
// the profile of the account's login shell ("/bin/sh" when the account names none). Returns the
// result of the copy. Throws SyncError or SystemError; a copy error stops before the profile.
SyncResult syncBundled(const std::filesystem::path& bundleURL, const std::filesystem::path& homeDirectory);

SyncResult sync(const std::filesystem::path& embedded, const std::filesystem::path& target);

ShellPathResult ensureShellPath(const std::filesystem::path& homeDirectory, std::string_view shellPath);

// The profile managed for a login shell: zsh ~/.zprofile; bash the first of ~/.bash_profile,
// ~/.bash_login, ~/.profile that exists, else ~/.bash_profile; sh ~/.profile; none otherwise.
std::optional<std::filesystem::path> shellProfile(const std::filesystem::path& homeDirectory, std::string_view shellPath);

}  // namespace vantle::CompanionCLIInstaller
