/*
 * Exercises a session that asks for device authentication before a secret is revealed and then
 * keeps a timed window open in which no further prompt comes. Its blocking work, main-queue tasks
 * and timers pile up in the fixture until settle or advanceTo runs them, so a test can act between
 * two steps. The window is followed through opening, expiry, lock events and policy changes,
 * mostly by its deadline and by the lock generation, which goes up with each lock. Further tests
 * cover the policy kept in the Keychain, the verdict an error turns into and the session shared by
 * the process.
 */
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/TestHooks/PamError.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantle {
namespace {

// The main queue, run by the test when it chooses.
class ManualExecutor final : public MainExecutor {
public:
    void post(Task task) override { tasks.push_back(std::move(task)); }
    // The delay is dropped: a delayed task runs at the next settle in the order it was posted,
    // whatever the fake clock says. Timed expiry goes through the fixture's timers instead.
    void postAfter(std::chrono::milliseconds, Task task) override { tasks.push_back(std::move(task)); }
    std::deque<Task> tasks;
};

// Uptime in seconds, standing still until a test moves it. It starts at 1000, so a 15-minute
// window opened right away ends at 1000 + 900 = 1900.
class FakeClock final : public HumanAccessMonotonicClock {
public:
    double uptime() const override { return now; }
    double now = 1000;
};

// Returning without an exception means the person authenticated, so this one succeeds unless
// whilePrompting throws. The number of reasons is the number of prompts shown. whilePrompting runs
// inside the call, before success is returned, which is where an event during the prompt has to
// fall.
class FakeAuthenticator final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        if (whilePrompting) whilePrompting();
    }
    std::vector<std::string> reasons;
    std::function<void()> whilePrompting;
};

// Keeps the handler it was given so a test can raise events by hand. emit needs a started source,
// since calling an empty std::function throws. stop empties the handler, which lets a test see
// that the session has let go.
class FakeLifecycle final : public LifecycleSource {
public:
    void start(Handler h) override { handler = std::move(h); }
    void stop() override { handler = nullptr; }
    void emit(SessionLifecycleEvent event) { handler(event); }
    Handler handler;
};

// Blocking work and timers held until the test runs them, so a prompt can be "up" while the test
// acts, and the expiry fires when the fake clock reaches it.
class HumanAccessSessionTest : public ::testing::Test {
protected:
    struct Timer {
        double due;
        std::function<void()> task;
    };

    // Fills in what the tests share; a test sets lifecycle or scheduleExpiration on the result
    // before it makes the session. The lambdas capture the fixture, so they may not be called once
    // it is gone.
    HumanAccessSession::Dependencies dependencies(std::shared_ptr<HumanAccessPolicyStoring> store) {
        HumanAccessSession::Dependencies d;
        d.policyStore = std::move(store);
        d.authenticator = authenticator;
        d.clock = clock;
        d.executor = executor;
        d.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.delayed = [this](std::chrono::nanoseconds delay, std::function<void()> task) {
            // Turns the delay into a due time on the fake clock: 900 s asked for at uptime 1000 is
            // due at 1900.
            timers.push_back({clock->now + std::chrono::duration<double>(delay).count(), std::move(task)});
        };
        return d;
    }

    // Runs the blocking work and the main queue until both are empty.
    void settle() {
        // A job may post to the main queue and a main-queue task may start another job, so one
        // pass over each is not enough. Timers are left alone: an expiry fires only through
        // advanceTo.
        while (!jobs.empty() || !executor->tasks.empty()) {
            while (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                job();
            }
            while (!executor->tasks.empty()) {
                auto task = std::move(executor->tasks.front());
                executor->tasks.pop_front();
                task();
            }
        }
    }

    // Moves the clock and fires the timers that are due by then, as the main thread would.
    void advanceTo(double uptime) {
        // Set first, so that a timer's task reads the new time and not one before its deadline.
        clock->now = uptime;
        std::vector<Timer> pending;
        for (auto& timer : timers) {
            if (timer.due <= uptime) {
                executor->post(std::move(timer.task));
            } else {
                pending.push_back(std::move(timer));
            }
        }
        // Replaced before settle runs anything: a task may set a new timer, which a later
        // assignment would wipe out. The loop above only posts the due tasks, so the list is not
        // changed while it is walked.
        timers = std::move(pending);
        settle();
    }

