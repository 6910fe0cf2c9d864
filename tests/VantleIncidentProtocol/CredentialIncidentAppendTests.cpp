// The writing side of the incident register: the folder and file modes, refusals that write
// nothing, a torn last line, and appenders in several processes at once.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// A fixed moment, 14 March 2026 at 12:00 UTC, so the order of events depends on the offsets each
// test adds and not on the clock.
constexpr BridgeDate registerNoon{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 12h};

// An opening with the fields an incident starts from. Tests that care about order pass their own
// time; the others all open at the same noon.
CredentialIncidentEvent opening(const std::string& id, BridgeDate at = registerNoon) {
    CredentialIncidentEvent event;
    event.incidentId = id;
    event.kind = CredentialIncidentEventKind::opened;
    event.at = at;
    event.actor = "tester";
    event.coordinate = CredentialCoordinate::parse("env:api/TOKEN");
    event.exposure = CredentialExposure::agentTranscript;
    event.narrative = ValueFreeText("Pasted into a transcript", "narrative", 2000);
    return event;
}

// A closing one hour after noon. It carries no coordinate, exposure or narrative, so it cannot
// stand for an incident without an opening.
CredentialIncidentEvent resolution(const std::string& id) {
    CredentialIncidentEvent event;
    event.incidentId = id;
    event.kind = CredentialIncidentEventKind::resolved;
    event.at = registerNoon + 1h;
    event.actor = "tester";
    return event;
}

// lstat does not follow a symbolic link, so a link in the place of the folder or file would report
// its own mode. The mask drops the file type but keeps the setuid, setgid and sticky bits, so a
// stray one also breaks the comparison. If the call fails, the zeroed status yields 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(CredentialIncidentAppend, FirstAppendMakesPrivateFolderAndFileAndModesAreRestored) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store(std::filesystem::path("Vantle/Incidents/v1"));
    EXPECT_FALSE(store.exists("inc-1"));
    EXPECT_FALSE(store.incident("inc-1"));
    EXPECT_FALSE(std::filesystem::exists(store.directoryPath())) << "reads create nothing";

    store.append(opening("inc-1"));
    EXPECT_EQ(store.directoryPath(), state.userFolder() / "Vantle/Incidents/v1") << "the register lies in the protected state";
    // Every level that the append had to create is checked, not just the last folder.
    for (const auto& made : {state.userFolder() / "Vantle", state.userFolder() / "Vantle" / "Incidents", store.directoryPath()})
        EXPECT_EQ(modeOf(made), 0700u) << made;
    EXPECT_EQ(modeOf(store.registerPath()), 0600u);
    const std::string text = testing::readText(store.registerPath());
    // One event is one line: a single line feed, standing at the very end.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(store.exists("inc-1"));

    ::chmod(store.directoryPath().c_str(), 0755);
    ::chmod(store.registerPath().c_str(), 0644);
    // The modes were just loosened to 0755 and 0644. An append must tighten an existing folder and
    // file as well, not only set the modes when it creates them.
    store.append(resolution("inc-1"));
    EXPECT_EQ(modeOf(store.directoryPath()), 0700u);
    EXPECT_EQ(modeOf(store.registerPath()), 0600u);
    ASSERT_EQ(store.events("inc-1").size(), 2u);
    // Stops the test here if there is no incident, because the next line dereferences the
    // optional.
    ASSERT_TRUE(store.incident("inc-1"));
    EXPECT_TRUE(store.incident("inc-1")->isResolved());
}

