// The assist store lock and the stores under it, between real processes: a held lock blocks
// another process (and another thread) until released, the lock files stay empty and 0600, two
// processes rewriting one store never lose each other's changes, and a crash between the
// temporary write and the rename leaves the previous file whole.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFileLock.h"
#include "Vantle/Assist/AssistError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <set>
#include <thread>

namespace vantle {
namespace {

using namespace assisttest;
namespace fs = std::filesystem;

// True when a byte arrives on the pipe within the time.
bool byteArrives(int fd, int milliseconds) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, milliseconds) == 1;
}

TEST(AssistStoreFileLock, MakesAnEmptyPrivateLockFileAndReportsAMissingFolder) {
    testing::TemporaryFolder folder("vt-assist-lock");
    int ran = 0;
    EXPECT_EQ(AssistStoreFileLock::withExclusiveLock(folder.path(), "outbound-grants", [&] { return ++ran; }), 1);
    const fs::path lock = folder.path() / ".outbound-grants.lock";
    EXPECT_EQ(modeOf(lock), 0600);
    EXPECT_EQ(fs::file_size(lock), 0u);

    // A failing body releases the lock: the next call runs at once.
    EXPECT_THROW(AssistStoreFileLock::withExclusiveLock(folder.path(), "outbound-grants", [] { throw AssistError::io("body failed"); }),
                 AssistError);
    EXPECT_EQ(AssistStoreFileLock::withExclusiveLock(folder.path(), "outbound-grants", [&] { return ++ran; }), 2);
    EXPECT_TRUE(fs::exists(lock)) << "the lock file is never removed";

    const fs::path missing = folder.path() / "missing";
    try {
        AssistStoreFileLock::withExclusiveLock(missing, "outbound-grants", [&] { return ++ran; });
        FAIL() << "a missing folder must fail";
    } catch (const AssistError& error) {
        EXPECT_EQ(error.kind(), AssistError::Case::io);
        EXPECT_EQ(error.message(), "Could not open assist store lock: " + (missing / ".outbound-grants.lock").string());
    }
    EXPECT_EQ(ran, 2) << "the body does not run without the lock";
}

TEST(AssistStoreFileLock, ASecondProcessAndASecondThreadWaitForTheHolder) {
    testing::TemporaryFolder folder("vt-assist-lock");
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The child is forked before this process holds anything: a child forked while the in-process
    // mutex is held would inherit it held.
    const pid_t child = runInChild([&] {
        char ignored;
        (void)::read(go[0], &ignored, 1);
        AssistStoreFileLock::withExclusiveLock(folder.path(), "grants", [&] { (void)::write(ready[1], "x", 1); });
    });
    std::optional<AssistStoreFileLock::Held> held;
    held.emplace(folder.path(), "grants");
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    std::atomic<bool> threadRan = false;
    std::thread other([&] { AssistStoreFileLock::withExclusiveLock(folder.path(), "grants", [&] { threadRan = true; }); });

    // Another store's lock in the same folder is independent.
    EXPECT_NO_THROW(AssistStoreFileLock::withExclusiveLock(folder.path(), "outbound-requests", [] {}));
    EXPECT_FALSE(byteArrives(ready[0], 300)) << "the other process must wait while the lock is held";
    EXPECT_FALSE(threadRan.load()) << "another thread of this process must wait too";
    held.reset();
    EXPECT_TRUE(byteArrives(ready[0], 5000)) << "the other process runs once the lock is released";
    other.join();
    EXPECT_TRUE(threadRan.load());
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(fs::file_size(folder.path() / ".grants.lock"), 0u);
}

// One store's read-modify-write, run by two processes at once, each on its own ids: `add` for
// every id, then `drop` for the odd ones.
struct RaceCase {
    std::string store;
    std::function<void(const fs::path&, const std::string& id)> add;
    std::function<void(const fs::path&, const std::string& id)> drop;
    std::function<std::set<std::string>(const fs::path&)> ids;
    std::vector<std::string> lockFiles;
};

constexpr int operationsPerProcess = 200;

