#pragma once

// The one gate a person passes to reveal or copy a secret value in the app. One device-owner
// authentication opens an access window as long as the chosen policy; while it is open, further
// reveals and copies need no prompt. Any lock (expiry, Lock Now, the desktop locking, sleeping,
// shutting down or switching away) ends the window at once and bumps lockGeneration, and a lock
// that lands while a prompt is up makes that prompt's success worthless.
//
// The session authorizes nothing else: agent requests, writes, recovery and the rest keep their
// own purpose-bound authorization.
//
// It belongs to the main thread: every member is called there, and every completion runs there.
// The authenticator and the policy store block, so they run on background threads that capture
// only the collaborator and plain values; their results come back through the main executor and
// reach the session only if it still exists.

#include "Vantle/HumanAccess/HumanAccessMonotonicClock.h"
#include "Vantle/HumanAccess/HumanAccessPolicy.h"
#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessPurpose.h"
#include "Vantle/HumanAccess/HumanAccessSessionError.h"
#include "Vantle/HumanAccess/HumanAccessAuthorizing.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "Vantle/HumanAccess/HumanAccessLocks.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Session/SessionLifecycle.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantle {

// The published state of the human-access session, which the settings follow.
enum class HumanAccessSessionProperty { policy, hasPersistedPolicy, deadlineUptime, displayExpiration, lockGeneration, isAuthenticating };

constexpr auto enumNames(HumanAccessSessionProperty) {
    return std::to_array<EnumName<HumanAccessSessionProperty>>({
        {HumanAccessSessionProperty::policy, "policy"},
        {HumanAccessSessionProperty::hasPersistedPolicy, "hasPersistedPolicy"},
        {HumanAccessSessionProperty::deadlineUptime, "deadlineUptime"},
        {HumanAccessSessionProperty::displayExpiration, "displayExpiration"},
        {HumanAccessSessionProperty::lockGeneration, "lockGeneration"},
        {HumanAccessSessionProperty::isAuthenticating, "isAuthenticating"},
    });
}

