// The two stores behind joining a group, on real files in a temporary folder: the invites' access
// requests (liveness, replacement, binding once, what is and is not rewritten, the file's form)
// and the record of issued tickets that decides which joins may be admitted.

#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;

// Midnight at the start of 2026 in UTC, as the JSON text expected further down shows. It is cut to
// whole seconds because the files hold whole seconds, so a date read back compares equal to the
// one written.
const BridgeDate t0 = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(1767225600));

// Group and invitee match the defaults of joinFrom, so a row and a join with the same ticket fit
// together unless a test changes something.
InviteAccessPreauthorization row(std::string ticket, BridgeDate joinDeadline, std::string invitee = "Bob") {
    InviteAccessPreauthorization r;
    r.ticketId = std::move(ticket);
    r.groupId = "grp_pay";
    r.project = "payments";
    r.inviteeDisplayName = std::move(invitee);
    r.accessRequest = {7, "Help with the machine"};
    r.createdAt = t0;
    r.joinDeadline = joinDeadline;
    return r;
}

// The defaults make a join that fits; a refusal test overrides one field at a time, so the cause
// of the refusal is clear.
JoinRequest joinFrom(const DeviceIdentity& device, std::string ticket, std::string invitee = "Bob", std::string role = "equal",
                     std::string group = "grp_pay") {
    JoinRequest join;
    join.ticketId = std::move(ticket);
    join.groupId = std::move(group);
    join.inviteeDisplayName = std::move(invitee);
    join.inviteeRole = std::move(role);
    join.inviteePublicKey = device.publicKey();
    return join;
}

class InviteStores : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHomeOverride(home.path());
#endif
    }
    // The override is process-wide, so it must be cleared before the temporary folder goes away,
    // or a later test would inherit a path that no longer exists.
    void TearDown() override {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHomeOverride(std::nullopt);
#endif
    }
    fs::path invites() const { return ProtectedFolder::pathOf(InviteAccessPreauthorizationStore::defaultFolder); }
    fs::path file() const { return invites() / "invite-access-requests.json"; }

    testing::TemporaryFolder home{"vt-invite-stores"};
    testing::ProtectedStateStandIn state;
    InviteAccessPreauthorizationStore store;
    // Two devices with keys of their own, for telling a repeat by the first device from an attempt
    // by a second.
    DeviceIdentity bob;
    DeviceIdentity other;
};

TEST_F(InviteStores, WithoutAFileNothingIsLiveBindFindsNothingAndRemoveWritesAnEmptyArray) {
    EXPECT_TRUE(store.preauthorizations(t0).empty());
    EXPECT_FALSE(store.bind(joinFrom(bob, "t1"), t0));
    // Checked before the removal, because reading and a failed bind must not create the file,
    // whereas remove writes one even when there was nothing to remove.
    EXPECT_FALSE(fs::exists(file()));
    store.remove("t1");
    EXPECT_EQ(readText(file()), "[]");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be owner access alone: 0600 for the
    // file and 0700 for its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(invites().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(InviteStores, AddReplacesTheSameTicketDropsExpiredRowsAndWritesTheBridgeForm) {
    // This row is live at t0 and over at t0 + 10s exactly, which leaves two of the three rows in
    // the later reading.
    store.add(row("expired", t0 + 10s), t0);
    store.add(row("t1", t0 + 100s), t0);
    store.add(row("t2", t0 + 100s), t0);
    // Reading at a later time filters without rewriting.
    const std::string before = readText(file());
    EXPECT_EQ(store.preauthorizations(t0 + 10s).size(), 2u);
    EXPECT_EQ(readText(file()), before);

    InviteAccessPreauthorization again = row("t1", t0 + 200s);
    // The replaced ticket moves to the end, so t2 comes first afterwards. This write also removes
    // the expired row from the file, which the reading above merely left out of its answer.
    store.add(again, t0 + 10s);
    const auto live = store.preauthorizations(t0 + 10s);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].ticketId, "t2");
    EXPECT_EQ(live[1], again);
    EXPECT_EQ(readText(file()).find("expired"), std::string::npos);
    // Sorted keys, whole seconds, no optional member while unbound.
    EXPECT_EQ(
        readText(file()).substr(0, 130),
        R"([{"accessRequest":{"reason":"Help with the machine","requestedDays":7},"createdAt":"2026-01-01T00:00:00Z","groupId":"grp_pay","inv)");
    EXPECT_EQ(readText(file()).find("boundAt"), std::string::npos);
    EXPECT_EQ(readText(file()).find("responderDeviceKeyId"), std::string::npos);
}

