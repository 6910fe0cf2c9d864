#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"

#include "VantleRecoveryPersistence/RecoveryBackupFolders.h"

#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Recovery/RecoveryIsolationAuthenticationKeyStore.h"
#include "Vantle/Recovery/Launch/RecoveryIsolationStartupReconciler.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/CodeIdentity/CodeRequirement.h"
#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/SerialQueue.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReader.h"
#include "VantleRecoveryWriter/RecoveryKeychainStateWriter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vantle {
namespace {

using LauncherCase = RecoveryHelperLauncherError::Case;

[[noreturn]] void fail(LauncherCase c) { throw RecoveryHelperLauncherError(c); }

// One queue for every run of the process: only one run can hold the lease at a time, and a queue
// that outlives every launcher never has to stop itself from one of its own tasks.
SerialQueue& protocolQueue() {
    static SerialQueue* queue = new SerialQueue(std::string(RecoveryHelperLauncher::queueLabel));
    return *queue;
}

bool sameContent(const FileStatus& a, const FileStatus& b) noexcept {
    return a.isSameFile(b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

bool needsDomain(RecoveryIsolationPurpose purpose) {
    return purpose == RecoveryIsolationPurpose::createPhrase || purpose == RecoveryIsolationPurpose::recordPhrase;
}

RecoveryKeychainStorageBackend storageBackend() {
    return RecoveryIsolationAuthenticationKeyStore::postureUsesPrivateBroker() ? RecoveryKeychainStorageBackend::privateBroker
                                                                               : RecoveryKeychainStorageBackend::dataProtection;
}

SecretBytes leaseKey() { return RecoveryIsolationAuthenticationKeyStore::forCurrentPosture().loadOrCreate(); }

}  // namespace

// The helper as checked on disk: the file open by descriptor, its status and digest.
struct RecoveryHelperLauncher::CheckedHelper {
    std::filesystem::path executable;
    FileDescriptor file;
    FileStatus status;
    std::string digest;  // "sha256:" + hex
    std::optional<PrivateCodeSigningPolicy> policy;
    pid_t pid = -1;
};

std::shared_ptr<RecoveryHelperLauncher> RecoveryHelperLauncher::make(std::optional<std::filesystem::path> bundlePath) {
    std::filesystem::path bundle;
    if (bundlePath) {
        bundle = *bundlePath;
    } else {
        try {
            bundle = Locations::mainBundlePath();
        } catch (...) {
            // No bundle: the helper is then missing.
        }
    }
    return std::shared_ptr<RecoveryHelperLauncher>(new RecoveryHelperLauncher(std::move(bundle)));
}

RecoveryHelperLauncher::RecoveryHelperLauncher(std::filesystem::path bundlePath) : bundlePath_(std::move(bundlePath)) {}

RecoveryHelperLauncher::~RecoveryHelperLauncher() {
    if (pipe_) pipe_->close();
}

void RecoveryHelperLauncher::setPhraseRootStore(PhraseRootStoring store) { phraseRootStore_ = std::move(store); }
void RecoveryHelperLauncher::setPhraseRootReplacer(PhraseRootReplacing replacer) { phraseRootReplacer_ = std::move(replacer); }
void RecoveryHelperLauncher::setReplacesHeldRoot(bool replaces) { replacesHeldRoot_ = replaces; }
void RecoveryHelperLauncher::setStoredOperatorSources(StoredOperatorSources stored) { storedOperatorSources_ = std::move(stored); }

void RecoveryHelperLauncher::setChosenVault(std::filesystem::path folder) {
    const std::string text = folder.string();
    const bool carried = text.starts_with('/') && text.size() <= 1024 &&
                         std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
    if (carried) chosenVault_ = text;
}

void RecoveryHelperLauncher::setOpeningKeyIds(std::vector<std::string> keyIds) {
    std::sort(keyIds.begin(), keyIds.end());
    keyIds.erase(std::unique(keyIds.begin(), keyIds.end()), keyIds.end());
    openingKeyIds_ = std::move(keyIds);
}

std::filesystem::path RecoveryHelperLauncher::helperExecutablePath(const std::filesystem::path& bundlePath) {
    return bundlePath / std::string(BundleLayout::recoveryHelperExecutable);
}

Bytes RecoveryHelperLauncher::random(std::size_t count) {
    try {
        return SecureRandom::bytes(count);
    } catch (const std::exception&) {
        throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
    }
}

std::vector<RecoveryProjectKeyDeclaration> RecoveryHelperLauncher::projectKeyDeclarations(const ProjectKeyStore& store) {
    std::vector<RecoveryProjectKeyDeclaration> declarations;
    for (const ProjectKeyRecord& record : store.projects()) {
        for (const ProjectKeyEntry& entry : record.keys) declarations.push_back(RecoveryProjectKeyDeclaration{record.id, entry.field});
    }
    std::stable_sort(declarations.begin(), declarations.end(), [](const auto& a, const auto& b) { return a.sourceId() < b.sourceId(); });
    return declarations;
}

// As the broker's check: the signed manifest must verify under the policy of this program's own
// bundle, and the file, open by descriptor, must hash to the digest it records for the helper and
// carry its form; the helper is then started from that descriptor, so what runs is what was hashed.
RecoveryHelperLauncher::CheckedHelper RecoveryHelperLauncher::checkHelper(const std::filesystem::path& executable) const {
    const auto now = CodeSigningClock::now();
    const CodeSigningTrust trust = CodeSigningTrust::ofRunningBundle();
    const std::string requirementText = trust.policy->requirement(componentName, now);
    const auto manifest = CodeSignatureCheck::verifiedManifest(bundlePath_.string(), trust, now);
    if (!manifest) fail(LauncherCase::codeIdentityRejected);
    const auto* entry = manifest->manifest.component(componentName);
    if (entry == nullptr || entry->executableRelativePath != BundleLayout::recoveryHelperExecutable)
        fail(LauncherCase::codeIdentityRejected);

    CheckedHelper helper;
    helper.executable = executable;
    const auto named = FileStatus::ofEntry(executable);
    if (!named || !named->isRegular()) fail(LauncherCase::codeIdentityRejected);
    helper.file = FileDescriptor::openForReading(executable);
    if (helper.file.get() < 0) fail(LauncherCase::launchFailed);
    const auto opened = FileStatus::ofDescriptor(helper.file.get());
    if (!opened || !opened->isRegular() || !opened->isSameFile(*named)) fail(LauncherCase::codeIdentityRejected);
    helper.status = *opened;
    const auto hex = ExecutableDigests::sha256Hex(helper.file.get());
    if (!hex) fail(LauncherCase::launchFailed);
    const auto after = FileStatus::ofDescriptor(helper.file.get());
    if (!after || !sameContent(*after, helper.status) || *hex != entry->sha256) fail(LauncherCase::codeIdentityRejected);
    helper.digest = "sha256:" + *hex;

    const auto requirement = CodeRequirement::compile(requirementText);
    if (!requirement || !requirement->isSatisfiedBy(entry->codeIdentifier, manifest->signer.sha1)) fail(LauncherCase::codeIdentityRejected);
    if (!CodeSignatureCheck::hasRunnableForm(componentName, bundlePath_.string(), helper.file.get()) ||
        !CodeSignatureCheck::isProtectedInstall(bundlePath_.string())) {
        fail(LauncherCase::codeIdentityRejected);
    }
    return helper;
}

void RecoveryHelperLauncher::verifyRunning(const CheckedHelper& helper) const {
    const auto now = FileStatus::ofDescriptor(helper.file.get());
    if (!now || !sameContent(*now, helper.status)) fail(LauncherCase::codeIdentityRejected);
    try {
        PrivateCodeVerifier::verifyRunningProcess(helper.pid, helper.executable.string(), componentName, *helper.policy,
                                                  Clock::system().now());
        return;
    } catch (const std::exception&) {
        // The helper makes itself non-dumpable first of all, and the kernel then hides its
        // executable from every process of its user but root. It is this process's own unreaped
        // child, started from the very descriptor that was hashed, whose file is unchanged: for a
        // user other than root that start is the proof of what runs.
        if (ProcessIdentity::effectiveUser() != 0 && ProcessIdentity::executableIsHidden(helper.pid)) return;
    }
    fail(LauncherCase::codeIdentityRejected);
}

std::vector<std::string> RecoveryHelperLauncher::childEnvironment() const {
    const std::optional<UserAccount> account = UserFolders::currentAccount();
    const std::string login = account && !account->loginName.empty() ? account->loginName : std::to_string(ProcessIdentity::realUser());
    std::vector<std::string> environment = {"HOME=" + UserFolders::home().string(), "LOGNAME=" + login, "PATH=" + std::string(childPath),
                                            "USER=" + login};
    SessionEnvironment::handOnSessionVariables(environment);
#if defined(VANTLE_TEST_HOOKS)
    TestHooks::handOnToChild(environment);
#endif
    return environment;
}

std::optional<std::string> RecoveryHelperLauncher::failureAfterCommit() const {
    const std::lock_guard guard(lock_);
    return failureAfterCommit_;
}

std::optional<RecoveryRestoreSummary> RecoveryHelperLauncher::restoreSummary() const {
    const std::lock_guard guard(lock_);
    return restoreSummary_;
}

void RecoveryHelperLauncher::recordError(std::exception_ptr error) {
    const std::lock_guard guard(lock_);
    protocolError_ = std::move(error);
}

void RecoveryHelperLauncher::terminateHelper() noexcept {
    std::shared_ptr<ChildProcess> process;
    {
        const std::lock_guard guard(lock_);
        process = process_;
    }
    if (process && process->isRunning()) process->terminate();
}

void RecoveryHelperLauncher::launch(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& phraseDomain,
                                    bool priorPresenceEnabled, std::function<void()> presenceStop,
                                    std::function<void()> presenceResumeIfStillEnabled, Completion completion) {
    if (needsDomain(purpose) != phraseDomain.has_value()) fail(LauncherCase::channelFailed);
    const std::filesystem::path executable = helperExecutablePath(bundlePath_);
    if (bundlePath_.empty() || !ChildProcess::canExecute(executable)) fail(LauncherCase::helperMissing);

    PrivateCodeSigningPolicy policy = PrivateCodeSigningPolicy::ofThisBundle();
    auto checked = std::make_shared<CheckedHelper>(checkHelper(executable));
    checked->policy.emplace(std::move(policy));
    checked->policy->requireProvisioned(CodeSigningClock::now());

    const SecretBytes key = leaseKey();
    const auto store = std::make_shared<const RecoveryIsolationLeaseStore>(key);
    const std::string transactionId = "txn_" + Hex::encode(random(16));
    const std::string helperInstanceId = Base64::encode(random(32), Base64::urlUnpadded);

    RecoveryIsolationLease lease;
    lease.transactionId = transactionId;
    lease.helperInstanceId = helperInstanceId;
    lease.purpose = purpose;
    lease.createdAt = std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
    lease.priorAssistLoaded = AssistLaunchAgent::isLoaded();
    lease.priorPresenceEnabled = priorPresenceEnabled;
    lease.phase = RecoveryIsolationPhase::awaitingHelper;
    store->begin(lease);
    VANTLE_CRASH_POINT("recovery-launcher.after-begin");

    {
        const std::lock_guard guard(lock_);
        store_ = store;
    }
    if (presenceStop) presenceStop();
    try {
        AssistLaunchAgent::pauseForRecovery();
    } catch (...) {
        // The lease alone keeps the agent from loading and its passes from running.
    }

    auto finishLater = [weak = weak_from_this(), presenceResumeIfStillEnabled, completion] {
        protocolQueue().async([weak, presenceResumeIfStillEnabled, completion] {
            if (const auto self = weak.lock()) self->finish(presenceResumeIfStillEnabled, completion);
        });
    };

    std::shared_ptr<ChildProcess> process;
    try {
        auto toHelper = FileDescriptor::makePipe();
        auto fromHelper = FileDescriptor::makePipe();
        if (!toHelper || !fromHelper) fail(LauncherCase::launchFailed);
        ChildProcessOptions options;
        options.executable = executable;
        options.executableDescriptor = checked->file.get();
        options.argumentZero = executable.string();
        options.workingDirectory = "/";
        options.standardInput = ChildStream::fromDescriptor(toHelper->readEnd.get());
        options.standardOutput = ChildStream::fromDescriptor(fromHelper->writeEnd.get());
        // What the helper says on standard error is never read: it goes nowhere.
        options.standardError = ChildStream::null();
        options.environment = childEnvironment();
        // The helper shows and takes the words in every purpose, so it is undumpable from its
        // exec in every purpose: it starts holding the protected group. Only an enrollment, which
        // keeps its pending record (whose key is a protected item) until both backup copies are
        // written, goes on holding it; every other run puts it down once it has read its purpose.
        options.startsUndumpable = true;
        try {
            process = std::make_shared<ChildProcess>(ChildProcess::spawn(options));
        } catch (const std::exception&) {
            fail(LauncherCase::launchFailed);
        }
        {
            const std::lock_guard guard(lock_);
            process_ = process;
            helperPID_ = process->pid();
        }
        checked->pid = process->pid();
        // The helper's ends are the helper's alone now: its input ends when the app's end closes.
        if (toHelper->readEnd.close() != 0 || fromHelper->writeEnd.close() != 0) fail(LauncherCase::launchFailed);
        {
            const std::lock_guard guard(lock_);
            pipe_ = std::make_unique<RecoveryProcessPipe>(fromHelper->readEnd.release(), toHelper->writeEnd.release());
        }
        // The termination notice: a thread that waits for the helper to end and then finishes the
        // run on the protocol queue. It keeps the process, never the launcher.
        std::thread([process, finishLater] {
            (void)process->wait();
            finishLater();
        }).detach();

        verifyRunning(*checked);
        store->claim(process->pid(), checked->digest);
        VANTLE_CRASH_POINT("recovery-launcher.after-claim");
    } catch (...) {
        recordError(std::current_exception());
        if (process) {
            process->terminate();
        } else {
            protocolQueue().sync([&] { finish(presenceResumeIfStillEnabled, completion); });
        }
        return;
    }

    protocolQueue().async([weak = weak_from_this(), checked, purpose, phraseDomain, transactionId, helperInstanceId] {
        const auto self = weak.lock();
        if (!self) return;
        try {
            RecoveryProcessPipe* pipe = nullptr;
            {
                const std::lock_guard guard(self->lock_);
                pipe = self->pipe_.get();
            }
            if (pipe == nullptr) fail(LauncherCase::channelFailed);
            self->runProtocol(*pipe, checked, purpose, phraseDomain, transactionId, helperInstanceId);
        } catch (...) {
            self->recordError(std::current_exception());
            self->terminateHelper();
        }
    });
}

void RecoveryHelperLauncher::runProtocol(RecoveryProcessPipe& pipe, const std::shared_ptr<CheckedHelper>& helper,
                                         RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& phraseDomain,
                                         const std::string& transactionId, const std::string& helperInstanceId) {
    using Kind = RecoveryProcessMessageKind;
    using Result = RecoveryProcessCompletionResult;
    using Outcome = RecoveryIsolationOutcome;
    bool rootStored = false;
    bool stateRestored = false;

    verifyRunning(*helper);
    // A restore's opens are checked against the newest head this computer wrote or restored. A
    // record that cannot be read stops the restore rather than let a rolled-back folder through.
    std::optional<RecoveryKnownVaultHead> knownHead;
    if (purpose == RecoveryIsolationPurpose::restorePersonal) knownHead = RecoveryKnownHeadRecord::load();
    RecoveryProcessChannel channel = RecoveryProcessChannel::openAsMain(
        pipe, transactionId, purpose, knownHead, purpose == RecoveryIsolationPurpose::restorePersonal ? chosenVault_ : std::nullopt);

    auto mark = [&](Outcome outcome) {
        std::shared_ptr<const RecoveryIsolationLeaseStore> store;
        {
            const std::lock_guard guard(lock_);
            store = store_;
        }
        if (!store) fail(LauncherCase::channelFailed);
        store->markTeardownComplete(helper->pid, outcome);
    };
    auto refuse = [&] {
        try {
            channel.send(RecoveryProcessCompletionPayload{Result::writeRefused});
        } catch (...) {
        }
    };

    const std::optional<RecoveryProcessPhraseRequestPayload> phraseRequest =
        phraseDomain ? std::optional(RecoveryProcessPhraseRequestPayload{
                           *phraseDomain, purpose == RecoveryIsolationPurpose::recordPhrase ? openingKeyIds_ : std::vector<std::string>{}})
                     : std::nullopt;
    if (phraseRequest) channel.send(*phraseRequest);
    if (purpose == RecoveryIsolationPurpose::enrollPersonal) {
        RecoveryKeychainInventoryReader reader(storageBackend(), RecoveryIsolationAuthenticationKeyStore::defaultCustodyClient(),
                                               RecoveryKeychainInventoryReader::defaultSupportDirectoryPath());
        std::vector<RecoveryVaultInventoryInput> items = reader.inventory(projectKeyDeclarations(ProjectKeyStore()));
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.sourceId < b.sourceId; });
        // Names only, for the last screen: a store that cannot say costs the names, never the setup.
        std::vector<std::string> leftBehind;
        if (storedOperatorSources_) {
            try {
                leftBehind = RecoveryRestoreReach::storedLeftBehind(storedOperatorSources_());
            } catch (const std::exception&) {
                leftBehind.clear();
            }
        }
        channel.send(RecoveryProcessInventoryPayload::make(std::move(items), std::move(leftBehind)));
    }

