// The vault model's assist state: the grants summarised per requester and the session history,
// read under the log's store lock and shown as none, with the reason, whenever it cannot be read.

#include "support/VaultWiring.h"
#include "support/VaultModelObservation.h"
#include "support/VaultModelFixture.h"

#include "Vantle/Assist/AssistGrantStore.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

TEST_F(VaultModelTest, GrantsAreSummarisedPerRequesterAndExpiredOnesLeftOut) {
    build();
    // Ana's two grants become one summary with the later expiry, +10800 s, and both ids in the
    // order given. Cy's grant ends exactly now and is dropped. Ana comes before Bo although Bo was
    // given first; sorting by name and sorting by latest expiry would both give this order.
    model->assistDesk()->setGrants(
        {{"g1", "Bo", fixedNow + 3600s}, {"g2", "Ana", fixedNow + 10800s}, {"g3", "Ana", fixedNow + 3600s}, {"g4", "Cy", fixedNow}});
    EXPECT_EQ(model->assistDesk()->grantSummaries(),
              (std::vector<AssistGrantSummary>{{"Ana", fixedNow + 10800s, {"g2", "g3"}}, {"Bo", fixedNow + 3600s, {"g1"}}}));
}

TEST_F(VaultModelTest, LiveGrantsAreReloadedFromTheGrantFileAndACorruptFileShowsNone) {
    const std::filesystem::path assist = folder / "assist";
    VaultWiring d;
    d.model.appRole = AppRole::member;
    d.model.defaults = defaults;
    d.model.executor = queue;
    d.model.now = [] { return fixedNow; };
    // The model gets the same folder as the store below, so what one writes to the grant file the
    // other reads back.
    d.assist.accessApproval.assistDirectory = assist;
    model = wireVaultModel(std::move(d));
    const AssistGrantStore store(assist);
    // Both grants belong to Ana and differ in id and expiry only. The first ends exactly at the
    // time passed to the reload and the second a minute later, which puts the limit between them.
    store.upsert({"g-ended", "Ana", fixedNow, "connector.example.net", 49341, "vt-assist-connector", fixedNow - 3600s});
    store.upsert({"g-live", "Ana", fixedNow + 60s, "connector.example.net", 49341, "vt-assist-connector", fixedNow - 3600s});
    model->assistDesk()->reloadGrants(fixedNow);
    EXPECT_EQ(model->assistDesk()->grantSummaries(), (std::vector<AssistGrantSummary>{{"Ana", fixedNow + 60s, {"g-live"}}}))
        << "a grant expiring now is not live";

    // A file that no longer reads shows no grant rather than the list of before.
    { std::ofstream(assist / "grants.json", std::ios::trunc) << "[{\"requestId\":"; }
    // The braces above close the stream, so the cut-off text is on disk before the reload. That
    // text breaks off inside the first grant, and the live grant shown a moment ago must not
    // survive it.
    model->assistDesk()->reloadGrants(fixedNow);
    EXPECT_TRUE(model->assistDesk()->grantSummaries().empty());
}

// A session log on a real private folder whose reads the test scripts. Each read also asks the
// lock file whether another open file holds it, as the assist daemon would find it.
class ScriptedSessionLog final : public AssistSessionLogStore {
public:
    explicit ScriptedSessionLog(std::filesystem::path directory) : directory_(std::move(directory)) {}
    const std::filesystem::path& directoryPath() const override { return directory_; }
    void secureDirectory() override {
        // The call is recorded before anything can throw, so a failing step still appears in the
        // list of calls.
        calls.push_back("secureDirectory");
        if (directoryFails) throw std::runtime_error("Assist session-log path is not a directory");
        PrivateFiles::ensureDirectory(directory_);
    }
    std::vector<AssistSessionLogEntry> entries() override {
        calls.push_back("entries");
        reading = true;
        // A lock of this kind belongs to the open file and not to the process. A second open in
        // the same process therefore conflicts with the model's own lock, whereas a process-owned
        // lock would let the probe through and show nothing.
        FileLock probe = FileLock::open(directory_ / ".sessions.lock", FileLock::Kind::openFileDescription);
        lockHeldDuringRead = !probe.tryLock();
        // The failure comes after the probe, so the lock state is recorded for a failed read as
        // well.
        if (readFails) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
        return stored;
    }
    std::vector<AssistSessionLogEntry> stored;
    bool directoryFails = false;
    bool readFails = false;
    // Empty until the first read, which keeps "not read yet" apart from "read without the lock".
    std::optional<bool> lockHeldDuringRead;
    std::vector<std::string> calls;
    // Atomic because one test looks at it from its own thread while the refresh runs on another.
    std::atomic<bool> reading{false};

private:
    std::filesystem::path directory_;
};

