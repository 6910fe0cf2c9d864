// The credential lanes of the real staged app and `vantle credential` of the real tool, over a
// temporary home and protected state: fingerprints under this home's salt, compare against the
// stored value and a planted register, the identify sweep and probe plans, and credential plans
// handed to the agent bridge. No output, on either stream, ever holds a candidate or a stored
// value.

#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "standins/ProviderStandIn.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>

namespace vantle {
namespace credentiallanes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::writeText;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

// The four values below differ from one another and none is contained in another, so a hit in
// expectNoValue points to one particular value. Only storedValue and operatorValue are ever
// ingested; the other two reach the programs as candidates or as fingerprints in the register.
const std::string storedValue = "sk-stored-0123456789abcdef";
const std::string leakedValue = "sk-leaked-old-9876543210";
const std::string strangerValue = "sk-nobody-knows-this-one";
const std::string operatorValue = "hcloud-operator-0123456789abcdef";

// What one shell line left behind. The status stays -1 until a run fills it in, so a default
// LaneRun cannot pass for a success, which is 0.
struct LaneRun {
    int status = -1;
    std::string out;
    std::string err;
};

// One person's computer: a home and its protected state (so its own salt).
class Computer {
public:
    // The device-auth file must exist before the first run, because shell hands its path to the
    // programs as the scripted answer to device authentication.
    explicit Computer(std::string_view name) : home_(std::string("vt-cred-") + std::string(name)), runtime_("vt-cred-run") {
        writeText(home_.path() / "device-auth", "allow\n");
    }

    // Runs one line through /bin/sh in this computer's home and waits for it to end. Lines name
    // the programs as "$APP" and "$TOOL", which the shell expands from the environment built here,
    // so staged paths with spaces work as long as the line keeps the double quotes. Empty input
    // means the program finds no candidate on stdin, which several tests rely on.
    LaneRun shell(const std::string& line, std::string_view input = {}) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        // The list starts from nothing but these entries and adds those of the protected state and
        // of the test. A variable that a lane needs has to be added here or to extraEnvironment.
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home_.path() / "device-auth").string(),
                               "PATH=/usr/bin:/bin",
                               "APP=" + app.string(),
                               "TOOL=" + tool.string()};
        for (const std::string& variable : state_.environment()) options.environment.push_back(variable);
        for (const std::string& variable : extraEnvironment) options.environment.push_back(variable);
        // Plan files are named relative to this folder, so "plan.json" on a command line is the
        // file a test wrote under home(). The apply test also expects its request to be filed
        // under this folder's name.
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, viewOf(input), 90s);
        // A signal is reported as a shell would report it, 128 plus its number: a run ended by
        // signal 9 gives 137. Such a run therefore fails a check for 0, 1, 64 or 65 instead of
        // looking like an ordinary exit.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    // Further test seams every run gets (the stand-in provider's host map and trust anchors).
    std::vector<std::string> extraEnvironment;

    // Both the project key file and the AgentBridge folder are looked for under this path, which
    // must stay inside home_ for the loop in storeProjectKey to end.
    fs::path support() const { return home_.path() / ".local/share/Vantle"; }
    const fs::path& home() const { return home_.path(); }

    // A project "demo" whose API_KEY holds storedValue, through the real ingest lane.
    void storeProjectKey() {
        // The project has to be on file before the ingest below, which adds a key to "demo". Its
        // key list starts empty, so API_KEY can only have come through the ingest lane.
        const fs::path folder = support() / "ProjectKeys/v1";
        fs::create_directories(folder);
        // Walks up from v1 through ProjectKeys, Vantle, share and .local, giving each folder to
        // its owner alone, and stops before the home folder itself. The stop works only because
        // the folder lies under home_; a path outside it would climb to the root and stay there.
        for (fs::path p = folder; p != home_.path(); p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        writeText(folder / "projects.json", R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":"demo",)"
                                            R"("keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])");
        // The value is sent with a line feed, as a person's pipe would send it. The fingerprint
        // test later shows that the line feed is not part of what was stored.
        const LaneRun ingest = shell("\"$APP\" --project-keys-ingest demo API_KEY --from-stdin", storedValue + "\n");
        // A fatal assertion leaves only this function. Called from SetUp, that is enough to keep
        // the test body from running, since GoogleTest skips the body after a fatal failure there.
        ASSERT_EQ(ingest.status, 0) << ingest.out;
    }

    // The operator credential hetzner-cloud-token holds operatorValue, through the real ingest lane.
    void storeOperatorCredential() {
        // Writes the same answer as the constructor, so that this ingest starts from a full script
        // whatever runs came before it.
        writeText(home_.path() / "device-auth", "allow\n");
        const LaneRun ingest = shell("\"$APP\" --operator-ingest hetzner-cloud-token --from-stdin", operatorValue + "\n");
        // This one is called from a test body, where a failed assertion ends the helper but not
        // the test: the failure is recorded and the later checks still run.
        ASSERT_EQ(ingest.status, 0) << ingest.out;
    }

    // Register lines as they are, one event each.
    void plantRegister(const std::vector<std::string>& events) {
        // Each event becomes one line ended by a line feed, and the whole text is written in one
        // go. A second call replaces the register rather than adding to it, so a test passes its
        // full history at once.
        std::string lines;
        for (const std::string& event : events) lines += event + "\n";
        // The register is written by the test process directly, not through a lane, so a test can
        // set up any history, with dates and incident ids it chooses.
        ProtectedFolder::open(CredentialIncidentStore::defaultFolder)
            .writeAtomically(CredentialIncidentStore::registerFileName, viewOf(lines));
    }

    // Reads the audit in the test process and passes no path of this object, whereas shell names
    // the state through the child's environment. The sweep test takes all its audit readings
    // before it makes a second Computer.
    std::vector<OperatorAuditEntry> audit() const { return OperatorAuditStore().entries(); }

    // Asks the real app for the fingerprint, so the expected values in the tests are made under
    // this computer's own salt and need no copy of the calculation. The value travels on stdin and
    // need not be stored anywhere.
    std::string fingerprintOf(const std::string& value) {
        const LaneRun run = shell("\"$APP\" --credential-fingerprint --stdin", value);
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
        // failed run the lookup of "fingerprint" below throws, which also fails the test.
        EXPECT_EQ(run.status, 0) << run.out;
        return BridgeJSON::decode(run.out).at("fingerprint").get<std::string>();
    }