    for (;;) {
        switch (channel.peekKind()) {
        case Kind::capsule: {
            if (purpose != RecoveryIsolationPurpose::restorePersonal || stateRestored) fail(LauncherCase::channelFailed);
            RecoveryProcessRestorePayload payload = channel.receive<RecoveryProcessRestorePayload>();
            try {
                const SecretBytes key = leaseKey();
                RecoveryKeychainStateWriter writer(
                    transactionId, helperInstanceId, key, storageBackend(), RecoveryIsolationAuthenticationKeyStore::defaultCustodyClient(),
                    RecoveryKeychainInventoryReader::defaultSupportDirectoryPath(), RecoveryRestoreRefusalLog::make());
                const RecoveryDeviceIdentity identity(payload.devicePrivateKey.exposedView());
                writer.preflightRestoredState(payload.records, identity);
                // The head the words opened is this computer's newest from here on, recorded before
                // the first write so that a kill anywhere in the write keeps it; every later
                // restore's open is checked against it. A record that cannot be written stops the
                // restore with nothing written.
                // decision REC-45
                if (payload.head)
                    RecoveryKnownHeadRecord::save(
                        *payload.head, std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count());
                writer.writeRestoredState(payload.records, identity);
                RecoveryRestoreSummary summary;
                summary.alreadyWhole = writer.alreadyRestored();
                summary.itemsNotPlaced = writer.refusals().size();
                std::vector<std::string> sourceIds;
                for (const RecoveryVaultRestoredRecord& record : payload.records) sourceIds.push_back(record.sourceId);
                const RecoveryRestoreReach::Restored back = RecoveryRestoreReach::restored(sourceIds);
                summary.itemsBack = back.items;
                summary.groupsBack = back.groups;
                summary.organizationsBack = back.organizations;
                if (payload.source) {
                    summary.folder = payload.source->folder;
                    summary.passedOver = payload.source->passedOver;
                }
                {
                    const std::lock_guard guard(lock_);
                    restoreSummary_ = std::move(summary);
                }
                // For the Recovery window: this computer is restored, and not backed up until
                // personal recovery is set up on it. A record that cannot be written loses only
                // that headline, never the restore.
                try {
                    RecoveryKnownHeadRecord::markRestored(
                        std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count());
                } catch (const std::exception&) {
                }
            } catch (...) {
                refuse();
                payload.devicePrivateKey.wipe();
                throw;
            }
            payload.devicePrivateKey.wipe();
            // Committed: from here on the state is back, and a helper gone meanwhile (a send that
            // fails) changes the run's note, never its outcome; nothing is refused after it.
            stateRestored = true;
            channel.send(RecoveryProcessCompletionPayload{Result::restored});
            break;
        }
        case Kind::phraseRoot: {
            if (!phraseDomain || rootStored) fail(LauncherCase::channelFailed);
            RecoveryProcessPhraseRootPayload payload = channel.receive<RecoveryProcessPhraseRootPayload>();
            if (!(payload.domain == *phraseDomain)) {
                payload.root.wipe();
                fail(LauncherCase::channelFailed);
            }
            try {
                const bool replacing = replacesHeldRoot_ && purpose == RecoveryIsolationPurpose::recordPhrase;
                if (replacing ? !phraseRootReplacer_ || openingKeyIds_.empty() : !phraseRootStore_)
                    throw RecoveryKeychainStateWriterError(RecoveryKeychainStateWriterError::Case::finalizationUnavailable);
                // The helper refuses such words itself; a root that still opens nothing of what it
                // was asked for is never stored.
                if (!phraseRequest->accepts(payload.root.exposedView())) fail(LauncherCase::phraseOpensNothing);
                if (replacing)
                    phraseRootReplacer_(payload.domain, payload.root, openingKeyIds_);
                else
                    phraseRootStore_(payload.domain, payload.root);
                mark(purpose == RecoveryIsolationPurpose::recordPhrase ? Outcome::phraseRecorded : Outcome::phraseCreated);
                channel.send(RecoveryProcessCompletionPayload{Result::phraseStored});
            } catch (...) {
                refuse();
                payload.root.wipe();
                throw;
            }
            payload.root.wipe();
            rootStored = true;
            break;
        }
        case Kind::completion: {
            const RecoveryProcessCompletionPayload completion = channel.receive<RecoveryProcessCompletionPayload>();
            switch (completion.result) {
            case Result::phraseCreated:
            case Result::phraseRecorded: {
                const auto expected = completion.result == Result::phraseCreated ? RecoveryIsolationPurpose::createPhrase
                                                                                 : RecoveryIsolationPurpose::recordPhrase;
                if (purpose != expected || !rootStored || stateRestored) fail(LauncherCase::channelFailed);
                return;
            }
            case Result::enrolled:
                if (purpose != RecoveryIsolationPurpose::enrollPersonal || stateRestored) fail(LauncherCase::channelFailed);
                mark(Outcome::enrolled);
                return;
            case Result::restored:
                if (purpose != RecoveryIsolationPurpose::restorePersonal || !stateRestored) fail(LauncherCase::channelFailed);
                mark(Outcome::restored);
                return;
            case Result::cancelled:
                if (stateRestored) fail(LauncherCase::channelFailed);
                mark(Outcome::cancelled);
                return;
            case Result::phraseStored:
            case Result::writeRefused: fail(LauncherCase::channelFailed);
            }
            fail(LauncherCase::channelFailed);
        }
        case Kind::inventory:
        case Kind::phraseRequest: fail(LauncherCase::channelFailed);
        }
    }
}

