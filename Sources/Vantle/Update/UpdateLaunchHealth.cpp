#include "Vantle/Update/UpdateLaunchHealth.h"

#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "VantlePlatform/AppParentCheck.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantleUpdateInstall/UpdateInstallStep.h"
#include "VantleUpdateProtocol/PrivateUpdateTransactionReceipt.h"

#include <cerrno>
#include <mutex>

namespace vantle::UpdateLaunchHealth {

namespace {

using HealthError = UpdateLaunchHealthRequest::ValidationError;
using HealthCase = HealthError::Case;

constexpr std::size_t authenticationKeySize = 32;
constexpr std::size_t challengeReadSize = 65536;

struct PendingSession {
    UpdateLaunchHealthRequest request;
    SecretBytes authenticationKey;
};

std::mutex& sessionLock() {
    static std::mutex lock;
    return lock;
}

std::optional<PendingSession>& pendingSession() {
    static std::optional<PendingSession> session;
    return session;
}

std::optional<std::string>& acknowledged() {
    static std::optional<std::string> transaction;
    return transaction;
}

std::optional<PendingSession> copyPending() {
    std::lock_guard guard(sessionLock());
    const auto& session = pendingSession();
    if (!session) return std::nullopt;
    return PendingSession{session->request, session->authenticationKey.clone()};
}

// The work folder that holds the acknowledgement, opened without following a link and proven to
// be this user's private folder.
FolderHandle openAcknowledgementFolder(const UpdateLaunchHealthRequest& request) {
    const std::filesystem::path folder = std::filesystem::path(request.acknowledgementPath).parent_path();
    auto handle = FolderHandle::open(folder);
    if (!handle) throw HealthError(HealthCase::unsafeAcknowledgementDirectory);
    const auto status = handle->status();
    if (!status || !status->isDirectory() || status->owner != ProcessIdentity::realUser() || (status->permissions & 07777) != 0700)
        throw HealthError(HealthCase::unsafeAcknowledgementDirectory);
    return std::move(*handle);
}

// Gives `name` in the folder exactly these bytes, synced with its folder, unless an entry holds
// the name. The supervisor reads the name as soon as it appears, so the bytes go into a staging
// file of their own first and take the name whole: a file created under the name and then
// written could be read empty by a supervisor that looked in between, and a healthy candidate
// rolled back. On a failure the staging file is removed, and the named one too when
// `removeOnFailure` holds.
void writeExclusive(const FolderHandle& folder, std::string_view name, ByteView bytes, bool removeOnFailure) {
    const std::string staging = "." + std::string(name) + "-" + Uuid::random();
    FileDescriptor file = folder.createFile(staging, 0600);
    if (!file.isOpen()) throw HealthError(HealthCase::acknowledgementWriteFailed);
    bool named = false;
    try {
        PrivateFiles::writeAll(file.get(), bytes, staging);
        if (!file.setMode(0600) || !file.synchronise() || file.close() != 0) throw HealthError(HealthCase::acknowledgementWriteFailed);
        named = folder.renameNoReplace(staging, folder, name);
        if (!named || !folder.synchronise()) throw HealthError(HealthCase::acknowledgementWriteFailed);
    } catch (...) {
        file.reset();
        if (!named) {
            folder.removeFile(staging);
        } else if (removeOnFailure) {
            folder.removeTree(name);
        }
        throw HealthError(HealthCase::acknowledgementWriteFailed);
    }
}

}  // namespace

void verifyParentSupervisor(const std::string& expectedSupervisorExecutable) {
    const PrivateCodeSigningPolicy policy = PrivateCodeSigningPolicy::ofThisBundle();
    // The supervisor is the installed app run again; the executable expected of it is checked on
    // disk where the kernel hides its own.
    if (!PrivateCodeVerifier::verifyParentProcess(ProcessIdentity::parentProcess(), expectedSupervisorExecutable, policy))
        throw PrivateCodeSigningPolicyError::invalidCode("main");
}

// decision UPD-05
void verifyTransactionSupervisor(const UpdateLaunchHealthRequest& request, const std::filesystem::path& runningBundle) {
    const HealthError untrusted(HealthCase::untrustedSupervisor);
    const pid_t parent = ProcessIdentity::parentProcess();
    // Read while the parent stayed this process's parent, so they are its own.
    const auto recorded = AppParentCheck::recordedIdsOf(parent);
    const auto started = ProcessIdentity::startTime(parent);
    if (parent < 2 || !recorded || !started || ProcessIdentity::parentProcess() != parent) throw untrusted;
    const std::filesystem::path bundle = runningBundle.lexically_normal();
    if (!CodeSignatureCheck::isProtectedInstall(bundle.string())) throw untrusted;
    // The step's own record, root's: this transaction is open, this user opened it, for this work
    // folder and this version, and the process that asked for it is this one's parent.
    const std::filesystem::path work = std::filesystem::path(request.acknowledgementPath).parent_path();
    bool recordedSupervisor = false;
    for (const auto& [transactionId, entry] : UpdateInstallStep::readJournal(bundle)) {
        if (transactionId != request.transactionId) continue;
        recordedSupervisor = entry.state == UpdateInstallStep::JournalEntry::State::open && entry.caller == ProcessIdentity::realUser() &&
                             entry.supervisor == parent && entry.supervisorStart == *started && entry.work == work &&
                             entry.candidateVersion == request.version;
    }
    if (!recordedSupervisor) throw untrusted;
    if (ProcessIdentity::effectiveUser() == 0) {
        // Root reads the kept copy the supervisor runs from and checks it as ever.
        try {
            verifyParentSupervisor(supervisorExecutable(request, bundle));
        } catch (...) {
            throw untrusted;
        }
    } else {
        // The person cannot look into the root-only folder of the kept copy. The kernel's record
        // stands in: the parent holds the protected group, which only the installed programs
        // give, and so hides its executable from this user's processes.
        if (recorded->effectiveGroup == 0 || !ProtectedGroup::isHeldBy(recorded->user, recorded->effectiveGroup) ||
            !ProcessIdentity::executableIsHidden(parent))
            throw untrusted;
    }
    // A parent that ended during the checks left this process to another.
    if (ProcessIdentity::parentProcess() != parent) throw untrusted;
}

namespace {

// The whole input into `challenge`, whose last byte only shows an overlong challenge without
// reading it all; how many bytes came.
std::size_t readWholeChallenge(int input, SecretBytes& challenge) {
    std::size_t total = 0;
    while (true) {
        const std::size_t room = challenge.size() - total;
        if (room == 0) throw HealthError(HealthCase::invalidAuthenticationChallenge);
        const ssize_t got = Descriptors::readSome(input, challenge.data() + total, std::min(room, challengeReadSize));
        if (got < 0) throw HealthError(HealthCase::invalidAuthenticationChallenge);
        if (got == 0) return total;
        total += static_cast<std::size_t>(got);
    }
}

}  // namespace

SecretBytes readAuthenticationChallenge(int input) {
    SecretBytes challenge(authenticationKeySize + 1);
    const std::size_t total = readWholeChallenge(input, challenge);
    if (total != authenticationKeySize) throw HealthError(HealthCase::invalidAuthenticationChallenge);
    return SecretBytes(challenge.exposedView().first(authenticationKeySize));
}

std::string supervisorExecutable(const UpdateLaunchHealthRequest& request, const std::filesystem::path& runningBundle) {
    const std::filesystem::path bundle = runningBundle.lexically_normal();
    // After the exchange the supervisor's executable is the kept copy's, in the root-only folder.
    const std::filesystem::path previous =
        bundle.parent_path() / UpdateInstallStep::keptFolderName(bundle, request.transactionId) / bundle.filename();
    return BundleLayout::pathIn(previous.string(), BundleLayout::appExecutable);
}

std::string legacySupervisorExecutable(const UpdateLaunchHealthRequest& request) {
    const std::filesystem::path work = std::filesystem::path(request.acknowledgementPath).parent_path();
    return BundleLayout::pathIn((work / "trusted-verifier.app").string(), BundleLayout::appExecutable);
}

MigrationChallenge readMigrationChallenge(int input) {
    constexpr std::size_t header = 2 * authenticationKeySize + 4;
    constexpr std::size_t largest = header + PrivateKeychainMigrationInventory::largestSealedWire;
    SecretBytes challenge(largest + 1);
    const std::size_t total = readWholeChallenge(input, challenge);
    if (total < header) throw HealthError(HealthCase::invalidAuthenticationChallenge);
    const std::uint8_t* at = challenge.data() + 2 * authenticationKeySize;
    const std::size_t length = (std::size_t{at[0]} << 24) | (std::size_t{at[1]} << 16) | (std::size_t{at[2]} << 8) | at[3];
    if (length > PrivateKeychainMigrationInventory::largestSealedWire || total != header + length)
        throw HealthError(HealthCase::invalidAuthenticationChallenge);
    MigrationChallenge result{SecretBytes(challenge.data(), authenticationKeySize),
                              SecretBytes(challenge.data() + authenticationKeySize, authenticationKeySize),
                              {}};
    try {
        result.items = PrivateKeychainMigrationInventory::openWire(ByteView(challenge.data() + header, length), result.migrationKey);
    } catch (...) {
        throw HealthError(HealthCase::invalidAuthenticationChallenge);
    }
    return result;
}

void installIntoProtectedStore(const PrivateKeychainMigrationItems& items, std::string_view proof, const SecretBytes& migrationKey) {
    CustodyKeychainValues store(std::make_shared<FrozenCustodyBrokerClient>(std::filesystem::path(Locations::installedApp()),
                                                                            CustodyGeneration::defaultPath(UserFolders::home())));
    PrivateKeychainMigrationInventory::installTransferred(items, proof, migrationKey, store);
}

void arm(const UpdateLaunchHealthRequest& request, const std::filesystem::path& runningBundle, const SupervisorCheck& check, int input,
         const MigrationInstall& install) {
    try {
        if (check)
            check(request.keychainMigrationHMAC ? legacySupervisorExecutable(request) : supervisorExecutable(request, runningBundle));
        else if (request.keychainMigrationHMAC)
            verifyParentSupervisor(legacySupervisorExecutable(request));
        else
            verifyTransactionSupervisor(request, runningBundle);
    } catch (...) {
        throw HealthError(HealthCase::untrustedSupervisor);
    }
    SecretBytes key;
    if (request.keychainMigrationHMAC) {
        // The items carried over from the earlier build are in the store before this build runs.
        MigrationChallenge challenge = readMigrationChallenge(input);
        install(challenge.items, *request.keychainMigrationHMAC, challenge.migrationKey);
        key = std::move(challenge.authenticationKey);
    } else {
        key = readAuthenticationChallenge(input);
    }
    std::lock_guard guard(sessionLock());
    pendingSession() = PendingSession{request, std::move(key)};
}

bool acknowledgeIfPending(const std::string& runningVersion, const std::filesystem::path& runningBundle,
                          const std::optional<std::string>& acceptanceMode) {
    auto session = copyPending();
    if (!session) return false;
    const auto& request = session->request;
    if (runningVersion != request.version) throw HealthError(HealthCase::versionMismatch);
    if (UpdateLaunchHealthRequest::pathDigest(runningBundle) != request.targetPathSHA256) throw HealthError(HealthCase::targetPathMismatch);
    if (acceptanceMode) {
        if (*acceptanceMode == forcedRollbackMode) throw HealthError(HealthCase::forcedRollbackAcceptance);
        throw HealthError(HealthCase::invalidArguments);
    }
    writeAcknowledgement(request, session->authenticationKey);
    std::lock_guard guard(sessionLock());
    if (pendingSession() && pendingSession()->request == request) pendingSession().reset();
    acknowledged() = request.transactionId;
    return true;
}

bool acknowledgeRunningApp() noexcept {
    if (!isPending()) return false;
    try {
        const std::filesystem::path bundle = Locations::mainBundlePath();
        const std::filesystem::path info = bundle / std::string(BundleLayout::infoPropertyList);
        const std::string version = PropertyList::topLevelStringOfFile(info, "CFBundleShortVersionString").value_or("");
        acknowledgeIfPending(version, bundle, PropertyList::topLevelStringOfFile(info, "VTPrivateUpdateAcceptanceMode"));
        return false;
    } catch (...) {
        reportFailureIfPending(failureCode(std::current_exception()));
        return true;
    }
}

std::string failureCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HealthError& refusal) {
        return std::string(HealthError::failureCode(refusal.kind()));
    } catch (...) {
    }
    return "candidate-startup-refused";
}

