// The production catalog's cache file.

#include "Vantle/Production/SchemaCacheStore.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "support/TemporaryFolder.h"
#include "support/VaultModelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

// ---- The catalog cache file -----------------------------------------------------------------

TEST(SchemaCacheStoreTests, SavedCatalogReadsBackAndAnythingElseIsNoCache) {
    const vantle::testing::TemporaryFolder temporary("schema-cache");
    const std::filesystem::path& folder = temporary.path();
    // The test itself does not create the Vantle subfolder, so save has to succeed without that
    // preparation.
    SchemaCacheStore store(folder / "Vantle" / "schema-catalog-v1.json", 604800s);
    // A file that does not exist yet gives an empty optional, not an exception.
    EXPECT_FALSE(store.load().has_value());

    SecretCatalog catalog = catalogOf({{"café-api", {"DATABASE_URL"}}, {"billing", {}}});
    // Sets the optional member so that the comparison of fields below covers it too.
    catalog.projects[0].fields[0].generation = SecretGeneration::hex32;
    store.save(catalog, fixedNow);
    // The mask leaves the nine read, write and execute bits, and the exact comparison fails as
    // soon as group or others get any access.
    EXPECT_EQ(std::filesystem::status(store.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::optional<CachedCatalog> read = store.load();
    // Stops the test on an empty result, because the lines below dereference it.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cachedAt, fixedNow);
    EXPECT_EQ(read->catalog.version, 1);
    ASSERT_EQ(read->catalog.projects.size(), 2u);
    EXPECT_EQ(read->catalog.projects[0].project, "café-api");
    EXPECT_EQ(read->catalog.projects[0].fields, catalog.projects[0].fields);

    const std::vector<std::pair<const char*, std::string>> refused = {
        {"not JSON", "{"},
        {"no date", R"({"catalog":{"projects":[],"version":1}})"},
        {"a value inside", R"({"cachedAt":"2027-01-15T08:00:00Z","catalog":{"projects":[],"version":1,"value":"x"}})"},
    };
    for (const auto& [situation, text] : refused) {
        // Each text overwrites the file that the store reads, starting with the valid cache, so a
        // load that still answered would not be reflecting the file's present content.
        PrivateFiles::writeAtomically(store.file(), viewOf(text));
        EXPECT_FALSE(store.load().has_value()) << situation;
    }
}

}  // namespace
