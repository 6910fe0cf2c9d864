/*
 * Runs the access window behind revealing and copying secrets: a request waits for the stored
 * policy, passes at once if a window is open, and otherwise prompts and may open one. Blocking
 * work goes through a background runner and its result returns through the executor, where a weak
 * pointer decides whether the session still exists. A window is a pair of uptimes, start and
 * deadline, and two counters guard against late results: lockGeneration_ voids a prompt that a
 * lock overtook, and expirationToken_ voids a superseded timer. Policy changes use the same prompt
 * path and trim an open window once the new policy is stored.
 */
#include "Vantle/HumanAccess/HumanAccessSession.h"

#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Session/DBusLifecycleSource.h"
#include "VantlePlatform/TestHooks/PamError.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vantle {
namespace {

// Wraps the case as an exception_ptr without throwing, so the session's own refusals travel
// through the same Completion as errors caught from the authenticator or the store.
std::exception_ptr sessionError(HumanAccessSessionError::Case c) { return std::make_exception_ptr(HumanAccessSessionError(c)); }

// Sleeps in short slices on the boot-time clock, so a machine that slept through the deadline
// wakes the expiry within a second of resuming instead of after the whole delay again.
HumanAccessSession::DelayedRunner bootClockDelayedRunner(std::shared_ptr<MainExecutor> executor) {
    // The detached thread cannot be cancelled and lives until its deadline; a cancelled expiry
    // still posts its task, which then finds its token outdated. Capturing the shared executor
    // keeps it alive for that post.
    return [executor](std::chrono::nanoseconds delay, std::function<void()> task) {
        std::thread([executor, delay, task = std::move(task)]() mutable {
            const auto deadline = BootClock::now() + delay;
            for (auto now = BootClock::now(); now < deadline; now = BootClock::now()) {
                // The clock is read again after each slice: a 2.5 second delay sleeps about 1, 1
                // and 0.5 seconds, and time that passed during a suspend shortens what remains.
                std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::seconds(1)));
            }
            executor->post(std::move(task));
        }).detach();
    };
}

}  // namespace

// Checks the collaborators, fills in the absent ones and starts the session's work. The executor
// is settled first because the lifecycle check and both default runners depend on whether there is
// one. With neither an executor nor a supplied runner, the policy load completes inside this call.
std::shared_ptr<HumanAccessSession> HumanAccessSession::make(Dependencies dependencies) {
    if (!dependencies.policyStore) throw std::invalid_argument("a human-access session needs a policy store");
    if (!dependencies.authenticator) throw std::invalid_argument("a human-access session needs an authenticator");
    if (!dependencies.executor) dependencies.executor = MainExecutor::installed();
    // Lifecycle events arrive on the source's own thread; without a main queue to hand them to, a
    // lock could not reach the session safely, and a session that silently ignores locks is worse
    // than none.
    if (dependencies.lifecycle && !dependencies.executor)
        throw std::invalid_argument("a human-access session that observes lifecycle events needs a main executor");
    if (!dependencies.clock) dependencies.clock = std::make_shared<SystemHumanAccessMonotonicClock>();
    if (!dependencies.background) {
        if (dependencies.executor) {
            dependencies.background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
        } else {
            // No main queue to come back to: stay on the caller's thread.
            dependencies.background = [](std::function<void()> job) { job(); };
        }
    }
    // Without an executor there is no default timer. An elapsed window is then noticed when
    // isOpen() compares the clock or when the next authorize() locks it.
    if (!dependencies.delayed && dependencies.executor) dependencies.delayed = bootClockDelayedRunner(dependencies.executor);

    // The constructor is private, so std::make_shared cannot reach it. Monitoring and the policy
    // load start only after the shared_ptr owns the object, because both call weak_from_this(),
    // which would give an empty pointer inside the constructor.
    std::shared_ptr<HumanAccessSession> session(new HumanAccessSession(std::move(dependencies)));
    if (session->deps_.lifecycle) session->startLifecycleMonitoring();
    session->startPolicyLoad();
    return session;
}

