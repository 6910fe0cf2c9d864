// The inbound grant store on real files: its file form, where rows go, what reads, and a folder
// path that is not a private folder.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
namespace fs = std::filesystem;

StoredAssistGrant row(const std::string& id, const std::string& name = "Bo") {
    return StoredAssistGrant{id,       name,    at(base + 3600), "connector.example", 40022, "vt-assist-connector",
                             at(base), "grp-7", "devkey_0123"};
}

TEST(AssistGrantStore, WritesSortedCompactRowsAndKeepsPositions) {
    testing::TemporaryFolder folder("vt-grants");
    const fs::path dir = folder.path() / "Vidaze" / "v1";
    const AssistGrantStore store(dir);
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(fs::exists(dir)) << "reading creates nothing";

    store.remove("nothing");
    EXPECT_EQ(readText(dir / "grants.json"), "[]");
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(dir / "grants.json"), 0600);

    StoredAssistGrant bare = row("g1");
    bare.groupId.reset();
    bare.requesterKeyId.reset();
    store.upsert(bare);
    EXPECT_EQ(readText(dir / "grants.json"),
              "[{\"createdAt\":\"2026-05-28T20:26:40Z\",\"expiresAt\":\"2026-05-28T21:26:40Z\",\"host\":\"connector.example\","
              "\"port\":40022,\"requestId\":\"g1\",\"requesterName\":\"Bo\",\"user\":\"vt-assist-connector\"}]");
    EXPECT_EQ(store.load(), std::vector<StoredAssistGrant>{bare});

    store.upsert(row("g2"));
    store.upsert(row("g1", "Bo again"));
    const auto rows = store.load();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], row("g1", "Bo again")) << "a known id keeps its position";
    EXPECT_EQ(rows[1].requestId, "g2");

    // Two rows of one id, as a hand edit leaves them: upsert replaces the first, remove drops both.
    writeText(dir / "grants.json",
              "[" + BridgeJSON::encodeString(row("g1").toJSON()) + "," + BridgeJSON::encodeString(row("g1", "Second").toJSON()) + "]");
    store.upsert(row("g1", "Third"));
    EXPECT_EQ(store.load()[0].requesterName, "Third");
    EXPECT_EQ(store.load()[1].requesterName, "Second");
    store.remove("g1");
    EXPECT_TRUE(store.load().empty());
}

TEST(AssistGrantStore, ReadsByTheRowRules) {
    testing::TemporaryFolder folder("vt-grants");
    const AssistGrantStore store(folder.path());
    struct Case {
        const char* situation;
        std::string file;
        bool reads;
    };
    const std::string plain =
        "\"createdAt\":\"2026-05-28T20:26:40Z\",\"expiresAt\":\"2026-05-28T21:26:40Z\",\"host\":\"h\",\"port\":1,"
        "\"requestId\":\"g1\",\"requesterName\":\"Bo\",\"user\":\"u\"";
    for (const Case& c : {
             Case{"empty array", "[]", true},
             Case{"null optionals and an unknown key", "[{" + plain + ",\"groupId\":null,\"extra\":1}]", true},
             Case{"empty file", "", false},
             Case{"missing user",
                  "[{\"createdAt\":\"2026-05-28T20:26:40Z\",\"expiresAt\":\"2026-05-28T21:26:40Z\",\"host\":"
                  "\"h\",\"port\":1,\"requestId\":\"g1\",\"requesterName\":\"Bo\"}]",
                  false},
             Case{"port as text",
                  "[{" + plain.substr(0, plain.find("\"port\"")) +
                      "\"port\":\"1\",\"requestId\":\"g1\","
                      "\"requesterName\":\"Bo\",\"user\":\"u\"}]",
                  false},
             Case{"fractional seconds", "[{\"createdAt\":\"2026-05-28T20:26:40.5Z\"," + plain.substr(plain.find("\"expiresAt\"")) + "}]",
                  false},
         }) {
        SCOPED_TRACE(c.situation);
        writeText(folder.path() / "grants.json", c.file);
        if (c.reads) {
            EXPECT_NO_THROW(store.load());
        } else {
            EXPECT_ANY_THROW(store.load());
            // A file that does not read is never rewritten.
            EXPECT_ANY_THROW(store.upsert(row("g9")));
            EXPECT_ANY_THROW(store.remove("g1"));
            EXPECT_EQ(readText(folder.path() / "grants.json"), c.file);
        }
    }
}

TEST(AssistGrantStore, RefusesAFolderPathThatIsNotAPrivateFolderAndTightensAWideOne) {
    testing::TemporaryFolder folder("vt-grants");
    const fs::path file = folder.path() / "v1";
    writeText(file, "not a folder");
    const AssistGrantStore store(file);
    EXPECT_TRUE(store.load().empty());
    for (const auto& write : std::vector<std::function<void()>>{[&] { store.upsert(row("g1")); }, [&] { store.remove("g1"); }}) {
        try {
            write();
            FAIL() << "a file in place of the folder must be refused";
        } catch (const AssistError& error) {
            EXPECT_EQ(error.message(), "Assist store path is not a directory: " + file.string());
        }
    }

    const fs::path linked = folder.path() / "linked";
    fs::create_directory(folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "elsewhere", linked);
    EXPECT_THROW(AssistGrantStore(linked).upsert(row("g1")), AssistError) << "a link is not followed";
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere" / "grants.json"));

    const fs::path wide = folder.path() / "wide";
    fs::create_directory(wide);
    fs::permissions(wide, fs::perms(0755));
    AssistGrantStore(wide).upsert(row("g1"));
    EXPECT_EQ(modeOf(wide), 0700);
}

}  // namespace
}  // namespace vantle