    // The outcome of one authorize: empty when allowed, else the error's sentence.
    struct Outcome {
        // failure is empty both for an allowed call and for one not yet answered; only this flag
        // tells them apart.
        bool finished = false;
        std::string failure;
    };
    // Returns without settling, so the caller decides when the prompt runs. The callback shares
    // ownership of the outcome and so has somewhere to write even when the caller drops the
    // result.
    std::shared_ptr<Outcome> authorize(HumanAccessSession& session, const std::string& key) {
        auto outcome = std::make_shared<Outcome>();
        session.authorize(HumanAccessPurpose::reveal(key), [outcome](std::exception_ptr error) {
            outcome->finished = true;
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                outcome->failure = e.what();
            }
        });
        return outcome;
    }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
    std::deque<std::function<void()>> jobs;
    std::vector<Timer> timers;
};

TEST_F(HumanAccessSessionTest, FifteenMinuteWindowIsOpenAt899SecondsAndLockedAt900) {
    // With scheduled expiry the timer locks at the deadline; without it the next authorize finds
    // the deadline passed and locks before it asks again. Either way the window ends on time.
    for (bool scheduled : {true, false}) {
        SCOPED_TRACE(scheduled ? "scheduled expiry" : "no scheduled expiry");
        // Both passes share the fixture, so prompts and timers left by the first are cleared and
        // the clock goes back to its start.
        authenticator->reasons.clear();
        timers.clear();
        clock->now = 1000;
        auto d = dependencies(std::make_shared<VolatileHumanAccessPolicyStore>(HumanAccessPolicy::fifteenMinutes));
        d.scheduleExpiration = scheduled;
        auto session = HumanAccessSession::make(std::move(d));
        settle();

        auto first = authorize(*session, "API_TOKEN");
        settle();
        ASSERT_TRUE(first->finished);
        EXPECT_EQ(first->failure, "");
        EXPECT_EQ(authenticator->reasons, std::vector<std::string>{"Reveal API_TOKEN"});
        EXPECT_EQ(session->deadlineUptime(), 1900.0);

        advanceTo(1899);
        EXPECT_TRUE(session->isOpen());
        auto within = authorize(*session, "API_TOKEN");
        settle();
        EXPECT_TRUE(within->finished);
        EXPECT_EQ(within->failure, "");
        EXPECT_EQ(authenticator->reasons.size(), 1u) << "no prompt inside the window";
        EXPECT_EQ(session->lockGeneration(), 0);

        // The deadline itself belongs to the locked side: open at 1899, closed at exactly 1900.
        advanceTo(1900);
        EXPECT_FALSE(session->isOpen());
        // Only the timer locks by itself. In the other pass the window is closed by the clock
        // alone and the lock is left to the next authorize, so the generation is not checked yet.
        if (scheduled) {
            EXPECT_EQ(session->lockGeneration(), 1);
            EXPECT_FALSE(session->deadlineUptime());
        }
        auto after = authorize(*session, "API_TOKEN");
        settle();
        EXPECT_EQ(after->failure, "");
        EXPECT_EQ(authenticator->reasons.size(), 2u) << "the deadline asks again";
        // One lock in both passes, made either by the timer or by this authorize, but not by both.
        // The new window runs from the new prompt: 1900 + 900 = 2800.
        EXPECT_EQ(session->lockGeneration(), 1);
        EXPECT_EQ(session->deadlineUptime(), 2800.0);
    }
}