private:
    testing::TemporaryFolder home_;
    testing::TemporaryFolder runtime_;
    // Its environment entries are passed to each run, so all runs of one Computer share one
    // protected state and with it one salt, while two Computers have different ones.
    testing::ProtectedStateStandIn state_;
};

// Looks for all four values on both streams, whether or not the run was given them, so a stored
// value that slips out while another candidate is being tested is caught too. The search is for
// the whole value as it stands. On failure the message names the situation and the stream but not
// the value.
void expectNoValue(const LaneRun& run, const std::string& what) {
    for (const std::string& value : {storedValue, leakedValue, strangerValue, operatorValue}) {
        EXPECT_EQ(run.out.find(value), std::string::npos) << what << ": stdout holds a value";
        EXPECT_EQ(run.err.find(value), std::string::npos) << what << ": stderr holds a value";
    }
}

class CredentialLanes : public ::testing::Test {
protected:
    // The skip comes before the Computer is made, because making the stored key already needs the
    // staged app. GTEST_SKIP returns from here and keeps the test body from running, so no test
    // meets a null computer_.
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        computer_ = std::make_unique<Computer>("home");
        computer_->storeProjectKey();
    }
    // Null until SetUp gets past the skip. Each test gets a fresh one, so keys, registers, audit
    // entries and queued requests do not carry over from test to test.
    std::unique_ptr<Computer> computer_;
};

// Takes the same value by two routes, from storage and from stdin, and expects one fingerprint;
// then changes the computer, and with it the salt, and expects another.
TEST_F(CredentialLanes, AStoredValueAndTheSameValueOnStdinHaveOneFingerprintThatAnotherSaltChanges) {
    const LaneRun stored = computer_->shell("\"$TOOL\" credential fingerprint custody:demo:API_KEY");
    ASSERT_EQ(stored.status, 0) << stored.out;
    const nlohmann::json report = BridgeJSON::decode(stored.out);
    EXPECT_EQ(report.at("coordinate"), "custody:demo:API_KEY");
    EXPECT_EQ(report.at("source"), "project-keys");
    // Taking a fingerprint compares nothing, so the report must not carry a verdict. The match
    // field belongs to the compare lane.
    EXPECT_FALSE(report.contains("match"));
    EXPECT_EQ(report.at("note"),
              "Device-local HMAC. It is not comparable on another computer, and it cannot be reversed or tested offline without the "
              "key store salt.");
    const std::string print = report.at("fingerprint");
    // The printed form is a short one: the 12 characters of the prefix and 12 of the HMAC, 24 in
    // all.
    EXPECT_EQ(print.size(), std::string("hmac-sha256:").size() + 12);

    const LaneRun piped = computer_->shell("\"$TOOL\" credential fingerprint --stdin", storedValue + "\n");
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(BridgeJSON::decode(piped.out).at("fingerprint"), print) << "the trailing line feed is trimmed";
    EXPECT_EQ(BridgeJSON::decode(piped.out).at("coordinate"), "stdin");
    expectNoValue(stored, "fingerprint");
    expectNoValue(piped, "fingerprint --stdin");

    // This computer has no project key. That does not matter, since fingerprintOf sends the value
    // on stdin and only the salt can make the difference.
    Computer other("other");
    EXPECT_NE(other.fingerprintOf(storedValue), print) << "another computer's salt gives another fingerprint";
    // Repeating the run in a new process shows that the salt is read back from the protected state
    // and not made afresh for each run.
    EXPECT_EQ(computer_->fingerprintOf(storedValue), print) << "the salt, once made, stays";

    // A fingerprint needs a value to read, and an env: reference names one that Vantle does not
    // hold. The compare test uses the same kind of reference with success, because there the
    // register supplies the fingerprint.
    const LaneRun env = computer_->shell("\"$APP\" --credential-fingerprint env:api/TOKEN");
    EXPECT_EQ(env.status, 1);
    EXPECT_EQ(env.out, "{\"message\":\"Vantle custodies only 'vt:' and 'custody:' references\",\"status\":\"error\"}\n");
    // One argument too many gets the usage text instead of being ignored, even though the
    // reference before it is valid.
    const LaneRun extra = computer_->shell("\"$APP\" --credential-fingerprint custody:demo:API_KEY more");
    EXPECT_EQ(extra.status, 1);
    EXPECT_NE(extra.out.find("Usage: Vantle --credential-fingerprint"), std::string::npos);
}