TEST_F(InviteStores, LivenessIsStrictAndABoundRowOutlivesItsDeadline) {
    store.add(row("t1", t0 + 100s), t0);
    // The deadline itself is already too late: at 100 seconds the row is gone, at 99 it can still
    // be bound. The failed bind leaves the row in the file, which is why the bind below can find
    // it with an earlier time.
    EXPECT_TRUE(store.preauthorizations(t0 + 100s).empty());
    EXPECT_FALSE(store.bind(joinFrom(bob, "t1"), t0 + 100s));

    const auto bound = store.bind(joinFrom(bob, "t1"), t0 + 99s);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->responderDeviceKeyId, bob.publicKey().keyID());
    // Once bound, a row lives for 172800 seconds, two days, from the moment of binding and no
    // longer by its join deadline. It is still there one second before that and gone on the second
    // itself.
    EXPECT_EQ(store.preauthorizations(t0 + 99s + 172799s).size(), 1u);
    EXPECT_TRUE(store.preauthorizations(t0 + 99s + 172800s).empty());
}

TEST_F(InviteStores, BindMatchesTicketGroupAndNameAndHoldsToTheFirstDevice) {
    store.add(row("t1", t0 + 100s), t0);
    // A mismatch neither binds nor uses up the row, as the matching bind that follows shows.
    EXPECT_FALSE(store.bind(joinFrom(bob, "t1", "Robert"), t0 + 1s));
    EXPECT_FALSE(store.bind(joinFrom(bob, "t1", "Bob", "equal", "grp_other"), t0 + 1s));

    const auto first = store.bind(joinFrom(bob, "t1"), t0 + 1s);
    ASSERT_TRUE(first);
    const std::string written = readText(file());
    const auto again = store.bind(joinFrom(bob, "t1"), t0 + 50s);
    ASSERT_TRUE(again);
    // A repeat from the same device returns the first binding time, 1 second and not 50, and does
    // not rewrite the file. Otherwise repeating the join would keep extending the row's life.
    EXPECT_EQ(again->boundAt, t0 + 1s);
    EXPECT_EQ(readText(file()), written);
    EXPECT_FALSE(store.bind(joinFrom(other, "t1"), t0 + 50s));
}

TEST_F(InviteStores, RemoveKeepsOtherTicketsEvenExpiredAndAMalformedRowFailsEveryOperation) {
    store.add(row("old", t0 + 10s), t0);
    store.add(row("t1", t0 + 100s), t0);
    // Remove takes no time, so it cannot judge expiry and keeps the old row, unlike add.
    store.remove("t1");
    EXPECT_NE(readText(file()).find("\"old\""), std::string::npos);

    // The row lacks required members. Reading fails as a whole instead of skipping it, even for
    // remove, whose ticket ID is there to be read.
    std::ofstream(file()) << R"([{"ticketId":"x","groupId":"g"}])";
    const std::string broken = readText(file());
    EXPECT_ANY_THROW(store.preauthorizations(t0));
    EXPECT_ANY_THROW(store.add(row("t2", t0 + 100s), t0));
    EXPECT_ANY_THROW(store.bind(joinFrom(bob, "x"), t0));
    EXPECT_ANY_THROW(store.remove("x"));
    // Failing before any write keeps the broken file as evidence instead of replacing it with a
    // shorter list.
    EXPECT_EQ(readText(file()), broken);
}