TEST_F(HumanAccessSessionTest, ALockEventDuringThePromptMakesItsSuccessWorthless) {
    const SessionLifecycleEvent events[] = {SessionLifecycleEvent::sessionLocked, SessionLifecycleEvent::preparingForSleep,
                                            SessionLifecycleEvent::preparingForShutdown, SessionLifecycleEvent::sessionInactive,
                                            SessionLifecycleEvent::screenSaverActive};
    for (auto event : events) {
        SCOPED_TRACE(static_cast<int>(event));
        auto lifecycle = std::make_shared<FakeLifecycle>();
        auto d = dependencies(std::make_shared<VolatileHumanAccessPolicyStore>());
        d.lifecycle = lifecycle;
        auto session = HumanAccessSession::make(std::move(d));
        int locksHeard = 0;
        session->observeLocks([&] { ++locksHeard; });
        settle();

        // The event arrives on the source's thread while the person is still at the prompt, and
        // the person then authenticates successfully.
        authenticator->whilePrompting = [&] { lifecycle->emit(event); };
        auto outcome = authorize(*session, "DB_PASSWORD");
        settle();
        // The lambda refers to this pass's locals, while the authenticator belongs to the fixture
        // and lives on into the next pass.
        authenticator->whilePrompting = nullptr;

        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(outcome->failure, "The device locked before authentication completed.");
        EXPECT_FALSE(session->isOpen());
        EXPECT_FALSE(session->deadlineUptime());
        EXPECT_FALSE(session->displayExpiration());
        EXPECT_FALSE(session->isAuthenticating());
        // The event counts as a lock although no window had opened yet, and observers hear of it
        // once.
        EXPECT_EQ(session->lockGeneration(), 1);
        EXPECT_EQ(locksHeard, 1);

        // The same event with no prompt up still locks and is still announced.
        lifecycle->emit(event);
        settle();
        EXPECT_EQ(session->lockGeneration(), 2);
        EXPECT_EQ(locksHeard, 2);

        // With the queues emptied by settle, this drops the last owner and destroys the session,
        // which has to call stop on its source.
        session.reset();
        EXPECT_FALSE(lifecycle->handler) << "a session that is gone stops listening";
    }
}

TEST_F(HumanAccessSessionTest, ASecondAuthorizeWhileOneIsInProgressIsRefused) {
    auto session = HumanAccessSession::make(dependencies(std::make_shared<VolatileHumanAccessPolicyStore>()));
    settle();

    // No settle follows, so the prompt's job is still queued while the session already counts as
    // authenticating.
    auto first = authorize(*session, "STRIPE_KEY");
    ASSERT_TRUE(session->isAuthenticating());
    auto second = authorize(*session, "STRIPE_KEY");
    ASSERT_TRUE(second->finished) << "refused at once, without a second prompt";
    EXPECT_EQ(second->failure, "Device authentication is already in progress.");
    // Refusing the second call must leave the first one pending instead of ending it with the same
    // error.
    EXPECT_FALSE(first->finished);

    settle();
    EXPECT_TRUE(first->finished);
    EXPECT_EQ(first->failure, "");
    EXPECT_EQ(authenticator->reasons, std::vector<std::string>{"Reveal STRIPE_KEY"});
    EXPECT_FALSE(session->isAuthenticating());
    EXPECT_TRUE(session->isOpen());

    // A longer policy asks for its own authentication and is refused in the same way.
    session->lock();
    // The lock just before closed the window; inside it this call would be allowed without a
    // prompt, and changePolicy would find nothing in progress. The outcome is not needed, only the
    // pending prompt.
    authorize(*session, "STRIPE_KEY");
    std::string refusal;
    session->changePolicy(HumanAccessPolicy::thirtyMinutes, [&](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const HumanAccessSessionError& e) {
            EXPECT_EQ(e.kind(), HumanAccessSessionError::Case::authenticationInProgress);
            refusal = e.what();
        }
    });
    // Checked before settle, since the refusal comes within the changePolicy call. An empty text
    // would mean that the change was allowed or not yet answered.
    EXPECT_EQ(refusal, "Device authentication is already in progress.");
    settle();
    EXPECT_EQ(session->policy(), HumanAccessPolicy::fifteenMinutes);
}