TEST_F(CredentialLanes, CompareTellsTheLiveValueTheRecordedLeakAndAStrangerApart) {
    // The register records the fingerprint of the value that leaked at discovery.
    computer_->plantRegister({R"({"actor":"tester","at":"2026-02-01T00:00:00Z","coordinate":"env:api/TOKEN","exposure":"agent-transcript",)"
                              R"("fingerprintAtDiscovery":")" +
                              computer_->fingerprintOf(leakedValue) +
                              R"(","incidentId":"inc-20260201-0000000a","kind":"opened","narrative":"Pasted into a transcript",)"
                              R"("schemaVersion":"vantle.credential-incident.v1"})"});
    // One comparison and its expected answer. The source decides which of the two notes the loop
    // expects, so it is checked together with the match.
    struct Row {
        std::string situation;
        std::string reference;
        std::string candidate;
        bool match;
        std::string source;
    };
    // The first two rows compare with the value in storage, the others with the fingerprint
    // planted above. In the fourth, the wildcard scope has to find the event recorded for
    // env:api/TOKEN, and the candidate carries a line feed that must be trimmed before it is
    // fingerprinted.
    const std::vector<Row> rows = {
        {"the current value", "custody:demo:API_KEY", storedValue, true, "project-keys"},
        {"a stranger against the current value", "custody:demo:API_KEY", strangerValue, false, "project-keys"},
        {"the value recorded as exposed", "env:api/TOKEN", leakedValue, true, "register"},
        {"the recorded leak under any scope", "env:*/TOKEN", leakedValue + "\n", true, "register"},
        {"a stranger against the register", "env:api/TOKEN", strangerValue, false, "register"},
    };
    for (const Row& row : rows) {
        const LaneRun run = computer_->shell("\"$TOOL\" credential compare '" + row.reference + "' --stdin", row.candidate);
        // A stranger's value also exits with 0: "no match" is an answer, told by the match field,
        // and a failing status is kept for comparisons that could not be made, such as the two
        // after this loop.
        ASSERT_EQ(run.status, 0) << row.situation << ": " << run.out;
        const nlohmann::json report = BridgeJSON::decode(run.out);
        EXPECT_EQ(report.at("match"), row.match) << row.situation;
        EXPECT_EQ(report.at("source"), row.source) << row.situation;
        EXPECT_EQ(report.at("note"), row.source == "register"
                                         ? "A match means the candidate IS the value recorded as exposed. It has not been replaced, "
                                           "whatever any modification timestamp says."
                                         : "A match means the candidate is the value Vantle currently custodies.")
            << row.situation;
        expectNoValue(run, row.situation);
    }
    // With nothing recorded for the coordinate there is no fingerprint to compare with, so the
    // lane must fail rather than report match as false. The rfind with position 0 checks only how
    // the message begins.
    const LaneRun unrecorded = computer_->shell("\"$APP\" --credential-compare env:other/TOKEN", strangerValue);
    EXPECT_EQ(unrecorded.status, 1);
    EXPECT_EQ(
        BridgeJSON::decode(unrecorded.out).at("message").get<std::string>().rfind("No fingerprint is recorded for env:other/TOKEN.", 0), 0u)
        << unrecorded.out;
    // Two line feeds trim down to nothing and count as no value at all. The reference is a good
    // one, so the refusal can only be about the candidate.
    const LaneRun empty = computer_->shell("\"$APP\" --credential-compare custody:demo:API_KEY", "\n\n");
    EXPECT_EQ(empty.out, "{\"message\":\"No value for the candidate value arrived on stdin\",\"status\":\"error\"}\n");
}

TEST_F(CredentialLanes, TheIdentifySweepFindsAStoredKeyByItsCoordinateAndNeverShowsTheCandidate) {
    const LaneRun found = computer_->shell("\"$TOOL\" credential identify --stdin", storedValue);
    ASSERT_EQ(found.status, 0) << found.out;
    const nlohmann::json report = BridgeJSON::decode(found.out);
    ASSERT_EQ(report.at("matches").size(), 1u) << found.out;
    EXPECT_EQ(report.at("matches")[0].at("coordinate"), "custody:demo:API_KEY");
    EXPECT_EQ(report.at("matches")[0].at("source"), "project-keys");
    // No provider was named on this line, so the report must not have the field at all, not even
    // an empty one.
    EXPECT_FALSE(report.contains("providerIdentity"));
    // The classes are reported in a fixed order: operator credentials, project keys, register
    // fingerprints. Index 1 is therefore the project keys, with the one row that SetUp stored.
    EXPECT_EQ(report.at("swept")[1], nlohmann::json({{"referenceClass", "stored project keys"}, {"rows", 1}}));
    expectNoValue(found, "identify");

    // An unknown candidate is still a completed sweep: status 0, an empty list of matches and a
    // note that says so.
    const LaneRun unknown = computer_->shell("\"$TOOL\" credential identify --stdin", strangerValue);
    ASSERT_EQ(unknown.status, 0) << unknown.out;
    const nlohmann::json none = BridgeJSON::decode(unknown.out);
    EXPECT_TRUE(none.at("matches").empty());
    EXPECT_EQ(none.at("note").get<std::string>().rfind("No match among the ", 0), 0u);
    expectNoValue(unknown, "identify unknown");

    // The provider is looked up only after the local sweep; with no probe, nothing is sent.
    const LaneRun provider = computer_->shell("\"$APP\" --credential-identify --provider acme", strangerValue);
    EXPECT_EQ(provider.status, 1);
    EXPECT_NE(provider.out.find("'acme' has no identify probe."), std::string::npos) << provider.out;
    expectNoValue(provider, "identify --provider");
    // The option without its name is a usage error, even though a candidate is waiting on stdin.
    const LaneRun usage = computer_->shell("\"$APP\" --credential-identify --provider", strangerValue);
    EXPECT_EQ(usage.out,
              "{\"message\":\"Usage: Vantle --credential-identify [--provider <name>] (candidate on stdin)\",\"status\":\"error\"}\n");
}

