#pragma once

// The small main-thread model through which the app's windows start a recovery helper run: it
// asks the person to authenticate as the device owner, starts one launcher run for the chosen
// purpose, stops and later restarts the presence loop around it, and publishes whether a run is
// active and a one-line status or error text.

#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class PersonalRecoveryControlModel : public std::enable_shared_from_this<PersonalRecoveryControlModel> {
public:
    using LauncherFactory = std::function<std::shared_ptr<RecoveryHelperLauncher>()>;

    // `makeLauncher`: a launcher of the running bundle when none is given.
    static std::shared_ptr<PersonalRecoveryControlModel> make(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                              std::shared_ptr<MainExecutor> executor, LauncherFactory makeLauncher = {});

    // The prompt's reason and the text after a successful run, by purpose and domain.
    static std::string reasonText(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain);
    static std::string successText(RecoveryIsolationPurpose purpose);
    // The prompt's reason for a run that replaces the domain's held root.
    static std::string replacementReasonText(const PhraseRootDomain& domain);
    static constexpr std::string_view closedText = "Personal recovery closed.";
    // The error after a helper that ended (or broke its channel) before the ceremony did: what
    // stopped, what that left, and what to do; never the channel's own error.
    static std::string helperEndedText(RecoveryIsolationPurpose purpose);

    // Main thread. Ignored while a run is active. The authentication runs off the main thread;
    // the run's start and end come back to it. The end arrives later through the properties.
    // `returned` is called on the main thread once the helper has been started, or the
    // authentication or the start failed, or at once when a run is already active: while the
    // ceremony itself may still go on. `openingKeyIds`: a record-phrase run for one archive, the
    // key ids of its recipients (RecoveryHelperLauncher::setOpeningKeyIds). `replaceHeldRoot`:
    // such a run puts the words in place of the root the domain holds, after the device owner's
    // password (RecoveryHelperLauncher::setReplacesHeldRoot).
    void begin(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain, std::shared_ptr<PresenceModel> presence,
               std::function<void()> returned = {}, std::vector<std::string> openingKeyIds = {}, bool replaceHeldRoot = false);

    bool isActive() const noexcept { return isActive_; }
    const std::optional<std::string>& statusMessage() const noexcept { return statusMessage_; }
    const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    // Main thread: the person dismissed the error; observers are told.
    void clearErrorMessage();
    // Told after each change, on the main thread.
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }
    // Told on the main thread whenever a run of any of these models ends, for as long as `owner`
    // lives: a window that shows what the runs store (the Recovery window) reads it again when a
    // run started elsewhere (Protected Files) ends.
    static void addRunEndObserver(std::weak_ptr<void> owner, std::function<void()> observer);

private:
    PersonalRecoveryControlModel(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, std::shared_ptr<MainExecutor> executor,
                                 LauncherFactory makeLauncher);
    void start(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain,
               const std::shared_ptr<PresenceModel>& presence, const std::vector<std::string>& openingKeyIds, bool replaceHeldRoot);
    void handle(RecoveryIsolationPurpose purpose, std::exception_ptr error);
    void failed(const std::exception_ptr& error);
    void changed();

    bool isActive_ = false;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator_;
    std::shared_ptr<MainExecutor> executor_;
    LauncherFactory makeLauncher_;
    std::shared_ptr<RecoveryHelperLauncher> launcher_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vantle
