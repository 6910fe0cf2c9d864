// `vantle incident list|show|status` run as the real tool against a register in a protected state
// stand-in: the tool asks the staged app's read lane, which prints what the register and the risk
// declarations say and asks nobody; a usage error is the grammar's sentence with status 64.

#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleIncidentProtocol/CredentialIncidentReport.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// The tool is taken from the bundle staged by the build, so these tests run the packaged
// executable and not code linked into the test.
const std::filesystem::path incidentTool = std::filesystem::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/vantle";

// What one run left behind. The -1 is no real exit status, so a ToolRun that was never filled in
// cannot pass for success. Only standard output is kept in it.
struct ToolRun {
    int status = -1;
    std::string out;
};

// GoogleTest makes a new fixture object for each test, so every test starts with its own home,
// runtime root and protected state. Stores made in the test and the tool it starts must look at
// the same register, which is why the state's variables are handed to the child.
class IncidentReads : public ::testing::Test {
protected:
    testing::TemporaryFolder home_{"vt-incident-reads"};
    testing::TemporaryFolder runtime_{"vt-incident-run"};
    testing::ProtectedStateStandIn state_;

    std::filesystem::path registerFolder() const { return CredentialIncidentStore().directoryPath(); }

    // Runs the tool once and waits for it, with 30 seconds as the limit. The word "incident" is
    // put in front, so tool({"show", "inc-old"}) runs `vantle incident show inc-old`. Nothing is
    // written to the child's standard input.
    ToolRun tool(const std::vector<std::string>& words) {
        ChildProcessOptions options;
        options.executable = incidentTool;
        options.arguments = {"incident"};
        options.arguments.insert(options.arguments.end(), words.begin(), words.end());
        // No device owner's answers: the reads ask nobody.
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(), "VANTLE_TEST_INSTALLED_APP=" + std::string(VANTLE_BUNDLE_DIR),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(), "PATH=/usr/bin:/bin"};
        // Without these the child would not find the state that the test's own
        // CredentialIncidentStore writes to.
        for (const std::string& variable : state_.environment()) options.environment.push_back(variable);
        ChildProcess::Result result = ChildProcess::run(options, {}, 30s);
        // A run ended by a signal is given as 128 plus the signal, as shells do: signal 9 becomes
        // 137. That keeps a crash apart from the statuses 0, 5, 64 and 65 that the tests expect.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // The declarations the app's read lane finds: the staged bundle's own.
    CredentialRiskCatalog catalog() const {
        return CredentialRiskCatalog::load(
            {{std::filesystem::path(VANTLE_BUNDLE_DIR) / "Contents/Resources/credential-risk.json", "bundled"}});
    }
};

// Makes an event with just the facts its kind needs here: an opening gets a coordinate, an
// exposure and a narrative, a supersession gets a fingerprint, and other kinds get only id, kind,
// time and actor. Every opening has the same coordinate, so a test that wants variety sets it
// afterwards.
CredentialIncidentEvent event(std::string id, CredentialIncidentEventKind kind, BridgeDate at) {
    CredentialIncidentEvent facts;
    facts.incidentId = std::move(id);
    facts.kind = kind;
    facts.at = at;
    facts.actor = "tester";
    if (kind == CredentialIncidentEventKind::opened) {
        facts.coordinate = CredentialCoordinate::parse("env:api/TOKEN");
        facts.exposure = CredentialExposure::agentTranscript;
        facts.narrative = ValueFreeText("Pasted into a transcript", "narrative", 2000);
    }
    // The show test looks for this fingerprint word for word in the event's detail.
    if (kind == CredentialIncidentEventKind::superseded) facts.newFingerprint = CredentialFingerprint("hmac-sha256:bbbbbbbbbbbb");
    return facts;
}

