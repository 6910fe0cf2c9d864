// Assist access answered and collected by the running apps of two computers of one group, each a
// throw-away Unix user running the staged app under an X server of its own against the stand-in
// relay: Alice's computer (A) is the one helped, Bob's (B) the one asking. Each has retained the
// other's key through the presence exchange; B has the stand-in production tool and an SSH key of
// its own; each has a user manager played by the stand-ins, so no tunnel daemon runs for real.
//
// - Bob's `Vantle --request-access Alice` leaves a pending request; Alice's app proves to Bob's,
//   with two signed observations, that it fetched the request and showed it, and only then shows
//   "Access Requested"; Bob's app records both on the pending row. Approving there (real X input,
//   the scripted device-owner password) gives Bob's app the grant, and its activity says so; a
//   relay that keeps acknowledged envelopes shows no request twice and records nothing twice.
// - A decline is announced on Bob's side and records no grant.
// - A peer secret request whose lane has ended is answered in Alice's prompt and placed by Bob's
//   running app.
// - Alice's app ends expired grants at start-up and at its 30 s sweep; a key that cannot be
//   removed keeps its (expired) grant for the next sweep, and the error says why.
//
// What each app announces and every error message it sets are read from the test build's activity
// journal. With VANTLE_PROMPT_SCREENSHOTS set to a folder, the open access prompt is saved there.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "support/FileContents.h"
#include "support/AssistFixtures.h"
#include "support/TollhouseStandIn.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <future>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::DeviceRun;
using testing::eventually;
using testing::readText;

const std::string secretValue = "pse-e2e-Reply-93b1c4d07e";

// "ssh-ed25519 <base64 of a 32-byte key of `fill`>".
std::string keyLineOf(std::uint8_t fill) { return testing::sshKeyLine(fill); }

// "17.12.2026, 09:45": the abbreviated date and the short time as German writes them, in the
// local time zone (which the apps share with the test).
std::string germanDateAndTime(BridgeDate instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    struct tm local {};
    localtime_r(&seconds, &local);
    std::array<char, 32> text{};
    return std::string(text.data(), std::strftime(text.data(), text.size(), "%d.%m.%Y, %H:%M", &local));
}