// Builds the register line that opens an incident. The arguments are put between the quotes as
// they are, so they must not hold characters that JSON would need escaped. The line feed is added
// by plantRegister.
std::string openedEvent(const std::string& id, const std::string& at, const std::string& coordinate, const std::string& fingerprint) {
    return R"({"actor":"tester","at":")" + at + R"(","coordinate":")" + coordinate +
           R"(","exposure":"agent-transcript","fingerprintAtDiscovery":")" + fingerprint + R"(","incidentId":")" + id +
           R"(","kind":"opened","narrative":"Pasted into a transcript","schemaVersion":"vantle.credential-incident.v1"})";
}

// Gives the sweep one row or more in each class, then searches with three candidates that should
// be found in three different places: a stored credential, two recorded leaks and a recorded
// replacement.
TEST_F(CredentialLanes, TheSweepReadsAndAuditsEveryStoredValueAndComparesEveryRecordedFingerprint) {
    computer_->storeOperatorCredential();
    // The same fingerprint goes into two incidents, so one candidate has to find both.
    const std::string leaked = computer_->fingerprintOf(leakedValue);
    // Two incidents recorded the same leaked value; a third stored a replacement that is the
    // stranger's value.
    computer_->plantRegister({
        openedEvent("inc-20260201-0000000a", "2026-02-01T00:00:00Z", "env:api/TOKEN", leaked),
        openedEvent("inc-20260202-0000000b", "2026-02-02T00:00:00Z", "env:web/TOKEN", leaked),
        openedEvent("inc-20260203-0000000c", "2026-02-03T00:00:00Z", "repo:acme/DEPLOY_KEY", computer_->fingerprintOf("sk-older")),
        R"({"actor":"tester","at":"2026-02-04T00:00:00Z","incidentId":"inc-20260203-0000000c","kind":"superseded","newFingerprint":")" +
            computer_->fingerprintOf(strangerValue) + R"(","schemaVersion":"vantle.credential-incident.v1"})",
    });
    // Taken after the ingests and the fingerprint runs above, so that whatever those added to the
    // audit is not counted as the sweep's.
    const std::size_t auditedBefore = computer_->audit().size();

    const LaneRun byOperator = computer_->shell("\"$APP\" --credential-identify", operatorValue + "\n");
    ASSERT_EQ(byOperator.status, 0) << byOperator.out;
    const nlohmann::json report = BridgeJSON::decode(byOperator.out);
    EXPECT_EQ(report.at("matches"), nlohmann::json::parse(R"([{"coordinate":"vt:hetzner-cloud-token",)"
                                                          R"("fingerprint":")" +
                                                          computer_->fingerprintOf(operatorValue) + R"(","source":"keychain"}])"));
    // The register counts fingerprints, not incidents: three recorded at discovery and one for the
    // replacement make 4 rows from three incidents.
    EXPECT_EQ(report.at("swept"), nlohmann::json::parse(R"([{"referenceClass":"stored operator credentials","rows":1},)"
                                                        R"({"referenceClass":"stored project keys","rows":1},)"
                                                        R"({"referenceClass":"register fingerprints","rows":4}])"));
    EXPECT_FALSE(report.contains("providerIdentity"));
    // The credentials no lane may read are named, stored or not; the others unstored are not.
    nlohmann::json internalOnly = nlohmann::json::array();
    // The expected list is built from the catalog, in the catalog's order, so a new credential of
    // this class is expected here without a change to the test. The comparison below covers the
    // order as well as the contents.
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all()) {
        if (credential.deliveryClass.kind != OperatorCredentialDeliveryClass::Case::internalOperation) continue;
        internalOnly.push_back({{"coordinate", "vt:" + credential.name},
                                {"reason", "internal-operation delivery class: this lane has no value-read path for it"}});
    }
    // Without this, a catalog that had no such credential would let the comparison pass with two
    // empty lists.
    ASSERT_FALSE(internalOnly.empty());
    EXPECT_EQ(report.at("unswept"), internalOnly);
    // Every value the sweep read is audited under the identify lane, in the sweep's order: the
    // credential, then the key (the audit lists the newest first).
    std::vector<std::string> audited;
    const std::vector<OperatorAuditEntry> entries = computer_->audit();
    // Walks a reversed copy, oldest entry first, and keeps only successful reads by the identify
    // lane, which leaves out the entries of the ingests.
    for (const OperatorAuditEntry& entry : std::vector(entries.rbegin(), entries.rend())) {
        if (entry.lane == OperatorAuditLane::identify && entry.outcome == OperatorAuditOutcome::success)
            audited.push_back(entry.credential);
    }
    EXPECT_EQ(audited, (std::vector<std::string>{"hetzner-cloud-token", "demo:API_KEY"}));
    // Exactly two more entries than before: one for each stored value. The four register rows add
    // none, and neither does the fingerprint run made for the expected match above.
    EXPECT_EQ(computer_->audit().size(), auditedBefore + 2);

    const LaneRun byLeak = computer_->shell("\"$TOOL\" credential identify --stdin", leakedValue);
    ASSERT_EQ(byLeak.status, 0) << byLeak.out;
    const nlohmann::json leaks = BridgeJSON::decode(byLeak.out).at("matches");
    // One match for each incident, although both hold the same fingerprint: the sweep must not
    // fold them into one, or a maintainer would learn of only one of the two places to repair.
    ASSERT_EQ(leaks.size(), 2u) << byLeak.out;
    // A set, so the check does not depend on the order in which the two incidents are reported.
    std::set<std::string> incidents;
    for (const auto& match : leaks) {
        EXPECT_EQ(match.at("source"), "register-discovery");
        EXPECT_EQ(match.at("fingerprint"), leaked);
        incidents.insert(match.at("incidentId").get<std::string>());
    }
    EXPECT_EQ(incidents, (std::set<std::string>{"inc-20260201-0000000a", "inc-20260202-0000000b"}));

    // The event that recorded this fingerprint has no coordinate of its own. The expected
    // repo:acme/DEPLOY_KEY has to come from the opening event with the same incident id.
    const LaneRun byReplacement = computer_->shell("\"$TOOL\" credential identify --stdin", strangerValue);
    ASSERT_EQ(byReplacement.status, 0) << byReplacement.out;
    EXPECT_EQ(BridgeJSON::decode(byReplacement.out).at("matches"),
              nlohmann::json::parse(R"([{"coordinate":"repo:acme/DEPLOY_KEY","fingerprint":")" + computer_->fingerprintOf(strangerValue) +
                                    R"(","incidentId":"inc-20260203-0000000c","source":"register-superseded"}])"));
    for (const LaneRun* run : {&byOperator, &byLeak, &byReplacement}) expectNoValue(*run, "identify");

    // A computer that holds nothing and recorded nothing sweeps three empty classes.
    Computer empty("empty");
    // The candidate is a value that the first computer stores, so a match here would mean that one
    // computer's state had reached another.
    const LaneRun nothing = empty.shell("\"$APP\" --credential-identify", operatorValue);
    ASSERT_EQ(nothing.status, 0) << nothing.out;
    const nlohmann::json none = BridgeJSON::decode(nothing.out);
    EXPECT_TRUE(none.at("matches").empty());
    EXPECT_EQ(none.at("swept"), nlohmann::json::parse(R"([{"referenceClass":"stored operator credentials","rows":0},)"
                                                      R"({"referenceClass":"stored project keys","rows":0},)"
                                                      R"({"referenceClass":"register fingerprints","rows":0}])"));
    // The list of credentials that cannot be swept is the same as before, since it depends on the
    // catalog and not on what is stored.
    EXPECT_EQ(none.at("unswept"), internalOnly);
}

