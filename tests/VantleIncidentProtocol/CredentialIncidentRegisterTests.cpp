// The reading side of the incident register: which lines are events, and what the store folds
// from them.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace vantle {
namespace {

std::string openedLine(const std::string& id, const std::string& at, const std::string& coordinate, const std::string& fingerprint) {
    // The values are spliced in without JSON escaping, so pass text free of quotes and
    // backslashes. An empty fingerprint leaves the member out altogether instead of writing an
    // empty string.
    return R"({"actor":"tester","at":")" + at + R"(","coordinate":")" + coordinate + R"(","exposure":"agent-transcript",)" +
           (fingerprint.empty() ? "" : R"("fingerprintAtDiscovery":")" + fingerprint + R"(",)") + R"("incidentId":")" + id +
           R"(","kind":"opened","narrative":"Pasted into a transcript","schemaVersion":"vantle.credential-incident.v1"})";
}

TEST(CredentialIncidentRegister, ReadsEveryValidEventFoldsFirstOpeningsAndListsNewestFirst) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store;
    EXPECT_TRUE(store.incidents().empty()) << "no register is no incidents";
    // Reading must not create the register: the path is still absent after incidents() has run.
    EXPECT_FALSE(std::filesystem::exists(store.registerPath()));

    // The two supersessions go into the file with the later one first, so a fold by file order
    // would yield cccccccccccc. Time order yields this one, of 2026-02-03.
    const std::string superseded =
        R"({"actor":"tester","at":"2026-02-03T00:00:00Z","incidentId":"inc-1","kind":"superseded","newFingerprint":"hmac-sha256:bbbbbbbbbbbb","schemaVersion":"vantle.credential-incident.v1"})";
    const std::string laterSupersession =
        R"({"actor":"tester","at":"2026-02-04T00:00:00Z","incidentId":"inc-1","kind":"superseded","newFingerprint":"hmac-sha256:cccccccccccc","schemaVersion":"vantle.credential-incident.v1"})";
    // Six of these lines decode: two openings of inc-1, its two supersessions, the remediation of
    // inc-2 and the opening of inc-3. inc-bad has 64 hex digits after the prefix where the
    // accepted fingerprints here have 12, and the inc-9 line names schema v2. The last line has no
    // newline and still counts.
    testing::writeText(
        store.registerPath(),
        openedLine("inc-1", "2026-02-01T00:00:00Z", "env:api/TOKEN", "hmac-sha256:aaaaaaaaaaaa") + "\n\n" + "{broken\n" +
            openedLine("inc-bad", "2026-03-01T00:00:00Z", "env:api/TOKEN", "hmac-sha256:" + std::string(64, 'a')) + "\n" +
            R"({"schemaVersion":"vantle.credential-incident.v2","incidentId":"inc-9","kind":"resolved","at":"2026-01-01T00:00:00Z","actor":"a"})" +
            "\n" + laterSupersession + "\n" + superseded + "\n" +
            openedLine("inc-1", "2026-02-02T00:00:00Z", "env:other/TOKEN", "hmac-sha256:dddddddddddd") + "\n" +
            R"({"actor":"tester","at":"2026-01-15T00:00:00Z","incidentId":"inc-2","kind":"remediated","action":"detection-added","schemaVersion":"vantle.credential-incident.v1"})" +
            "\n" + openedLine("inc-3", "2026-05-01T00:00:00Z", "vt:cloud", ""));
    // Replace sets the mode to exactly owner read and write, whatever bits writeText left.
    std::filesystem::permissions(store.registerPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(store.events().size(), 6u) << "blank, broken, malformed-fingerprint and wrong-schema lines are skipped";
    const std::vector<CredentialIncident> incidents = store.incidents();
    // ASSERT stops the test here, because the lines below index the vector. inc-2 has only a
    // remediation, so its event is counted above but no incident comes of it.
    ASSERT_EQ(incidents.size(), 2u) << "an id without an opening is no incident";
    // Newest first goes by the opening that defines the incident: inc-3 at 2026-05-01 precedes
    // inc-1 at 2026-02-01.
    EXPECT_EQ(incidents[0].id, "inc-3");
    EXPECT_EQ(incidents[1].id, "inc-1");
    EXPECT_EQ(incidents[1].coordinate.rendered(), "env:api/TOKEN") << "the earliest opening defines the incident";
    EXPECT_EQ(incidents[1].fingerprintAtDiscovery, "hmac-sha256:aaaaaaaaaaaa");
    EXPECT_EQ(incidents[1].supersededFingerprint, "hmac-sha256:bbbbbbbbbbbb") << "the first supersession in time counts";
}