// A shorter policy caps the open window at its start plus the new length, or ends it when that is
// already past; "Every time" ends it at once. None of these asks for authentication.
TEST_F(HumanAccessSessionTest, AShorterPolicyCapsTheOpenWindowAndEveryTimeLocksAtOnce) {
    struct Case {
        const char* situation;
        double secondsIn;
        HumanAccessPolicy to;
        std::optional<double> deadline;  // none: locked by the change
    };
    // Each window opens at 1000 and would run to 1000 + 1800 = 2800. The cap counts from the
    // opening, not from the change: 5 minutes chosen at 1120 still gives 1300. At 1600 that end is
    // past, and at exactly 1300 it counts as past too, so both cases lock.
    const Case cases[] = {
        {"5 minutes, two minutes into a 30-minute window", 120, HumanAccessPolicy::fiveMinutes, 1300.0},
        {"15 minutes, two minutes in", 120, HumanAccessPolicy::fifteenMinutes, 1900.0},
        {"5 minutes, ten minutes in: the capped end has passed", 600, HumanAccessPolicy::fiveMinutes, std::nullopt},
        {"5 minutes, exactly at the capped end", 300, HumanAccessPolicy::fiveMinutes, std::nullopt},
        {"every time, two minutes in", 120, HumanAccessPolicy::everyTime, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        timers.clear();
        authenticator->reasons.clear();
        clock->now = 1000;
        auto session =
            HumanAccessSession::make(dependencies(std::make_shared<VolatileHumanAccessPolicyStore>(HumanAccessPolicy::thirtyMinutes)));
        settle();
        auto opened = authorize(*session, "API_TOKEN");
        settle();
        ASSERT_EQ(opened->failure, "");
        ASSERT_EQ(session->deadlineUptime(), 2800.0);
        advanceTo(1000 + c.secondsIn);

        bool changed = false;
        session->changePolicy(c.to, [&](std::exception_ptr error) { changed = !error; });
        settle();
        ASSERT_TRUE(changed);
        EXPECT_EQ(session->policy(), c.to);
        EXPECT_EQ(authenticator->reasons.size(), 1u) << "a shorter window needs no authentication";
        // Compares two optionals, so a case without a deadline passes only if the session has none
        // either.
        EXPECT_EQ(session->deadlineUptime(), c.deadline);
        if (!c.deadline) {
            EXPECT_FALSE(session->isOpen());
            EXPECT_FALSE(session->displayExpiration());
            EXPECT_EQ(session->lockGeneration(), 1);
            continue;
        }
        // The shown end moves with the deadline, and the expiry follows the new one.
        ASSERT_TRUE(session->displayExpiration());
        // The shown end is on the wall clock and the deadline on the fake one, so the time left is
        // compared instead: 1300 - 1120 = 180 s in the first case. The tolerance of 5 s leaves
        // room for real time passing during the test.
        const auto shownLeft = std::chrono::duration<double>(*session->displayExpiration() - std::chrono::system_clock::now()).count();
        EXPECT_NEAR(shownLeft, *c.deadline - clock->now, 5.0);
        // The timer set when the window opened is due at 2800, so a lock at the earlier deadline
        // has to come from one set by the policy change. The generation shows that the session
        // really locked and did not merely run out by the clock.
        advanceTo(*c.deadline - 1);
        EXPECT_TRUE(session->isOpen());
        EXPECT_EQ(session->lockGeneration(), 0);
        advanceTo(*c.deadline);
        EXPECT_FALSE(session->isOpen());
        EXPECT_EQ(session->lockGeneration(), 1);
    }
}

TEST_F(HumanAccessSessionTest, TheStoredPolicyReadsBackAfterARestart) {
    testing::ProtectedStateStandIn state;
    auto keychain = [] {
        return std::make_shared<KeychainStore>(std::string(KeychainStore::humanAccessPolicyService), KeychainBackend::dataProtection);
    };
    // Reads the stored bytes without going through a session, which pins the exact text written.
    // The size is passed along because the bytes need not end in a zero.
    auto storedText = [&]() -> std::optional<std::string> {
        auto value = keychain()->value(KeychainHumanAccessPolicyStore::account);
        if (!value) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(value->data()), value->size());
    };

    {
        auto session = HumanAccessSession::make(dependencies(std::make_shared<KeychainHumanAccessPolicyStore>(keychain())));
        settle();
        EXPECT_EQ(session->policy(), HumanAccessPolicy::fifteenMinutes);
        EXPECT_FALSE(session->hasPersistedPolicy()) << "nothing stored yet";

        bool changed = false;
        session->changePolicy(HumanAccessPolicy::fiveMinutes, [&](std::exception_ptr error) { changed = !error; });
        settle();
        EXPECT_TRUE(changed);
        EXPECT_TRUE(authenticator->reasons.empty()) << "a shorter window needs no authentication";
    }
    EXPECT_EQ(storedText(), "5-minutes");

    {
        auto session = HumanAccessSession::make(dependencies(std::make_shared<KeychainHumanAccessPolicyStore>(keychain())));
        // Before the read lands, a reveal waits for it instead of deciding on the default policy.
        auto early = authorize(*session, "API_TOKEN");
        EXPECT_FALSE(early->finished);
        settle();
        EXPECT_EQ(session->policy(), HumanAccessPolicy::fiveMinutes);
        EXPECT_TRUE(session->hasPersistedPolicy());
        // The early reveal was decided on the stored policy: 1000 + 300 = 1300, where the default
        // of 15 minutes would have given 1900.
        EXPECT_EQ(session->deadlineUptime(), clock->now + 300);
    }

    // A text that is not exactly one of the four raw values counts as nothing stored.
    for (const char* damaged : {"5-minute", "15-MINUTES", "every-time ", ""}) {
        SCOPED_TRACE(damaged);
        keychain()->set(damaged, KeychainHumanAccessPolicyStore::account);
        auto session = HumanAccessSession::make(dependencies(std::make_shared<KeychainHumanAccessPolicyStore>(keychain())));
        settle();
        // The fallback is 15 minutes as well, so for 15-MINUTES the policy alone would not show
        // whether the text was accepted; the false hasPersistedPolicy does.
        EXPECT_EQ(session->policy(), HumanAccessPolicy::fifteenMinutes);
        EXPECT_FALSE(session->hasPersistedPolicy());
    }
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// What the vault model's reveal and copy see of the session's answers.
TEST(HumanAccessSessionVerdict, EachOutcomeBecomesTheModelsVerdict) {
    struct Row {
        const char* situation;
        std::exception_ptr error;
        HumanAccessVerdict::Kind kind;
        std::string failure;
    };
    // Refused rows carry no text, even though two of their errors have a sentence of their own;
    // failed rows pass the error's sentence on. The last row takes its expected text from a second
    // PamError made the same way, so it checks that the message gets through, not how it is
    // worded.
    const Row rows[] = {
        {"allowed", nullptr, HumanAccessVerdict::Kind::granted, ""},
        {"the person cancelled the password prompt", std::make_exception_ptr(PamError::userCancel()), HumanAccessVerdict::Kind::refused,
         ""},
        {"another authentication runs",
         std::make_exception_ptr(HumanAccessSessionError(HumanAccessSessionError::Case::authenticationInProgress)),
         HumanAccessVerdict::Kind::refused, ""},
        {"the session locked during the prompt",
         std::make_exception_ptr(HumanAccessSessionError(HumanAccessSessionError::Case::interruptedByLock)),
         HumanAccessVerdict::Kind::refused, ""},
        {"authentication unavailable", std::make_exception_ptr(AgentBridgeError::io("Device authentication is unavailable")),
         HumanAccessVerdict::Kind::failed, "Device authentication is unavailable"},
        {"a wrong password", std::make_exception_ptr(PamError::failed(7)), HumanAccessVerdict::Kind::failed, PamError::failed(7).what()},
    };
    for (const Row& row : rows) {
        const HumanAccessVerdict verdict = HumanAccessSession::verdictOf(row.error);
        EXPECT_EQ(verdict.kind, row.kind) << row.situation;
        EXPECT_EQ(verdict.failure, row.failure) << row.situation;
    }
}

// The app-wide session is made once, over the app's Keychain store of the policy, and every later
// call gets that same session whatever it passes.
TEST(HumanAccessSessionShared, IsMadeOnceAndKeptForTheProcess) {
    // Has to stand before shared is first called, because that call makes the session over the
    // app's Keychain store.
    testing::ProtectedStateStandIn state;
    auto executor = std::make_shared<ManualExecutor>();
    DeviceOwnerPrompt prompt;
    prompt.password = [](const std::string&, const std::string&) -> std::optional<SecretBytes> { return std::nullopt; };
    auto first = HumanAccessSession::shared(prompt, executor);
    ASSERT_NE(first, nullptr);
    // Neither an empty prompt nor a null executor replaces what the first call supplied; the
    // pointer comes back unchanged.
    EXPECT_EQ(HumanAccessSession::shared({}, nullptr), first);
    // The executor's tasks are not run in this test, so this is the state before anything queued
    // there takes effect: the default policy and no lock counted.
    EXPECT_EQ(first->policy(), HumanAccessPolicy::fifteenMinutes);
    EXPECT_EQ(first->lockGeneration(), 0);
}

}  // namespace
}  // namespace vantle