// Makes a probe plan with the given number of rows. No row has an id, so the lane numbers them
// itself. For example, probePlan(2, "acme") holds two rows {"provider":"acme"}, while probePlan(2)
// holds two empty objects that ask for the local sweep only.
std::string probePlan(std::size_t rows, const std::string& provider = {}) {
    std::string list;
    for (std::size_t n = 0; n < rows; ++n) {
        list += std::string(n ? "," : "") + (provider.empty() ? "{}" : "{\"provider\":\"" + provider + "\"}");
    }
    return R"({"schemaVersion":"vantle.probe-plan.v1","requester":"Triage agent","reason":"Leak report","rows":[)" + list + "]}";
}

// Makes the candidates for a plan from probePlan, with keys that must equal the ids the lane gives
// to unnamed rows. Rows count from 1: envelope(2, 1) puts the stored value under row-001 and the
// stranger's under row-002. A storedRow of 0, or one past the end, would leave strangers only.
std::string envelope(std::size_t rows, std::size_t storedRow) {
    std::string object = "{";
    for (std::size_t n = 1; n <= rows; ++n) {
        char id[16];
        // Pads the number to three digits, so 7 becomes row-007. The buffer has ample room for the
        // row numbers used here.
        std::snprintf(id, sizeof id, "row-%03zu", n);
        object += std::string(n > 1 ? "," : "") + "\"" + id + "\":\"" + (n == storedRow ? storedValue : strangerValue) + "\"";
    }
    return object + "}";
}