TEST_F(IncidentReads, ListShowAndStatusPrintTheRegistersDocuments) {
    using enum CredentialIncidentEventKind;
    // Four days back, so that the last event below, at day + 3h, is still in the past and the leak
    // is older than the default grace period.
    const BridgeDate day = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 96h;
    const CredentialIncidentStore store;
    // inc-old is superseded but neither revoked nor resolved, which makes it the one unresolved
    // live leak. inc-new is resolved and was never superseded, so it must drop out under either
    // filter.
    store.append(std::vector<CredentialIncidentEvent>{event("inc-old", opened, day), event("inc-new", opened, day + 1h),
                                                      event("inc-old", superseded, day + 2h), event("inc-new", resolved, day + 3h)});
    // A crash left half a line at the end: every whole event is still listed.
    const std::string torn = BridgeJSON::encodeString(event("inc-torn", opened, day).toJSON());
    // The 40 characters are the start of a JSON object and have no newline after them. inc-torn
    // must therefore appear nowhere: the count below stays 2.
    testing::writeText(store.registerPath(), testing::readText(store.registerPath()) + torn.substr(0, 40));

    const CredentialRiskCatalog risk = catalog();
    const ToolRun list = tool({"list"});
    ASSERT_EQ(list.status, 0) << list.out;
    // The expected document is built in this process from the same register, so the byte
    // comparison tests the way through the lane and the tool. The count and the order are checked
    // separately, as a mistake shared by both sides would not show in the comparison.
    const std::vector<CredentialIncidentView> views = CredentialIncidentReporting::views(store.incidents(), risk);
    EXPECT_EQ(list.out, BridgeJSON::encodeString(CredentialIncidentListOutput(views, risk.source()).toJSON()) + "\n");
    const nlohmann::json listed = BridgeJSON::decode(list.out);
    ASSERT_EQ(listed.at("count"), 2);
    // inc-old comes first in the register, but inc-new was opened an hour later and so leads the
    // list.
    EXPECT_EQ(listed.at("incidents").at(0).at("incident").at("id"), "inc-new") << "newest discovery first";

    const ToolRun live = tool({"list", "--live-leaks", "--unresolved"});
    ASSERT_EQ(live.status, 0) << live.out;
    EXPECT_EQ(BridgeJSON::decode(live.out).at("count"), 1);

    const ToolRun show = tool({"show", "inc-old"});
    ASSERT_EQ(show.status, 0) << show.out;
    // The dereference relies on the append above: the register holds inc-old, so the result is not
    // empty.
    const CredentialIncident old = *store.incident("inc-old");
    EXPECT_EQ(show.out, BridgeJSON::encodeString(
                            CredentialIncidentShowOutput(
                                old, CredentialRiskAssessment::make(old.coordinate, risk.declaration(old.coordinate), risk.source()),
                                store.events("inc-old"))
                                .toJSON()) +
                            "\n");
    // Index 0 is the opening and index 1 the supersession, so the events are shown in the order in
    // which they were appended.
    EXPECT_EQ(BridgeJSON::decode(show.out).at("events").at(1).at("detail"), "new fingerprint: hmac-sha256:bbbbbbbbbbbb");

    // The words are good grammar and only the id is unknown, so the status is 65 and not the 64 of
    // a usage error. The error is still a JSON document on standard output, where callers read
    // results.
    const ToolRun missing = tool({"show", "inc-nowhere"});
    EXPECT_EQ(missing.status, 65);
    EXPECT_EQ(missing.out, R"({"message":"No incident inc-nowhere is recorded in the register","status":"error"})"
                           "\n");

    const ToolRun reported = tool({"status"});
    EXPECT_EQ(reported.status, 0) << "a live leak past grace is reported, not gated, without the flag";
    const ToolRun gated = tool({"status", "--exit-nonzero-on-live-leak"});
    EXPECT_EQ(gated.status, 5) << gated.out;
    EXPECT_EQ(BridgeJSON::decode(gated.out).at("liveLeaksPastGrace"), nlohmann::json::array({"inc-old"}));
    // The grace is in seconds and may be written with an exponent. 1e9 seconds is over 31 years,
    // while the leak is about 345600 seconds old, so nothing is past grace and the gate lets it
    // through.
    EXPECT_EQ(tool({"status", "--exit-nonzero-on-live-leak", "--grace", "1e9"}).status, 0);
}