class AssistAccessAppEndToEnd : public testing::TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        group_ = seedOneGroupOfTwoParties();
        // Each keeps the other's key from its key card: the presence exchange.
        ASSERT_EQ(run(a(), app, {"--presence-list"}, 60s).status, 0);
        ASSERT_EQ(run(b(), app, {"--presence-list"}, 60s).status, 0);
        // Alice's rendezvous connector (her computer's install setting) and her scripted
        // device-owner password.
        testing::writeInstallSetting(a().installRoot(), InstallSettings::assistRendezvousHost, "connector.example.net");
        writeAsOwn(a(), answers(), "allow\n");
        // Bob's operator identity, his stand-in production tool with the payments catalog, and
        // his SSH key.
        writeDefaults(b(), {{"operatorID", "bob@example.com"}});
        // The device's app keeps no group at the door: it reads the tool as the person.
        testing::installTollhouseStandIn(b().installRoot(), 0755, toolFolder());
        writeAsOwn(b(), toolFolder() / "catalog.json",
                   R"({"version":1,"projects":[{"project":"payments","fields":[{"id":"host:payments:API_TOKEN","key":"API_TOKEN"}]}]})");
        ensureOwnFolder(b(), b().home() / ".ssh");
        const DeviceRun keygen =
            run(b(), "/usr/bin/ssh-keygen",
                {"-q", "-t", "ed25519", "-N", "", "-C", "bob@laptop", "-f", (b().home() / ".ssh/id_ed25519").string()});
        ASSERT_EQ(keygen.status, 0) << keygen.out << keygen.err;
        for (Device* device : {&a(), &b()}) managers_.push_back(giveUserManager(*device));
    }

    // The app of the device as the person runs it: an administrator's (the reply poll places
    // only there), with the stand-in user manager and the activity journal.
    void start(Device& device, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> variables = {"VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers().string(), "VANTLE_TEST_APP_ROLE=admin",
                                              managers_.at(&device == &a() ? 0 : 1),
                                              "VANTLE_TEST_ACTIVITY_JOURNAL=" + journal(device).string()};
        variables.insert(variables.end(), extra.begin(), extra.end());
        startApp(device, variables);
    }

    fs::path answers() { return a().home() / "answers"; }
    fs::path toolFolder() { return b().home() / ".tollhouse-standin"; }
    static fs::path journal(const Device& device) { return device.home() / "activity.journal"; }
    static fs::path vidaze(const Device& device) { return device.home() / ".local/share/Vantle/Vidaze/v1"; }
    static fs::path records(const Device& device) { return device.assistRecordsFolder(); }

    // The journal's lines of one kind ("activity" or "error"), in order.
    static std::vector<std::string> journalLines(const Device& device, const std::string& kind) {
        std::vector<std::string> lines;
        std::istringstream in(readText(journal(device)));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(kind + ": ")) lines.push_back(line.substr(kind.size() + 2));
        }
        return lines;
    }
    static bool announced(const Device& device, const std::string& line) {
        const auto lines = journalLines(device, "activity");
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::size_t announcedCount(const Device& device, const std::string& line) {
        const auto lines = journalLines(device, "activity");
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Bob's request to Alice, left pending: its id.
    std::string requestAccess() {
        const DeviceRun asked = run(b(), app, {"--request-access", "Alice", "--group", "payments", "--wait", "0"});
        EXPECT_EQ(asked.status, 3) << asked.out << asked.err;
        const nlohmann::json receipt = nlohmann::json::parse(asked.out, nullptr, false);
        EXPECT_EQ(receipt.value("status", ""), "pending") << asked.out;
        return receipt.value("requestId", "");
    }

    std::string firstWindow(const std::string& pattern) {
        std::string id;
        std::istringstream ids(a().display().visibleWindows(pattern));
        std::getline(ids, id);
        return id;
    }

    // The envelopes of one tag the relay has stored, in the order posted.
    std::vector<RelayEnvelope> posted(const std::string& tag) {
        std::vector<RelayEnvelope> found;
        for (const std::string& body : relay().storedBodies()) {
            const RelayEnvelope envelope = RelayEnvelope::decode(viewOf(body));
            if (envelope.nonce == tag) found.push_back(envelope);
        }
        return found;
    }
    std::vector<RelayEnvelope> observations() { return posted("access-observation-v1"); }

    template <class Row>
    static std::vector<Row> rowsOf(const fs::path& file) {
        std::vector<Row> rows;
        const nlohmann::json document = nlohmann::json::parse(readText(file), nullptr, false);
        if (!document.is_array()) return rows;
        for (const nlohmann::json& row : document) rows.push_back(Row::decode(row));
        return rows;
    }
    std::vector<PendingOutboundAccessRequest> bobsPending() {
        return rowsOf<PendingOutboundAccessRequest>(records(b()) / "outbound-requests.json");
    }
    std::vector<OutboundAssistGrant> bobsGrants() { return rowsOf<OutboundAssistGrant>(records(b()) / "outbound-grants.json"); }
    std::vector<StoredAssistGrant> alicesGrants() { return rowsOf<StoredAssistGrant>(records(a()) / "grants.json"); }

    // The relay listings made with the device's key since `since` requests: each relay poll of
    // the app makes one.
    std::size_t listingsFor(const Device& device, std::size_t since = 0) {
        const std::vector<std::string> lines = relay().requestLines();
        std::size_t count = 0;
        for (std::size_t i = since; i < lines.size(); ++i)
            count += lines[i].starts_with("GET /v1/groups/") && lines[i].find("recipient_key_id=" + device.keyId()) != std::string::npos;
        return count;
    }

    // Gives Alice's window the keyboard focus, as her click would.
    void focus(const std::string& window) {
        a().display().xdotool({"windowfocus", "--sync", window});
        (void)eventually(5s, [&] { return stringOf(a().display().xdotool({"getwindowfocus"}).standardOutput) == window + "\n"; });
    }
    void press(const std::string& window, const std::string& key) {
        focus(window);
        a().display().xdotool({"key", key});
    }

    std::int64_t mainThreadStalls(const Device& device) {
        const DeviceRun report = run(device, app, {"--diagnostics", "--json"}, 60s);
        const nlohmann::json document = nlohmann::json::parse(report.out, nullptr, false);
        if (!document.is_object() || !document.contains("health")) {
            ADD_FAILURE() << report.out << report.err;
            return -1;
        }
        return document["health"].value("mainThreadStalls", std::int64_t{-1});
    }

    SecretGroup group_;
    std::vector<std::string> managers_;
};

// The relay keeps every envelope it is told to delete and lists newest first, as one whose
// deletions were lost would: each app meets again what it has handled.
TEST_F(AssistAccessAppEndToEnd, AnApprovalIsProvenPresentedThenCollectedAsAGrantOnBobsSideOnce) {
    relay().keepAcknowledged(true);
    relay().reverseListings(true);
    start(a());
    // Bob writes dates as a German speaker does.
    start(b(), {"LANG=de_DE.UTF-8"});
    const std::string requestId = requestAccess();
    ASSERT_FALSE(requestId.empty());

    // Both observations are on the relay the moment the prompt can first be seen.
    std::vector<RelayEnvelope> seen;
    std::string prompt;
    ASSERT_TRUE(eventually(
        30s,
        [&] {
            seen = observations();
            prompt = firstWindow(testing::accessRequestedTitle);
            return !prompt.empty();
        },
        100ms))
        << "Alice's app showed no access prompt\n"
        << readText(a().appLog()) << readText(journal(a()));
    ASSERT_EQ(seen.size(), 2u) << "both observations go out before the prompt shows";
    const std::vector<AccessObservationEvent> order = {AccessObservationEvent::requestFetched,
                                                       AccessObservationEvent::appPresentationEvent};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].groupId, group_.id);
        EXPECT_EQ(seen[i].senderKeyId, a().keyId());
        EXPECT_EQ(seen[i].recipientKeyId, b().keyId());
        EXPECT_EQ(seen[i].ttlSeconds, 600);
        EXPECT_EQ(seen[i].signature, "-");
        const std::optional<Bytes> document = Base64::decode(seen[i].ciphertext);
        ASSERT_TRUE(document);
        const AccessObservation observation = AccessObservation::decodeCanonical(ByteView(*document));
        EXPECT_EQ(observation.eventType(), order[i]);
        EXPECT_EQ(observation.requestId(), requestId);
    }
    screenshot(a(), "access-requested-prompt");

    // Bob's app records both events on the pending row before any answer.
    ASSERT_TRUE(eventually(15s,
                           [&] {
                               const auto pending = bobsPending();
                               return pending.size() == 1 && pending[0].observationState && pending[0].observationState->peerFetchedAt &&
                                      pending[0].observationState->appPresentationEventAt;
                           }))
        << readText(records(b()) / "outbound-requests.json") << readText(journal(b()));
    EXPECT_EQ(bobsPending()[0].observationState->canonicalDocuments.size(), 2u);

    // Approve's own key: the prompt opens with Decline in focus, where Return declines.
    press(prompt, "alt+a");
    const auto approved = std::chrono::steady_clock::now();
    std::string approvalLine;
    ASSERT_TRUE(eventually(5s,
                           [&] {
                               const auto grants = bobsGrants();
                               if (grants.size() != 1 || !bobsPending().empty()) return false;
                               approvalLine = "Alice approved access until " + germanDateAndTime(grants[0].expiresAt);
                               return announced(b(), approvalLine);
                           }))
        << readText(records(b()) / "outbound-grants.json") << readText(records(b()) / "outbound-requests.json") << readText(journal(b()))
        << readText(journal(a())) << readText(a().appLog());
    EXPECT_LE(std::chrono::steady_clock::now() - approved, 5s);
    EXPECT_EQ(bobsGrants()[0].requestId, requestId);
    EXPECT_EQ(bobsGrants()[0].responderDisplayName, "Alice");
    EXPECT_EQ(readText(answers()), "") << "the one password of the approval";
    ASSERT_EQ(alicesGrants().size(), 1u);
    EXPECT_EQ(alicesGrants()[0].requestId, requestId);
    EXPECT_TRUE(eventually(10s, [&] { return firstWindow(testing::accessRequestedTitle).empty(); })) << "the prompt closed";

    // A few more polls of each app: nothing is shown, recorded or announced twice.
    const std::size_t mark = relay().requestLines().size();
    ASSERT_TRUE(eventually(20s, [&] { return listingsFor(a(), mark) >= 8 && listingsFor(b(), mark) >= 8; }));
    EXPECT_TRUE(firstWindow(testing::accessRequestedTitle).empty());
    EXPECT_EQ(observations().size(), 2u);
    EXPECT_EQ(posted("access-grant").size(), 1u);
    EXPECT_EQ(bobsGrants().size(), 1u);
    EXPECT_EQ(alicesGrants().size(), 1u);
    EXPECT_EQ(announcedCount(b(), approvalLine), 1u);
    EXPECT_TRUE(journalLines(b(), "error").empty()) << readText(journal(b()));

    EXPECT_EQ(mainThreadStalls(a()), 0);
    EXPECT_EQ(mainThreadStalls(b()), 0);
}

