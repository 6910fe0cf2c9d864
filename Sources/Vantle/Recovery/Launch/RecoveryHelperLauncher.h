#pragma once

// One recovery transaction run in the separate recovery helper, and the app's end of the
// authenticated channel to it. In one run the launcher
//   1. checks that the helper is the bundle's own (its digest as the signed manifest records it,
//      before anything is started) and that the code-signing policy is provisioned;
//   2. opens the isolation lease for the transaction, recording what ran before, and pauses
//      presence and the assist agent;
//   3. starts the helper from the very file it checked, with an explicit environment, verifies
//      the running helper and binds the lease to its pid and executable digest;
//   4. runs the purpose's exchange on its own serial queue: a phrase request and the root that
//      comes back, the enrollment inventory, or the restored state that comes back, which it
//      writes; and records the helper's final result in the lease;
//   5. once the helper has exited, settles and closes the lease, resumes what it paused and
//      reports one result.
// The result comes only from the authenticated lease, never from the helper's exit status.
//
// Hold a launcher in a shared_ptr (make()) and keep it until its completion has been called; one
// released earlier finishes nothing, and its lease stays for the next start to settle.

#include "Vantle/Recovery/Launch/RecoveryHelperLauncherError.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"
#include "VantleRecoveryChannel/RecoveryProcessFraming.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// What a committed personal restore put back, for its receipt: how many records were placed and
// how many this build could not place, whether everything was already here (nothing written), and
// the backup folder the helper read with the one it passed over, when it said so.
struct RecoveryRestoreSummary {
    bool alreadyWhole = false;
    // Counted as the helper's last screen counts them (RecoveryRestoreReach::restored).
    std::size_t itemsBack = 0;
    bool groupsBack = false;
    bool organizationsBack = false;
    std::size_t itemsNotPlaced = 0;
    std::optional<std::string> folder;
    std::optional<std::string> passedOver;
};

class RecoveryHelperLauncher : public std::enable_shared_from_this<RecoveryHelperLauncher> {
public:
    // nullptr for success, else the run's error.
    using Completion = std::function<void(std::exception_ptr error)>;
    // Stores a phrase root the helper returned for a domain; refuses (throws) a domain that has
    // one already.
    using PhraseRootStoring = std::function<void(const PhraseRootDomain& domain, const SecretBytes& root)>;
    // Puts a root the helper returned for one archive in place of the one the domain holds, when
    // that one opens nothing on this computer; refuses (throws) otherwise.
    using PhraseRootReplacing =
        std::function<void(const PhraseRootDomain& domain, const SecretBytes& root, const std::vector<std::string>& openingKeyIds)>;

    static constexpr std::string_view queueLabel = "brassfield.vantle.recovery-process";
    static constexpr std::string_view componentName = "recoveryHelper";
    static constexpr std::string_view childPath = "/usr/bin:/bin:/usr/sbin:/sbin";

    // `bundlePath`: the app bundle whose helper runs; the running bundle's when none is given.
    static std::shared_ptr<RecoveryHelperLauncher> make(std::optional<std::filesystem::path> bundlePath = std::nullopt);
    ~RecoveryHelperLauncher();

    RecoveryHelperLauncher(const RecoveryHelperLauncher&) = delete;
    RecoveryHelperLauncher& operator=(const RecoveryHelperLauncher&) = delete;

    // Where a phrase root goes; without one a root is refused ("write-refused") and the run fails.
    void setPhraseRootStore(PhraseRootStoring store);
    // A record-phrase run for one archive: the key ids of its recipients (sorted, each once). The
    // helper is told them, and a root that opens none of them is refused before it is stored.
    void setOpeningKeyIds(std::vector<std::string> keyIds);
    // How a held root is replaced, and whether this run replaces it: a record-phrase run for one
    // archive (opening key ids set) whose root goes through the replacer instead of the store.
    // A replacing run without a replacer or without the archive's key ids stores nothing.
    void setPhraseRootReplacer(PhraseRootReplacing replacer);
    void setReplacesHeldRoot(bool replaces);
    // The operator credentials stored on this computer (source ids), asked without a value. An
    // enrollment tells the helper those a restore will leave behind, for its last screen to name;
    // unset, or when it throws, the helper names none and the enrollment goes on.
    using StoredOperatorSources = std::function<std::vector<std::string>()>;
    void setStoredOperatorSources(StoredOperatorSources stored);
    // A restore's: the folder the person named ("--vault"), which the helper shows chosen. One the
    // channel cannot carry (relative, over 1024 bytes, a control character) is not passed on.
    void setChosenVault(std::filesystem::path folder);