class AssistSessionLogTest : public VaultModelTest {
protected:
    // Wires a model around the given log and follows it only afterwards, so the published names
    // hold changes made after wiring. A second call replaces both the model and the subscriptions.
    std::shared_ptr<VaultModel> buildWith(std::shared_ptr<AssistSessionLogStore> store) {
        VaultWiring d;
        d.model.appRole = AppRole::member;
        d.model.defaults = defaults;
        d.model.executor = queue;
        d.assist.assistSessionLogStore = std::move(store);
        model = wireVaultModel(std::move(d));
        following = vantle::testing::followVaultModel(*model, [this](std::string_view property) { published.emplace_back(property); });
        return model;
    }
    std::vector<std::string> published;
    std::vector<Subscription> following;
    // The two entries differ in which optional times are set and in whether they list kinds, so
    // comparing whole lists covers both filled and empty members.
    const std::vector<AssistSessionLogEntry> twoSessions{
        {"helper-2:1",
         "Ana",
         fixedNow,
         fixedNow + 60s,
         std::nullopt,
         std::nullopt,
         {AssistSessionKind::command, AssistSessionKind::interactive}},
        {"helper-1:4", "Bo", fixedNow - 3600s, std::nullopt, fixedNow - 1800s, std::nullopt, {}},
    };
};

// The person sees this one text for each kind of failure below. The messages thrown by the
// scripted log stay out of it.
constexpr std::string_view unreadableHistory = "Session history could not be read. Assist access is unavailable.";