std::shared_ptr<HumanAccessSession> HumanAccessSession::shared(DeviceOwnerPrompt prompt, std::shared_ptr<MainExecutor> executor) {
    static std::once_flag made;
    static std::shared_ptr<HumanAccessSession> session;
    // Concurrent first callers wait here until the session exists. If anything inside throws, the
    // flag stays unset and the next call tries again with its own arguments.
    std::call_once(made, [&] {
        // Climbs two levels from the resources folder: a resources path of /a/b/c gives /a as the
        // bundle.
        const std::filesystem::path bundle = BundleResources::resourcesFolder().parent_path().parent_path();
        const KeychainBackend backend = KeychainStore::backendFor(DeviceIdentityStorage::current(bundle));
        std::shared_ptr<KeychainCustodyValues> custody;
        // Only the login keychain backend gets a custody client; for another backend custody stays
        // null and is passed on that way.
        if (backend == KeychainBackend::loginKeychain) {
            auto client = std::make_shared<FrozenCustodyBrokerClient>(bundle, Locations::custodyGeneration(UserFolders::home()));
            custody = std::make_shared<CustodyKeychainValues>(std::move(client));
        }
        Dependencies d;
        d.policyStore = std::make_shared<KeychainHumanAccessPolicyStore>(
            std::make_shared<KeychainStore>(std::string(KeychainStore::humanAccessPolicyService), backend, std::move(custody)));
        d.authenticator = std::make_shared<DeviceAuthenticator>(std::move(prompt));
        d.lifecycle = std::make_shared<DBusLifecycleSource>();
        // A null executor is replaced by the installed one in make(). Because a lifecycle source
        // is set here, make() throws if there is none either.
        d.executor = std::move(executor);
        d.scheduleExpiration = true;
        session = make(std::move(d));
    });
    return session;
}

std::shared_ptr<HumanAccessSession> HumanAccessSession::makePrivate(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                                    std::shared_ptr<MainExecutor> executor) {
    // With no lifecycle source, make() accepts a missing executor, so this session can also run
    // wholly on the caller's thread.
    Dependencies d;
    d.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>(HumanAccessPolicy::fifteenMinutes);
    d.authenticator = std::move(authenticator);
    d.executor = std::move(executor);
    d.scheduleExpiration = true;
    return make(std::move(d));
}

HumanAccessSession::HumanAccessSession(Dependencies dependencies) : deps_(std::move(dependencies)) {}

HumanAccessSession::~HumanAccessSession() {
    // Ends event delivery with the session. An event already queued on the executor holds only a
    // weak pointer and does nothing afterwards.
    if (deps_.lifecycle) deps_.lifecycle->stop();
}

// Observers are kept for the life of the session and cannot be removed, so whatever a callback
// captures must stay valid that long or be checked by the callback itself.
void HumanAccessSession::observeLocks(std::function<void()> onLock) { lockObservers_.push_back(std::move(onLock)); }

// The comparison is strict: with a deadline of 1900 the window is open at 1899.9 and closed at
// 1900. This only reads state; an elapsed window keeps its deadline until something calls lock().
bool HumanAccessSession::isOpen() const { return deadlineUptime_ && deps_.clock->uptime() < *deadlineUptime_; }

void HumanAccessSession::postToMain(std::function<void(HumanAccessSession&)> task) {
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    auto run = [weak, task = std::move(task)] {
        if (auto session = weak.lock()) task(*session);
    };
    if (deps_.executor) {
        deps_.executor->post(std::move(run));
    } else {
        run();
    }
}

// ---- Policy load ------------------------------------------------------------------------------

void HumanAccessSession::startPolicyLoad() {
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    auto store = deps_.policyStore;
    auto executor = deps_.executor;
    // The job captures the store and executor themselves and the session only weakly, so a slow
    // read neither keeps the session alive nor touches its fields from the background thread.
    deps_.background([store, weak, executor] {
        std::optional<HumanAccessPolicy> loaded;
        try {
            loaded = Instrumentation::measure(InstrumentedOperation::keychainRead, [&] { return store->loadPolicy(); });
        } catch (...) {
            // An unreadable store counts as no stored policy; the settings view then offers to store one.
            loaded.reset();
        }
        auto apply = [weak, loaded] {
            auto session = weak.lock();
            if (!session) return;
            // With nothing stored, policy_ keeps its default and hasPersistedPolicy_ stays false,
            // which later lets changePolicy() store that same default.
            if (loaded && !session->hasPersistedPolicy_) {
                session->policy_ = *loaded;
                session->hasPersistedPolicy_ = true;
                session->changed(Property::policy);
                session->changed(Property::hasPersistedPolicy);
            }
            // Set after a failed read too, otherwise waiting requests would never continue. It is
            // set before the waiters run, so one that calls authorize() again goes straight
            // through instead of joining the queue.
            session->policyLoaded_ = true;
            // The queue is moved out first, so the loop does not iterate over a member that a
            // waiter could reach through the session.
            auto waiting = std::move(session->waitingForPolicyLoad_);
            session->waitingForPolicyLoad_.clear();
            for (auto& then : waiting) then();
        };
        if (executor) {
            executor->post(std::move(apply));
        } else {
            apply();
        }
    });
}

