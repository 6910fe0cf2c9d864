#pragma once

// The one privileged step of an update: run as root (through pkexec), it does exactly two things
// to the installed bundle and nothing else.
//
//   install <transaction> <work folder>   put the verified candidate in place, keeping the old one
//   rollback <transaction>                put the old one back
//
// It trusts nothing the person's side says: it opens the work folder by descriptor, requires it
// to be the calling user's private "vt-update-<uuid>" folder, checks the signed release manifest
// there against the release key built into it, copies the archive into root's own file while
// hashing it, expands that copy itself, and verifies the app against the code-signing policy of the
// installed copy, in its installed form, with a version strictly newer than the installed one.
//
// The candidate is built beside the installed bundle, as ".Vantle-<transaction>.app", then the two
// names trade places in one renameat2(RENAME_EXCHANGE): at every instant one whole bundle stands
// at the installed location, and the previous one stays recoverable under the transaction's name.
// Which of the two the sibling holds follows from the versions alone (an install is always an
// upgrade), so a step killed at any point is finished or undone by the next one.
//
// It writes one line to standard output and exits with a status; it starts nothing and reads
// no network and no item store.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Files/FileStatus.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class UpdateInstallError : public Error {
public:
    enum class Case {
        invalidArguments,
        unsafeWorkDirectory,
        unsafeInstallLocation,
        manifestRejected,
        artifactIntegrityRejected,
        candidateRejected,
        notNewer,
        installFailed,
        rollbackUnavailable,
        notPrivileged,
    };
    explicit UpdateInstallError(Case c);
    Case kind() const noexcept { return kind_; }
    // "invalid-arguments", "unsafe-work-directory", ...: the word the answer line carries.
    static std::string_view code(Case c) noexcept;

private:
    Case kind_;
};

namespace UpdateInstallStep {

inline constexpr std::string_view manifestName = "release-manifest.json";
inline constexpr std::string_view archiveName = "artifact.zip";

// What the step is given by its own installation, never by its caller.
struct Setting {
    std::filesystem::path installedApp;  // the install location, ".../Vantle.app"
    uid_t caller = 0;                    // the user who asked (PKEXEC_UID, else the real user)
    gid_t group = 0;                     // the protected group of the installed executables
    CodeSigningTrust trust;              // the installed copy's code-signing policy
    std::optional<P256PublicKey> releaseKey;
};

// The sibling that holds the candidate, then the previous bundle: ".<name>-<transaction>.app" (an
// app's name, so that the code-signing checks take it as a bundle).
std::string siblingName(const std::filesystem::path& installedApp, std::string_view transactionId);

// Throws UpdateInstallError; the installed location keeps a whole bundle whatever happens.
void install(std::string_view transactionId, const std::filesystem::path& work, const Setting& setting);
void rollback(std::string_view transactionId, const Setting& setting);

// The setting of the step as installed, for the user who asked: `pkexecUid` is pkexec's
// PKEXEC_UID (absent when root runs the step itself). The install location is the step's own
// bundle, which must be the build's installed app; its group, policy and the built-in release key
// go with it. UpdateInstallError(notPrivileged) unless this process runs as root,
// unsafeInstallLocation when the step runs from anywhere else.
Setting installedSetting(const char* pkexecUid);

// The command line after the program path: the answer line ("installed <id>", "rolled-back <id>"
// or "refused <code>") is written to `out`; the status is 0, 1 for a refusal, 64 for usage.
int run(const std::vector<std::string>& arguments, const Setting& setting, std::string& out);

// True when `to` is newer than `from`, dotted numeric parts compared from the left, a missing part
// counting as 0 (as the update model compares them).
bool isUpgrade(std::string_view from, std::string_view to);

}  // namespace UpdateInstallStep

}  // namespace vantle
