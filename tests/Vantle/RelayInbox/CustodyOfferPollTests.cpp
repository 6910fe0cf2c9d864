// The custody pairing offer poll: which group's offer opens the ceremony window, what keeps it
// shut (a ready group, a file-fallback key, what the person put off), which groups cost a relay
// call, and that a window closed while it waits is not reopened.

#include "Vantle/RelayInbox/CustodyOfferPoll.h"
#include "support/CeremonyDouble.h"
#include "support/RecordingPromptHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vantle {
namespace {

// Tests the offer poll against an in-memory world of groups, stored offers and relayed offers that
// notes which groups the relay was asked for, at a fixed time so that expiry can be tested to the
// second. The table test calls projectToOpen directly and compares both the project chosen and the
// relay calls made, so a needless call fails a row just as a wrong window does. The other two go
// through poll(), with a CustodyPairingDesk behind it, because they depend on what is kept between
// polls: an open window, one already closed, or a walk still under way.
const BridgeDate pollNow = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(1767225600));

// Sets only the group, recipient, ceremony and expiry. Unless told otherwise the offer has 900
// seconds, or 15 minutes, left at pollNow.
CustodyPairingOffer offerTo(const std::string& groupId, const std::string& recipientKeyId, const std::string& ceremonyId,
                            BridgeDate expiresAt = pollNow + std::chrono::seconds(900)) {
    CustodyPairingOffer offer;
    offer.groupId = groupId;
    offer.recipientKeyId = recipientKeyId;
    offer.ceremonyId = ceremonyId;
    offer.expiresAt = expiresAt;
    return offer;
}

// The callbacks from ports() capture this object, so it has to outlive every poll built on them
// and must not be moved or copied in between.
struct OfferWorld {
    OfferWorld() {
        for (const char* name : {"alpha", "beta"}) {
            SecretGroup group;
            group.id = std::string("grp_") + name;
            group.project = name;
            group.displayName = name;
            DeviceKeyReference mine{.id = myKey()};
            DeviceKeyReference sibling{.id = other.publicKey().keyID()};
            // This device comes first and its sibling second; the row about a group without this
            // device erases the first entry and relies on that order.
            group.parties = {Party{.id = "party-a", .displayName = "Alice", .devices = {mine, sibling}}};
            groups.push_back(group);
        }
    }
    std::string myKey() const { return me->publicKey().keyID(); }

    // The callbacks read the fields when they are called, so a test may change the world after the
    // poll has been made.
    CustodyOfferPoll::Ports ports() {
        CustodyOfferPoll::Ports p;
        p.identity = [this] { return LoadedDeviceIdentity{me, protection, false}; };
        p.groups = [this] { return groups; };
        p.custodyReady = [this](const SecretGroup& group) { return ready.contains(group.id); };
        p.storedOffers = [this] {
            if (storeBroken) throw std::runtime_error("The pairing records cannot be read");
            return stored;
        };
        p.receiveOffers = [this](const SecretGroup& group, const LoadedDeviceIdentity& recipient, BridgeDate) {
            EXPECT_EQ(recipient.identity, me);
            // Noted before the failure below, so a call that fails still counts as asked.
            asked.push_back(group.id);
            if (relayBroken) throw std::runtime_error("The relay returned HTTP 500.");
            // A group with no entry gets an empty one here, which reads as a relay without offers.
            return relayed[group.id];
        };
        p.now = [] { return pollNow; };
        p.background = [](std::function<void()> job) { job(); };
        return p;
    }
    // Goes straight to the decision, without a desk or a background job; the snoozed sets hold
    // project names and ceremony ids.
    std::optional<std::string> open(const std::set<std::string>& projects = {}, const std::set<std::string>& ceremonies = {}) {
        return CustodyOfferPoll::projectToOpen(ports(), projects, ceremonies);
    }

    std::shared_ptr<const DeviceIdentity> me = std::make_shared<const DeviceIdentity>();
    DeviceIdentity other;
    DeviceIdentityProtection protection = DeviceIdentityProtection::dataProtectionKeychain;
    // The order matters: groups are tried as they stand here, alpha before beta.
    std::vector<SecretGroup> groups;
    std::set<std::string> ready;
    std::vector<CustodyPairingOffer> stored;
    std::map<std::string, std::vector<CustodyPairingOffer>> relayed;
    std::vector<std::string> asked;
    bool storeBroken = false;
    bool relayBroken = false;
};