TEST_F(AssistAccessAppEndToEnd, APeerSecretReplyIsPlacedByBobsRunningAppAndADeclineIsAnnounced) {
    // Alice compared the six words with Bob: a typed value goes only to a device confirmed so.
    group_ = confirmBothDevicesInPerson(group_);
    start(a());
    start(b());

    // Bob's lane gives up after 10 s; Alice answers afterwards and Bob's app collects the reply.
    const DeviceRun asked = run(
        b(), tool,
        {"request", "--project", "payments", "--field", "API_TOKEN", "--reason", "e2e", "--from-peer", "Alice", "--timeout", "10"}, 60s);
    ASSERT_EQ(asked.status, 3) << asked.out << asked.err;
    const nlohmann::json receipt = nlohmann::json::parse(asked.out);
    const std::string entryId = receipt.value("requestId", "");
    ASSERT_TRUE(entryId.starts_with("pse-")) << asked.out;
    std::string window;
    ASSERT_TRUE(eventually(10s, [&] { return !(window = firstWindow(testing::paymentsSecretRequestTitle)).empty(); }))
        << readText(a().appLog());
    focus(window);
    a().display().xdotool({"type", "--delay", "30", secretValue});
    a().display().xdotool({"key", "Return"});

    const std::string placed = "Placed a peer-entered secret in production (request " + entryId.substr(0, 12) + "\u2026)";
    ASSERT_TRUE(eventually(30s, [&] { return announced(b(), placed); })) << readText(journal(b())) << readText(journal(a()));
    std::size_t withValue = 0;
    std::ifstream log(toolFolder() / "log.jsonl");
    for (std::string line; std::getline(log, line);)
        withValue += nlohmann::json::parse(line)["stdin"].get<std::string>().find(secretValue) != std::string::npos;
    EXPECT_EQ(withValue, 1u) << "the production tool received the value once, on its input";
    EXPECT_EQ(readText(journal(b())).find(secretValue), std::string::npos);
    EXPECT_EQ(readText(answers()), "");

    // Bob asks Alice for access, and she declines.
    writeAsOwn(a(), answers(), "allow\n");
    const std::string requestId = requestAccess();
    ASSERT_FALSE(requestId.empty());
    std::string prompt;
    ASSERT_TRUE(eventually(30s, [&] { return !(prompt = firstWindow(testing::accessRequestedTitle)).empty(); })) << readText(a().appLog());
    press(prompt, "Escape");
    ASSERT_TRUE(eventually(10s, [&] { return announced(b(), "Alice declined the access request"); }))
        << readText(journal(b())) << readText(journal(a()));
    EXPECT_TRUE(bobsGrants().empty());
    EXPECT_TRUE(bobsPending().empty());
    EXPECT_TRUE(alicesGrants().empty());
    EXPECT_EQ(readText(answers()), "allow\n") << "a decline asks for no password";
}