std::vector<RaceCase> raceCases() {
    static const DeviceIdentity requester;
    static const DeviceIdentity responder;
    const BridgeDate future = std::chrono::system_clock::now() + std::chrono::hours(24);
    return {
        {"grants.json",
         [=](const fs::path& dir, const std::string& id) {
             AssistGrantStore(dir).upsert(
                 StoredAssistGrant{id, "Bo", future, "connector.example", 40022, "vt-assist-connector", at(base), "grp-7", std::nullopt});
         },
         [](const fs::path& dir, const std::string& id) { AssistGrantStore(dir).remove(id); },
         [](const fs::path& dir) {
             std::set<std::string> ids;
             for (const auto& row : AssistGrantStore(dir).load()) ids.insert(row.requestId);
             return ids;
         },
         {".grants.lock"}},
        {"authorized_keys",
         [](const fs::path& dir, const std::string& id) { AssistProvisioner(dir).installAuthorizedKey(keyLine(), id); },
         [](const fs::path& dir, const std::string& id) { AssistProvisioner(dir).removeAuthorizedKey(id); },
         [](const fs::path& dir) {
             std::set<std::string> ids;
             const std::string text = AssistProvisioner(dir).contents();
             std::size_t at = 0;
             while ((at = text.find("# vantle-assist=", at)) != std::string::npos) {
                 at += 16;
                 ids.insert(text.substr(at, text.find('\n', at) - at));
             }
             return ids;
         },
         {".authorized-keys.lock"}},
        {"outbound-grants.json",
         [=](const fs::path& dir, const std::string& id) { OutboundAssistStore(dir).upsert(outboundGrant(id, future)); },
         [](const fs::path& dir, const std::string& id) { OutboundAssistStore(dir).remove(id); },
         [](const fs::path& dir) {
             std::set<std::string> ids;
             for (const auto& row : OutboundAssistStore(dir).grants()) ids.insert(row.requestId);
             return ids;
         },
         {".outbound-grants.lock"}},
        {"outbound-requests.json",
         [](const fs::path& dir, const std::string& id) {
             OutboundAccessRequestStore(dir).upsert(
                 pendingRequest(requester, responder, "access-v2-" + id, std::chrono::system_clock::now()));
         },
         [](const fs::path& dir, const std::string& id) { OutboundAccessRequestStore(dir).remove("access-v2-" + id); },
         [](const fs::path& dir) {
             std::set<std::string> ids;
             for (const auto& row : OutboundAccessRequestStore(dir).requests()) ids.insert(row.request.id.substr(10));
             return ids;
         },
         {".outbound-requests.lock"}},
    };
}

TEST(AssistStores, TwoProcessesInterleavingReadModifyWritesLoseNothing) {
    for (const RaceCase& c : raceCases()) {
        SCOPED_TRACE(c.store);
        testing::TemporaryFolder folder("vt-assist-race");
        const fs::path dir = folder.path() / "Vidaze" / "v1";
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (const std::string prefix : {"a", "b"}) {
            children.push_back(runInChild([&, prefix] {
                ::close(start[1]);
                char ignored;
                (void)::read(start[0], &ignored, 1);  // both start together
                for (int index = 0; index < operationsPerProcess / 2; ++index) {
                    const std::string id = prefix + std::to_string(index);
                    c.add(dir, id);
                    if (index % 2 == 1) c.drop(dir, id);
                }
            }));
        }
        ::close(start[0]);
        ::close(start[1]);
        for (pid_t child : children) {
            const int status = waitFor(child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child failed";
        }
        std::set<std::string> expected;
        for (const std::string prefix : {"a", "b"})
            for (int index = 0; index < operationsPerProcess / 2; index += 2) expected.insert(prefix + std::to_string(index));
        EXPECT_EQ(c.ids(dir), expected);
        EXPECT_EQ(modeOf(dir / c.store), 0600);
        EXPECT_EQ(modeOf(dir), 0700);
        for (const std::string& lock : c.lockFiles) {
            EXPECT_EQ(modeOf(dir / lock), 0600) << lock;
            EXPECT_EQ(fs::file_size(dir / lock), 0u) << lock;
        }
    }
}

TEST(AssistStores, ACrashBeforeTheRenameLeavesThePreviousFileWhole) {
    for (const RaceCase& c : raceCases()) {
        SCOPED_TRACE(c.store);
        testing::TemporaryFolder folder("vt-assist-crash");
        const fs::path dir = folder.path() / "v1";
        c.add(dir, "kept");
        const std::string before = readText(dir / c.store);

        const pid_t child = runInChild([&] {
            ::setenv("VANTLE_TEST_CRASH_POINT", ("home-folder.before-rename:" + c.store).c_str(), 1);
            c.add(dir, "lost");
        });
        const int status = waitFor(child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child must die at the crash point";
        EXPECT_EQ(readText(dir / c.store), before);
        EXPECT_EQ(c.ids(dir), std::set<std::string>{"kept"});
        // The next writer is not held up by the dead one's lock.
        c.add(dir, "next");
        EXPECT_EQ(c.ids(dir), (std::set<std::string>{"kept", "next"}));
    }
}

}  // namespace
}  // namespace vantle