TEST(CustodyOfferPollTest, WhichGroupOpensTheWindowAndWhichAsksTheRelay) {
    using Groups = std::vector<std::string>;
    struct Row {
        const char* name;
        std::function<void(OfferWorld&)> arrange;
        std::set<std::string> snoozedProjects, snoozedCeremonies;
        std::optional<std::string> opens;
        Groups asked;
    };
    const std::string c1 = "11111111-1111-4111-8111-111111111111", c2 = "22222222-2222-4222-8222-222222222222";
    // For a trace, take the stored offer for beta: alpha has nothing stored, so the relay is asked
    // for it and has none; beta's stored offer then opens the window without a call, which leaves
    // grp_alpha as the only group asked.
    const std::vector<Row> rows{
        {"no offer anywhere", [](OfferWorld&) {}, {}, {}, std::nullopt, Groups{"grp_alpha", "grp_beta"}},
        {"a ready group is skipped even with a stored offer",
         [&](OfferWorld& w) {
             // Both groups are ready, so neither the stored offer nor the relay is used and the
             // asked list stays empty.
             w.ready = {"grp_alpha", "grp_beta"};
             w.stored = {offerTo("grp_alpha", w.myKey(), c1)};
         },
         {},
         {},
         std::nullopt,
         Groups{}},
        {"a file-fallback key never opens it",
         [&](OfferWorld& w) {
             // The key's protection rules out the whole walk, not one group: even beta, which has
             // no stored offer, is not asked for.
             w.protection = DeviceIdentityProtection::fileFallback;
             w.stored = {offerTo("grp_alpha", w.myKey(), c1)};
         },
         {},
         {},
         std::nullopt,
         Groups{}},
        {"a stored offer opens without a relay call",
         [&](OfferWorld& w) { w.stored = {offerTo("grp_beta", w.myKey(), c1)}; },
         {},
         {},
         "beta",
         Groups{"grp_alpha"}},
        {"a stored offer that ran out stands for nothing and the relay is asked",
         [&](OfferWorld& w) {
             // An offer expiring exactly at pollNow has already run out, as has one a second
             // older. Both ceremonies are also snoozed, and a live snoozed offer would stop its
             // group without a call, so the two relay calls show that expired offers are dropped
             // before snoozing counts.
             w.stored = {offerTo("grp_alpha", w.myKey(), c1, pollNow),
                         offerTo("grp_beta", w.myKey(), c2, pollNow - std::chrono::seconds(1))};
         },
         {},
         {c1, c2},
         std::nullopt,
         Groups{"grp_alpha", "grp_beta"}},
        {"a snoozed stored offer stops its group without a relay call",
         [&](OfferWorld& w) { w.stored = {offerTo("grp_alpha", w.myKey(), c1)}; },
         {},
         {c1},
         std::nullopt,
         Groups{"grp_beta"}},
        {"a snoozed project is passed over",
         [&](OfferWorld& w) { w.relayed["grp_alpha"] = {offerTo("grp_alpha", w.myKey(), c1)}; },
         {"alpha"},
         {},
         std::nullopt,
         Groups{"grp_beta"}},
        {"an offer stored for another device of the group does not match",
         [&](OfferWorld& w) {
             // The stored offer names the sibling device, so it neither opens the window nor
             // spares the relay call; the relayed one for this device does open it.
             w.stored = {offerTo("grp_alpha", w.other.publicKey().keyID(), c1)};
             w.relayed["grp_alpha"] = {offerTo("grp_alpha", w.myKey(), c2)};
         },
         {},
         {},
         "alpha",
         Groups{"grp_alpha"}},
        {"only the first received offer is tested",
         [&](OfferWorld& w) {
             // The first offer is snoozed and the second is not, yet alpha does not open and the
             // walk goes on to beta.
             w.relayed["grp_alpha"] = {offerTo("grp_alpha", w.myKey(), c1), offerTo("grp_alpha", w.myKey(), c2)};
         },
         {},
         {c1},
         std::nullopt,
         Groups{"grp_alpha", "grp_beta"}},
        {"with two groups holding offers the first in registry order wins",
         [&](OfferWorld& w) {
             // Beta's offer is never fetched: the walk ends at the first group that opens.
             w.relayed["grp_alpha"] = {offerTo("grp_alpha", w.myKey(), c1)};
             w.relayed["grp_beta"] = {offerTo("grp_beta", w.myKey(), c2)};
         },
         {},
         {},
         "alpha",
         Groups{"grp_alpha"}},
        {"an unreadable store asks the relay",
         [&](OfferWorld& w) {
             // The exception counts as an empty store. Alpha is asked for and has nothing, then
             // beta's relayed offer opens the window.
             w.storeBroken = true;
             w.relayed["grp_beta"] = {offerTo("grp_beta", w.myKey(), c1)};
         },
         {},
         {},
         "beta",
         Groups{"grp_alpha", "grp_beta"}},
        {"a relay failure is no offer and the next group is tried",
         [&](OfferWorld& w) { w.relayBroken = true; },
         {},
         {},
         std::nullopt,
         Groups{"grp_alpha", "grp_beta"}},
        {"a group without this device is not looked at",
         [&](OfferWorld& w) {
             // Only the sibling device is left in alpha, so even a stored offer addressed to this
             // device is ignored there and no relay call is made for the group.
             w.groups.front().parties.front().devices.erase(w.groups.front().parties.front().devices.begin());
             w.stored = {offerTo("grp_alpha", w.myKey(), c1)};
         },
         {},
         {},
         std::nullopt,
         Groups{"grp_beta"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new world for each row, because the asked list and the failure switches would
        // otherwise carry over.
        OfferWorld world;
        row.arrange(world);
        EXPECT_EQ(world.open(row.snoozedProjects, row.snoozedCeremonies), row.opens);
        // Compares the whole sequence, so a repeated call or a changed order fails as well.
        EXPECT_EQ(world.asked, row.asked);
    }
}

TEST(CustodyOfferPollTest, AnOpenWindowStopsThePollAndOneClosedWhileItWaitsIsNotReopened) {
    OfferWorld world;
    world.relayed["grp_alpha"] = {offerTo("grp_alpha", world.myKey(), "33333333-3333-4333-8333-333333333333")};
    auto prompts = std::make_shared<testing::RecordingPromptHost>();
    // Counts the ceremonies created per project, so a reopened window would show up as a 2.
    std::map<std::string, int> made;
    auto desk = std::make_shared<CustodyPairingDesk>(CustodyPairingDesk::Ports{prompts, [&](const std::string& project) {
                                                                                   ++made[project];
                                                                                   return std::make_shared<testing::FakeCeremony>(project);
                                                                               }});
    auto poll = std::make_shared<CustodyOfferPoll>(desk, world.ports());
    auto run = [&] {
        bool done = false;
        poll->poll([&] { done = true; });
        // The world's background port runs its job inline, so the poll must have finished by now,
        // also when it stops early.
        EXPECT_TRUE(done);
    };

    run();
    EXPECT_EQ(made["alpha"], 1);
    EXPECT_EQ(prompts->made, std::vector<PromptKind>{PromptKind::custodyPairing});
    // Forgets the first run's calls, so that the next check sees only those of the second run.
    world.asked.clear();
    run();
    EXPECT_TRUE(world.asked.empty()) << "no relay call while the window is open";
    EXPECT_EQ(made["alpha"], 1);

    desk->clear();  // the person closes the window while the ceremony waits for them
    // The world still relays the same live offer, so the count can stay at 1 only because the
    // closed ceremony is remembered.
    run();
    EXPECT_EQ(made["alpha"], 1) << "not reopened for that ceremony";
}

TEST(CustodyOfferPollTest, APollAskedForWhileARelayWalkIsUnderWayEndsAtOnce) {
    OfferWorld world;
    auto prompts = std::make_shared<testing::RecordingPromptHost>();
    auto desk = std::make_shared<CustodyPairingDesk>(
        CustodyPairingDesk::Ports{prompts, [](const std::string& project) { return std::make_shared<testing::FakeCeremony>(project); }});
    // The walks wait here until the test runs them, as a slow relay keeps them waiting.
    std::vector<std::function<void()>> walks;
    CustodyOfferPoll::Ports ports = world.ports();
    // Has to be replaced before the poll is made from these ports. The walks now pile up in the
    // vector until the test calls them.
    ports.background = [&](std::function<void()> job) { walks.push_back(std::move(job)); };
    auto poll = std::make_shared<CustodyOfferPoll>(desk, ports);

    bool firstDone = false, secondDone = false;
    poll->poll([&] { firstDone = true; });
    poll->poll([&] { secondDone = true; });
    EXPECT_TRUE(secondDone) << "the second poll ends without a walk of its own";
    EXPECT_FALSE(firstDone);
    // Asserted because the next step calls walks[0]. The size of 1 also shows that the second poll
    // queued nothing for later.
    ASSERT_EQ(walks.size(), 1u) << "one relay walk at a time";

    // Running the held job is what completes the first poll. With no offers in this world it asks
    // for both groups and opens nothing.
    walks[0]();
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(world.asked, (std::vector<std::string>{"grp_alpha", "grp_beta"}));
    bool thirdDone = false;
    poll->poll([&] { thirdDone = true; });
    // A second entry means that the finished walk no longer blocks new ones; a poll that was
    // turned away would leave the size at 1.
    EXPECT_EQ(walks.size(), 2u) << "once the walk is over, the next poll walks again";
    walks[1]();
    EXPECT_TRUE(thirdDone);
}

}  // namespace
}  // namespace vantle
