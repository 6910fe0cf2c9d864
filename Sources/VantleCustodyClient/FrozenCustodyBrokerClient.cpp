#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"

#include "VantleCustodyClient/CustodyBrokerClientError.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerIdentity.h"
#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProcessEndpoint.h"
#include "VantleCustodyProtocol/CustodyProcessPipe.h"
#include "VantleCustodyProtocol/CustodyProcessSession.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/CodeIdentity/CodeRequirement.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle {

namespace {

using Case = CustodyBrokerClientError::Case;

[[noreturn]] void fail(Case c) { throw CustodyBrokerClientError(c); }

bool sameContent(const FileStatus& a, const FileStatus& b) noexcept {
    return a.isSameFile(b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

std::string loginName() {
    if (auto account = UserFolders::currentAccount(); account && !account->loginName.empty()) return account->loginName;
    return std::to_string(ProcessIdentity::realUser());
}

// The broker's whole environment: exactly what it needs to find the user's items, nothing the
// caller's environment could steer.
std::vector<std::string> brokerEnvironment() {
    const std::string login = loginName();
    std::vector<std::string> environment = {
        "HOME=" + UserFolders::home().string(),
        "LOGNAME=" + login,
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "USER=" + login,
    };
#if defined(VANTLE_TEST_HOOKS)
    // The test build's broker must see the same stand-ins (home, install place, protected state
    // and group) as its caller.
    TestHooks::handOnToChild(environment);
#endif
    return environment;
}

// Asks the broker to terminate once the deadline passes, unless cancelled first.
class BrokerDeadline {
public:
    BrokerDeadline(const ChildProcess& child, BootClock::time_point at)
        : thread_([this, &child, at] {
              std::unique_lock guard(lock_);
              if (changed_.wait_until(guard, at, [this] { return cancelled_; })) return;
              if (child.isRunning()) child.terminate();
          }) {}
    ~BrokerDeadline() {
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BrokerDeadline(const BrokerDeadline&) = delete;
    BrokerDeadline& operator=(const BrokerDeadline&) = delete;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::thread thread_;
};

// A broker that outlives its run is asked to terminate; the child's own destructor then makes
// sure it is gone and reaped.
struct TerminateIfRunning {
    const ChildProcess& child;
    ~TerminateIfRunning() {
        if (child.isRunning()) child.terminate();
    }
};

}  // namespace

struct FrozenCustodyBrokerClient::CheckedBroker {
    FileDescriptor file;  // the checked broker file, opened without following links
    FileStatus status;    // its status before it was hashed
    std::string resolvedExecutable;
};

FrozenCustodyBrokerClient::FrozenCustodyBrokerClient(std::filesystem::path appBundlePath, std::filesystem::path generationPath)
    : appBundlePath_(std::move(appBundlePath)), generationPath_(std::move(generationPath)) {}

FrozenCustodyBrokerClient::FrozenCustodyBrokerClient(std::filesystem::path appBundlePath, std::filesystem::path generationPath,
                                                     std::shared_ptr<const CodeSigningTrust> trust)
    : appBundlePath_(std::move(appBundlePath)), generationPath_(std::move(generationPath)), trust_(std::move(trust)) {}

CustodyResponse FrozenCustodyBrokerClient::perform(const CustodyRequest& request) {
    const bool mutates = mutatesCustody(request.operation());
    if (mutates) CustodyGeneration::bump(generationPath_);
    // The second bump runs once the measured run has returned or thrown.
    struct BumpAfter {
        bool mutates;
        const std::filesystem::path& file;
        ~BumpAfter() {
            if (mutates) CustodyGeneration::bump(file);
        }
    } bumpAfter{mutates, generationPath_};
    return Instrumentation::measure(InstrumentedOperation::custodyBrokerCall, [&] { return performUninstrumented(request); });
}

FrozenCustodyBrokerClient::CheckedBroker FrozenCustodyBrokerClient::verifyStatic(const std::filesystem::path& executable) const {
    const auto now = CodeSigningClock::now();
    std::shared_ptr<const CodeSigningTrust> trust = trust_;
    std::string requirementText;
    try {
        if (!trust) trust = std::make_shared<const CodeSigningTrust>(CodeSigningTrust::ofRunningBundle());
        requirementText = trust->policy->requirement(FrozenCustodyBrokerIdentity::componentName, now);
    } catch (const std::exception&) {
        // Without a provisioned policy this build pins no broker at all.
        fail(Case::brokerNotFrozen);
    }

    // The installed broker may be read and run only with the protected group, which the app
    // raises just for the open and the start (ProtectedGroup); here it is enough that it is a file
    // somebody may execute. The kernel judges the start itself.
    const auto status = FileStatus::ofTarget(executable);
    if (!status || !status->isRegular() || (status->permissions & 0111) == 0) {
        fail(Case::brokerMissing);
    }

    // The pins: the digest the signed manifest records for the broker, and the signing leaf.
    const auto manifest = CodeSignatureCheck::verifiedManifest(appBundlePath_.string(), *trust, now);
    if (!manifest) fail(Case::codeIdentityRejected);
    const auto* entry = manifest->manifest.component(FrozenCustodyBrokerIdentity::componentName);
    if (entry == nullptr) fail(Case::codeIdentityRejected);
    if (!FrozenCustodyBrokerIdentity::isFrozen(entry->sha256)) fail(Case::brokerNotFrozen);

    CheckedBroker broker;
    broker.file = ProtectedGroup::openInstalledFileForReading(executable);
    if (broker.file.get() < 0) {
        if (errno == ELOOP) fail(Case::codeIdentityRejected);
        throw SystemError(errno, "open", executable.string());
    }
    const auto opened = FileStatus::ofDescriptor(broker.file.get());
    if (!opened) throw SystemError(errno, "fstat", executable.string());
    broker.status = *opened;
    if (!broker.status.isRegular()) fail(Case::codeIdentityRejected);
    errno = 0;
    const auto digest = ExecutableDigests::sha256Hex(broker.file.get());
    if (!digest) throw SystemError(errno != 0 ? errno : EIO, "read", executable.string());
    const auto after = FileStatus::ofDescriptor(broker.file.get());
    if (!after || !sameContent(*after, broker.status)) fail(Case::artifactMismatch);
    if (*digest != entry->sha256) fail(Case::artifactMismatch);

    const auto requirement = CodeRequirement::compile(requirementText);
    if (!requirement || entry->executableRelativePath != FrozenCustodyBrokerIdentity::executableRelativePath ||
        !requirement->isSatisfiedBy(entry->codeIdentifier, manifest->signer.sha1)) {
        fail(Case::codeIdentityRejected);
    }
    // A broker not set up as the install sets it (root:<protected group> 0750, no set-id bit, no
    // capability) was not put there by the install; a bundle its user could rewrite proves nothing
    // about the code that runs next.
    if (!CodeSignatureCheck::hasRunnableForm(FrozenCustodyBrokerIdentity::componentName, appBundlePath_.string(), broker.file.get()) ||
        !CodeSignatureCheck::isProtectedInstall(appBundlePath_.string())) {
        fail(Case::codeIdentityRejected);
    }
    auto resolved = PathText::resolved(executable);
    if (!resolved) fail(Case::codeIdentityRejected);
    broker.resolvedExecutable = *resolved;
    return broker;
}

void FrozenCustodyBrokerClient::verifyRunning(pid_t pid, const CheckedBroker& broker) {
    // The process must run the very file that was hashed, from its expected place, and that file
    // must not have been written since (a running executable cannot be written, so a match now
    // covers the time since the hash).
    const auto running = ProcessIdentity::executableStatus(pid);
    const auto path = ProcessIdentity::executablePath(pid);
    // A broker that has already ended (it refuses an untrusted parent before reading anything)
    // leaves no executable to read. Nothing has been sent to it yet, so that is a failed channel,
    // not a stranger's code.
    if ((!running || !path) && ProcessIdentity::hasEnded(pid)) fail(Case::channelFailed);
    const auto now = FileStatus::ofDescriptor(broker.file.get());
    if (!now || !sameContent(*now, broker.status)) fail(Case::codeIdentityRejected);
    // The broker makes itself non-dumpable before anything else, and then the kernel shows its
    // executable to root only. It is this process's own unreaped child, started from the very
    // descriptor that was hashed and whose file is unchanged (checked above), so for a user other
    // than root that start is the proof of what runs. The two reads above may straddle that
    // moment (the spawn returns while the broker starts): one of them seen, the other hidden. The
    // one seen must still name the hashed file.
    if ((!running || !path) && ProcessIdentity::effectiveUser() != 0 && ProcessIdentity::executableIsHidden(pid)) {
        if (running && !running->isSameFile(broker.status)) fail(Case::codeIdentityRejected);
        if (path && *path != broker.resolvedExecutable) fail(Case::codeIdentityRejected);
        return;
    }
    if (!running || !path || !running->isSameFile(broker.status) || *path != broker.resolvedExecutable) {
        fail(Case::codeIdentityRejected);
    }
}

CustodyResponse FrozenCustodyBrokerClient::performUninstrumented(const CustodyRequest& request) const {
    const std::filesystem::path executable = appBundlePath_ / FrozenCustodyBrokerIdentity::executableRelativePath;
    const CheckedBroker broker = verifyStatic(executable);

    auto toBroker = FileDescriptor::makePipe();
    if (!toBroker) fail(Case::launchFailed);
    FileDescriptor brokerInput = std::move(toBroker->readEnd), mainOutput = std::move(toBroker->writeEnd);
    auto fromBroker = FileDescriptor::makePipe();
    if (!fromBroker) fail(Case::launchFailed);
    FileDescriptor mainInput = std::move(fromBroker->readEnd), brokerOutput = std::move(fromBroker->writeEnd);

    ChildProcessOptions options;
    // The checked descriptor itself: the file executed is the file hashed, whatever its path
    // names meanwhile.
    options.executable = broker.resolvedExecutable;
    options.executableDescriptor = broker.file.get();
    options.argumentZero = broker.resolvedExecutable;
    options.workingDirectory = "/";
    options.standardInput = ChildStream::fromDescriptor(brokerInput.get());
    options.standardOutput = ChildStream::fromDescriptor(brokerOutput.get());
    // The broker writes nothing to standard error; whatever it might write must never block it.
    options.standardError = ChildStream::null();
    // Only a holder of the protected group may start the broker, and it serves the stores with it.
    options.startsUndumpable = true;

    std::optional<ChildProcess> spawned;
    try {
        options.environment = brokerEnvironment();
        spawned.emplace(ChildProcess::spawn(options));
    } catch (const std::exception&) {
        fail(Case::launchFailed);
    }
    ChildProcess& child = *spawned;
    const auto launchedAt = BootClock::now();
    TerminateIfRunning terminateIfRunning{child};
    if (brokerInput.close() != 0 || brokerOutput.close() != 0) fail(Case::launchFailed);

    CustodyProcessPipe pipe(mainInput.release(), mainOutput.release());
    BrokerDeadline deadline(child, launchedAt + FrozenCustodyBrokerIdentity::timeout);

    const bool mutates = mutatesCustody(request.operation());
    bool delivered = false;
    // Once a write has reached the broker, a lost answer no longer means it failed.
    auto afterDelivery = [&](Case c) -> Case { return delivered && mutates ? Case::outcomeUnknown : c; };
    try {
        verifyRunning(child.pid(), broker);

        const CustodyProcessEndpoint endpoint;
        const CustodyBootstrap bootstrap(CustodyBootstrap::makeTransactionId(), endpoint);
        pipe.send(bootstrap.canonicalData());
        const CustodyHello hello = CustodyHello::decodeCanonical(pipe.receive(), bootstrap);

        verifyRunning(child.pid(), broker);

        CustodyProcessSession session(CustodyProcessRole::main, endpoint, bootstrap, hello);
        const CustodyEnvelope sealed = session.seal(request.canonicalData().exposedView(), CustodyMessageKind::request);
        pipe.send(sealed.canonicalData());
        delivered = true;

        const CustodyEnvelope answer = CustodyEnvelope::decodeCanonical(pipe.receive());
        if (answer.kind != CustodyMessageKind::response) fail(Case::invalidResponse);
        std::optional<CustodyResponse> response;
        {
            const SecretBytes plaintext = session.open(answer);
            response.emplace(CustodyResponse::decodeCanonical(plaintext.exposedView()));
        }
        if (response->requestId() != request.requestId()) fail(Case::invalidResponse);

        // The broker reads the end of its input once the exchange is over. A close that fails
        // fails the run: the broker may not have seen the end it waits for.
        pipe.closeOutput();
        pipe.close();
        const ChildExitStatus status = child.wait();
        if (status.exited && status.code == 0) return std::move(*response);
        fail(status.exited ? afterDelivery(Case::channelFailed) : afterDelivery(Case::timedOut));
    } catch (const CustodyBrokerClientError& error) {
        if (error.kind() == Case::channelFailed || error.kind() == Case::timedOut) fail(afterDelivery(error.kind()));
        throw;
    } catch (const std::exception&) {
        fail(afterDelivery(Case::channelFailed));
    }
}

}  // namespace vantle
