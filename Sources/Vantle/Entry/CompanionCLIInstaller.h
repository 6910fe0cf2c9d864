#pragma once

// Keeps ~/.local/bin/vantle a symbolic link to the command-line tool that the bundle carries
// (Contents/MacOS/vantle), and the login shell's profile putting ~/.local/bin on the PATH through
// one managed block. A link, not a copy: the installed tool is setgid to the protected group, and
// a copy in the user's home would run without it. Both steps are idempotent: a run that finds
// everything in place changes nothing. Both targets change only by renaming a fully written and
// checked staging entry.

#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::CompanionCLIInstaller {

enum class SyncResult {
    unchanged,  // the link already named the bundle's tool
    installed,  // the link was made, or replaced whatever was there
};

enum class ShellPathResult {
    alreadyPresent,    // the profile already holds the managed block
    added,             // the block was appended
    unsupportedShell,  // the login shell has no profile that is managed here; nothing was done
};

enum class SyncErrorCase {
    missingPayload,
    invalidPayload,
    verificationFailed,
    invalidShellProfile,
    oversizedShellProfile,
    malformedManagedShellBlock,
};

class SyncError : public CaseError<SyncErrorCase> {
public:
    explicit SyncError(Case c);
    friend bool operator==(const SyncError& a, const SyncError& b) noexcept { return a.equals(b); }
};

// The managed block: six lines joined by line feeds, no line feed after the last.
extern const std::string_view managedBlock;
inline constexpr std::string_view beginMarker = "# >>> Vantle companion >>>";
inline constexpr std::string_view endMarker = "# <<< Vantle companion <<<";
inline constexpr std::uintmax_t maximumShellProfileBytes = 1048576;

// Links home/.local/bin/vantle to bundle/Contents/MacOS/vantle, then ensures the PATH block in
// the profile of the account's login shell ("/bin/sh" when the account names none). Returns the
// result of the link step. Throws SyncError or SystemError; a link error stops before the profile.
SyncResult syncBundled(const std::filesystem::path& bundlePath, const std::filesystem::path& homeDirectory);

// Makes target a symbolic link whose text is the absolute path of embedded, which must be a
// regular executable file itself (not a link). A link with that text is left as it is; anything
// else at target (an old copy, another link) is replaced by renaming a new link over it, so a
// caller sees the old entry or the new link, never none. Throws SyncError or SystemError.
SyncResult sync(const std::filesystem::path& embedded, const std::filesystem::path& target);

ShellPathResult ensureShellPath(const std::filesystem::path& homeDirectory, std::string_view shellPath);

// The profile managed for a login shell: zsh ~/.zprofile; bash the first of ~/.bash_profile,
// ~/.bash_login, ~/.profile that exists, else ~/.bash_profile; sh ~/.profile; none otherwise.
std::optional<std::filesystem::path> shellProfile(const std::filesystem::path& homeDirectory, std::string_view shellPath);

}  // namespace vantle::CompanionCLIInstaller
