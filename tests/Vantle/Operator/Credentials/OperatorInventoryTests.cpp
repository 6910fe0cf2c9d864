// What the operator list says of the audit: each credential's newest lines, a count of its lines
// that trims took out, and the operations the audit could not record.

#include "Vantle/Operator/Credentials/OperatorInventory.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

// This is 2026-05-28T20:26:40Z, and the expected sentences are worked out from it: 2 seconds later
// is the 20:26:42Z of the first test, 5 minutes later the 20:31:40Z of its gap line. Moving it
// means rewriting those strings.
const BridgeDate someTime = BridgeDate(std::chrono::seconds(1'780'000'000));

// Gives an empty status and no account list, so what these tests see in the inventory comes from
// the catalog and the audit.
class NothingStored final : public OperatorCredentialInspecting {
public:
    OperatorCredentialStatus status(std::string_view, std::string_view) override { return {}; }
    std::optional<std::set<std::string>> storedAccounts(std::string_view) noexcept override { return std::nullopt; }
};

// The result refers into the inventory passed in, so it is good only while that inventory lives
// and is not assigned again. A missing name throws, which GoogleTest reports as a failure with the
// name in it.
const OperatorCredentialInventory::Entry& entryOf(const OperatorCredentialInventory& inventory, const std::string& name) {
    for (const auto& entry : inventory.credentials)
        if (entry.name == name) return entry;
    throw std::runtime_error("no entry " + name);
}

TEST(OperatorInventory, TheListShowsTheCountOfACredentialsFlushedLinesAndEachGap) {
    testing::ProtectedStateStandIn state;
    const std::string victim = OperatorCredentialCatalog::all().at(0).name;
    const std::string harmless = OperatorCredentialCatalog::all().at(1).name;
    const OperatorAuditStore store;
    const auto read = [&](const std::string& name, int second) {
        store.append(OperatorAuditEntry("agent", name, OperatorAuditLane::read, OperatorAuditOutcome::success,
                                        someTime + std::chrono::seconds(second)));
    };
    for (int second = 0; second < 3; ++second) read(victim, second);
    // With the three reads above, this makes 163 lines. The 150th append trims the file to 100,
    // which takes out the oldest 50: the three reads of the first credential and 47 of the second.
    for (int second = 10; second < 170; ++second) read(harmless, second);

    NothingStored inspector;
    OperatorCredentialInventory inventory = OperatorInventoryBuilder::build(inspector, store);
    // None of this credential's lines is left in the file, so the count with its first and last
    // time is all that still tells of them.
    EXPECT_TRUE(entryOf(inventory, victim).recentReads.empty());
    EXPECT_EQ(entryOf(inventory, victim).earlierReads, "3 earlier reads, first 2026-05-28T20:26:40Z, last 2026-05-28T20:26:42Z");
    // 113 lines of this credential are still in the file, enough to fill its list up to the
    // builder's limit.
    EXPECT_EQ(entryOf(inventory, harmless).recentReads.size(), OperatorInventoryBuilder::recentReadsPerCredential);
    // A credential that was never read has no sentence at all, not a count of zero.
    EXPECT_FALSE(entryOf(inventory, OperatorCredentialCatalog::all().at(2).name).earlierReads.has_value());
    EXPECT_FALSE(inventory.auditGaps.has_value());
    const std::string document = BridgeJSON::encodeString(inventory.toJSON());
    EXPECT_NE(document.find("\"earlierReads\":\"3 earlier reads, first"), std::string::npos) << document;

    // A gap line as the audit writes it once space is back.
    const Bytes gap = BridgeJSON::encode(OperatorAuditGap{2, someTime, someTime + std::chrono::minutes(5)}.toJSON());
    Bytes content(gap.begin(), gap.end());
    content.push_back('\n');
    // This replaces the whole audit file, so the gap is its only line when the inventory is built
    // again.
    ProtectedFolder::open(OperatorAuditStore::defaultFolder).writeAtomically(OperatorAuditStore::fileName, ByteView(content));
    inventory = OperatorInventoryBuilder::build(inspector, store);
    EXPECT_EQ(inventory.auditGaps, (std::vector<std::string>{"2 operations went unrecorded by the operator audit between "
                                                             "2026-05-28T20:26:40Z and 2026-05-28T20:31:40Z"}));
}

// Reads of made-up names, however many, are one count of their own: a real credential's earlier
// reads stay beside its name.
TEST(OperatorInventory, MadeUpNamesShowAsOneCountAndLeaveACredentialsOwn) {
    testing::ProtectedStateStandIn state;
    const std::string real = OperatorCredentialCatalog::all().at(0).name;
    const OperatorAuditStore store;
    store.append(OperatorAuditEntry("agent", real, OperatorAuditLane::read, OperatorAuditOutcome::success, someTime));
    // Each made-up read has its own second, index 0 at 20:26:41Z, so the times show which ones
    // were trimmed. The last of the 199 is index 198, 199 seconds after the base, which is
    // 20:29:59Z.
    for (int index = 0; index < 320; ++index) {
        store.append(OperatorAuditEntry("agent", "junk-" + std::to_string(index), OperatorAuditLane::read,
                                        OperatorAuditOutcome::unknownCredential, someTime + std::chrono::seconds(1 + index)));
    }

    NothingStored inspector;
    const OperatorCredentialInventory inventory = OperatorInventoryBuilder::build(inspector, store);
    // A single trimmed line is worded "read", not "reads", and its first and last times are the
    // same.
    EXPECT_EQ(entryOf(inventory, real).earlierReads, "1 earlier read, first 2026-05-28T20:26:40Z, last 2026-05-28T20:26:40Z");
    // 321 lines trimmed to 100 at 150, 200, 250 and 300: the real one and 199 made-up ones out.
    EXPECT_EQ(inventory.unstoredNameReads, "199 reads of names that are not stored, first 2026-05-28T20:26:41Z, last 2026-05-28T20:29:59Z");
    const std::string document = BridgeJSON::encodeString(inventory.toJSON());
    EXPECT_NE(document.find("\"unstoredNameReads\":\"199 reads of names that are not stored"), std::string::npos) << document;
}

// A read with more than a hundred later lines, before any trim took it out, is still shown: the
// list reads every line the file holds.
TEST(OperatorInventory, AReadBehindAHundredOtherLinesIsStillShown) {
    testing::ProtectedStateStandIn state;
    const std::string real = OperatorCredentialCatalog::all().at(0).name;
    const OperatorAuditStore store;
    store.append(OperatorAuditEntry("agent", real, OperatorAuditLane::read, OperatorAuditOutcome::success, someTime));
    // With the real read these make 106 lines, fewer than the 150 that start a trim, so the oldest
    // line is still in the file.
    for (int index = 0; index < 105; ++index) {
        store.append(OperatorAuditEntry("agent", "junk-" + std::to_string(index), OperatorAuditLane::read,
                                        OperatorAuditOutcome::unknownCredential, someTime + std::chrono::seconds(1 + index)));
    }
    NothingStored inspector;
    const OperatorCredentialInventory inventory = OperatorInventoryBuilder::build(inspector, store);
    // An assertion that stops the test, because the next line indexes the first read.
    ASSERT_EQ(entryOf(inventory, real).recentReads.size(), 1u);
    EXPECT_EQ(entryOf(inventory, real).recentReads[0].timestamp, someTime);
    // Only trimmed lines count as earlier reads, however old a line still in the file is.
    EXPECT_FALSE(entryOf(inventory, real).earlierReads.has_value());
}

}  // namespace
}  // namespace vantle
