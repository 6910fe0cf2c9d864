// The folder watch: a file created, moved in or removed is announced; a link in a folder's place
// is never watched through; a folder removed leaves the watch lost.

#include "VantlePlatform/Files/FolderWatch.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using namespace vantle;

namespace {

// Counts the announcements; waits for the next one with room for a loaded machine.
struct Announcements {
    // Guards count, because the observer may run on another thread than the test.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void operator()() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    // Waits on the count and not on the wake-up alone, so an announcement that came before the
    // call still counts: with seen at 2 and count already 3 it returns at once. After 60 seconds
    // without a change it returns false.
    bool waitBeyond(int seen) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count > seen; });
    }
    int now() {
        std::lock_guard lock(mutex);
        return count;
    }
};

}  // namespace

TEST(FolderWatch, AnnouncesNamesCreatedMovedInAndRemovedAndIsLostWithItsFolder) {
    vantle::testing::TemporaryFolder root{"vantle-folder-watch"};
    const fs::path watched = root.path() / "inbox";
    fs::create_directory(watched);
    // The observer holds its own reference, so the counter lives as long as the observer does,
    // even past this function's locals.
    auto announcements = std::make_shared<Announcements>();
    FolderWatch watch;
    EXPECT_FALSE(watch.watching());
    watch.setObserver([announcements] { (*announcements)(); });
    ASSERT_TRUE(watch.add(watched));
    ASSERT_TRUE(watch.add(watched));  // one watch
    EXPECT_TRUE(watch.watching());

    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"a file written", [&] { std::ofstream(watched / "one.json") << "{}"; }},
        {"a file moved in",
         [&] {
             // Written beside the watched folder first, so the rename is the only thing that
             // happens inside it.
             std::ofstream(root.path() / "two.json") << "{}";
             fs::rename(root.path() / "two.json", watched / "two.json");
         }},
        {"a file removed", [&] { fs::remove(watched / "one.json"); }},
    };
    for (const auto& [what, change] : changes) {
        // Taken before the change; read afterwards, it could already include the announcement, and
        // the wait would run out. More than seen is enough, since one change may be announced
        // several times.
        const int seen = announcements->now();
        change();
        EXPECT_TRUE(announcements->waitBeyond(seen)) << what;
    }
    EXPECT_TRUE(watch.watching());

    const int seen = announcements->now();
    fs::remove_all(watched);
    EXPECT_TRUE(announcements->waitBeyond(seen));
    // No call removed the watch; it ended because its folder did.
    EXPECT_FALSE(watch.watching());
}

TEST(FolderWatch, RefusesALinkAFileAndAMissingFolder) {
    vantle::testing::TemporaryFolder root{"vantle-folder-watch-refusals"};
    fs::create_directory(root.path() / "real");
    fs::create_directory_symlink(root.path() / "real", root.path() / "link");
    std::ofstream(root.path() / "file") << "x";
    FolderWatch watch;
    // The link leads to a real folder, so it can be refused only for being a link. The check after
    // the loop shows that no refused path left a watch behind.
    for (const char* name : {"link", "file", "missing"}) EXPECT_FALSE(watch.add(root.path() / name)) << name;
    EXPECT_FALSE(watch.watching());
}