// A list of many pieces leaves the lane as it is encoded, a piece at a time, through the tool's
// standard output: what arrives is still the whole document's bytes, in the register's order,
// filtered or not.
TEST_F(IncidentReads, AListOfManyPiecesArrivesWholeAndIdentical) {
    using enum CredentialIncidentEventKind;
    const BridgeDate day = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 96h;
    std::vector<CredentialIncidentEvent> events;
    constexpr int count = 1500;
    for (int n = 0; n < count; ++n) {
        // The ids run from 100000 to 101499, all six digits long, so their text order is also
        // their number order.
        const std::string id = "inc-20260101-" + std::to_string(100000 + n);
        // Discoveries out of register order, some in the same second, so that the order is the fold's.
        events.push_back(event(id, opened, day + std::chrono::seconds((n * 7) % 500)));
        if (n % 3 == 0) events.push_back(event(id, superseded, day + 1h));
        if (n % 2 == 0) events.push_back(event(id, resolved, day + 2h));
    }
    const CredentialIncidentStore store;
    store.append(events);

    const CredentialRiskCatalog risk = catalog();
    const std::vector<CredentialIncidentView> views = CredentialIncidentReporting::views(store.incidents(), risk);
    const ToolRun list = tool({"list"});
    ASSERT_EQ(list.status, 0) << list.out.substr(0, 400);
    const std::string expected = BridgeJSON::encodeString(CredentialIncidentListOutput(views, risk.source()).toJSON()) + "\n";
    // Without this the comparisons below could pass on a list that fits in one piece, and would
    // say nothing about the joins between pieces.
    ASSERT_GT(expected.size(), 3 * LaneResultOutput::listPieceBytes) << "the list spans several pieces";
    EXPECT_EQ(list.out.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both long documents; the size
    // check before it gives the first hint.
    EXPECT_TRUE(list.out == expected) << "the listed bytes differ from the whole document's";

    const ToolRun live = tool({"list", "--live-leaks", "--unresolved"});
    ASSERT_EQ(live.status, 0) << live.out.substr(0, 400);
    const std::vector<CredentialIncidentView> leaks =
        CredentialIncidentReporting::filter(views, IncidentCommand::ListFilters{.unresolvedOnly = true, .liveLeakOnly = true});
    // Of 1500 incidents 500 are superseded, the multiples of 3, and the even half of those are
    // resolved. That leaves the odd multiples of 3, such as 3 and 9 but not 6: 1500 / 6 = 250.
    EXPECT_EQ(leaks.size(), static_cast<std::size_t>(count / 6));
    EXPECT_TRUE(live.out == BridgeJSON::encodeString(CredentialIncidentListOutput(leaks, risk.source()).toJSON()) + "\n");
}

// The status is written as each view is made and `show` reads only the lines that may name its
// incident: both still print the bytes of the whole documents, here over a register of several
// pieces with every tier, both compromise levels, live leaks resolved and not, and one incident's
// events scattered through it (one of them in a line with escapes).
TEST_F(IncidentReads, AStatusOfManyPiecesAndAShowAmongThemArriveAsTheWholeDocuments) {
    using enum CredentialIncidentEventKind;
    const BridgeDate day = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 96h;
    const std::vector<std::string> coordinates = {"vt:cloudflare-api-token", "vt:npm-publish-token", "vt:sentry-auth-token",
                                                  "env:api/TOKEN"};
    std::vector<CredentialIncidentEvent> events;
    constexpr int count = 1500;
    // This is n = 42: superseded as a multiple of 3, suspected as 42 % 5 is 2, and left unresolved
    // by the loop as 42 % 4 is 2. Its only revocation and resolution are the two appended after
    // the loop, which makes four events in all.
    const std::string watched = "inc-20260101-100042";
    for (int n = 0; n < count; ++n) {
        const std::string id = "inc-20260101-" + std::to_string(100000 + n);
        CredentialIncidentEvent opening = event(id, opened, day + std::chrono::seconds((n * 7) % 500));
        opening.coordinate = CredentialCoordinate::parse(coordinates[static_cast<std::size_t>(n) % coordinates.size()]);
        if (n % 5 == 1) {
            opening.compromise = CredentialCompromise::confirmed;
            opening.evidence = ValueFreeText("Seen in use from an unknown address", "evidence", CredentialIncidentEvent::maxEvidenceLength);
        }
        if (n % 5 == 2) opening.compromise = CredentialCompromise::suspected;
        events.push_back(std::move(opening));
        // The added seconds give each supersession its own time. The largest, n = 1497, is still
        // under 25 minutes past the hour and so before the resolutions at day + 2h.
        if (n % 3 == 0) events.push_back(event(id, superseded, day + 1h + std::chrono::seconds(n)));
        if (n % 4 == 0) events.push_back(event(id, resolved, day + 2h));
    }
    // The watched incident's later events far down the register, one of them with an escaped text.
    CredentialIncidentEvent revocation = event(watched, revoked, day + 3h);
    // The quotation marks are stored as \" in the register's JSON line, so this line must be
    // decoded properly to give the text back.
    revocation.evidence = ValueFreeText("curl said \"401\"", "evidence", CredentialIncidentEvent::maxEvidenceLength);
    events.push_back(std::move(revocation));
    events.push_back(event(watched, resolved, day + 4h));
    const CredentialIncidentStore store;
    store.append(events);

    const CredentialRiskCatalog risk = catalog();
    const std::vector<CredentialIncidentView> views = CredentialIncidentReporting::views(store.incidents(), risk);
    struct Case {
        std::vector<std::string> words;
        // Must agree with the flag in the words, because it is also handed to the expected
        // document.
        bool gated;
        int status;
    };
    for (const Case& c : {Case{{"status"}, false, 0}, Case{{"status", "--exit-nonzero-on-live-leak"}, true, 5}}) {
        const ToolRun status = tool(c.words);
        ASSERT_EQ(status.status, c.status) << status.out.substr(0, 400);
        const CredentialIncidentStatusOutput whole(views, Clock::system().now(), CredentialIncidentStatusOutput::defaultGracePeriod,
                                                   c.gated, risk.source());
        const std::string expected = BridgeJSON::encodeString(whole.toJSON()) + "\n";
        ASSERT_GT(expected.size(), 3 * LaneResultOutput::listPieceBytes) << "the status spans several pieces";
        // Each of these parts must hold something, or the byte comparison would pass without
        // having tested how that part is written.
        EXPECT_FALSE(whole.unresolved.empty() || whole.liveLeaks.empty() || whole.counts.critical == 0 ||
                     whole.counts.compromiseSuspected == 0);
        EXPECT_EQ(status.out.size(), expected.size());
        EXPECT_TRUE(status.out == expected) << "the streamed status differs from the whole document's";
    }

    const ToolRun show = tool({"show", watched});
    ASSERT_EQ(show.status, 0) << show.out;
    // What the whole register's events say of it, every line decoded.
    std::vector<CredentialIncidentEvent> own;
    // Picks the events by decoding the entire register, a different way from the one `show` takes,
    // and keeps their order, on which the index 2 below depends.
    for (CredentialIncidentEvent& each : store.events())
        if (each.incidentId == watched) own.push_back(std::move(each));
    ASSERT_EQ(own.size(), 4u) << "opened, superseded, revoked and resolved";
    const CredentialIncident incident = *CredentialIncident::fold(own);
    const CredentialRiskAssessment assessment =
        CredentialRiskAssessment::make(incident.coordinate, risk.declaration(incident.coordinate), risk.source());
    EXPECT_EQ(show.out, BridgeJSON::encodeString(CredentialIncidentShowOutput(incident, assessment, own).toJSON()) + "\n");
    EXPECT_EQ(BridgeJSON::decode(show.out).at("events").at(2).at("detail"), "evidence: curl said \"401\"");
}

TEST_F(IncidentReads, UsageErrorsAreTheGrammarsSentenceWithStatus64) {
    // Tier names are matched with their case: "High" is refused although "high" is a tier.
    const ToolRun bad = tool({"list", "--min-tier", "High"});
    EXPECT_EQ(bad.status, 64);
    EXPECT_EQ(BridgeJSON::decode(bad.out).at("message"), "'High' is not a tier. One of: critical, high, medium, low");
    // The "-1" is taken as the value of --grace and not as another flag, and is then refused for
    // being negative.
    const ToolRun grace = tool({"status", "--grace", "-1"});
    EXPECT_EQ(grace.status, 64);
    EXPECT_EQ(BridgeJSON::decode(grace.out).at("message"), "--grace is a number of seconds");
    const ToolRun ceremony = tool({"apply", "--file", "-"});
    EXPECT_EQ(ceremony.status, 64);
    EXPECT_EQ(BridgeJSON::decode(ceremony.out).at("message"),
              "The incident ceremony takes a real file path: the app re-reads the plan by path and digest, and stdin is reserved for the "
              "values envelope");
    // This test appends nothing itself, so a register file here could only come from the refused
    // commands above.
    EXPECT_FALSE(std::filesystem::exists(registerFolder() / CredentialIncidentStore::registerFileName))
        << "nothing reads its way into making the register";
}

}  // namespace
}  // namespace vantle
