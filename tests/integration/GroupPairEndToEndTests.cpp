// The custody pairing window on computer A of the two-device harness, as its own user under its
// own X server: the group pair lane started as an agent would start it, with its offer on the
// stand-in relay and its window closed by the person (Escape), or finished by the person (Approve)
// after computer B, played by a pairing runtime in this process, confirmed the offer; and the
// running app opening the same window for a `pair` command file.
//
// With VANTLE_PAIR_SHOTS set to a folder, the windows are saved there as PNGs.

#include "Vantle/Groups/CustodyPairingRuntime.h"
#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/CustodyPairingTransport.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// "Payments — Confirm devices": xdotool matches bytes, and the dash is three of them.
const std::string ceremonyWindow = "^Payments .* Confirm devices$";

class GroupPairEndToEnd : public testing::TwoDeviceTest {
protected:
    void shot(testing::Device& device, const std::string& name) { device.display().saveScreen(name, "VANTLE_PAIR_SHOTS"); }
    std::string firstWindow(testing::Device& device, const std::string& pattern) { return device.display().firstVisibleWindow(pattern); }
    std::size_t relayRequests(const std::string& method) { return relay().requestsStartingWith(method); }
    std::size_t relayPosts() { return relay().requestsStartingWith("POST "); }
};

// A lane's first window: the app starts as a throw-away user under its own X server, which on two
// busy cores running four such tests takes well over half a minute.
constexpr auto ceremonyWindowLimit = std::chrono::seconds(120);

TEST_F(GroupPairEndToEnd, TheLaneStartsPairingAndClosingItsWindowGivesACancelledReceipt) {
    ASSERT_TRUE(testing::XvfbDisplay::available() && testing::XvfbDisplay::xdotoolAvailable()) << "needs Xvfb and xdotool";
    seedOneGroupOfTwoParties();
    ASSERT_TRUE(a().display().start("1280x800x24"));
    // The person's password for Start pairing, scripted.
    writeAsOwn(a(), a().home() / "answers", "allow\n");
    ChildProcessOptions options =
        asDevice(a(), app, {"--group-pair", "--project", "payments"},
                 {"DISPLAY=" + a().display().name(), "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (a().home() / "answers").string()});
    options.standardOutput = ChildStream::pipe();
    ChildProcess lane = ChildProcess::spawn(options);

    ASSERT_TRUE(eventually(ceremonyWindowLimit, [&] { return !firstWindow(a(), ceremonyWindow).empty(); }))
        << "the lane showed no ceremony window";
    EXPECT_TRUE(eventually(30s, [&] { return relayPosts() > 0; })) << "the lane did not post its offer";
    std::this_thread::sleep_for(1s);
    shot(a(), "group-pair-waiting");

    const std::string window = firstWindow(a(), ceremonyWindow);
    a().display().xdotool({"windowfocus", "--sync", window});
    a().display().xdotool({"key", "--window", window, "Escape"});
    const ChildExitStatus status = lane.waitOrForceEnd(20s);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(lane.standardOutput(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));

    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1) << out;
    const nlohmann::json receipt = nlohmann::json::parse(out);
    EXPECT_EQ(receipt.at("status"), "cancelled");
    EXPECT_EQ(receipt.at("project"), "payments");
    EXPECT_EQ(receipt.at("displayName"), "Payments");
    EXPECT_EQ(receipt.at("message"), "The ceremony ended without completing device confirmation.");
    EXPECT_EQ(receipt.at("nextAction"), "complete-in-place-two-sided-custody-upgrade");
    EXPECT_TRUE(firstWindow(a(), ceremonyWindow).empty());
}

// Computer B as a pairing runtime of the test's own: an identity made here, its registry and
// pairing records in a scratch folder of root's. B's user then needs no identity of its own that
// only its home could hold; A's registry names this key as B's device.
struct InTestDevice {
    explicit InTestDevice(const std::string& relayURL)
        : folder("vt-pair-b", "/tmp"), identity{std::make_shared<DeviceIdentity>(), DeviceIdentityProtection::deviceOnlyFile, false},
          registry("Groups"), runtime(std::make_shared<RelayCustodyPairingTransport>(std::make_shared<const HTTPRelayMailbox>(relayURL)),
                                      CustodyPairingStore("CustodyPairing"), GroupRegistry("Groups")) {}

    std::string keyId() const { return identity.identity->publicKey().keyID(); }

    std::shared_ptr<testing::ProtectedStateStandIn> state = testing::sharedProtectedState();
    testing::TemporaryFolder folder;
    LoadedDeviceIdentity identity;
    GroupRegistry registry;
    CustodyPairingRuntime runtime;
};

bool everyDeviceVerified(const SecretGroup& group) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (!device.custodyPairingVerified()) return false;
    return true;
}

BridgeDate rightNow() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