    // Called once. Throws only for failures before the lease is begun (then nothing was paused and
    // no lease exists): channelFailed for a purpose and domain that do not fit, helperMissing,
    // the code-signing policy's and the code check's errors, RecoveryIsolationLeaseError. Once the
    // lease is begun it returns, and every later failure reaches `completion`.
    // `presenceStop` runs once on the caller's thread right after the lease is begun;
    // `presenceResumeIfStillEnabled` at most once after the lease is closed, only when the lease
    // recorded presence as on; both it and `completion` run on the launcher's queue (or inside
    // launch when a failed start leaves no helper running).
    void launch(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& phraseDomain, bool priorPresenceEnabled,
                std::function<void()> presenceStop, std::function<void()> presenceResumeIfStillEnabled, Completion completion);

    // For a lane that is interrupted: ends the helper if it runs. The run then finishes as usual.
    void terminateHelper() noexcept;

    // Once the writer has committed, the run is a restore whatever the channel does after: its
    // completion reports success, and the sentence of a channel failure after the commit is kept
    // here for the run's receipt (nothing when there was none). Read it after the completion.
    std::optional<std::string> failureAfterCommit() const;
    // After a restore that committed: what it put back; nothing for any other run.
    std::optional<RecoveryRestoreSummary> restoreSummary() const;

    // The project keys an enrollment carries: one declaration per key entry of every project, in
    // registry order, then sorted by source id (stable). Throws what projects() throws.
    static std::vector<RecoveryProjectKeyDeclaration> projectKeyDeclarations(const ProjectKeyStore& store);

    // The helper's place in a bundle.
    static std::filesystem::path helperExecutablePath(const std::filesystem::path& bundlePath);

private:
    explicit RecoveryHelperLauncher(std::filesystem::path bundlePath);

    struct CheckedHelper;
    CheckedHelper checkHelper(const std::filesystem::path& executable) const;
    void verifyRunning(const CheckedHelper& helper) const;
    void runProtocol(RecoveryProcessPipe& pipe, const std::shared_ptr<CheckedHelper>& helper, RecoveryIsolationPurpose purpose,
                     const std::optional<PhraseRootDomain>& phraseDomain, const std::string& transactionId,
                     const std::string& helperInstanceId);
    void finish(const std::function<void()>& presenceResumeIfStillEnabled, const Completion& completion);
    void recordError(std::exception_ptr error);
    std::vector<std::string> childEnvironment() const;
    static Bytes random(std::size_t count);

    std::filesystem::path bundlePath_;
    PhraseRootStoring phraseRootStore_;
    std::vector<std::string> openingKeyIds_;
    PhraseRootReplacing phraseRootReplacer_;
    StoredOperatorSources storedOperatorSources_;
    std::optional<std::string> chosenVault_;
    bool replacesHeldRoot_ = false;

    mutable std::mutex lock_;
    bool isFinishing_ = false;
    bool isFinished_ = false;
    std::shared_ptr<const RecoveryIsolationLeaseStore> store_;
    std::shared_ptr<ChildProcess> process_;
    std::unique_ptr<RecoveryProcessPipe> pipe_;
    std::exception_ptr protocolError_;
    std::optional<std::string> failureAfterCommit_;
    std::optional<RecoveryRestoreSummary> restoreSummary_;
    std::int64_t helperPID_ = 0;
};

}  // namespace vantle
