/*
 * Holds a cache of key names to its file format, its age limit and its silence when a file cannot
 * be read or written. Times are passed in as offsets from one fixed start, so nothing waits on a
 * real clock. The entries of a file share one cachedAt, so the order of stores matters: a later
 * store renews what is still fresh and drops what is not. The first test reads the file back
 * beside the cache; the second plants unusable files and stores over them.
 */
#include "Vantle/Production/ProductionPresenceCache.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;

const BridgeDate start = BridgeDate{std::chrono::seconds(1'780'000'000)};

nlohmann::json fileDocument(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return nlohmann::json::parse(text.str());
}

TEST(ProductionPresenceCache, KeepsFreshEntriesAndDropsStaleOnesWhole) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Vantle" / "production-presence-v1.json";
    ProductionPresenceCache cache(file, 86400s);

    EXPECT_EQ(cache.presentKeys("a", start), std::nullopt);
    cache.store({"Z_KEY", "A_KEY"}, "a", start);
    EXPECT_EQ(cache.presentKeys("a", start), (std::set<std::string>{"A_KEY", "Z_KEY"}));
    EXPECT_EQ(cache.presentKeys("b", start), std::nullopt);  // no entry is not an empty set
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto written = fileDocument(file);
    EXPECT_EQ(written["version"], 1);
    EXPECT_EQ(written["presentKeys"]["a"], (nlohmann::json{"A_KEY", "Z_KEY"}));
    // The time is written as a plain number with another zero point: 1'780'000'000 less
    // 978'307'200 gives 801'692'800 seconds.
    EXPECT_DOUBLE_EQ(written["cachedAt"].get<double>(), 1'780'000'000.0 - 978'307'200.0);

    // Within a day: b joins and a's age is renewed with it.
    cache.store({}, "b", start + 3600s);
    EXPECT_EQ(cache.presentKeys("b", start + 3600s), std::set<std::string>{});
    // a was stored 90000 seconds before this moment, but b's store moved the shared cachedAt to
    // start + 3600, so the age counted is exactly 86400. The limit itself is still fresh; one
    // second more is not.
    EXPECT_EQ(cache.presentKeys("a", start + 3600s + 86400s), (std::set<std::string>{"A_KEY", "Z_KEY"}));
    // A future cachedAt counts as fresh; past the limit nothing is answered.
    EXPECT_TRUE(cache.presentKeys("a", start - 3600s));
    EXPECT_EQ(cache.presentKeys("a", start + 3600s + 86401s), std::nullopt);

    // A day and a second later, storing c drops every stale entry.
    cache.store({"C"}, "c", start + 3600s + 86401s);
    EXPECT_EQ(fileDocument(file)["presentKeys"].size(), 1u);

    cache.clear();
    EXPECT_FALSE(std::filesystem::exists(file));
    cache.clear();  // nothing there: still no error
}

TEST(ProductionPresenceCache, ReadsADamagedOrForeignFileAsNoPresenceAndReplacesIt) {
    TemporaryFolder folder;
    const auto file = folder.path() / "production-presence-v1.json";
    const double cachedAt = 1'780'000'000.0 - 978'307'200.0;
    // Gives 801692800.000000, a valid JSON number and fresh at start, so the cases built on it are
    // turned down for the one thing each spoils and not for their age.
    const std::string at = std::to_string(cachedAt);
    struct Case {
        const char* situation;
        std::string text;
    } cases[] = {
        {"version 2", R"({"cachedAt":)" + at + R"(,"presentKeys":{"a":["K"]},"version":2})"},
        {"keys that are not an array", R"({"cachedAt":)" + at + R"(,"presentKeys":{"a":"K"},"version":1})"},
        {"names that are not strings", R"({"cachedAt":)" + at + R"(,"presentKeys":{"a":[1]},"version":1})"},
        {"a date text", R"({"cachedAt":"2027-01-01T00:00:00Z","presentKeys":{"a":["K"]},"version":1})"},
        {"not JSON", "{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the cache opens the file.
        std::ofstream(file, std::ios::trunc) << c.text;
        ProductionPresenceCache cache(file, 86400s);
        EXPECT_EQ(cache.presentKeys("a", start), std::nullopt);
        cache.store({"B"}, "b", start);
        EXPECT_EQ(cache.presentKeys("a", start), std::nullopt);
        EXPECT_EQ(cache.presentKeys("b", start), std::set<std::string>{"B"});
    }
    // A folder that cannot be made leaves the caller unaware, and nothing is read back.
    std::ofstream(folder.path() / "blocker") << "x";
    // blocker is a plain file, so no folder can exist under that name. The store below must
    // swallow that: an exception leaving it would fail the test.
    ProductionPresenceCache blocked(folder.path() / "blocker" / "production-presence-v1.json", 86400s);
    blocked.store({"K"}, "a", start);
    EXPECT_EQ(blocked.presentKeys("a", start), std::nullopt);
}

}  // namespace
}  // namespace vantle