TEST_F(InviteStores, OnlyAJoinAnsweringARecordedTicketInTimeIsClaimedAndByOneKeyAlone) {
    const IssuedInviteStore issued;
    EXPECT_FALSE(issued.claim(joinFrom(bob, "t1"), t0)) << "nothing recorded, nothing admitted";
    EXPECT_FALSE(fs::exists(invites() / "issued-invites.json"));

    IssuedInvite invite{
        .ticketId = "t1", .groupId = "grp_pay", .inviteeDisplayName = "Bob", .inviteeRole = "equal", .expiresAt = t0 + 86400s};
    issued.record(invite, t0);
    struct Case {
        const char* name;
        JoinRequest join;
        BridgeDate at;
    };
    // Each join differs from the recorded invite in one respect. The last is in time by its fields
    // but comes 172800 seconds after t0, exactly one day past expiry, and that moment is already
    // refused.
    const std::vector<Case> refused{
        {"a made-up ticket id", joinFrom(bob, "t-made-up"), t0},
        {"another group", joinFrom(bob, "t1", "Bob", "equal", "grp_other"), t0},
        {"another name", joinFrom(bob, "t1", "Mallory"), t0},
        {"another role", joinFrom(bob, "t1", "Bob", "successor"), t0},
        {"a day after expiry", joinFrom(bob, "t1"), t0 + 86400s + 86400s},
    };
    for (const Case& c : refused) EXPECT_FALSE(issued.claim(c.join, c.at)) << c.name;

    // One second before the limit is still accepted. This claim also ties the ticket to Bob's key,
    // so the refused attempts above cannot have used it up.
    EXPECT_TRUE(issued.claim(joinFrom(bob, "t1"), t0 + 86400s + 86399s)) << "within a day after expiry";
    EXPECT_TRUE(issued.claim(joinFrom(bob, "t1"), t0 + 1s)) << "a repeat from the admitted key";
    // The time is well within the limit and the fields match, so the key is the only reason left
    // for the refusal.
    EXPECT_FALSE(issued.claim(joinFrom(other, "t1"), t0 + 1s)) << "a second device on the used ticket";
    ASSERT_EQ(issued.invites().size(), 1u);
    EXPECT_EQ(issued.invites()[0].admittedDeviceKeyId, bob.publicKey().keyID());

    // A later record drops tickets past their join deadline.
    issued.record(
        IssuedInvite{
            .ticketId = "t2", .groupId = "grp_pay", .inviteeDisplayName = "Cy", .inviteeRole = "equal", .expiresAt = t0 + 3 * 86400s},
        t0 + 2 * 86400s);
    ASSERT_EQ(issued.invites().size(), 1u);
    EXPECT_EQ(issued.invites()[0].ticketId, "t2");
    struct stat info {};
    ASSERT_EQ(::stat((invites() / "issued-invites.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InviteStores, ARetiredDeviceIsRefusedByEveryTicketIssuedBeforeItsRetirement) {
    const IssuedInviteStore issued;
    issued.retireDevice("grp_pay", bob.publicKey().keyID(), t0);
    EXPECT_FALSE(fs::exists(invites() / "issued-invites.json")) << "no file, nothing to write";

    // These tickets last a day, while the steps below span five minutes, so no refusal here comes
    // from expiry.
    const auto invite = [](std::string ticket, std::string group = "grp_pay") {
        return IssuedInvite{.ticketId = std::move(ticket),
                            .groupId = std::move(group),
                            .inviteeDisplayName = "Bob",
                            .inviteeRole = "equal",
                            .expiresAt = t0 + 86400s};
    };
    issued.record(invite("answered"), t0);
    issued.record(invite("unanswered"), t0);
    issued.record(invite("elsewhere", "grp_other"), t0);
    ASSERT_TRUE(issued.claim(joinFrom(bob, "answered"), t0 + 1s));
    const std::string untouched = readText(invites() / "issued-invites.json");
    EXPECT_EQ(untouched.find("retiredDeviceKeyIds"), std::string::npos) << "a file without retirements keeps its form";

    // The retirement marks the tickets of this group that exist now, including the one Bob never
    // answered, and leaves the other group's ticket alone.
    issued.retireDevice("grp_pay", bob.publicKey().keyID(), t0 + 60s);
    struct Case {
        const char* name;
        JoinRequest join;
        bool admitted;
    };
    // The order counts for the unanswered ticket: Bob tries it first and is refused while it is
    // still free, and then the other device claims it. The other way round, his refusal could be
    // due to the ticket being taken.
    const std::vector<Case> cases{
        {"the ticket it answered", joinFrom(bob, "answered"), false},
        {"a ticket of the group it never answered", joinFrom(bob, "unanswered"), false},
        {"a ticket of another group", joinFrom(bob, "elsewhere", "Bob", "equal", "grp_other"), true},
        {"another device on a ticket of the group", joinFrom(other, "unanswered"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(issued.claim(c.join, t0 + 120s), c.admitted) << c.name;

    // A ticket issued after the retirement brings the device back.
    issued.record(invite("new"), t0 + 180s);
    // The retired keys are kept with each ticket and not in a list for the group, so a ticket
    // recorded later starts without them.
    EXPECT_TRUE(issued.claim(joinFrom(bob, "new"), t0 + 240s));
    // Retiring twice records the key once.
    issued.retireDevice("grp_pay", bob.publicKey().keyID(), t0 + 300s);
    // Tickets are found by ID rather than by position, so the check does not depend on the order
    // in which the store keeps them.
    for (const IssuedInvite& row : issued.invites()) {
        if (row.ticketId == "answered") {
            EXPECT_EQ(row.retiredDeviceKeyIds, std::vector<std::string>{bob.publicKey().keyID()});
        } else if (row.ticketId == "elsewhere") {
            EXPECT_TRUE(row.retiredDeviceKeyIds.empty());
        }
    }
}

}  // namespace
}  // namespace vantle