class AssistGrantEndsEndToEnd : public AssistAccessAppEndToEnd {
protected:
    // A grant of Bob's in Alice's grants.json, with its admitted key.
    static StoredAssistGrant grantOf(const std::string& id, BridgeDate expiresAt) { return testing::connectorGrant(id, "Bob", expiresAt); }
    void seed(const std::vector<StoredAssistGrant>& grants) {
        BridgeJSONValue rows = BridgeJSONValue::array();
        std::string keys;
        std::uint8_t fill = 1;
        for (const StoredAssistGrant& grant : grants) {
            rows.append(grant.toJSON());
            keys +=
                "# vantle-assist " + grant.requestId + "\nrestrict,pty " + keyLineOf(fill++) + " # vantle-assist=" + grant.requestId + "\n";
        }
        writeProtectedAsOwn(a(), records(a()) / "grants.json", BridgeJSON::encodeString(rows));
        if (!fs::exists(keysFile())) writeAsOwn(a(), keysFile(), keys);
    }
    fs::path keysFile() { return records(a()) / "authorized_keys"; }
    bool admits(const std::string& id) { return readText(keysFile()).find("# vantle-assist=" + id + "\n") != std::string::npos; }
    std::vector<std::string> grantIds() {
        std::vector<std::string> ids;
        for (const auto& grant : alicesGrants()) ids.push_back(grant.requestId);
        return ids;
    }
};