// Runs `then` synchronously once the policy is loaded, so callers must be ready for their
// completion to run before authorize() or changePolicy() returns. Earlier requests are queued and
// run in arrival order.
void HumanAccessSession::afterPolicyLoad(std::function<void()> then) {
    if (policyLoaded_) {
        then();
        return;
    }
    waitingForPolicyLoad_.push_back(std::move(then));
}

// ---- Authorization ----------------------------------------------------------------------------

void HumanAccessSession::authorize(HumanAccessAction action, const std::string& name, std::function<void(HumanAccessVerdict)> answer) {
    HumanAccessPurpose purpose = action == HumanAccessAction::reveal ? HumanAccessPurpose::reveal(name) : HumanAccessPurpose::copy(name);
    authorize(std::move(purpose), [answer = std::move(answer)](std::exception_ptr error) { answer(verdictOf(error)); });
}

// Sorts an error by rethrowing it. Handlers are tried in order, so the specific types must stay
// ahead of std::exception, or a cancelled prompt could be reported as failed. Refused carries no
// text; failed carries the sentence to show.
HumanAccessVerdict HumanAccessSession::verdictOf(std::exception_ptr error) {
    if (!error) return {HumanAccessVerdict::Kind::granted, {}};
    try {
        std::rethrow_exception(error);
    } catch (const HumanAccessSessionError&) {
        return {HumanAccessVerdict::Kind::refused, {}};
    } catch (const PamError& failure) {
        if (failure.kind() == PamError::Case::userCancel) return {HumanAccessVerdict::Kind::refused, {}};
        return {HumanAccessVerdict::Kind::failed, failure.what()};
    } catch (const std::exception& failure) {
        return {HumanAccessVerdict::Kind::failed, failure.what()};
    } catch (...) {
        return {HumanAccessVerdict::Kind::failed, "Device authentication did not complete"};
    }
}

void HumanAccessSession::authorize(HumanAccessPurpose purpose, Completion done) {
    // No decision is taken on the default policy while the stored one is still being read.
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    // A request holds the session weakly while it waits; if the session is destroyed first, `done`
    // is dropped without being called.
    afterPolicyLoad([weak, purpose = std::move(purpose), done = std::move(done)]() mutable {
        if (auto session = weak.lock()) session->authorizeAfterLoad(std::move(purpose), std::move(done));
    });
}

void HumanAccessSession::authorizeAfterLoad(HumanAccessPurpose purpose, Completion done) {
    // Closes an elapsed window that the timer has not reached yet, so the deadline check below
    // means "open". It also bumps lockGeneration_ before authenticateOnce() records it, so this
    // lock does not void the prompt about to start.
    if (deadlineUptime_ && !(deps_.clock->uptime() < *deadlineUptime_)) lock();
    if (deadlineUptime_) {
        done(nullptr);
        return;
    }
    authenticateOnce(purpose.authenticationReason(), std::move(done), [this](Completion done) {
        // Under everyTime the access is granted without opening a window, so the next request
        // prompts again. The policy is read after the prompt, so the value in force at that moment
        // sets the length.
        if (policy_ != HumanAccessPolicy::everyTime) openSession(HumanAccessPolicies::windowLength(policy_));
        done(nullptr);
    });
}

