// Joining a group on two computers, played by two throw-away users with the real app each under
// an X server of its own and the stand-in relay between them: Alice's `--invite` mints the code;
// Bob's first start shows the onboarding window, real X input presses "I have a code", types the
// code with a space in the middle, looks it up and joins; Alice's running app then admits Bob's
// device into its group and binds the invite's access request to it.
//
// With VANTLE_JOIN_SHOTS set to a folder, Bob's screen is saved there at the confirmation step.

#include "support/FileContents.h"
#include "support/TwoDeviceHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

class JoinEndToEnd : public testing::TwoDeviceTest {
protected:
    void shot(testing::Device& device, const std::string& name) { device.display().saveScreen(name, "VANTLE_JOIN_SHOTS"); }
    std::size_t enrollLookups() { return relay().requestsStartingWith("GET /v1/enroll/"); }
};

TEST_F(JoinEndToEnd, BobJoinsWithTheCodeAndAlicesAppAdmitsHisDevice) {
    // Alice's group, her SSH key and her password (scripted) for the invite.
    const testing::DeviceRun created = run(a(), app, {"--group-create", "Payments", "--as", "Alice"});
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    writeAsOwn(a(), a().home() / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeKeyForTests alice@a\n");
    writeAsOwn(a(), a().home() / "answers", "allow\n");
    const std::string script = "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (a().home() / "answers").string();
    const testing::DeviceRun invited =
        run(a(), app, {"--invite", "Bob", "--group", "payments", "--request-access-days", "7"}, 90s, {script});
    ASSERT_EQ(invited.status, 0) << invited.out << invited.err;
    const std::string code = nlohmann::json::parse(invited.out).at("pairingCode");
    const std::string ticketId = nlohmann::json::parse(invited.out).at("ticketId");
    startApp(a());
    // The invite itself asked the relay whether its ticket id was taken.
    const std::size_t lookupsBeforeBob = enrollLookups();

    // Bob's first start: no profile, no group, so the onboarding window.
    startApp(b());
    std::optional<std::map<std::string, int>> onboarding;
    ASSERT_TRUE(eventually(20s, [&] { return (onboarding = b().display().windowOfWidth("^Vantle$", 420)).has_value(); }))
        << "no onboarding window\n"
        << readText(b().appLog());
    b().display().click(*onboarding, 70, 34);  // "I have a code"
    std::this_thread::sleep_for(1s);
    b().display().xdotool({"type", "--delay", "60", code.substr(0, 3) + " " + code.substr(3)});
    b().display().xdotool({"key", "Return"});  // "Look up"
    ASSERT_TRUE(eventually(30s, [&] { return enrollLookups() > lookupsBeforeBob; })) << "the code was not looked up";
    std::this_thread::sleep_for(2s);
    shot(b(), "bob-confirmation");

    // "Join project", the primary button at the bottom right of the confirmation screen.
    std::optional<std::map<std::string, int>> confirmation = b().display().windowOfWidth("^Vantle$", 420);
    ASSERT_TRUE(confirmation);
    b().display().click(*confirmation, confirmation->at("WIDTH") - 24 - 30, confirmation->at("HEIGHT") - 24 - 10);
    std::string bobKey;
    ASSERT_TRUE(eventually(30s,
                           [&] {
                               for (const SecretGroup& group : readRegistry(b()))
                                   for (const Party& party : group.parties)
                                       if (party.displayName == "Bob" && !party.devices.empty()) bobKey = party.devices.front().id;
                               return !bobKey.empty();
                           }))
        << "Bob's computer did not store the group\n"
        << readText(b().appLog());
    shot(b(), "bob-joined");

    // Alice's app collects the join within a few of its passes.
    ASSERT_TRUE(eventually(60s,
                           [&] {
                               const std::vector<SecretGroup> groups = readRegistry(a());
                               for (const Party& party : groups.front().parties)
                                   if (party.displayName == "Bob" && !party.devices.empty() && party.devices.front().id == bobKey)
                                       return true;
                               return false;
                           }))
        << "Alice's app did not admit Bob's device\n"
        << readText(a().appLog());
    // The invite asked for access: once bound to Bob's device, the request goes to him on a later
    // poll and the preauthorization row is gone.
    ASSERT_TRUE(eventually(30s,
                           [&] {
                               const std::string rows = readText(a().home() / ".local/share/Vantle/Vidaze/v1/invite-access-requests.json");
                               if (rows.find(ticketId) != std::string::npos) return false;
                               for (const std::string& body : relay().storedBodies())
                                   if (body.find("\"access-req\"") != std::string::npos && body.find(bobKey) != std::string::npos)
                                       return true;
                               return false;
                           }))
        << "the invite's access request was not sent to Bob's device\n"
        << readText(a().appLog());
}

}  // namespace
}  // namespace vantle
