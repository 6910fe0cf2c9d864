#pragma once

// The candidate's half of the launch-health handshake. The app entry arms one process-wide
// session before the windows start; once the app has finished launching it acknowledges the
// session by writing "launch-health.json" into the update's work folder, authenticated under the
// key its supervisor wrote to its standard input. The key lives in this process's memory only.
// A refusal leaves "candidate-health-error.txt" there instead, whose code the supervisor copies
// into its rollback receipt.

#include "Vantle/KeychainMigration/PrivateKeychainMigrationInventory.h"
#include "Vantle/Update/UpdateLaunchHealthRequest.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::UpdateLaunchHealth {

inline constexpr std::string_view failureReceiptName = "candidate-health-error.txt";
inline constexpr std::string_view forcedRollbackMode = "force-rollback-v1";

// Checks that the process that started this one runs the trusted supervisor executable given;
// throws when it does not.
using SupervisorCheck = std::function<void(const std::string& expectedSupervisorExecutable)>;
// The parent process against this bundle's private code-signing policy, as component "main".
void verifyParentSupervisor(const std::string& expectedSupervisorExecutable);

// The supervisor of the request's transaction as this candidate, the installed app, finds it: the
// installed step's journal beside `runningBundle` records the transaction open, opened by this
// user for the request's work folder and version, by this process's parent (its pid and start
// time); and the parent runs the earlier build. Root checks that build where the step keeps it;
// for anyone else its folder is root's alone, and the kernel's record of the parent stands in: it
// holds the protected group and hides its executable. Throws ValidationError(untrustedSupervisor).
void verifyTransactionSupervisor(const UpdateLaunchHealthRequest& request, const std::filesystem::path& runningBundle);

// Reads the supervisor's challenge from `input` to its end: exactly the 32-byte authentication
// key. Throws ValidationError(invalidAuthenticationChallenge).
SecretBytes readAuthenticationChallenge(int input);

// Where the supervisor that started this candidate runs from. On Linux the supervisor is the
// previously installed app, started from the install location; the privileged install step then
// moved that bundle into its root-only kept folder beside the install location
// (UpdateInstallStep::keptFolderName), under the installed bundle's own name.
std::string supervisorExecutable(const UpdateLaunchHealthRequest& request, const std::filesystem::path& runningBundle);

// The legacy path's supervisor: the verified copy of the candidate in the update's work folder,
// "trusted-verifier.app" beside the acknowledgement.
std::string legacySupervisorExecutable(const UpdateLaunchHealthRequest& request);

// The challenge of the legacy path, read to its end: the 32-byte authentication key, the 32-byte
// migration key, the wire's 4-byte big-endian length (at most 33554560) and exactly that many
// bytes of sealed wire, which opens under the migration key. Throws
// ValidationError(invalidAuthenticationChallenge).
struct MigrationChallenge {
    SecretBytes authenticationKey;
    SecretBytes migrationKey;
    PrivateKeychainMigrationItems items;
};
MigrationChallenge readMigrationChallenge(int input);

// Installs the items carried over into this build's store, given their proof and key.
using MigrationInstall =
    std::function<void(const PrivateKeychainMigrationItems& items, std::string_view proof, const SecretBytes& migrationKey)>;
// Into the protected store through the installed app's broker.
void installIntoProtectedStore(const PrivateKeychainMigrationItems& items, std::string_view proof, const SecretBytes& migrationKey);

// Arms the process's session: the parent must pass verifyTransactionSupervisor (untrustedSupervisor
// otherwise), then the key is read from `input`. A request that carries a Keychain migration comes
// from the legacy path: the parent must pass verifyParentSupervisor as legacySupervisorExecutable,
// the challenge carries the items too, and `install` puts them in place (its errors pass through)
// before the session is armed. A `check` given takes the place of either, with the executable
// expected of the parent (supervisorExecutable of the running bundle, or the legacy one).
void arm(const UpdateLaunchHealthRequest& request, const std::filesystem::path& runningBundle, const SupervisorCheck& check = {},
         int input = 0, const MigrationInstall& install = installIntoProtectedStore);

// False when no session is pending; true once the acknowledgement is written. Throws the
// ValidationError of a refusal, leaving the session pending.
bool acknowledgeIfPending(const std::string& runningVersion, const std::filesystem::path& runningBundle,
                          const std::optional<std::string>& acceptanceMode);

// The app's step once it has finished launching: acknowledges a pending session with this
// bundle's "CFBundleShortVersionString" (else ""), its place and its "VTPrivateUpdateAcceptanceMode"
// (when a string). False when the app goes on; true when the acknowledgement was refused, its
// failure receipt written, and the app must terminate.
bool acknowledgeRunningApp() noexcept;

// The failure code of an error: a ValidationError's own, else "candidate-startup-refused".
std::string failureCode(const std::exception_ptr& error);

// Writes "candidate-health-refused:<code>\n" exclusively beside the request's acknowledgement.
void writeFailureReceipt(std::string_view code, const UpdateLaunchHealthRequest& request);
// The same for the pending session, when there is one; failures are ignored.
void reportFailureIfPending(std::string_view code) noexcept;

// Writes the authenticated acknowledgement exclusively; throws its ValidationError.
void writeAcknowledgement(const UpdateLaunchHealthRequest& request, const SecretBytes& key);

// Whether a session is pending, and forgetting it (for tests that arm more than once).
bool isPending();
// The transaction whose acknowledgement this process wrote, once it has.
std::optional<std::string> acknowledgedTransaction();
void resetForTesting();

}  // namespace vantle::UpdateLaunchHealth