TEST_F(GroupPairEndToEnd, ApproveFinalizesWhatTheOtherDeviceConfirmedAndBothRegistriesEndVerified) {
    ASSERT_TRUE(testing::XvfbDisplay::available() && testing::XvfbDisplay::xdotoolAvailable()) << "needs Xvfb and xdotool";
    // B's runtime talks to the stand-in relay from this process, so this process trusts it too.
    TestHooks::setHTTPSTrustAnchorsOverride(relay().certificate());
    struct TrustReset {
        ~TrustReset() { TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt); }
    } trustReset;
    InTestDevice b(relay().baseURL());
    const SecretGroup group = seedOneGroupOfTwoParties("Payments", b.keyId());
    b.registry.upsert(group);
    ASSERT_TRUE(a().display().start("1280x800x24"));
    // The person's password, scripted: once for Start pairing, once for the approval.
    writeAsOwn(a(), a().home() / "answers", "allow\nallow\n");
    ChildProcessOptions options =
        asDevice(a(), app, {"--group-pair", "--project", "payments"},
                 {"DISPLAY=" + a().display().name(), "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (a().home() / "answers").string()});
    options.standardOutput = ChildStream::pipe();
    ChildProcess lane = ChildProcess::spawn(options);
    ASSERT_TRUE(eventually(ceremonyWindowLimit, [&] { return !firstWindow(a(), ceremonyWindow).empty(); }))
        << "the lane showed no ceremony window";

    // B receives A's offer and confirms it, as the person at B would after comparing the words.
    std::vector<CustodyPairingOffer> offers;
    ASSERT_TRUE(eventually(30s, [&] {
        offers = b.runtime.receiveOffers(group, b.identity, rightNow());
        return !offers.empty();
    })) << "B never received A's offer";
    ASSERT_EQ(offers.size(), 1u);
    const CustodyPairingOffer& offer = offers.front();
    EXPECT_EQ(offer.initiatorKeyId, a().keyId());
    EXPECT_EQ(offer.recipientKeyId, b.keyId());
    const std::vector<std::string> words = offer.shortAuthenticationString(b.identity.identity->publicKey());
    ASSERT_EQ(words.size(), 6u);
    b.runtime.confirm(offer, group, b.identity, rightNow());

    // A's window learns of the confirmation in a poll turn (every 2 s) that fetches receipts,
    // offers and confirmations, one listing each. Four listings after the confirmation's post hold
    // a whole confirmations fetch and the start of the turn after it, so by then the window shows
    // "Finalize the word check" and its button is Approve (not Check for updates).
    const std::size_t fetchesBefore = relayRequests("GET ");
    ASSERT_TRUE(eventually(20s, [&] { return relayRequests("GET ") >= fetchesBefore + 4; })) << "A stopped polling the relay";
    std::this_thread::sleep_for(500ms);
    shot(a(), "group-pair-finalize");
    std::cout << "the six words: ";
    for (const std::string& word : words) std::cout << word << ' ';
    std::cout << "\n";

    const std::string window = firstWindow(a(), ceremonyWindow);
    ASSERT_FALSE(window.empty());
    a().display().xdotool({"windowfocus", "--sync", window});
    // Approve's own key: Return would press Close, which has the focus.
    a().display().xdotool({"key", "--clearmodifiers", "alt+a"});
    const ChildExitStatus status = lane.waitOrForceEnd(30s);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(lane.standardOutput(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));

    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << out;
    const nlohmann::json expected = {{"status", "completed"},
                                     {"project", "payments"},
                                     {"displayName", "Payments"},
                                     {"nextAction", "create-or-receive-group-root-capsule"},
                                     {"message", "Devices confirmed for this project."}};
    EXPECT_EQ(out, expected.dump() + "\n");
    EXPECT_TRUE(firstWindow(a(), ceremonyWindow).empty());
    const std::vector<SecretGroup> aGroups = readRegistry(a());
    ASSERT_EQ(aGroups.size(), 1u);
    EXPECT_TRUE(everyDeviceVerified(aGroups.front())) << "A's registry";

    // B's next look at the relay applies A's receipt.
    EXPECT_FALSE(everyDeviceVerified(*b.registry.group(group.id)));
    const std::vector<CustodyPairingReceipt> receipts = b.runtime.receiveReceipts(group, b.identity, rightNow());
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.front().offer.ceremonyId, offer.ceremonyId);
    EXPECT_TRUE(everyDeviceVerified(*b.registry.group(group.id))) << "B's registry";
}

TEST_F(GroupPairEndToEnd, APairCommandFileOpensTheCeremonyWindowInTheRunningApp) {
    seedOneGroupOfTwoParties();
    // The person's password for the start the command asks for, scripted.
    writeAsOwn(a(), a().home() / "answers", "allow\n");
    startApp(a(), {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (a().home() / "answers").string()});
    if (HasFatalFailure()) return;
    writeAsOwn(a(), a().home() / ".local/share/Vantle/commands/pair", "payments");
    EXPECT_TRUE(eventually(ceremonyWindowLimit, [&] { return !firstWindow(a(), ceremonyWindow).empty(); }))
        << "no window titled Payments — Confirm devices\n"
        << readText(a().appLog());
    std::this_thread::sleep_for(1s);
    shot(a(), "group-pair-from-command");
}

}  // namespace
}  // namespace vantle
