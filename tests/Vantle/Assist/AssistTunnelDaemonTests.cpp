// The tunnel daemon's pieces that decide without a running daemon: the hold receipt, the idle
// clock of the newer-build restart and the readiness it reads, the sweep's holds and idle pass
// against a throw-away home, and the keep-awake lock's transitions over a counting inhibitor.

#include "Vantle/Assist/AssistHoldReceipt.h"
#include "Vantle/Assist/AssistPowerAssertion.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTunnelDaemon.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include "AssistTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace vantle;
using namespace vantle::assisttest;
using vantle::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace

TEST(AssistHoldReceipt, RecordsOnceReplacesOnAnotherReasonAndClears) {
    TemporaryFolder folder{"vt-hold"};
    const fs::path store = folder.path();
    const fs::path file = store / "assist-hold.json";

    EXPECT_EQ(AssistHoldReceipt::current(store), std::nullopt);
    AssistHoldReceipt::clear(store);  // nothing there: nothing happens, nothing reported

    AssistHoldReceipt::record(AssistHoldReason::tunnelKeyUnavailable, store);
    EXPECT_EQ(readText(file), R"({"reason":"tunnel-key"})");
    EXPECT_EQ(modeOf(file), 0600u);
    const ino_t first = inodeOf(file);
    AssistHoldReceipt::record(AssistHoldReason::tunnelKeyUnavailable, store);
    EXPECT_EQ(inodeOf(file), first) << "the same reason is not written again";

    AssistHoldReceipt::record(AssistHoldReason::grantStoreUnreadable, store);
    EXPECT_EQ(AssistHoldReceipt::current(store), AssistHoldReason::grantStoreUnreadable);

    AssistHoldReceipt::clear(store);
    EXPECT_FALSE(fs::exists(file));
}

TEST(AssistHoldReceipt, AnythingButAKnownReasonReadsAsNotHeld) {
    TemporaryFolder folder{"vt-hold"};
    for (const char* text : {R"({"reason":7})", R"({"reason":"sleepy"})", R"(["session-log"])", "{", R"({"other":"session-log"})"}) {
        writeText(folder.path() / "assist-hold.json", text);
        EXPECT_EQ(AssistHoldReceipt::current(folder.path()), std::nullopt) << text;
    }
    writeText(folder.path() / "assist-hold.json", R"({"reason":"session-log"})");
    EXPECT_EQ(AssistHoldReceipt::current(folder.path()), AssistHoldReason::sessionLogUnreadable);
}

TEST(AssistHoldReceipt, AMissingStoreFolderIsNotCreated) {
    TemporaryFolder folder{"vt-hold"};
    const fs::path store = folder.path() / "absent";
    AssistHoldReceipt::record(AssistHoldReason::other, store);
    EXPECT_FALSE(fs::exists(store));
}