// One prompt at a time, and a lock while it was up wins over its success: `onAuthenticated` runs
// only when the person authenticated and nothing locked the session meanwhile.
void HumanAccessSession::authenticateOnce(std::string reason, Completion done, std::function<void(Completion)> onAuthenticated) {
    // A second request is refused rather than queued. Reveals, copies and policy extensions share
    // this flag, so a prompt for one also blocks the others.
    if (isAuthenticating_) {
        done(sessionError(HumanAccessSessionError::Case::authenticationInProgress));
        return;
    }
    isAuthenticating_ = true;
    changed(Property::isAuthenticating);
    // Remembers the lock count at the start of the prompt. If it is 3 here and the desktop locks
    // while the prompt is up, the count becomes 4 and a successful authentication ends as
    // interruptedByLock.
    const auto generation = lockGeneration_;
    authenticate(std::move(reason), [this, generation, done = std::move(done),
                                     onAuthenticated = std::move(onAuthenticated)](std::exception_ptr failure) mutable {
        // Cleared before any completion runs, so a completion may start another authentication at
        // once. The failure is checked before the generation, so a prompt that failed during a
        // lock reports its own error.
        isAuthenticating_ = false;
        changed(Property::isAuthenticating);
        if (failure) {
            done(failure);
            return;
        }
        if (lockGeneration_ != generation) {
            done(sessionError(HumanAccessSessionError::Case::interruptedByLock));
            return;
        }
        onAuthenticated(std::move(done));
    });
}

void HumanAccessSession::authenticate(std::string reason, std::function<void(std::exception_ptr)> then) {
    // The job shares ownership of the authenticator, which therefore outlives the session if a
    // prompt is still blocking when the session goes away.
    auto authenticator = deps_.authenticator;
    inBackground([authenticator, reason = std::move(reason)] { authenticator->evaluateDeviceOwner(reason); }, std::move(then));
}

// Runs `work` off the main thread, then `then` on the main thread with what it threw (or nothing).
// `then` touches the session, so it runs only while the session still exists.
void HumanAccessSession::inBackground(std::function<void()> work, std::function<void(std::exception_ptr)> then) {
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([weak, executor, work = std::move(work), then = std::move(then)]() mutable {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        auto apply = [weak, failure, then = std::move(then)] {
            // The locked pointer keeps the session alive until `then` returns, which is what lets
            // callers capture `this` in their callbacks. If the session is gone, the result and
            // the completion inside `then` are dropped.
            if (auto session = weak.lock()) then(failure);
        };
        if (executor) {
            executor->post(std::move(apply));
        } else {
            apply();
        }
    });
}

// Uptime decides access and wall time is only shown, so changing the system clock does not move
// the deadline. A 900 second window opened at uptime 1000 ends at 1900.
void HumanAccessSession::openSession(std::chrono::seconds duration) {
    const double now = deps_.clock->uptime();
    const double length = std::chrono::duration<double>(duration).count();
    sessionStartedUptime_ = now;
    deadlineUptime_ = now + length;
    displayExpiration_ = Clock::system().now() + duration;
    changed(Property::deadlineUptime);
    changed(Property::displayExpiration);
    scheduleExpiration(now + length);
}

void HumanAccessSession::cancelExpiration() { ++expirationToken_; }

// Replaces any pending expiry: the token moves on first, and the new timer carries the new value.
// A deadline already past gives a delay of zero rather than a negative one.
void HumanAccessSession::scheduleExpiration(double deadline) {
    cancelExpiration();
    if (!deps_.scheduleExpiration || !deps_.delayed) return;
    const double delay = std::max(0.0, deadline - deps_.clock->uptime());
    const auto token = expirationToken_;
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    deps_.delayed(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)), [weak, token] {
        auto session = weak.lock();
        // Without the token check, a timer left from an earlier window could act on a later one.
        if (!session || session->expirationToken_ != token) return;
        // A deadline that a later open moved into the future is left alone.
        if (session->deadlineUptime_ && !(session->deps_.clock->uptime() < *session->deadlineUptime_)) session->lock();
    });
}

// The window's fields are cleared and the generation moved on before anyone is told, so property
// followers and lock observers already see a locked session.
void HumanAccessSession::lock() {
    cancelExpiration();
    sessionStartedUptime_.reset();
    deadlineUptime_.reset();
    displayExpiration_.reset();
    // Counted even with no window open, because a first prompt may be up at that moment and must
    // not succeed after the lock.
    ++lockGeneration_;
    changed(Property::deadlineUptime);
    changed(Property::displayExpiration);
    changed(Property::lockGeneration);
    // Iterates over a copy, so an observer that registers another one during the lock does not
    // invalidate the loop; the new one runs from the next lock on.
    auto observers = lockObservers_;
    for (auto& observer : observers) observer();
}

void HumanAccessSession::applicationWillTerminate() { lock(); }

// ---- Policy change ----------------------------------------------------------------------------

void HumanAccessSession::changePolicy(HumanAccessPolicy policy, Completion done) {
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    afterPolicyLoad([weak, policy, done = std::move(done)]() mutable {
        if (auto session = weak.lock()) session->changePolicyAfterLoad(policy, std::move(done));
    });
}

