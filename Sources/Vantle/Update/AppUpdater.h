#pragma once

// The file-system steps between a verified release manifest and the update supervisor, each of
// which refuses anything that could let a tampered or misplaced archive reach the installed app:
// the private work folder "vt-update-<uuid>", staging a download, the streamed SHA-256 check, the
// expansion and the checks of the app inside, the install target and the failure record. The
// functions keep no state between calls; every refusal leaves no work folder behind.

#include "Vantle/Update/UpdateError.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/VantleHTTP.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::AppUpdater {

struct StagedNetworkArtifact {
    std::filesystem::path zip;
    std::filesystem::path work;
    // Removes the staging folder; never throws.
    void discard() const noexcept;
};

struct PreparedUpdate {
    std::filesystem::path work;
    std::filesystem::path newApp;
    std::filesystem::path target;
};

// What preparation takes from the running app; the tests give their own.
struct Environment {
    // The user's temporary folder, where work folders are made.
    std::filesystem::path temporaryFolder;
    // The running app's bundle.
    std::filesystem::path runningBundle;
    // Where the app is installed: the one place the privileged install step replaces.
    std::filesystem::path installTarget;
    // Throws unless the bundle at the path satisfies the private code-signing policy of the
    // running app.
    std::function<void(const std::string& app)> verifyInstallableApp;

    // The running app's: the temporary folder of the environment (else /tmp), its own bundle,
    // the installed location and its own policy.
    static Environment ofRunningApp();
};

inline constexpr std::string_view archiveName = "artifact.zip";
inline constexpr std::size_t digestChunkBytes = std::size_t{1} << 20;

// A normalized absolute path whose lower-cased extension is `extension`, that is (not following
// a link) a regular file of the effective user with exactly one link.
bool canonicalRegularFile(const std::filesystem::path& path, std::string_view extension) noexcept;

// A fresh 0700 folder `name` ("vt-update-" and a lower-case UUID) in the temporary folder, proven
// to be this user's real folder; UpdateError(unsafeTemporaryDirectory) otherwise.
std::filesystem::path createCanonicalUpdateWork(std::string_view name, const std::filesystem::path& temporaryFolder);
// "vt-update-" and a fresh lower-case UUID.
std::string freshWorkName();

// The downloaded bytes in a fresh 0600 file "vt-download-<uuid>.zip" of the temporary folder, for
// staging to move; UpdateError(unsafeTemporaryDirectory), with nothing left behind, when the
// folder cannot be opened or the file not written whole and synchronised.
std::filesystem::path writeNetworkDownload(const std::filesystem::path& temporaryFolder, const Bytes& body);

// A downloaded artifact as it was written: the file and the SHA-256 (64 lower-case hex digits) of
// the bytes as they arrived.
struct NetworkDownload {
    std::filesystem::path file;
    std::string sha256;
};
// The answer to `request` streamed into a fresh 0600 file "vt-download-<uuid>.zip" of the
// temporary folder and hashed as it arrives, so that memory stays flat whatever the answer's size
// (the session's limit on it holds); a `perform` that hands the body whole instead has it written
// the same way. The file has no name until the answer is whole (O_TMPFILE, where the file system
// has it): a run killed during the download leaves nothing behind. decision UPD-27 UpdateError(unsafeTemporaryDirectory), with nothing left
// behind, when the file cannot be made or written whole and synchronised; `perform`'s own failures pass on, the file removed.
NetworkDownload downloadNetworkArtifact(const std::function<HTTPResponse(const HTTPRequest&)>& perform, HTTPRequest request,
                                        const std::filesystem::path& temporaryFolder);
// Moves (or copies) the downloaded file to "artifact.zip" in a fresh work folder, mode 0600.
StagedNetworkArtifact stageNetworkDownload(const std::filesystem::path& download, const std::filesystem::path& temporaryFolder);

// The archive's SHA-256, read in 1 MiB chunks, must be `expected` (64 lower-case hex digits);
// UpdateError(artifactIntegrityRejected) for any failure.
void verifyArtifactDigest(const std::filesystem::path& archive, std::string_view expected);

// True when `current` holds "Contents/embedded.provisionprofile" and `replacement` does not.
bool wouldDowngradeOperatorBuild(const std::filesystem::path& current, const std::filesystem::path& replacement) noexcept;

// "CFBundleShortVersionString" of the bundle's Info.plist, or nothing.
std::optional<std::string> bundleVersion(const std::filesystem::path& bundle);

// Checks the archive against the digest, expands it into a fresh work folder, and proves that it
// held exactly one app, of the expected version, satisfying the code-signing policy. Throws
// UpdateError; a failure removes the work folder.
PreparedUpdate prepareDownloadedZip(const std::filesystem::path& archive, std::string_view expectedVersion, std::string_view artifactDigest,
                                    const Environment& environment);
// Prepares and removes the work folder again: the archive would be accepted.
void preflightDownloadedZip(const std::filesystem::path& archive, std::string_view expectedVersion, std::string_view artifactDigest,
                            const Environment& environment);

// The names the privileged install step reads in the work folder: its own copy of the archive
// and of the signed release manifest, which it checks again on its own.
inline constexpr std::string_view manifestName = "release-manifest.json";

// What the hand-off leaves in a prepared work folder for the privileged install step, which
// checks it again on its own: a copy of the archive as it was checked here, by descriptor, and the
// signed release manifest document that names its digest (as the release server or the local
// update gave it), both 0600. UpdateError(artifactIntegrityRejected) when the copy does not match
// the digest, unsafeTemporaryDirectory when it cannot be written.
void placeForInstallStep(const PreparedUpdate& prepared, const std::filesystem::path& archive, ByteView manifest,
                         std::string_view artifactDigest);

// The failure record (UpdateFailureReceipt::failureReceiptPath), below the protected folder.
std::filesystem::path failureReceiptPath();
// Replaces the failure record with this failure, "vantle.update-failure.v1", and writes one line to
// standard error. Best effort: never throws.
// The failure record of a release the supervisor rolled back: domain "PrivateUpdateSupervisor",
// code 75, and "rolledBack": true, which keeps the update check and the background lane from
// offering or installing that version again for 24 hours. Never throws.
void recordRollback(std::string_view version, const std::string& failureCode, std::chrono::system_clock::time_point now,
                    const std::filesystem::path& receipt) noexcept;
void recordFailure(const std::exception_ptr& error, std::string_view version, std::chrono::system_clock::time_point now,
                   const std::filesystem::path& receipt) noexcept;

}  // namespace vantle::AppUpdater