TEST(AssistIdleClock, IdleTimeCountsOnlyAcrossUnbrokenReadyPasses) {
    using R = AssistTunnelDaemon::Readiness;
    const std::chrono::milliseconds threshold{300'000};
    struct Step {
        std::int64_t second;
        R readiness;
        bool restart;
    };
    const std::vector<Step> steps = {
        {0, R::ready, false},                                  // first idle observation: the clock starts
        {299, R::ready, false}, {300, R::sessionOpen, false},  // busy: the clock stops
        {312, R::ready, false},                                // idle again counts from here
        {600, R::ready, false}, {612, R::ready, true},         // 300 s after 312
    };
    AssistTunnelDaemon::IdleClock clock;
    for (const Step& step : steps)
        EXPECT_EQ(clock.observe(step.readiness, at(base + step.second), threshold), step.restart) << "at +" << step.second;

    AssistTunnelDaemon::IdleClock unreadable;
    EXPECT_FALSE(unreadable.observe(R::ready, at(base), threshold));
    EXPECT_FALSE(unreadable.observe(R::logUnreadable, at(base + 400), threshold));
    EXPECT_EQ(unreadable.idleSince(), std::nullopt);
}

TEST(AssistUpdateReadiness, ReadyOnlyWithAReadableLogAndNoOpenSession) {
    TemporaryFolder folder{"vt-ready"};
    AssistSessionLogStore sessions(folder.path());
    EXPECT_EQ(AssistTunnelDaemon::assistUpdateReadiness(sessions), AssistTunnelDaemon::Readiness::ready);
    ASSERT_TRUE(sessions.recordOpened("h:1", "Bob", at(base)));
    EXPECT_EQ(AssistTunnelDaemon::assistUpdateReadiness(sessions), AssistTunnelDaemon::Readiness::sessionOpen);
    sessions.recordClosed("h:1", at(base + 5));
    EXPECT_EQ(AssistTunnelDaemon::assistUpdateReadiness(sessions), AssistTunnelDaemon::Readiness::ready);
    writeText(folder.path() / "sessions.json", "garbage");
    EXPECT_EQ(AssistTunnelDaemon::assistUpdateReadiness(sessions), AssistTunnelDaemon::Readiness::logUnreadable);
}

TEST(AssistPowerAssertion, OneLockWhileAGrantLivesAndARefusalIsTriedAgain) {
    int calls = 0;
    int refusals = 1;
    std::vector<int> handedOut;
    AssistPowerAssertion assertion([&]() -> std::variant<FileDescriptor, int> {
        ++calls;
        if (refusals > 0) {
            --refusals;
            return -EACCES;
        }
        FileDescriptor descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        handedOut.push_back(descriptor.get());
        return descriptor;
    });

    ::testing::internal::CaptureStderr();
    assertion.update(true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "assist: could not keep this computer awake (logind inhibit -13)\n");
    EXPECT_FALSE(assertion.held());

    assertion.update(true);
    assertion.update(true);
    EXPECT_EQ(calls, 2) << "a held lock is not taken twice";
    ASSERT_TRUE(assertion.held());
    ASSERT_EQ(handedOut.size(), 1u);
    EXPECT_NE(::fcntl(handedOut[0], F_GETFD), -1);

    assertion.update(false);
    EXPECT_FALSE(assertion.held());
    EXPECT_EQ(::fcntl(handedOut[0], F_GETFD), -1) << "releasing closes the descriptor that holds the lock";
    assertion.update(false);
    EXPECT_EQ(calls, 2);
}

// Without logind every pass of the daemon asks again and is refused again; the line is written
// only when the refusal is news, so a day without logind is not a day of identical lines.
TEST(AssistPowerAssertion, ARefusalIsWrittenOncePerChangeNotOnEveryPass) {
    std::vector<int> answers;  // what each inhibit call returns: a status, or 0 for a lock
    AssistPowerAssertion assertion([&]() -> std::variant<FileDescriptor, int> {
        const int answer = answers.at(0);
        answers.erase(answers.begin());
        if (answer == 0) return FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        return answer;
    });
    const std::string noBus = "assist: could not keep this computer awake (logind inhibit -2)\n";
    const std::string denied = "assist: could not keep this computer awake (logind inhibit -13)\n";
    struct Step {
        const char* situation;
        bool asked;
        std::optional<int> answer;  // the inhibitor's answer when the step calls it
        std::string written;
    } steps[] = {
        {"the first refusal", true, -ENOENT, noBus},       {"the same refusal on the next pass", true, -ENOENT, ""},
        {"and the pass after", true, -ENOENT, ""},         {"another status", true, -EACCES, denied},
        {"that status again", true, -EACCES, ""},          {"the lock taken", true, 0, ""},
        {"the grant gone", false, std::nullopt, ""},       {"a refusal after the lock was held", true, -EACCES, denied},
        {"the same refusal once more", true, -EACCES, ""},
    };
    for (const Step& step : steps) {
        if (step.answer) answers.push_back(*step.answer);
        ::testing::internal::CaptureStderr();
        assertion.update(step.asked);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), step.written) << step.situation;
        EXPECT_TRUE(answers.empty()) << step.situation << ": the inhibitor was asked as the step expects";
        answers.clear();
    }
}

