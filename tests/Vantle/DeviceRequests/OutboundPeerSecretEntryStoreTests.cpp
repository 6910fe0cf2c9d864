// The outbound peer secret-entry store on real files: what it creates and when, replacement in
// place, the compare-and-set, expiry, statuses over time, the value-free refusal and the receipt.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/DeviceRequests/PeerSecretEntryReceipt.h"
#include "Vantle/Assist/AssistError.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = PendingPeerSecretEntry::State;

// Times in the store tests are offsets from this fixed moment and are passed in as the current
// time, so a test can stand exactly on a deadline, or one second before it, without waiting.
const BridgeDate entryCreated = BridgeDate(std::chrono::seconds(1'780'000'000));

PendingPeerSecretEntry entryFor(const std::string& uuid, BridgeDate at = entryCreated,
                                std::optional<std::string> expectedKeyId = std::nullopt) {
    // Static, so entries built by separate calls come from the same requester device and two
    // entries for one uuid do not differ in who asked.
    static const DeviceIdentity requester;
    PeerSecretEntryCeremony::RequestFields f;
    f.groupId = "grp_payments";
    f.project = "payments";
    f.fieldId = "host:payments:API_KEY";
    f.fieldKey = "API_KEY";
    f.expectedKeyId = std::move(expectedKeyId);
    f.requesterDisplayName = "Sam";
    f.requesterLabel = "Local AI agent";
    f.reason = "e2e";
    f.id = "pse-" + uuid;
    f.createdAt = at;
    PendingPeerSecretEntry entry;
    // State and submittedAt keep their defaults. The tests rely on that: a new entry can be
    // claimed from awaiting, and its receipt has no relay submission time.
    entry.request = PeerSecretEntryCeremony::buildRequest(f, requester);
    entry.groupDisplayName = "Payments";
    entry.responderDisplayName = "Bob";
    entry.responderDeviceKeyId = "devkey_00000000000000000000000000000000";
    return entry;
}

const std::string first = "11111111-1111-4111-8111-111111111111";
const std::string second = "22222222-2222-4222-8222-222222222222";

using testing::readText;

// The mask drops the file-type bits, so a regular file with mode 0100600 gives 0600. If stat
// fails, the zeroed struct gives 0, which matches neither mode expected below.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Calls to store() build a new object on the same folder, so what one step writes reaches the next
// through outbound.json and not through a member kept in memory. The folder is not created here;
// tests that need it beforehand make it themselves.
class OutboundStore : public ::testing::Test {
protected:
    fs::path directory() const { return home_.path() / "PeerSecretEntry/v1"; }
    fs::path file() const { return directory() / "outbound.json"; }
    OutboundPeerSecretEntryStore store() const { return OutboundPeerSecretEntryStore(directory()); }
    testing::TemporaryFolder home_{"vt-pse-store"};
};

// The last check looks at the parent folder, two levels above the file, so a read that created
// just the folders and no file would fail too.
TEST_F(OutboundStore, WithoutAFileEveryReadIsEmptyAndCreatesNothing) {
    EXPECT_TRUE(store().entries().empty());
    EXPECT_TRUE(store().expireOverdue(entryCreated + 300000s).empty());
    EXPECT_TRUE(store().pendingTargetDeviceKeyIds(entryCreated).empty());
    EXPECT_FALSE(store().entry("pse-" + first));
    EXPECT_FALSE(fs::exists(home_.path() / "PeerSecretEntry"));
}

TEST_F(OutboundStore, UpsertReplacesInPlaceAndAppendsNewRequestsInPrivateFiles) {
    // The folder is made beforehand with mode 0755, so the 0700 check below proves that upsert
    // tightens a folder it finds, not just one it creates.
    fs::create_directories(directory());
    fs::permissions(directory(), fs::perms(0755));
    store().upsert(entryFor(first));
    store().upsert(entryFor(second));
    // Same id as the first row but another display name: the id decides which row is replaced. The
    // row must stay at index 0, ahead of the second request, and not move to the end.
    PendingPeerSecretEntry changed = entryFor(first);
    changed.responderDisplayName = "Robert";
    store().upsert(changed);
    const auto rows = store().entries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], changed) << "replaced whole, at its place";
    EXPECT_EQ(rows[1].request.id, "pse-" + second);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(directory()), 0700u) << "a folder that existed wider is set back";

    // Something other than a folder at the store path.
    fs::remove_all(directory());
    // The temporary stream closes at the end of this statement, so a regular file already stands
    // at the folder's path when upsert runs.
    std::ofstream(directory()) << "x";
    try {
        store().upsert(entryFor(first));
        FAIL() << "a file at the store path was accepted";
    } catch (const AssistError& error) {
        EXPECT_EQ(error.message(), "Peer secret-entry store path is not a directory: " + directory().string());
    }
}