TEST(CredentialIncidentRegister, ARegisterOfManyPiecesIsReadLineByLineAcrossThem) {
    // Lines of many lengths, so that pieces of the read end inside lines, between them and just
    // after a line's end; a blank line among them and a last line a crash cut short.
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store;
    ASSERT_TRUE(store.incidents().empty());  // the user's protected folder made as the app makes it
    std::string text;
    constexpr int count = 3000;
    for (int index = 0; index < count; ++index) {
        std::string line = openedLine("inc-" + std::to_string(index), "2026-02-01T00:00:00Z", "env:api/TOKEN", "");
        // The padding runs from 0 to 976 characters, so the narrative is 25 + index % 977 long;
        // index 1000 gives 25 + 23 = 48. At index 0 the text ends in a space, and the size check
        // below would fail if reading trimmed it.
        const std::string padded = "Pasted into a transcript " + std::string(static_cast<std::size_t>(index % 977), 'x');
        line.replace(line.find("Pasted into a transcript"), std::string_view("Pasted into a transcript").size(), padded);
        text += line + (index == 1500 ? "\n\n" : "\n");
    }
    // Half an opening line, with no closing brace and no newline: it must neither become an event
    // nor spoil the lines before it.
    const std::string torn = openedLine("inc-torn", "2026-02-01T00:00:00Z", "env:api/TOKEN", "");
    text += torn.substr(0, torn.size() / 2);
    // The floor is 1,310,720 bytes. The padding alone adds up to 1,432,674, so the text clears it;
    // with a much smaller count the test stops here instead of passing on a short file.
    ASSERT_GT(text.size(), 20u * 65536u);
    testing::writeText(store.registerPath(), text);
    std::filesystem::permissions(store.registerPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    const std::vector<CredentialIncidentEvent> events = store.events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        ASSERT_EQ(events[static_cast<std::size_t>(index)].incidentId, "inc-" + std::to_string(index));
        ASSERT_EQ(events[static_cast<std::size_t>(index)].narrative->text().size(), 25u + static_cast<std::size_t>(index % 977));
    }
    EXPECT_EQ(store.incidents().size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(store.exists("inc-2999"));
    EXPECT_FALSE(store.exists("inc-torn"));
}

// A register that grew past what any one read once took (64 MiB) is still read whole. The run of
// zeros a sparse extent reads as stands for a line far past the line bound: it is passed over
// without being held, and the events on either side of it, one of them in the same piece as the
// run's end, are read.
TEST(CredentialIncidentRegister, ARegisterOfAnySizeIsReadAndALineBeyondTheBoundIsPassedOver) {
    testing::ProtectedStateStandIn state;
    const CredentialIncidentStore store;
    ASSERT_TRUE(store.incidents().empty());
    const std::string first = openedLine("inc-before", "2026-02-01T00:00:00Z", "env:api/TOKEN", "") + "\n";
    const std::string last = openedLine("inc-after", "2026-02-02T00:00:00Z", "env:api/TOKEN", "") + "\n";
    testing::writeText(store.registerPath(), first);
    std::filesystem::permissions(store.registerPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    // 65 MiB is 68,157,440 bytes, so the file is past the 64 MiB checked below even before the
    // tail is added.
    const std::uintmax_t gapEnd = first.size() + 65u * 1024u * 1024u + 12345u;
    // Growing a file this way fills the new part with zero bytes. They follow the newline of
    // first, so they form a line of their own that lasts until the newline written next.
    std::filesystem::resize_file(store.registerPath(), gapEnd);
    {
        // Append mode puts the tail after the zeros. The stream closes at the end of this block,
        // so all of it is in the file before the size is taken and the store reads.
        std::ofstream out(store.registerPath(), std::ios::binary | std::ios::app);
        out << "\n" << last << std::string(300 * 1024, 'y') << "\n" << last;
    }
    ASSERT_GT(std::filesystem::file_size(store.registerPath()), 64u * 1024u * 1024u);
    const std::vector<CredentialIncidentEvent> events = store.events();
    // inc-before comes once and inc-after twice, on either side of the 300 KiB line of y, which is
    // no event. The two inc-after openings are equal and fold into one incident, hence two
    // incidents below.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].incidentId, "inc-before");
    EXPECT_EQ(events[1].incidentId, "inc-after");
    const std::vector<CredentialIncident> incidents = store.incidents();
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[0].id, "inc-after");
    EXPECT_TRUE(store.incident("inc-before").has_value());
}

TEST(CredentialIncidentRegister, EventRulesRefuseWithTheirSentences) {
    auto refusal = [](std::string_view line) {
        // Only CredentialError is caught, so an exception of an unrelated type leaves the lambda
        // and fails the test instead of passing for a refusal.
        try {
            (void)CredentialIncidentEvent::decode(BridgeJSON::decode(line));
        } catch (const CredentialError& error) {
            return std::string(error.what());
        }
        return std::string("<decoded>");
    };
    // The upper case is what refuses this id. The sentence shows a longer form than the check
    // demands: inc-1 passes in the last case below.
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"INC-1","kind":"resolved","schemaVersion":"vantle.credential-incident.v1"})"),
        "An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    // Coordinate and exposure are given and only the narrative is absent; the sentence names all
    // three requirements regardless.
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"opened","coordinate":"vt:x","exposure":"public","schemaVersion":"vantle.credential-incident.v1"})"),
        "Opening an incident requires --coordinate, --exposure, and --narrative");
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"remediated","action":"accepted-no-action","schemaVersion":"vantle.credential-incident.v1"})"),
        "--action accepted-no-action requires --evidence saying why. A record that omits what was deliberately not done, and why, is "
        "the part most often needed later.");
    // A resolved event that also carries a coordinate still decodes, so the extra member is no
    // ground for refusal.
    EXPECT_EQ(
        refusal(
            R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"resolved","coordinate":"vt:x","schemaVersion":"vantle.credential-incident.v1"})"),
        "<decoded>");
}

}  // namespace
}  // namespace vantle