// The sweep against a throw-away home and protected state: the log and receipts in the real
// default folder beneath the home, the grants and keys in the protected folder.
class AssistSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestHooks::setHomeOverride(home.path());
        store = assistStoreDefaultDirectory();
        AssistStoreFolder::secure(store);
        records.emplace(ProtectedFolder::open("Assist/v1"));
        grants = records->path() / "grants.json";
    }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }
    void writeGrants(const std::string& text) const { records->writeAtomically("grants.json", viewOf(text)); }

    std::optional<AssistHoldReason> holdOfSweep() {
        try {
            AssistTunnelDaemon::sweepAndMaintain();
            return std::nullopt;
        } catch (const AssistHold& hold) {
            return hold.reason();
        }
    }

    TemporaryFolder home{"vt-sweep"};
    vantle::testing::ProtectedStateStandIn state;
    fs::path store;
    std::optional<ProtectedFolder> records;
    fs::path grants;
};

TEST_F(AssistSweepTest, WithoutGrantsThePassStaysIdleAndRemovesTheFaultReceipt) {
    AssistTunnelFaultReceipt::record(AssistTunnelFault::rendezvousUnreachable, "g1", std::chrono::system_clock::now());
    ASSERT_TRUE(fs::exists(store / "assist-tunnel-fault.json"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(holdOfSweep(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no grant ended in this pass";
    EXPECT_FALSE(fs::exists(store / "assist-tunnel-fault.json"));
    EXPECT_FALSE(AssistPowerAssertion::shared().held());
}

TEST_F(AssistSweepTest, TheLastGrantEndingIsSaidOnceAndItsRowAndKeysGo) {
    const auto expiry = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::seconds(1);
    const std::string row = R"([{"requestId":"g1","requesterName":"Bob","expiresAt":")" + BridgeJSON::formatDate(expiry) +
                            R"(","host":"relay.example","port":40001,"user":"vt","createdAt":"2026-01-01T00:00:00Z"}])";
    writeGrants(row);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(holdOfSweep(), std::nullopt);
    EXPECT_EQ(holdOfSweep(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "assist-tunnel-daemon: last grant ended; staying loaded and idle\n");
    EXPECT_EQ(readText(grants), "[]");
}

TEST_F(AssistSweepTest, AGrantEndsAtTheVeryInstantOfItsExpiry) {
    const BridgeDate expiry = at(base);
    const std::string row = R"([{"requestId":"g1","requesterName":"Bob","expiresAt":")" + BridgeJSON::formatDate(expiry) +
                            R"(","host":"relay.example","port":40001,"user":"vt","createdAt":"2026-01-01T00:00:00Z"}])";
    writeGrants(row);
    AssistProvisioner().installAuthorizedKey(keyLine(), "g1");
    ::testing::internal::CaptureStderr();
    AssistTunnelDaemon::sweepAndMaintain(expiry);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "assist-tunnel-daemon: last grant ended; staying loaded and idle\n");
    EXPECT_EQ(readText(grants), "[]");
    EXPECT_FALSE(AssistProvisioner().hasAuthorizedKey("g1"));
}

TEST_F(AssistSweepTest, AnUnreadableLogOrGrantStoreHoldsAssistDownBeforeAnyGrantIsTouched) {
    writeGrants("garbage");
    EXPECT_EQ(holdOfSweep(), AssistHoldReason::grantStoreUnreadable);
    EXPECT_EQ(readText(grants), "garbage") << "nothing is removed from a store that does not read";

    writeText(store / "sessions.json", "{not a log");
    EXPECT_EQ(holdOfSweep(), AssistHoldReason::sessionLogUnreadable) << "the log is checked first";
}