void HumanAccessSession::changePolicyAfterLoad(HumanAccessPolicy policy, Completion done) {
    // Choosing the current policy grants nothing new, so it needs no prompt. It is written only if
    // no stored value is known, for instance after a failed read.
    if (policy == policy_) {
        if (hasPersistedPolicy_) {
            done(nullptr);
            return;
        }
        persistPolicy(policy, [this, done = std::move(done)](std::exception_ptr failure) {
            if (failure) {
                done(failure);
                return;
            }
            hasPersistedPolicy_ = true;
            changed(Property::hasPersistedPolicy);
            done(nullptr);
        });
        return;
    }
    // A policy that is not longer is applied without a prompt, since it only narrows access.
    if (!HumanAccessPolicies::isLonger(policy, policy_)) {
        applyPolicy(policy, std::move(done));
        return;
    }
    // A longer window is a wider grant, so the owner of the device confirms it first.
    const std::string reason = "Use " + std::string(HumanAccessPolicies::phrase(policy)) + " for human secret access";
    // A lock during this prompt also stops the policy change: applyPolicy() is then not reached
    // and nothing is stored.
    authenticateOnce(reason, std::move(done), [this, policy](Completion done) { applyPolicy(policy, std::move(done)); });
}

// Stores first and changes the session only after the write succeeded, so policy_ does not run
// ahead of the store. Requests that arrive during the write still follow the old policy.
void HumanAccessSession::applyPolicy(HumanAccessPolicy policy, Completion done) {
    persistPolicy(policy, [this, policy, done = std::move(done)](std::exception_ptr failure) {
        // A store failure changes nothing of the session, even after a passed authentication.
        if (failure) {
            done(failure);
            return;
        }
        policy_ = policy;
        hasPersistedPolicy_ = true;
        changed(Property::policy);
        changed(Property::hasPersistedPolicy);
        // Handled before the capping below: everyTime allows no window, so an open one ends now
        // and the lock observers run.
        if (policy == HumanAccessPolicy::everyTime) {
            lock();
            done(nullptr);
            return;
        }
        // Caps the window from its original start, including one opened while the write was
        // running. With start 1000 and deadline 1900, a 300 second policy gives 1300: at uptime
        // 1100 the window shrinks to 1300, at 1400 it locks. A 3600 second policy gives min(4600,
        // 1900), so the deadline stays at 1900.
        if (sessionStartedUptime_ && deadlineUptime_) {
            const double now = deps_.clock->uptime();
            const double capped =
                std::min(*sessionStartedUptime_ + std::chrono::duration<double>(HumanAccessPolicies::windowLength(policy)).count(),
                         *deadlineUptime_);
            if (!(now < capped)) {
                lock();
            } else if (capped != *deadlineUptime_) {
                deadlineUptime_ = capped;
                // The cast is needed because a duration in floating-point seconds does not convert
                // implicitly to the system clock's integer ticks.
                displayExpiration_ = Clock::system().now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                                 std::chrono::duration<double>(capped - now));
                changed(Property::deadlineUptime);
                changed(Property::displayExpiration);
                // Moves the token on, so the timer for the old, later deadline is ignored.
                scheduleExpiration(capped);
            }
        }
        done(nullptr);
    });
}

// The job captures the store and a copy of the policy, so a write already started finishes even if
// the session is destroyed; only the callback is then dropped.
void HumanAccessSession::persistPolicy(HumanAccessPolicy policy, std::function<void(std::exception_ptr)> then) {
    auto store = deps_.policyStore;
    inBackground([store, policy] { Instrumentation::measure(InstrumentedOperation::keychainWrite, [&] { store->savePolicy(policy); }); },
                 std::move(then));
}

// ---- Lifecycle --------------------------------------------------------------------------------

void HumanAccessSession::startLifecycleMonitoring() {
    // The handler runs on the source's thread: it only queues the lock for the main thread, and
    // every kind of event locks, whatever it carries.
    std::weak_ptr<HumanAccessSession> weak = weak_from_this();
    // May be used without a null check, because make() refuses a lifecycle source without an
    // executor.
    auto executor = deps_.executor;
    deps_.lifecycle->start([weak, executor](SessionLifecycleEvent) {
        executor->post([weak] {
            if (auto session = weak.lock()) session->lock();
        });
    });
}

}  // namespace vantle