void writeAcknowledgement(const UpdateLaunchHealthRequest& request, const SecretBytes& key) {
    const FolderHandle folder = openAcknowledgementFolder(request);
    const std::string name(UpdateLaunchHealthRequest::acknowledgementName);
    errno = 0;
    if (folder.entry(name) || errno != ENOENT) throw HealthError(HealthCase::acknowledgementExists);
    writeExclusive(folder, name, request.authenticatedAcknowledgement(key), true);
}

void writeFailureReceipt(std::string_view code, const UpdateLaunchHealthRequest& request) {
    if (!PrivateUpdateTransactionReceipt::isFailureCode(code)) throw HealthError(HealthCase::acknowledgementWriteFailed);
    const FolderHandle folder = openAcknowledgementFolder(request);
    const std::string line = "candidate-health-refused:" + std::string(code) + "\n";
    writeExclusive(folder, failureReceiptName, viewOf(line), false);
}

void reportFailureIfPending(std::string_view code) noexcept {
    try {
        const auto session = copyPending();
        if (session) writeFailureReceipt(code, session->request);
    } catch (...) {
    }
}

bool isPending() {
    std::lock_guard guard(sessionLock());
    return pendingSession().has_value();
}

std::optional<std::string> acknowledgedTransaction() {
    std::lock_guard guard(sessionLock());
    return acknowledged();
}

void resetForTesting() {
    std::lock_guard guard(sessionLock());
    pendingSession().reset();
    acknowledged().reset();
}

}  // namespace vantle::UpdateLaunchHealth
