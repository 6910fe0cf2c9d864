// The reading side of the incident register: which lines are events, and what the store folds
// from them.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

std::string openedLine(const std::string& id, const std::string& at, const std::string& coordinate, const std::string& fingerprint) {
    return R"({"actor":"tester","at":")" + at + R"(","coordinate":")" + coordinate + R"(","exposure":"agent-transcript",)" +
           (fingerprint.empty() ? "" : R"("fingerprintAtDiscovery":")" + fingerprint + R"(",)") + R"("incidentId":")" + id +
           R"(","kind":"opened","narrative":"Pasted into a transcript","schemaVersion":"vantle.credential-incident.v1"})";
}

TEST(CredentialIncidentRegister, ReadsEveryValidEventFoldsFirstOpeningsAndListsNewestFirst) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store;
    EXPECT_TRUE(store.incidents().empty()) << "no register is no incidents";
    EXPECT_FALSE(std::filesystem::exists(store.registerURL()));

    const std::string superseded =
        R"({"actor":"tester","at":"2026-02-03T00:00:00Z","incidentId":"inc-1","kind":"superseded","newFingerprint":"hmac-sha256:bbbbbbbbbbbb","schemaVersion":"vantle.credential-incident.v1"})";
    const std::string laterSupersession =
        R"({"actor":"tester","at":"2026-02-04T00:00:00Z","incidentId":"inc-1","kind":"superseded","newFingerprint":"hmac-sha256:cccccccccccc","schemaVersion":"vantle.credential-incident.v1"})";
    testing::writeText(
        store.registerURL(),
        openedLine("inc-1", "2026-02-01T00:00:00Z", "env:api/TOKEN", "hmac-sha256:aaaaaaaaaaaa") + "\n\n" + "{broken\n" +
            openedLine("inc-bad", "2026-03-01T00:00:00Z", "env:api/TOKEN", "hmac-sha256:" + std::string(64, 'a')) + "\n" +
            R"({"schemaVersion":"vantle.credential-incident.v2","incidentId":"inc-9","kind":"resolved","at":"2026-01-01T00:00:00Z","actor":"a"})" +
            "\n" + laterSupersession + "\n" + superseded + "\n" +
            openedLine("inc-1", "2026-02-02T00:00:00Z", "env:other/TOKEN", "hmac-sha256:dddddddddddd") + "\n" +
            R"({"actor":"tester","at":"2026-01-15T00:00:00Z","incidentId":"inc-2","kind":"remediated","action":"detection-added","schemaVersion":"vantle.credential-incident.v1"})" +
            "\n" + openedLine("inc-3", "2026-05-01T00:00:00Z", "vt:cloud", ""));
    std::filesystem::permissions(store.registerURL(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(store.events().size(), 6u) << "blank, broken, malformed-fingerprint and wrong-schema lines are skipped";
    const std::vector<CredentialIncident> incidents = store.incidents();
    ASSERT_EQ(incidents.size(), 2u) << "an id without an opening is no incident";
    EXPECT_EQ(incidents[0].id, "inc-3");
    EXPECT_EQ(incidents[1].id, "inc-1");
    EXPECT_EQ(incidents[1].coordinate.rendered(), "env:api/TOKEN") << "the earliest opening defines the incident";
    EXPECT_EQ(incidents[1].fingerprintAtDiscovery, "hmac-sha256:aaaaaaaaaaaa");
    EXPECT_EQ(incidents[1].supersededFingerprint, "hmac-sha256:bbbbbbbbbbbb") << "the first supersession in time counts";
}

TEST(CredentialIncidentRegister, EventRulesRefuseWithTheirSentences) {
    auto refusal = [](std::string_view line) {
        try {
            (void)CredentialIncidentEvent::decode(BridgeJSON::decode(line));
        } catch (const CredentialError& error) {
            return std::string(error.what());
        }
        return std::string("<decoded>");
    };
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"INC-1","kind":"resolved","schemaVersion":"vantle.credential-incident.v1"})"),
        "An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"opened","coordinate":"vt:x","exposure":"public","schemaVersion":"vantle.credential-incident.v1"})"),
        "Opening an incident requires --coordinate, --exposure, and --narrative");
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"remediated","action":"accepted-no-action","schemaVersion":"vantle.credential-incident.v1"})"),
        "--action accepted-no-action requires --evidence saying why. A record that omits what was deliberately not done, and why, is "
        "the part most often needed later.");
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"resolved","coordinate":"vt:x","schemaVersion":"vantle.credential-incident.v1"})"),
        "<decoded>");
}

}  // namespace
}  // namespace vantle