TEST_F(OutboundStore, TransitionIsACompareAndSetOnTheState) {
    store().upsert(entryFor(first));
    // The bytes are kept to show that a refused transition leaves the file exactly as it was, not
    // merely with an equal state.
    const std::string before = readText(file());
    int calls = 0;
    // The change sets the claim time along with the state, because a placing entry without that
    // time can't be reported as stale later. The counter shows that the function runs only once
    // the id and the expected state have matched.
    auto claim = [&](PendingPeerSecretEntry entry) {
        ++calls;
        entry.state = State::placing;
        entry.placingStartedAt = entryCreated;
        return entry;
    };
    EXPECT_FALSE(store().transition("pse-" + second, State::awaiting, claim)) << "no such request";
    EXPECT_FALSE(store().transition("pse-" + first, State::placing, claim)) << "another state";
    EXPECT_EQ(readText(file()), before);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(store().transition("pse-" + first, State::awaiting, claim));
    // The same call as the line before, but the entry is now placing, so the comparison with
    // awaiting fails and the count stays at 1. This is what lets one of two competing collectors
    // win.
    EXPECT_FALSE(store().transition("pse-" + first, State::awaiting, claim)) << "the second claim loses";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(store().entry("pse-" + first)->state, State::placing);
}

TEST_F(OutboundStore, OnlyAwaitingEntriesExpireAtTheirDeadlineAndOnlyOnce) {
    store().upsert(entryFor(first));
    PendingPeerSecretEntry placing = entryFor(second);
    placing.state = State::placing;
    placing.placingStartedAt = entryCreated + 10s;
    store().upsert(placing);
    // 172800 s is 48 h after the request. The deadline itself already counts as expired: one
    // second earlier nothing expires, at this second the awaiting entry does.
    const BridgeDate deadline = entryCreated + 172800s;
    // Both entries name the same responder device, and its id comes back once.
    EXPECT_EQ(store().pendingTargetDeviceKeyIds(deadline - 1s).size(), 1u);
    EXPECT_TRUE(store().expireOverdue(deadline - 1s).empty());
    const auto expired = store().expireOverdue(deadline);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].request.id, "pse-" + first);
    EXPECT_EQ(expired[0].message, "The peer did not decide before the request's deadline");
    // Expiry is not a decision by the peer, so the decision time stays unset even though the entry
    // is final.
    EXPECT_FALSE(expired[0].decidedAt);
    const std::string after = readText(file());
    EXPECT_TRUE(store().expireOverdue(deadline + 5s).empty());
    EXPECT_EQ(readText(file()), after) << "nothing expired, nothing written";
    EXPECT_EQ(store().entry("pse-" + second)->state, State::placing) << "a claimed entry never expires";
    EXPECT_TRUE(store().pendingTargetDeviceKeyIds(deadline).empty());
}