// Checks the limit from both sides, 25 and 26, then the rule that the envelope must name each row
// of the plan and nothing else.
TEST_F(CredentialLanes, AProbePlanOfTwentyFiveRowsRunsAndOneOfTwentySixIsRefusedWhole) {
    writeText(computer_->home() / "plan.json", probePlan(25));
    const LaneRun ran = computer_->shell("\"$TOOL\" credential identify --plan plan.json", envelope(25, 7));
    ASSERT_EQ(ran.status, 0) << ran.out;
    const nlohmann::json receipt = BridgeJSON::decode(ran.out);
    EXPECT_EQ(receipt.at("status"), "ok");
    EXPECT_EQ(receipt.at("matched"), 1);
    EXPECT_EQ(receipt.at("requester"), "Triage agent");
    ASSERT_EQ(receipt.at("rows").size(), 25u);
    // The ids count from 1 and the array from 0, so the stored value placed at row 7 is found at
    // index 6.
    EXPECT_EQ(receipt.at("rows")[6].at("rowId"), "row-007");
    EXPECT_EQ(receipt.at("rows")[6].at("report").at("matches")[0].at("coordinate"), "custody:demo:API_KEY");
    expectNoValue(ran, "plan of 25");

    writeText(computer_->home() / "big.json", probePlan(26));
    for (const std::string& line : {std::string("\"$TOOL\" credential identify --plan big.json"),
                                    std::string("\"$APP\" --credential-identify-plan --file big.json")}) {
        // No candidates are sent. The plan is refused for its size before an envelope is asked
        // for, and the app and the tool give the same answer and the same status.
        const LaneRun refused = computer_->shell(line);
        EXPECT_EQ(refused.status, 65) << line;
        const nlohmann::json output = BridgeJSON::decode(refused.out);
        EXPECT_EQ(output.at("status"), "rejected");
        EXPECT_EQ(output.at("rejections")[0].at("code"), "too-many-rows");
        EXPECT_EQ(output.at("rejections")[0].at("message"), "A probe plan may declare at most 25 rows");
        EXPECT_EQ(output.at("note"), "Nothing was probed. A probe plan is accepted whole or not at all.");
    }

    // Both rows name a provider that has no probe. The envelope errors that follow are therefore
    // reported ahead of any provider's answer.
    writeText(computer_->home() / "two.json", probePlan(2, "acme"));
    const LaneRun missing = computer_->shell("\"$TOOL\" credential identify --plan two.json", R"({"row-001":"x"})");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "{\"message\":\"The candidates envelope is missing the value for row 'row-002'\",\"status\":\"error\"}\n");
    // A key that matches no row is refused, not skipped. The message does not repeat the key,
    // whereas a missing row is named by its id.
    const LaneRun extra =
        computer_->shell("\"$TOOL\" credential identify --plan two.json", R"({"row-001":"x","row-002":"y","row-003":"z"})");
    EXPECT_EQ(extra.status, 1);
    EXPECT_EQ(extra.out, "{\"message\":\"The candidates envelope names a key that is not a row in this plan\",\"status\":\"error\"}\n");
    const LaneRun nothing = computer_->shell("\"$APP\" --credential-identify-plan --file two.json");
    EXPECT_EQ(nothing.out, "{\"message\":\"No candidates envelope arrived on stdin for rows: row-001, row-002\",\"status\":\"error\"}\n");

    // "-" names a file, never stdin: candidates on stdin are not taken for a plan.
    const LaneRun dash = computer_->shell("\"$TOOL\" credential identify --plan -", envelope(2, 1));
    EXPECT_EQ(dash.status, 64) << dash.out;
    // The dash is resolved against the working folder like any other relative name, and no file of
    // that name exists there.
    EXPECT_EQ(BridgeJSON::decode(dash.out).at("message"), "The bulk plan file could not be read: " + (computer_->home() / "-").string());
    expectNoValue(dash, "plan named -");

    // A provider without a probe is that row's answer, not the lane's failure.
    const LaneRun provider = computer_->shell("\"$TOOL\" credential identify --plan two.json", envelope(2, 1));
    ASSERT_EQ(provider.status, 0) << provider.out;
    // Index 1 is row-002, the stranger's value, so the report has no local match to offer, only
    // the provider's part.
    const nlohmann::json identity = BridgeJSON::decode(provider.out).at("rows")[1].at("report").at("providerIdentity");
    EXPECT_EQ(identity.at("status"), "unreachable");
    EXPECT_EQ(identity.at("note").get<std::string>().rfind("'acme' has no identify probe.", 0), 0u);
    expectNoValue(provider, "plan with a provider");
}