TEST_F(AssistSessionLogTest, HistoryIsReadUnderTheStoreLockInTheLogsFolderAndClearsAnEarlierIssue) {
    // Neither folder exists yet. The refresh has to create them through secureDirectory before it
    // can put a lock file there.
    auto log = std::make_shared<ScriptedSessionLog>(folder / "Vidaze" / "v1");
    buildWith(log);
    EXPECT_TRUE(model->assistDesk()->sessionLog().empty());
    EXPECT_FALSE(model->assistDesk()->sessionLogIssue());

    // The first refresh fails on purpose, so that the good one afterwards has an issue to clear.
    log->readFails = true;
    model->assistDesk()->refreshSessionLog();
    ASSERT_EQ(model->assistDesk()->sessionLogIssue(), unreadableHistory);

    log->readFails = false;
    log->stored = twoSessions;
    log->calls.clear();
    published.clear();
    model->assistDesk()->refreshSessionLog();
    EXPECT_EQ(model->assistDesk()->sessionLog(), twoSessions);  // in the store's order
    EXPECT_FALSE(model->assistDesk()->sessionLogIssue());
    // The folder is secured first because the lock file lies inside it, and the lock must be held
    // before the entries are read.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"secureDirectory", "entries"}));
    EXPECT_EQ(log->lockHeldDuringRead, true);
    // One refresh publishes each of the two properties once, the history before the issue.
    EXPECT_EQ(published, (std::vector<std::string>{"assistSessionLog", "assistSessionLogIssue"}));

    // The lock is the log's own file, private and left in place; nobody holds it afterwards.
    const auto lockFile = folder / "Vidaze" / "v1" / ".sessions.lock";
    ASSERT_TRUE(std::filesystem::is_regular_file(lockFile));
    EXPECT_EQ(std::filesystem::status(lockFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(FileLock::open(lockFile, FileLock::Kind::openFileDescription).tryLock());
}

TEST_F(AssistSessionLogTest, HistoryWaitsForAnotherHolderOfTheLock) {
    auto log = std::make_shared<ScriptedSessionLog>(folder / "Vidaze" / "v1");
    log->stored = twoSessions;
    buildWith(log);
    // In a refresh secureDirectory makes the folder. Here the other holder comes first and needs
    // the folder to open the lock file in.
    PrivateFiles::ensureDirectory(log->directoryPath());

    // Two promises fix the order: the first tells that the lock is really held before the refresh
    // starts, the second lets the holder go.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        FileLock lock = FileLock::acquire(log->directoryPath() / ".sessions.lock", FileLock::Kind::openFileDescription);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // The refresh blocks until the lock is free, so it needs its own thread, or the test could not
    // get as far as releasing the lock.
    auto refreshed = std::async(std::launch::async, [&] { model->assistDesk()->refreshSessionLog(); });
    // A slow machine cannot make this check fail by mistake, since a refresh that waits for the
    // lock only gets later. The checks in this stretch are expectations because an early return
    // would destroy a thread that is still joinable and end the program.
    EXPECT_EQ(refreshed.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(log->reading);
    release.set_value();
    refreshed.get();
    holder.join();
    EXPECT_EQ(model->assistDesk()->sessionLog(), twoSessions);
}

TEST_F(AssistSessionLogTest, AnyFailureEmptiesTheHistoryAndSaysWhy) {
    struct Case {
        std::string name;
        std::function<void(ScriptedSessionLog&)> breakIt;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"folder cannot be secured", [](ScriptedSessionLog& log) { log.directoryFails = true; }, {"secureDirectory"}},
        {"log cannot be read", [](ScriptedSessionLog& log) { log.readFails = true; }, {"secureDirectory", "entries"}},
        {"lock file cannot be opened",
         [](ScriptedSessionLog& log) {
             // The good refresh before has left the lock file behind, so it can be removed and a
             // folder put under its name. Opening that as a lock file fails, and the calls
             // therefore stop after secureDirectory.
             std::filesystem::remove(log.directoryPath() / ".sessions.lock");
             std::filesystem::create_directory(log.directoryPath() / ".sessions.lock");
         },
         {"secureDirectory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row number comes from the distance between addresses, which works only while c is a
        // reference into the list and not a copy. With a folder per row, one row's damage cannot
        // reach the next.
        const auto directory = folder / ("log-" + std::to_string(&c - cases.data()));
        auto log = std::make_shared<ScriptedSessionLog>(directory);
        log->stored = twoSessions;
        buildWith(log);
        model->assistDesk()->refreshSessionLog();
        // The history has to be filled first. Otherwise an empty list after the failure could
        // simply mean that it had not been loaded yet.
        ASSERT_EQ(model->assistDesk()->sessionLog(), twoSessions);

        c.breakIt(*log);
        log->calls.clear();
        model->assistDesk()->refreshSessionLog();
        EXPECT_TRUE(model->assistDesk()->sessionLog().empty());
        EXPECT_EQ(model->assistDesk()->sessionLogIssue(), unreadableHistory);
        EXPECT_EQ(log->calls, c.calls);
    }
}

TEST_F(AssistSessionLogTest, LogWithNoRecorderReadsEmptyFromAPrivateFolderAndRefusesAFileInItsPlace) {
    const auto directory = folder / "support" / "Vidaze" / "v1";
    // This is the real store and not the scripted one, on a folder nobody has written to. The
    // refresh creates the folder for its owner alone and leaves the lock file there, and an absent
    // log counts as an empty history without an issue.
    buildWith(std::make_shared<AssistSessionLogStore>(directory));
    model->assistDesk()->refreshSessionLog();
    EXPECT_TRUE(model->assistDesk()->sessionLog().empty());
    EXPECT_FALSE(model->assistDesk()->sessionLogIssue());
    EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::exists(directory / ".sessions.lock"));

    // With an ordinary file where the folder should be, the real store fails too, and the person
    // gets the same text as for the scripted failures.
    const auto notAFolder = folder / "plain-file";
    { std::ofstream(notAFolder) << "x"; }
    buildWith(std::make_shared<AssistSessionLogStore>(notAFolder));
    model->assistDesk()->refreshSessionLog();
    EXPECT_EQ(model->assistDesk()->sessionLogIssue(), unreadableHistory);
}

}  // namespace