// Ended entries go once no reply can reach them any more (96 h after their request); a claim
// without a recorded outcome stays for good, and younger entries stay whatever their state.
TEST_F(OutboundStore, EndedEntriesAreRemovedOnceTheirReplyWindowIsOver) {
    const std::string third = "33333333-3333-4333-8333-333333333333";
    const std::string fourth = "44444444-4444-4444-8444-444444444444";
    const std::string young = "55555555-5555-4555-8555-555555555555";
    // Builds an entry directly in a given state, without going through transition. Only placing
    // gets a claim time, 60 s after the request.
    auto stored = [&](const std::string& uuid, State state, BridgeDate at = entryCreated) {
        PendingPeerSecretEntry entry = entryFor(uuid, at);
        entry.state = state;
        if (state == State::placing) entry.placingStartedAt = at + 60s;
        store().upsert(entry);
    };
    stored(first, State::placed);
    stored(second, State::declined);
    stored(third, State::placing);
    stored(fourth, State::awaiting);
    // Created 3600 s after the others, so its own 96 h end 3600 s after windowEnd. It shows that
    // removal is counted from the entry's own request and not from the pass.
    stored(young, State::failed, entryCreated + 3600s);
    auto ids = [&] {
        std::vector<std::string> result;
        // Index 4 is the first character after "pse-", so an id starting "pse-3333" is listed as
        // "3" and the expected lists show file order.
        for (const PendingPeerSecretEntry& entry : store().entries()) result.push_back(entry.request.id.substr(4, 1));
        return result;
    };
    // 345600 s is 96 h: the 48 h to the deadline and 48 h more in which ended entries are still
    // kept.
    const BridgeDate windowEnd = entryCreated + 345600s;

    // One second before the window ends: the awaiting entry expires, nothing goes.
    ASSERT_EQ(store().expireOverdue(windowEnd - 1s).size(), 1u);
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // At its end the placed, declined and expired entries go; the claim and the younger one stay.
    EXPECT_TRUE(store().expireOverdue(windowEnd).empty());
    EXPECT_EQ(ids(), (std::vector<std::string>{"3", "5"}));
    EXPECT_EQ(store().entry("pse-" + third)->state, State::placing);
    EXPECT_EQ(modeOf(file()), 0600u);

    // An awaiting entry found past the whole window is answered as expired, and goes at once.
    stored(first, State::awaiting);
    // The first entry was removed above, so storing it again adds a new row. One pass both expires
    // and removes it, yet it must still be in the returned list, or the caller would not learn how
    // the request ended.
    const auto expired = store().expireOverdue(windowEnd);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].request.id, "pse-" + first);
    EXPECT_EQ(ids(), (std::vector<std::string>{"3", "5"}));
    const std::string settled = readText(file());
    // At 3599 s past windowEnd the younger entry has one second left in its window, so this is the
    // last moment at which the file must stay unchanged.
    EXPECT_TRUE(store().expireOverdue(windowEnd + 3599s).empty());
    EXPECT_EQ(readText(file()), settled) << "nothing expired or went: nothing written";
}

TEST(PendingPeerSecretEntryStatus, ReportsTheStateAtAMoment) {
    const BridgeDate deadline = entryCreated + 172800s;
    const BridgeDate claimed = entryCreated + 60s;
    struct Case {
        const char* situation;
        State state;
        std::optional<BridgeDate> placingStartedAt;
        BridgeDate now;
        const char* status;
    };
    // An awaiting entry reads as expired from its deadline on, even before a pass has rewritten
    // it. A claim turns stale only after more than 900 s, so 900 is still placing and 901 is not;
    // with no claim time there is no age to measure and it stays placing. In the row past the
    // deadline the claim is 172741 s old.
    const Case cases[] = {
        {"awaiting before the deadline", State::awaiting, std::nullopt, deadline - 1s, "pending"},
        {"awaiting at the deadline, not yet rewritten", State::awaiting, std::nullopt, deadline, "expired"},
        {"placing just claimed", State::placing, claimed, claimed, "placing"},
        {"placing exactly 900 s after the claim", State::placing, claimed, claimed + 900s, "placing"},
        {"placing 901 s after the claim", State::placing, claimed, claimed + 901s, "placing-stale"},
        {"placing past the deadline", State::placing, claimed, deadline + 1s, "placing-stale"},
        {"placing without a claim time", State::placing, std::nullopt, deadline + 1s, "placing"},
        {"placed", State::placed, claimed, claimed, "placed"},
        {"declined", State::declined, std::nullopt, entryCreated, "declined"},
        {"failed", State::failed, claimed, entryCreated, "failed"},
        {"expired", State::expired, std::nullopt, entryCreated, "expired"},
    };
    for (const Case& c : cases) {
        PendingPeerSecretEntry entry = entryFor(first);
        entry.state = c.state;
        entry.placingStartedAt = c.placingStartedAt;
        EXPECT_EQ(entry.status(c.now), c.status) << c.situation;
    }
}