TEST_F(CredentialLanes, ProviderIdentifyAsksTheCompiledOrTrustedProbeAndAPlanOfThreeRowsAsksEachRow) {
    testing::TemporaryFolder folder{"vt-cred-provider"};
    standins::ProviderStandIn provider(folder.path(), {"api.cloudflare.com", "api.acme.test"});
    std::string map;
    for (const std::string& entry : provider.hostMap()) map += (map.empty() ? "" : ",") + entry;
    // Takes effect for the runs after this line; the key was ingested in SetUp without it.
    computer_->extraEnvironment = {"VANTLE_TEST_HTTPS_HOST_MAP=" + map, "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + provider.authority().string()};
    provider.answerFor(strangerValue, {200, R"({"result":{"id":"cf-1","status":"active"}})", {}, false});
    provider.answerFor(storedValue, {200, R"({"account":{"id":"acme-2","state":"{credential}"}})", {}, false});
    provider.answerFor(leakedValue, {401, "{}", {}, false});

    const LaneRun compiled = computer_->shell("\"$TOOL\" credential identify --stdin --provider cloudflare", strangerValue);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const nlohmann::json identity = BridgeJSON::decode(compiled.out).at("providerIdentity");
    EXPECT_EQ(identity.at("status"), "identified");
    EXPECT_EQ(identity.at("providerReportedId"), "cf-1");
    // The header shows that the candidate itself reached the provider, as a bearer token, although
    // nothing printed contains it. The at(0) throws if no request was made.
    EXPECT_EQ(provider.requests().at(0).header("authorization"), "Bearer " + strangerValue);
    expectNoValue(compiled, "identify --provider cloudflare");

    // Refused until a person trusts a recipe for the provider; nothing is sent meanwhile.
    const LaneRun untrusted = computer_->shell("\"$APP\" --credential-identify --provider acme", storedValue);
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_NE(untrusted.out.find("'acme' has no identify probe. Compiled: cloudflare; registered: none."), std::string::npos)
        << untrusted.out;
    // Still only the request to cloudflare: the refusal came before anything was sent to acme.
    EXPECT_EQ(provider.requests().size(), 1u);
    const std::string recipe =
        R"({"schemaVersion":"vantle.probe-manifest.v1","provider":"acme","host":"api.acme.test",)"
        R"("url":"https://api.acme.test/v1/whoami","headerName":"X-Api-Key","headerValuePrefix":"",)"
        R"("successStatuses":[200],"rejectedStatuses":[401],"idPointer":"/account/id","statusPointer":"/account/state"})";
    (void)ProviderProbeRegistrationStore().trust(ProviderProbeManifest::parse(Bytes(recipe.begin(), recipe.end())), "tester",
                                                 BridgeDate(std::chrono::seconds(1767225600)));

    // Only the second row has a name of its own. The numbers follow the position in the plan, so
    // the third row is row-003, not row-002, and the envelope below has to use that id.
    writeText(computer_->home() / "three.json",
              R"({"schemaVersion":"vantle.probe-plan.v1","requester":"Triage agent","reason":"Leak report","rows":[)"
              R"({"provider":"cloudflare"},{"rowId":"ours","provider":"acme"},{"provider":"cloudflare"}]})");
    const LaneRun plan =
        computer_->shell("\"$TOOL\" credential identify --plan three.json",
                         R"({"row-001":")" + strangerValue + R"(","ours":")" + storedValue + R"(","row-003":")" + leakedValue + R"("})");
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    const nlohmann::json receipt = BridgeJSON::decode(plan.out);
    ASSERT_EQ(receipt.at("rows").size(), 3u);
    // Counts the rows that matched something held locally. The first row was identified by its
    // provider and is still not counted; only the row with the stored value is.
    EXPECT_EQ(receipt.at("matched"), 1);
    EXPECT_EQ(receipt.at("rows")[0].at("report").at("providerIdentity").at("providerReportedId"), "cf-1");
    const nlohmann::json ours = receipt.at("rows")[1].at("report");
    EXPECT_EQ(ours.at("matches")[0].at("coordinate"), "custody:demo:API_KEY");
    // The provider echoed the candidate as its status: the value is identified, and nothing of the
    // answer is printed.
    EXPECT_EQ(ours.at("providerIdentity").at("status"), "extraction-refused");
    EXPECT_FALSE(ours.at("providerIdentity").contains("providerReportedId"));
    EXPECT_EQ(receipt.at("rows")[2].at("report").at("providerIdentity").at("status"), "rejected");
    // One request from the single run and one for each of the three plan rows. In that order,
    // index 2 is the row "ours", which the next check relies on.
    EXPECT_EQ(provider.requests().size(), 4u);
    EXPECT_EQ(provider.requests().at(2).header("x-api-key"), storedValue);
    expectNoValue(plan, "plan of three rows");
}

TEST_F(CredentialLanes, PlansArePreviewedAndRisksClassifiedWithoutTheApp) {
    // The plan is a copy of the golden document, so the checks below, such as which row has a
    // policy, depend on that file's contents.
    writeText(computer_->home() / "credential-plan.json",
              testing::readText(fs::path(VANTLE_SOURCE_DIR) / "tests/golden/VantleCredentialProofs/CredentialPlan-full.json"));
    const LaneRun preview = computer_->shell("\"$TOOL\" credential plan --file credential-plan.json");
    ASSERT_EQ(preview.status, 0) << preview.out;
    const nlohmann::json document = BridgeJSON::decode(preview.out);
    EXPECT_EQ(document.at("digest").get<std::string>().size(), 64u);
    // In these braces the two destinations form a JSON array, while the outer pairs form an
    // object: nlohmann makes an object only when each element is a pair that starts with a string.
    EXPECT_EQ(document.at("rows")[0], nlohmann::json({{"rowId", "row-1"},
                                                      {"op", "generate"},
                                                      {"policy", "machine-credential"},
                                                      {"destinations", {"custody:billing:API_KEY", "tollhouse:billing:API_KEY"}}}));
    // A row without a policy leaves the key out rather than showing it as null or empty.
    EXPECT_FALSE(document.at("rows")[1].contains("policy"));
    EXPECT_EQ(document.at("note"),
              "Nothing was changed. `credential apply --file <plan> --expected-digest <digest>` presents it for one approval.");

    // The scope is two spaces. It counts as undeclared, yet the declaration repeats it just as it
    // was typed, so the reader can see what was given.
    const LaneRun classify =
        computer_->shell("\"$TOOL\" credential classify vt:db --blast-radius narrow-read --revocability api --scope '  '");
    ASSERT_EQ(classify.status, 0) << classify.out;
    const nlohmann::json classified = BridgeJSON::decode(classify.out);
    EXPECT_EQ(classified.at("scope"), "undeclared");
    EXPECT_EQ(classified.at("declaration").at("declaredScope"), "  ");
    EXPECT_EQ(classified.at("addTo"), "Resources/credential-risk.json");
    // The coordinate is one that nothing in this test stores or declares, and the lane still
    // answers for it with status 0.
    const LaneRun risk = computer_->shell("\"$TOOL\" credential risk env:api/TOKEN");
    EXPECT_EQ(risk.status, 0) << risk.out;
    EXPECT_EQ(BridgeJSON::decode(risk.out).at("coordinate"), "env:api/TOKEN");
}

// Reads the bridge's inbox folder to see what the tool hands over. The commands themselves exit
// with 64 here, so the queued request, not the status, shows that a plan was passed on.
TEST_F(CredentialLanes, ApplyAndRetireHandOneCredentialPlanToTheBridgeAndAStaleDigestNothing) {
    const std::string planText =
        testing::readText(fs::path(VANTLE_SOURCE_DIR) / "tests/golden/VantleCredentialProofs/CredentialPlan-full.json");
    writeText(computer_->home() / "credential-plan.json", planText);
    // Parsed here with the same library, so the digest and the rows expected below come from the
    // document and need no change when the golden file does.
    const CredentialPlan plan = CredentialPlan::parse(viewOf(planText));
    const fs::path bridge = computer_->support() / "AgentBridge";
    // Returns the requests now in the inbox, or none if the folder was not made. The order of a
    // directory listing is not defined, so callers should not rely on it when there is more than
    // one.
    auto queued = [&]() -> std::vector<nlohmann::json> {
        std::vector<nlohmann::json> requests;
        if (!fs::exists(bridge / "v1/inbox")) return requests;
        for (const auto& entry : fs::directory_iterator(bridge / "v1/inbox"))
            requests.push_back(nlohmann::json::parse(testing::readText(entry.path())));
        return requests;
    };

    // Has the 64 characters of a real digest, so the refusal comes from the comparison and not
    // from a malformed argument.
    const std::string stale(64, 'a');
    const LaneRun refused = computer_->shell("\"$TOOL\" credential apply --file credential-plan.json --expected-digest " + stale);
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(BridgeJSON::decode(refused.out).at("message"),
              "The plan digest is " + plan.digest() + ", not the " + stale +
                  " this apply expected. The document changed; re-read it before approving.");
    // Not even the folder may exist, which is stricter than an empty inbox.
    EXPECT_FALSE(fs::exists(bridge)) << "nothing is queued for a document the caller did not read";

    // One command line and the request it should leave in the inbox. The rows are compared whole
    // with those decoded from the request.
    struct Row {
        std::string situation;
        std::string line;
        std::string project;  // where the request is filed: the origin's project, else "operator"
        std::string reason, requester;
        std::vector<CredentialPlanRow> rows;
    };
    // The origin names the project after the working folder, lower-cased.
    std::string homeProject = computer_->home().filename().string();
    for (char& c : homeProject) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The plan of one row that the retire command has to build by itself from its arguments,
    // including the row id "retire".
    CredentialPlanRow retireRow;
    retireRow.rowId = "retire";
    retireRow.op = CredentialOperation::retire;
    retireRow.destinations = {GeneratedSecretDestination::custody("demo", "API_KEY")};
    // The apply line passes on the reason and requester of the document. The retire line gives
    // only a reason, so the requester is the tool's default. Its cd changes the folder for that
    // one shell, which is why the project becomes "operator" there.
    const std::vector<Row> rows = {
        {"apply with the digest the preview printed",
         "\"$TOOL\" credential apply --file credential-plan.json --expected-digest " + plan.digest() + " --timeout 30", homeProject,
         plan.reason, plan.requester, plan.rows},
        {"retire of a project key from a folder that names no project",
         "cd / && \"$TOOL\" credential retire custody:demo:API_KEY --reason 'It leaked'",
         "operator",
         "It leaked",
         "Local AI agent",
         {retireRow}},
    };
    for (const Row& row : rows) {
        // Clears the request left by the previous row, so the count of one below belongs to this
        // run.
        fs::remove_all(bridge);
        const LaneRun run = computer_->shell(row.line);
        EXPECT_EQ(run.status, 64) << row.situation << ": " << run.out;  // nobody could be woken to answer
        const std::vector<nlohmann::json> requests = queued();
        ASSERT_EQ(requests.size(), 1u) << row.situation;
        const nlohmann::json& request = requests[0];
        EXPECT_EQ(request.at("kind"), "credentialPlan") << row.situation;
        EXPECT_EQ(request.at("project"), row.project) << row.situation;
        // The plan travels in its own member, credentialPlan, and the general list of fields stays
        // empty.
        EXPECT_TRUE(request.at("fields").empty()) << row.situation;
        EXPECT_EQ(request.at("reason"), row.reason) << row.situation;
        EXPECT_EQ(request.at("requester"), row.requester) << row.situation;
        const CredentialPlan carried = CredentialPlan::decode(request.at("credentialPlan"));
        EXPECT_EQ(carried.rows, row.rows) << row.situation;
        EXPECT_EQ(carried.reason, row.reason) << row.situation;
    }

    // The size limit counts the file's bytes: exactly 256 KiB is read, one byte more is refused
    // before it is parsed.
    std::string padded = planText;
    // Pads the plan with spaces to 256 × 1024 = 262144 bytes. JSON allows white space after the
    // document, so it still parses. The golden plan must be shorter than this, or resize would cut
    // it instead.
    padded.resize(262144, ' ');
    writeText(computer_->home() / "padded.json", padded);
    EXPECT_EQ(computer_->shell("\"$TOOL\" credential plan --file padded.json").status, 0);
    // One more space makes 262145 bytes. The content is otherwise the same, so only the size can
    // be the reason for the refusal.
    writeText(computer_->home() / "oversized.json", padded + " ");
    const LaneRun oversized = computer_->shell("\"$TOOL\" credential apply --file oversized.json");
    EXPECT_EQ(oversized.status, 64);
    EXPECT_EQ(oversized.out, "{\"message\":\"A credential plan document is at most 256 KiB\",\"status\":\"error\"}\n");

    // The retire row of the loop left its request behind, so the folder has to go before its
    // absence can prove anything.
    fs::remove_all(bridge);
    // The reason is given and well formed, which leaves the destination as the only thing to
    // refuse.
    const LaneRun nowhere = computer_->shell("\"$TOOL\" credential retire elsewhere:demo --reason 'It leaked'");
    EXPECT_EQ(nowhere.status, 64) << nowhere.out;
    EXPECT_FALSE(fs::exists(bridge)) << "an invalid destination reaches no channel";
}

}  // namespace credentiallanes
}  // namespace vantle