class HumanAccessSession final : public Observable<HumanAccessSessionProperty>,
                                 public HumanAccessLocks,
                                 public HumanAccessAuthorizing,
                                 public std::enable_shared_from_this<HumanAccessSession> {
public:
    using Property = HumanAccessSessionProperty;
    // Runs blocking work (authentication, the policy store) off the main thread.
    using BackgroundRunner = std::function<void(std::function<void()>)>;
    // Runs a task on the main thread once the delay has passed on the boot-time clock.
    using DelayedRunner = std::function<void(std::chrono::nanoseconds, std::function<void()>)>;
    // Runs on the main thread with nothing when the access is allowed (or the change applied),
    // else with the error: the authenticator's unchanged, a HumanAccessSessionError, or the store's.
    using Completion = std::function<void(std::exception_ptr)>;

    struct Dependencies {
        std::shared_ptr<HumanAccessPolicyStoring> policyStore;          // required
        std::shared_ptr<DeviceAuthenticationEvaluating> authenticator;  // required
        std::shared_ptr<HumanAccessMonotonicClock> clock;               // the boot-time clock when absent
        // The desktop's lock, sleep and shutdown signals; observed only when present.
        std::shared_ptr<LifecycleSource> lifecycle;
        bool scheduleExpiration = true;
        std::shared_ptr<MainExecutor> executor;  // the installed main executor when absent
        BackgroundRunner background;             // a detached thread per job when absent
        DelayedRunner delayed;                   // a thread sleeping on the boot-time clock when absent
    };

    // Never fails for valid collaborators (throws std::invalid_argument without a store or an
    // authenticator). The session starts locked under fifteenMinutes, subscribes to the lifecycle
    // source when one is given, and has already started reading the stored policy.
    static std::shared_ptr<HumanAccessSession> make(Dependencies dependencies);
    // The vault model's own session when it is built without one: the policy fifteenMinutes in
    // memory, no lifecycle events, scheduled expiry.
    // The app-wide session, made on the first call and never replaced (later calls return it and
    // ignore their arguments): the policy in the app's Keychain store of the human-access policy
    // service (custody through the broker for the privately signed build, the data-protection
    // store otherwise), device-owner authentication on PAM through `prompt` (the app's password
    // dialog), the desktop session's lock, sleep and shutdown signals, and scheduled expiry.
    static std::shared_ptr<HumanAccessSession> shared(DeviceOwnerPrompt prompt, std::shared_ptr<MainExecutor> executor);
    static std::shared_ptr<HumanAccessSession> makePrivate(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                           std::shared_ptr<MainExecutor> executor = nullptr);
    HumanAccessSession(const HumanAccessSession&) = delete;
    HumanAccessSession& operator=(const HumanAccessSession&) = delete;
    ~HumanAccessSession() override;

    // Allowed at once while a window is open; otherwise asks for device-owner authentication with
    // "Reveal <name>" or "Copy <name>" and, unless the policy is everyTime, opens a window.
    // Waits for the stored policy to be read first.
    void authorize(HumanAccessPurpose purpose, Completion done);
    // HumanAccessAuthorizing, for the vault model's reveal and copy: allowed is granted; a
    // cancelled prompt, another authentication in progress or a lock during the prompt is
    // refused; any other error is failed with its sentence.
    void authorize(HumanAccessAction action, const std::string& name, std::function<void(HumanAccessVerdict)> answer) override;
    static HumanAccessVerdict verdictOf(std::exception_ptr error);
    // Applies a new policy: a longer one only after device-owner authentication; a shorter one
    // shortens or ends the open window, a longer one never lengthens it. A store failure changes
    // nothing.
    void changePolicy(HumanAccessPolicy policy, Completion done);
    // Ends any open window at once and bumps lockGeneration, open or not.
    void lock();
    // The app is quitting: like the desktop's lock, sleep and shutdown, quitting ends the window,
    // and the lock's observers take a copied value off the clipboard before the app is gone.
    void applicationWillTerminate();

    // HumanAccessLocks: `onLock` runs on the main thread after every later lock.
    void observeLocks(std::function<void()> onLock) override;

    // ---- Published state ----------------------------------------------------------------------
    HumanAccessPolicy policy() const noexcept { return policy_; }
    bool hasPersistedPolicy() const noexcept { return hasPersistedPolicy_; }
    // Seconds since boot at which the open window ends; nothing when locked.
    std::optional<double> deadlineUptime() const noexcept { return deadlineUptime_; }
    // For display only: the wall-clock end of the window.
    std::optional<std::chrono::system_clock::time_point> displayExpiration() const noexcept { return displayExpiration_; }
    std::int64_t lockGeneration() const noexcept { return lockGeneration_; }
    bool isAuthenticating() const noexcept { return isAuthenticating_; }
    // Open while the deadline lies ahead of the current uptime.
    bool isOpen() const;

private:
    explicit HumanAccessSession(Dependencies dependencies);
    void startPolicyLoad();
    void afterPolicyLoad(std::function<void()> then);
    void startLifecycleMonitoring();
    // Runs the authenticator off the main thread; `then` gets nothing or its error on the main thread.
    void authenticateOnce(std::string reason, Completion done, std::function<void(Completion)> onAuthenticated);
    void authenticate(std::string reason, std::function<void(std::exception_ptr)> then);
    void inBackground(std::function<void()> work, std::function<void(std::exception_ptr)> then);
    void persistPolicy(HumanAccessPolicy policy, std::function<void(std::exception_ptr)> then);
    void openSession(std::chrono::seconds duration);
    void scheduleExpiration(double deadline);
    void cancelExpiration();
    void postToMain(std::function<void(HumanAccessSession&)> task);

    void authorizeAfterLoad(HumanAccessPurpose purpose, Completion done);
    void changePolicyAfterLoad(HumanAccessPolicy policy, Completion done);
    void applyPolicy(HumanAccessPolicy policy, Completion done);

    // Published
    HumanAccessPolicy policy_ = HumanAccessPolicy::fifteenMinutes;
    bool hasPersistedPolicy_ = false;
    std::optional<double> deadlineUptime_;
    std::optional<std::chrono::system_clock::time_point> displayExpiration_;
    std::int64_t lockGeneration_ = 0;
    bool isAuthenticating_ = false;

    Dependencies deps_;
    std::optional<double> sessionStartedUptime_;
    // The pending expiry is cancelled by moving this on; a woken expiry holding an older value does nothing.
    std::uint64_t expirationToken_ = 0;
    bool policyLoaded_ = false;
    std::vector<std::function<void()>> waitingForPolicyLoad_;
    std::vector<std::function<void()>> lockObservers_;
};

}  // namespace vantle
