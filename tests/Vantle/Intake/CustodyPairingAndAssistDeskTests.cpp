// The custody pairing and assist desks on their own, through their ports and a recording host.

#include "Vantle/Intake/AssistDesk.h"
#include "Vantle/Intake/CustodyPairingDesk.h"
#include "support/CeremonyDouble.h"
#include "support/DeskHostDouble.h"
#include "support/RecordingPromptHost.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::FakeCeremony;
using testing::RecordingDeskHost;
using testing::RecordingPromptHost;

// Runs the pairing desk with a factory that counts the ceremonies made for each project and keeps
// the latest one. The factory captures this, so the fixture has to stay where it was built. The
// members' default initialisers run before the constructor body, so prompts already exists when
// the ports are filled.
struct PairingDeskFixture {
    PairingDeskFixture() {
        desk = std::make_shared<CustodyPairingDesk>(CustodyPairingDesk::Ports{prompts, [this](const std::string& project) {
                                                                                  ++made[project];
                                                                                  auto ceremony = std::make_shared<FakeCeremony>(project);
                                                                                  // Copied when the ceremony is made, so a test has to
                                                                                  // set answersAtOnce before it calls present().
                                                                                  ceremony->answersAtOnce = answersAtOnce;
                                                                                  last = ceremony;
                                                                                  return ceremony;
                                                                              }});
    }
    std::shared_ptr<RecordingPromptHost> prompts = std::make_shared<RecordingPromptHost>();
    std::shared_ptr<CustodyPairingDesk> desk;
    std::map<std::string, int> made;
    // Shared with the desk, so a test that copies this pointer can still drive a ceremony after
    // the desk has replaced it.
    std::shared_ptr<FakeCeremony> last;
    bool answersAtOnce = true;
};

// present() makes the ceremony, starts its bootstrap and makes the prompt; showing it waits for
// pending(), the ceremony's late answer. The second argument says whether an agent asked.
TEST(CustodyPairingDeskTest, APresentedCeremonyShowsItsWindowOnceLoadedAndAnAgentRestartsItInPlace) {
    PairingDeskFixture f;
    f.answersAtOnce = false;
    f.desk->present("demo", false);
    ASSERT_TRUE(f.last);
    EXPECT_EQ(f.last->bootstraps, 1);
    EXPECT_EQ(f.prompts->made, std::vector<PromptKind>{PromptKind::custodyPairing});
    // Nothing shows before the ceremony's state has loaded.
    EXPECT_TRUE(f.prompts->shown.empty());
    f.last->pending();
    EXPECT_EQ(f.prompts->shown, std::vector<PromptKind>{PromptKind::custodyPairing});

    // An agent asking for the same project brings the window forward and starts the ceremony it
    // has, rather than making a second one.
    f.desk->present("demo", true);
    EXPECT_EQ(f.made["demo"], 1);
    EXPECT_EQ(f.last->agentStarts, 1);
    // One showing came from the loaded state and one from the agent's request.
    EXPECT_EQ(f.prompts->shown.size(), 2u);
}

TEST(CustodyPairingDeskTest, ACompletedOrReplacedCeremonyDoesNotShowItsWindowLate) {
    PairingDeskFixture f;
    f.answersAtOnce = false;
    f.desk->present("demo", false);
    std::shared_ptr<FakeCeremony> first = f.last;
    // The ceremony finishes before its state arrives, so the answer that follows must not bring up
    // a window for something already over.
    f.last->done = true;
    f.last->pending();
    EXPECT_TRUE(f.prompts->shown.empty());

    // A ceremony for another project replaces the first and closes its window; the first one's
    // late answer shows nothing.
    f.desk->present("other", false);
    EXPECT_EQ(f.prompts->closed, std::vector<PromptKind>{PromptKind::custodyPairing});
    // Set back to unfinished so that completion cannot explain the silence: being replaced is the
    // only reason left for showing nothing.
    first->done = false;
    first->pending();
    EXPECT_TRUE(f.prompts->shown.empty());
    EXPECT_EQ(f.desk->ceremony()->project(), "other");
}

// Closing the window is remembered for the project: a later present() without an agent is ignored,
// and one from an agent makes a new ceremony.
TEST(CustodyPairingDeskTest, AProjectThePersonClosedIsReopenedOnlyWhenAnAgentAsks) {
    PairingDeskFixture f;
    f.desk->present("demo", false);
    // Indexing the map for a missing prompt would insert an empty function, and calling that
    // throws, so its presence is checked first.
    ASSERT_TRUE(f.prompts->cancels.contains(PromptKind::custodyPairing));
    f.prompts->cancels[PromptKind::custodyPairing]();  // the person closes the window
    EXPECT_EQ(f.desk->ceremony(), nullptr);
    EXPECT_EQ(f.prompts->closed.size(), 1u);

    f.desk->present("demo", false);  // the relay poll finds the offer again
    // Still the one ceremony from before the window was closed; the poll made none.
    EXPECT_EQ(f.made["demo"], 1);
    f.desk->present("demo", true);  // an agent asks
    EXPECT_EQ(f.made["demo"], 2);
    EXPECT_EQ(f.last->agentStarts, 1);
    EXPECT_NE(f.desk->ceremony(), nullptr);
}