TEST_F(AssistGrantEndsEndToEnd, ExpiredGrantsEndAtStartUpAndAtTheSweepAndAKeptKeyKeepsItsGrant) {
    const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    seed({grantOf("g-expired", now - 1h), grantOf("g-soon", now + 10s), grantOf("g-live", now + 48h)});
    start(a());

    // Start-up: the grant that expired while the app was not running.
    ASSERT_TRUE(eventually(15s, [&] { return announced(a(), "Assist access for Bob expired; the SSH key was removed"); }))
        << readText(journal(a())) << readText(a().appLog());
    EXPECT_EQ(grantIds(), (std::vector<std::string>{"g-soon", "g-live"}));
    EXPECT_FALSE(admits("g-expired"));

    // The first sweep after its expiry ends the second.
    ASSERT_TRUE(eventually(
        60s, [&] { return announced(a(), "Assist access for Bob ended; the SSH key was removed"); }, 500ms))
        << readText(journal(a()));
    EXPECT_GE(std::chrono::system_clock::now(), now + 10s);
    EXPECT_EQ(grantIds(), std::vector<std::string>{"g-live"});
    EXPECT_FALSE(admits("g-soon"));
    EXPECT_TRUE(admits("g-live"));

    // The admitted-keys file can no longer be changed by Alice (it is root's now): the next grant
    // to expire stays, expired and so admitting no one, and the error names Bob and the reason.
    const std::string keys = readText(keysFile());
    fs::remove(keysFile());
    { std::ofstream(keysFile()) << keys; }
    fs::permissions(keysFile(), fs::perms::owner_read | fs::perms::owner_write);
    seed({grantOf("g-live", now - 1s)});
    ASSERT_TRUE(eventually(
        45s, [&] { return !journalLines(a(), "error").empty(); }, 500ms))
        << readText(journal(a()));
    const std::string error = journalLines(a(), "error").back();
    EXPECT_TRUE(error.starts_with("Assist access for Bob has ended, but its SSH key could not be removed: ")) << error;
    EXPECT_TRUE(error.ends_with(". The ended grant is kept and the key's removal is tried again at the next check.")) << error;
    EXPECT_EQ(grantIds(), std::vector<std::string>{"g-live"});
    EXPECT_TRUE(admits("g-live"));
    EXPECT_EQ(announcedCount(a(), "Assist access for Bob ended; the SSH key was removed"), 1u) << readText(journal(a()));
}

}  // namespace
}  // namespace vantle
