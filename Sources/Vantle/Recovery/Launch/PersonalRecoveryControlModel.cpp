/*
 * Runs one recovery ceremony at a time and keeps the state a window shows for it. begin marks the
 * model active and asks for the device owner on a thread of its own, then posts back to the main
 * executor, where start launches the helper and handle later records how the run ended. The
 * presence loop is cancelled during launch and started again through a callback. The posted steps
 * hold the model weakly, so it may go away in the middle of a run, and their outcome is then
 * dropped.
 */
#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <cerrno>
#include <string_view>
#include <thread>

namespace vantle {
namespace {

// An exception_ptr can be examined only by throwing it again. The pointer must not be null, which
// is why handle tests for success first.
bool isCancelled(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecoveryHelperLauncherError& failure) {
        return failure.kind() == RecoveryHelperLauncherError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

// Whether the run failed because the helper went before the ceremony did: its end of the channel
// closed mid-message, before the app's next message, or without a completion. (A helper that
// sends a wrong message fails the same channel checks; to the person either is a helper that
// stopped.)
bool helperEndedEarly(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecoveryProcessChannelError&) {
        return true;
    } catch (const SystemError& failure) {
        // EPIPE alone could come from some other pipe, so the message must also name this one. The
        // test depends on that wording: if the text changes, the failure falls through to the
        // general description.
        return failure.errorNumber() == EPIPE && std::string_view(failure.what()).find("recovery process pipe") != std::string_view::npos;
    } catch (const RecoveryHelperLauncherError& failure) {
        return failure.kind() == RecoveryHelperLauncherError::Case::helperExitedWithoutCompletion ||
               failure.kind() == RecoveryHelperLauncherError::Case::channelFailed;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string PersonalRecoveryControlModel::helperEndedText(RecoveryIsolationPurpose purpose) {
    // What the run leaves depends on how far it came: a stored root, a committed restore and a
    // finished enrollment end as successes, never here.
    const std::string computer(PlatformWords::thisComputer);
    std::string unchanged;
    switch (purpose) {
    case RecoveryIsolationPurpose::createPhrase:
        unchanged = "No Recovery Phrase was created, and nothing on " + computer + " changed.";
        break;
    case RecoveryIsolationPurpose::recordPhrase:
        unchanged = "No Recovery Phrase was recorded, and nothing on " + computer + " changed.";
        break;
    case RecoveryIsolationPurpose::enrollPersonal:
        // Unlike the other three texts, this one does not say that nothing changed, because copies
        // may already have been started in the backup folders.
        unchanged = "Personal recovery is not set up on " + computer + "; the backup folders may hold an unfinished copy.";
        break;
    case RecoveryIsolationPurpose::restorePersonal: unchanged = "Nothing was restored, and nothing on " + computer + " changed."; break;
    }
    return "The Vantle Recovery window ended before the ceremony finished, so it stopped. " + unchanged +
           " Start it again from this window when you are ready.";
}

std::shared_ptr<PersonalRecoveryControlModel>
PersonalRecoveryControlModel::make(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, std::shared_ptr<MainExecutor> executor,
                                   LauncherFactory makeLauncher) {
    // begin and start call weak_from_this, which gives a usable pointer only when a shared_ptr
    // owns the model. Without one, the step posted after the prompt would find no model and do
    // nothing.
    return std::shared_ptr<PersonalRecoveryControlModel>(
        new PersonalRecoveryControlModel(std::move(authenticator), std::move(executor), std::move(makeLauncher)));
}

PersonalRecoveryControlModel::PersonalRecoveryControlModel(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                           std::shared_ptr<MainExecutor> executor, LauncherFactory makeLauncher)
    : authenticator_(std::move(authenticator)), executor_(std::move(executor)), makeLauncher_(std::move(makeLauncher)) {
    // start calls the factory once per run without testing it, so an empty one is replaced here.
    if (!makeLauncher_) makeLauncher_ = [] { return RecoveryHelperLauncher::make(); };
}

std::string PersonalRecoveryControlModel::reasonText(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain) {
    // A missing domain, or one of another kind, gets the personal wording. Setup and restore use
    // the same sentence whatever the domain is.
    const bool project = domain && domain->kind() == PhraseRootDomain::Kind::project;
    switch (purpose) {
    case RecoveryIsolationPurpose::enrollPersonal: return "Set up personal recovery with two independent encrypted copies.";
    case RecoveryIsolationPurpose::restorePersonal:
        return "Restore protected state on " + std::string(PlatformWords::thisComputer) + " from personal recovery.";
    case RecoveryIsolationPurpose::recordPhrase:
        if (project) {
            return "Record the existing Recovery Phrase for project " + domain->identifier() + " on " +
                   std::string(PlatformWords::thisComputer) + ".";
        }
        return "Record your existing personal Recovery Phrase on " + std::string(PlatformWords::thisComputer) + ".";
    case RecoveryIsolationPurpose::createPhrase:
        if (project) return "Create the Recovery Phrase for project " + domain->identifier() + ".";
        return "Create your personal Recovery Phrase.";
    }
    return "Create your personal Recovery Phrase.";
}

std::string PersonalRecoveryControlModel::replacementReasonText(const PhraseRootDomain& domain) {
    if (domain.kind() == PhraseRootDomain::Kind::project)
        return "Replace the Recovery Phrase that " + std::string(PlatformWords::thisComputer) + " holds for project " +
               domain.identifier() + ".";
    return "Replace the personal Recovery Phrase that " + std::string(PlatformWords::thisComputer) + " holds.";
}

std::string PersonalRecoveryControlModel::successText(RecoveryIsolationPurpose purpose) {
    switch (purpose) {
    case RecoveryIsolationPurpose::createPhrase: return "Recovery Phrase created.";
    case RecoveryIsolationPurpose::recordPhrase: return "Recovery Phrase recorded on " + std::string(PlatformWords::thisComputer) + ".";
    case RecoveryIsolationPurpose::enrollPersonal: return "Personal recovery setup completed.";
    case RecoveryIsolationPurpose::restorePersonal: return "Personal recovery completed.";
    }
    return "Personal recovery completed.";
}

void PersonalRecoveryControlModel::clearErrorMessage() {
    // Observers are not called when there was no message to clear.
    if (!errorMessage_) return;
    errorMessage_.reset();
    changed();
}

void PersonalRecoveryControlModel::changed() {
    // Observers run at once, inside this call, so callers finish updating their fields first.
    for (const auto& observer : observers_) observer();
}

// Ends an attempt whose prompt was refused or whose launch threw. It notifies the model's own
// observers but not the run-end observers, which only handle calls.
void PersonalRecoveryControlModel::failed(const std::exception_ptr& error) {
    launcher_.reset();
    isActive_ = false;
    errorMessage_ = describe(error, "Recovery failed");
    changed();
}

void PersonalRecoveryControlModel::begin(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain,
                                         std::shared_ptr<PresenceModel> presence, std::function<void()> returned,
                                         std::vector<std::string> openingKeyIds, bool replaceHeldRoot) {
    // A second request leaves the current run and its messages alone, but its returned callback is
    // still called, here and at once, so its caller is not left waiting.
    if (isActive_) {
        if (returned) returned();
        return;
    }
    // Set before the thread starts, so another begin is turned away while the prompt is still open
    // and not only once the helper runs.
    isActive_ = true;
    statusMessage_.reset();
    errorMessage_.reset();
    changed();
    // The prompt waits for the person; the main thread must not.
    std::thread([weak = weak_from_this(), authenticator = authenticator_, executor = executor_, purpose, domain, presence,
                 returned = std::move(returned), openingKeyIds = std::move(openingKeyIds), replaceHeldRoot] {
        // Carries a refusal over to the main thread; an exception leaving the thread's function
        // would end the process.
        std::exception_ptr refused;
        try {
            // The replacement wording needs a domain to describe. Without one the prompt falls
            // back to the sentence for the purpose, even when a held root is to be replaced.
            authenticator->evaluateDeviceOwner(replaceHeldRoot && domain ? replacementReasonText(*domain) : reasonText(purpose, domain));
        } catch (...) {
            refused = std::current_exception();
        }
        executor->post([weak, purpose, domain, presence, refused, returned, openingKeyIds, replaceHeldRoot] {
            // The thread does not keep the model alive while the prompt waits. If the model is
            // gone by now, neither start nor returned is called.
            const auto self = weak.lock();
            if (!self) return;
            if (refused)
                self->failed(refused);
            else
                self->start(purpose, domain, presence, openingKeyIds, replaceHeldRoot);
            // Called once start or failed has come back. After a launch this means the helper run
            // has been handed over, not that the ceremony is finished.
            if (returned) returned();
        });
    }).detach();
}

void PersonalRecoveryControlModel::start(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain,
                                         const std::shared_ptr<PresenceModel>& presence, const std::vector<std::string>& openingKeyIds,
                                         bool replaceHeldRoot) {
    launcher_ = makeLauncher_();
    // Both settings must reach the launcher before launch is called below.
    if (!openingKeyIds.empty()) launcher_->setOpeningKeyIds(openingKeyIds);
    launcher_->setReplacesHeldRoot(replaceHeldRoot);
    // Read before launch, whose callback cancels the presence loop. Without a presence model the
    // value is false.
    const bool priorPresenceEnabled = presence && presence->appearOnline();
    std::weak_ptr<PresenceModel> weakPresence = presence;
    const std::weak_ptr<PersonalRecoveryControlModel> weak = weak_from_this();
    // The callbacks can outlive the model, so they hold the executor themselves instead of
    // reaching it through the model.
    const std::shared_ptr<MainExecutor> executor = executor_;
    try {
        launcher_->launch(
            purpose, domain, priorPresenceEnabled,
            // Runs inside launch, on this (the main) thread: no presence tick runs from here on.
            [weakPresence] {
                if (const auto model = weakPresence.lock()) model->cancelLoop();
            },
            [executor, weakPresence] {
                // Posted so that the restart happens on the main executor whichever thread makes
                // the call. The running test keeps a loop that is already going from being started
                // twice.
                executor->post([weakPresence] {
                    if (const auto model = weakPresence.lock(); model && !model->isLoopRunning()) model->start();
                });
            },
            // The run keeps its launcher until it ends, even when the model goes first.
            [executor, weak, purpose, launcher = launcher_](std::exception_ptr error) {
                // A null error means success. The model's fields are touched only in the posted
                // step, and when the model is gone handle does not run, so run-end observers hear
                // nothing either.
                executor->post([weak, purpose, error] {
                    if (const auto self = weak.lock()) self->handle(purpose, error);
                });
            });
    } catch (...) {
        failed(std::current_exception());
    }
}

namespace {

// The owner serves only as a sign of life: weak_ptr<void> accepts an owner of any type and does
// not keep it alive.
struct RunEndObserver {
    std::weak_ptr<void> owner;
    std::function<void()> observer;
};

// Main thread only, as every run's end is.
std::vector<RunEndObserver>& runEndObservers() {
    // One list for the whole process, shared by all models, so an observer hears of runs started
    // from any of them.
    static std::vector<RunEndObserver> observers;
    return observers;
}

}  // namespace

void PersonalRecoveryControlModel::addRunEndObserver(std::weak_ptr<void> owner, std::function<void()> observer) {
    // Duplicates are not filtered: an observer added twice is called twice. There is no removal
    // call; an entry goes at the first run end after its owner has expired.
    runEndObservers().push_back(RunEndObserver{std::move(owner), std::move(observer)});
}

void PersonalRecoveryControlModel::handle(RecoveryIsolationPurpose purpose, std::exception_ptr error) {
    // Cleared before any observer is called, so observers see an idle model and may begin another
    // run.
    launcher_.reset();
    isActive_ = false;
    if (!error) {
        statusMessage_ = successText(purpose);
    } else if (isCancelled(error)) {
        // A cancelled run is reported as a status, not as an error.
        statusMessage_ = std::string(closedText);
    } else if (helperEndedEarly(error)) {
        errorMessage_ = helperEndedText(purpose);
    } else {
        errorMessage_ = describe(error, "Recovery failed");
    }
    changed();
    auto& observers = runEndObservers();
    // Expired entries are dropped before the copy is made, which keeps the shared list from
    // growing with owners that are gone.
    std::erase_if(observers, [](const RunEndObserver& entry) { return entry.owner.expired(); });
    // A copy: an observer may add another.
    const std::vector<RunEndObserver> current = observers;
    // The owner is tested again because an observer called earlier in this loop may have released
    // the owner of a later entry: if the first one frees the second's owner, the second is skipped
    // although the copy still holds it.
    for (const RunEndObserver& entry : current)
        if (!entry.owner.expired() && entry.observer) entry.observer();
}

}  // namespace vantle