TEST(PeerSecretEntryReceiptTest, IsValueFreeAndLeavesOutWhatTheEntryLacks) {
    const PendingPeerSecretEntry entry = entryFor(first);
    // The receipt is encoded to text and parsed again with a second JSON library, so the checks
    // see what a reader of the output gets. The contains checks below also fail on a key written
    // as null: a missing field must be left out altogether.
    const nlohmann::json receipt =
        nlohmann::json::parse(BridgeJSON::encodeString(PeerSecretEntryReceipt::make(entry, entryCreated).toJSON()));
    EXPECT_EQ(receipt["schemaVersion"], "vantle.peer-secret-entry-receipt.v1");
    EXPECT_EQ(receipt["status"], "pending");
    EXPECT_FALSE(receipt.contains("expectedKeyId"));
    EXPECT_FALSE(receipt["lifecycle"].contains("relaySubmittedAt"));
    EXPECT_EQ(receipt["lifecycle"]["locallyRecorded"], true);
    EXPECT_EQ(receipt["lifecycle"]["targetDeviceId"], entry.responderDeviceKeyId);
    // The request's creation time plus the 48 h deadline, written in UTC.
    EXPECT_EQ(receipt["respondBy"], "2026-05-30T20:26:40Z");
    const nlohmann::json replacement = nlohmann::json::parse(
        BridgeJSON::encodeString(PeerSecretEntryReceipt::make(entryFor(second, entryCreated, "0123456789ab"), entryCreated).toJSON()));
    EXPECT_EQ(replacement["expectedKeyId"], "0123456789ab");
    EXPECT_EQ(PeerSecretEntryReceipt::noteFor("placing-stale"), PeerSecretEntryReceipt::noteFor("placing"));
    EXPECT_EQ(PeerSecretEntryReceipt::noteFor("unknown"), "");
}

TEST_F(OutboundStore, AListThatNamesAValueAnywhereIsRefused) {
    store().upsert(entryFor(first));
    // Real entries must pass first, otherwise the refusals below could come from a field that
    // ordinary rows carry.
    EXPECT_NO_THROW((void)OutboundPeerSecretEntryStore::valueFreeBytes(BridgeJSON::documentArray(store().entries())));
    // The spellings mix upper and lower case, so a check for one exact spelling would let some of
    // them through.
    for (const char* key : {"Value", "VALUES", "plainText", "RawValue", "secret", "SecretValue"}) {
        BridgeJSONValue list = BridgeJSON::documentArray(store().entries());
        BridgeJSONValue nested = BridgeJSONValue::object();
        nested.set(key, "x");
        BridgeJSONValue row = BridgeJSONValue::object();
        // The key sits in an object, in an array, in a row of the list. A check of the rows' own
        // keys would miss it, so the walk has to go down through arrays as well as objects.
        row.set("deep", BridgeJSONValue::Array{nested});
        list.append(row);
        try {
            (void)OutboundPeerSecretEntryStore::valueFreeBytes(list);
            ADD_FAILURE() << key << " was accepted";
        } catch (const std::exception& error) {
            // The sentence is the same for all keys and repeats neither the key nor what was
            // stored under it, so the error can't carry the value out.
            EXPECT_STREQ(error.what(), "Tollhouse schema violated the value-free contract") << key;
        }
    }
}

}  // namespace
}  // namespace vantle