// Covers an empty factory function and a factory that returns null. In both cases present() has to
// return without making a prompt, even for an agent.
TEST(CustodyPairingDeskTest, WithoutAFactoryOrACeremonyNothingIsPresented) {
    auto prompts = std::make_shared<RecordingPromptHost>();
    auto none = std::make_shared<CustodyPairingDesk>(CustodyPairingDesk::Ports{prompts, nullptr});
    none->present("demo", true);
    auto empty = std::make_shared<CustodyPairingDesk>(
        CustodyPairingDesk::Ports{prompts, [](const std::string&) { return std::shared_ptr<CustodyPairingCeremonyModelling>(); }});
    empty->present("demo", true);
    EXPECT_TRUE(prompts->made.empty());
    EXPECT_EQ(none->ceremony(), nullptr);
    EXPECT_EQ(empty->ceremony(), nullptr);
}

// Session log held in memory. While fails is set, entries() throws and leaves stored untouched, so
// a test can switch between a good and a failing read of the same data.
class ScriptedSessionLog final : public AssistSessionLogStore {
public:
    explicit ScriptedSessionLog(std::filesystem::path directory) : directory_(std::move(directory)) {}
    const std::filesystem::path& directoryPath() const override { return directory_; }
    void secureDirectory() override { std::filesystem::create_directories(directory_); }
    std::vector<AssistSessionLogEntry> entries() override {
        if (fails) throw std::runtime_error("damaged log");
        return stored;
    }
    std::vector<AssistSessionLogEntry> stored;
    bool fails = false;

private:
    std::filesystem::path directory_;
};

// Zoe's two live grants merge into one summary with both ids and the later expiry, now + 3h. Ann
// keeps r2 alone because r4 expires exactly now, and Bob has nothing live and drops out. Ann comes
// first although Zoe leads the input.
TEST(AssistDeskTest, LiveGrantsAreSummarisedOnePerRequesterByName) {
    RecordingDeskHost host;
    testing::TemporaryFolder folder("assist-desk");
    AssistDesk desk(static_cast<KeyDeskHost&>(host), std::make_shared<ScriptedSessionLog>(folder.path() / "log"));
    host.follow(desk);
    const BridgeDate now = host.clock;
    desk.setGrants({
        {"r1", "Zoe", now + 1h},
        {"r2", "Ann", now + 2h},
        {"r3", "Zoe", now + 3h},
        {"r4", "Ann", now},       // expires exactly now: not live
        {"r5", "Bob", now - 1s},  // expired
    });
    EXPECT_TRUE(host.publishedAny("activeAssistGrants"));
    const std::vector<AssistGrantSummary> expected{
        {"Ann", now + 2h, {"r2"}},
        {"Zoe", now + 3h, {"r1", "r3"}},
    };
    EXPECT_EQ(desk.grantSummaries(), expected);
}

TEST(AssistDeskTest, AHistoryThatCannotBeReadIsShownAsNoneWithTheReason) {
    RecordingDeskHost host;
    testing::TemporaryFolder folder("assist-desk");
    auto log = std::make_shared<ScriptedSessionLog>(folder.path() / "log");
    // The braces value-initialise the entry, so fields the test does not set hold defaults and not
    // indeterminate values.
    AssistSessionLogEntry entry{};
    entry.id = "s1";
    log->stored = {entry};
    AssistDesk desk(static_cast<KeyDeskHost&>(host), log);
    host.follow(desk);

    desk.refreshSessionLog();
    EXPECT_EQ(desk.sessionLog().size(), 1u);
    EXPECT_FALSE(desk.sessionLogIssue());

    // A failing read replaces what was shown: no stale list beside the reason.
    log->fails = true;
    desk.refreshSessionLog();
    // The log still holds s1, so the empty list is the desk's doing: it drops what the earlier
    // read gave it.
    EXPECT_TRUE(desk.sessionLog().empty());
    // A fixed sentence is shown; the text of the exception does not appear in it.
    EXPECT_EQ(desk.sessionLogIssue(), "Session history could not be read. Assist access is unavailable.");
    EXPECT_TRUE(host.publishedAny("assistSessionLog"));
    EXPECT_TRUE(host.publishedAny("assistSessionLogIssue"));
}

}  // namespace
}  // namespace vantle