void RecoveryHelperLauncher::finish(const std::function<void()>& presenceResumeIfStillEnabled, const Completion& completion) {
    std::shared_ptr<const RecoveryIsolationLeaseStore> store;
    {
        const std::lock_guard guard(lock_);
        if (isFinishing_ || isFinished_) return;
        isFinishing_ = true;
        store = store_;
    }
    // Under the lock: the run is over, and its channel and process are let go.
    const auto markFinished = [this] {
        isFinishing_ = false;
        isFinished_ = true;
        if (pipe_) pipe_->close();
        pipe_.reset();
        process_.reset();
    };
    const auto finishFailed = [&](const std::exception_ptr& failure) {
        {
            const std::lock_guard guard(lock_);
            markFinished();
        }
        if (completion) completion(failure);
    };
    RecoveryIsolationLease closed;
    try {
        if (!store) fail(LauncherCase::launchFailed);
        closed = RecoveryIsolationFinalizer::resolveAndClose(*store, nullptr, &recoveryHelperProcessIsRunning);
    } catch (const RecoveryIsolationLeaseError& error) {
        if (error.kind() == RecoveryIsolationLeaseError::Case::helperStillRunning) {
            const std::lock_guard guard(lock_);
            isFinishing_ = false;
            return;
        }
        finishFailed(std::current_exception());
        return;
    } catch (...) {
        finishFailed(std::current_exception());
        return;
    }
    std::exception_ptr recorded;
    {
        const std::lock_guard guard(lock_);
        store_.reset();
        markFinished();
        recorded = protocolError_;
    }
    if (closed.priorPresenceEnabled && presenceResumeIfStillEnabled) presenceResumeIfStillEnabled();
    if (closed.priorAssistLoaded) RecoveryIsolationStartupReconciler::reloadAssistIfGrantLive();

    std::exception_ptr result;
    using Outcome = RecoveryIsolationOutcome;
    if (!closed.outcome) {
        result = std::make_exception_ptr(RecoveryHelperLauncherError(LauncherCase::helperExitedWithoutCompletion));
    } else {
        switch (*closed.outcome) {
        case Outcome::phraseCreated:
        case Outcome::phraseRecorded: result = nullptr; break;
        case Outcome::enrolled: result = recorded; break;
        case Outcome::restored:
            // The lease says restored only once the journal was committed: the channel's later
            // failure is a note of the run, not its outcome.
            if (recorded) {
                std::string sentence = describe(recorded, "Recovery ended without a result");
                const std::lock_guard guard(lock_);
                failureAfterCommit_ = std::move(sentence);
            }
            result = nullptr;
            break;
        case Outcome::cancelled:
            result = recorded ? recorded : std::make_exception_ptr(RecoveryHelperLauncherError(LauncherCase::cancelled));
            break;
        }
    }
    if (completion) completion(result);
}

}  // namespace vantle