TEST(CredentialIncidentAppend, RefusedEventsAndBatchesWriteNothing) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store(std::filesystem::path("Incidents/v1"));
    store.append(std::vector<CredentialIncidentEvent>{});
    EXPECT_FALSE(std::filesystem::exists(store.directoryPath())) << "an empty batch makes no folder";

    store.append(opening("inc-1"));
    const std::string before = testing::readText(store.registerPath());
    CredentialIncidentEvent badActor = resolution("inc-1");
    badActor.actor = " padded ";
    EXPECT_THROW(store.append(badActor), CredentialError);
    // The two good events stand before the bad one, so a store that wrote while it was still
    // checking would leave lines behind. The batch lands whole or not at all.
    EXPECT_THROW(store.append(std::vector<CredentialIncidentEvent>{opening("inc-2"), resolution("inc-2"), badActor}), CredentialError);
    EXPECT_EQ(testing::readText(store.registerPath()), before) << "byte for byte unchanged";
}

// Events are kept by id even when nothing opened the incident, while exists, incident and
// incidents answer only for ids with an opening.
TEST(CredentialIncidentAppend, FollowUpsWithoutAnOpeningAreEventsButNoIncident) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store;
    store.append(resolution("inc-orphan"));
    EXPECT_EQ(store.events("inc-orphan").size(), 1u);
    EXPECT_FALSE(store.exists("inc-orphan"));
    EXPECT_FALSE(store.incident("inc-orphan"));
    EXPECT_TRUE(store.incidents().empty());
}

TEST(CredentialIncidentAppend, ATornLastLineHidesNoEarlierLineAndSwallowsNoLaterOne) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store;
    store.append(std::vector<CredentialIncidentEvent>{opening("inc-1"), opening("inc-2", registerNoon + 1s)});
    const std::string whole = testing::readText(store.registerPath());
    const std::string torn = BridgeJSON::encodeString(opening("inc-3").toJSON());
    // Half of a third event without a line feed, as an interrupted write would leave it.
    testing::writeText(store.registerPath(), whole + torn.substr(0, torn.size() / 2));
    EXPECT_EQ(store.incidents().size(), 2u) << "every whole event is still read";

    store.append(opening("inc-4", registerNoon + 2s));
    const std::vector<CredentialIncident> incidents = store.incidents();
    // Three means inc-1, inc-2 and inc-4. The half of inc-3 does not count, and it has not spoiled
    // the line after it.
    ASSERT_EQ(incidents.size(), 3u);
    // The newest incident comes first: inc-4 opens two seconds after noon, inc-2 one second after
    // and inc-1 at noon.
    EXPECT_EQ(incidents[0].id, "inc-4") << "the new line is not glued to the torn piece";
    EXPECT_NE(testing::readText(store.registerPath()).find(torn.substr(0, torn.size() / 2) + "\n"), std::string::npos)
        << "the torn piece stays in the file, ended";

    // The file is rewritten without inc-4 but with all of inc-3, so the count is two earlier
    // events plus one.
    testing::writeText(store.registerPath(), whole + torn);
    EXPECT_EQ(store.events().size(), 3u) << "a complete last line without its line feed is an event";
}

TEST(CredentialIncidentAppend, AppendersInSeveralProcessesLoseNoLine) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store(std::filesystem::path("Incidents/v1"));
    constexpr int writers = 4;
    constexpr int perWriter = 100;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                // Writer and counter make each id unique, from inc-w0-0 to inc-w3-99, so a lost
                // event can be noticed in the set below.
                for (int n = 0; n < perWriter; ++n) store.append(opening("inc-w" + std::to_string(writer) + "-" + std::to_string(n)));
            } catch (...) {
                // The exception must not travel up into the test framework inside the child. It
                // becomes the exit status, and _exit then ends the child without unwinding, so the
                // destructor of `state` runs in the parent alone.
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // All writers must have ended before the register is read, or the counts could be taken
        // too early.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = testing::readText(store.registerPath());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), writers * perWriter) << "no line was lost or torn";
    std::set<std::string> ids;
    for (const CredentialIncidentEvent& event : store.events()) ids.insert(event.incidentId);
    // The line count alone would miss an event written twice in place of a lost one. 400 different
    // ids, read back through the store, rule that out.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(writers * perWriter));
}

}  // namespace
}  // namespace vantle
