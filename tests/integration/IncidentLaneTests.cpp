// The incident register's write lanes through the real staged app and the real tool, over a
// temporary home and protected state, with the device owner's answers scripted: one change at a
// time, an open-only plan, and the refusals of a ceremony that never reach its review window.
// Every refusal leaves the register byte for byte as it was and asks the device owner nothing.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace vantle {
namespace incidentlanes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::writeText;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

const std::string replacementValue = "ghp_replacement0123456789abcdefXYZ";
const std::string existingIncident = "inc-20260101-0000beef";

struct IncidentRun {
    int status = -1;
    std::string out;
    std::string err;
    nlohmann::json document() const { return BridgeJSON::decode(out); }
    std::string message() const {
        try {
            return document().at("message").get<std::string>();
        } catch (const std::exception&) {
            return "<no message in: " + out + ">";
        }
    }
};

const std::string fiveRows =
    R"({"schemaVersion":"vantle.incident-plan.v2","requester":"codex","reason":"Clean-up after the leak","rows":[)"
    R"({"op":"open","coordinate":"vt:cloud","exposure":"agent-transcript","narrative":"Pasted into a transcript"},)"
    R"({"op":"remediate","incident":"@row-001","action":"surface-closed"},)"
    R"({"op":"superseded","incident":"inc-20260101-0000beef"},)"
    R"({"op":"revoked","incident":"inc-20260101-0000beef","evidence":"curl returned 401"},)"
    R"({"op":"resolve","incident":"@row-001"}]})";

std::string digestOf(const std::string& ceremony) { return CredentialIncidentCeremonyRequest::parse(viewOf(ceremony)).digest(); }

class IncidentLanes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        home_ = std::make_unique<testing::TemporaryFolder>("vt-incident-home");
        runtime_ = std::make_unique<testing::TemporaryFolder>("vt-incident-run");
        state_ = std::make_unique<testing::ProtectedStateStandIn>();
        answer("");
    }

    // The device owner's next answers, one a line; what is left is what no prompt took.
    void answer(const std::string& lines) { writeText(home() / "device-auth", lines); }
    std::string unanswered() const { return testing::readText(home() / "device-auth"); }

    IncidentRun shell(const std::string& line, std::string_view input = {}, bool display = false) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", line};
        options.environment = {"VANTLE_TEST_HOME=" + home().string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_->path().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home() / "device-auth").string(),
                               "PATH=/usr/bin:/bin",
                               "APP=" + app.string(),
                               "TOOL=" + tool.string()};
        if (display) options.environment.push_back("DISPLAY=:99");
        for (const std::string& variable : state_->environment()) options.environment.push_back(variable);
        options.workingDirectory = home();
        ChildProcess::Result result = ChildProcess::run(options, viewOf(input), 90s);
        IncidentRun run{result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                        stringOf(result.standardError)};
        EXPECT_EQ(run.out.find(replacementValue), std::string::npos) << line << ": stdout holds the value";
        EXPECT_EQ(run.err.find(replacementValue), std::string::npos) << line << ": stderr holds the value";
        return run;
    }

    fs::path registerFile() const { return CredentialIncidentStore().registerPath(); }
    std::string registerBytes() const { return fs::exists(registerFile()) ? testing::readText(registerFile()) : "<none>"; }
    std::vector<CredentialIncidentEvent> events() const { return CredentialIncidentStore().events(); }

    // An incident opened earlier, as a register line.
    void seedExistingIncident() {
        CredentialIncidentEvent opened;
        opened.incidentId = existingIncident;
        opened.kind = CredentialIncidentEventKind::opened;
        opened.at = std::chrono::system_clock::now() - 24h;
        opened.actor = "Local AI agent";
        opened.coordinate = CredentialCoordinate::parse("vt:stripe");
        opened.exposure = CredentialExposure::localPlaintext;
        opened.compromise = CredentialCompromise::notCompromised;
        opened.narrative = ValueFreeText("Found in a shell history", "narrative", 2000);
        CredentialIncidentStore().append(CredentialIncidentEvent::make(opened));
    }

    const fs::path& home() const { return home_->path(); }

private:
    std::unique_ptr<testing::TemporaryFolder> home_;
    std::unique_ptr<testing::TemporaryFolder> runtime_;
    std::unique_ptr<testing::ProtectedStateStandIn> state_;
};

TEST_F(IncidentLanes, EachChangeIsRecordedAfterTheDeviceOwnerAndPrintsTheIncidentAsItNowStands) {
    const std::string open =
        "\"$TOOL\" incident open --coordinate vt:cloud --exposure agent-transcript --narrative 'Pasted into a transcript'";
    answer("deny\n");
    const IncidentRun refused = shell(open);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.document().at("status"), "error");
    EXPECT_EQ(registerBytes(), "<none>") << "a refused approval records nothing";

    answer("allow\nallow\nallow\nallow\nallow\n");
    const IncidentRun opened = shell(open);
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    const nlohmann::json shown = opened.document();
    EXPECT_EQ(shown.at("status"), "ok");
    const std::string id = shown.at("incident").at("id");
    EXPECT_TRUE(id.starts_with("inc-")) << id;
    ASSERT_EQ(shown.at("events").size(), 1u);
    EXPECT_EQ(shown.at("events")[0].at("actor"), "Local AI agent");
    for (const char* key : {"incident", "risk", "liveLeak", "rotationStatement", "events"}) EXPECT_TRUE(shown.contains(key)) << key;

    // The same command again opens a second incident.
    const IncidentRun again = shell(open);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.document().at("incident").at("id"), id);

    const IncidentRun remediated = shell("\"$TOOL\" incident remediate " + id + " --action surface-closed");
    ASSERT_EQ(remediated.status, 0) << remediated.out;
    EXPECT_EQ(remediated.document().at("events").size(), 2u);

    const IncidentRun superseded = shell("\"$TOOL\" incident superseded " + id + " --new-fingerprint-from-stdin", replacementValue + "\n");
    ASSERT_EQ(superseded.status, 0) << superseded.out << superseded.err;
    EXPECT_EQ(superseded.document().at("events").size(), 3u);

    const IncidentRun resolved = shell("\"$TOOL\" incident resolve " + id);
    ASSERT_EQ(resolved.status, 0) << resolved.out;
    EXPECT_EQ(resolved.document().at("events").size(), 4u);
    EXPECT_EQ(unanswered(), "") << "one approval per change";

    const std::vector<CredentialIncidentEvent> recorded = events();
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[3].kind, CredentialIncidentEventKind::superseded);
    ASSERT_TRUE(recorded[3].newFingerprint);
    EXPECT_TRUE(recorded[3].newFingerprint->rawValue().starts_with("hmac-sha256:"));
    EXPECT_EQ(recorded[4].kind, CredentialIncidentEventKind::resolved);
    EXPECT_EQ(registerBytes().find(replacementValue), std::string::npos) << "only the fingerprint reaches the register";
}

// What the person's own programs write where older versions kept the register.
void plantInTheHome(const fs::path& home, const std::string& lines) {
    const fs::path register_ = home / ".local/share/Vantle/Incidents/v1";
    fs::create_directories(register_);
    fs::permissions(register_, fs::perms::owner_all, fs::perm_options::replace);
    writeText(register_ / "credential-incidents.jsonl", lines);
    fs::permissions(register_ / "credential-incidents.jsonl", fs::perms(0600), fs::perm_options::replace);
}

std::string homeLine(const std::string& id, const std::string& kind, const std::string& extra = "") {
    return R"({"actor":"Local AI agent","at":"2026-01-02T00:00:00Z",)" + extra + R"("incidentId":")" + id + R"(","kind":")" + kind +
           R"(","schemaVersion":"vantle.credential-incident.v1"})" + "\n";
}

TEST_F(IncidentLanes, LinesWrittenIntoTheHomeRegisterAreNeverRead) {
    seedExistingIncident();
    // Its value was replaced two hours ago and nothing has shown the old one failing: a live leak.
    CredentialIncidentEvent superseded;
    superseded.incidentId = existingIncident;
    superseded.kind = CredentialIncidentEventKind::superseded;
    superseded.at = std::chrono::system_clock::now() - 2h;
    superseded.actor = "Local AI agent";
    superseded.newFingerprint = CredentialFingerprint("hmac-sha256:bbbbbbbbbbbb");
    CredentialIncidentStore().append(CredentialIncidentEvent::make(superseded));
    answer("allow\n");
    const IncidentRun opened =
        shell("\"$TOOL\" incident open --coordinate vt:cloud --exposure agent-transcript --narrative 'Pasted into a transcript'");
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    const std::string id = opened.document().at("incident").at("id");

    // The agent settles the live leak, resolves the new incident and opens one of its own, in the
    // home's old place of the register.
    plantInTheHome(home(), homeLine(existingIncident, "revoked", R"("evidence":"curl returned 401",)") + homeLine(id, "resolved") +
                               homeLine("inc-20260102-0000dead", "opened",
                                        R"("coordinate":"vt:stripe","exposure":"agent-transcript","narrative":"Forged",)"));

    const IncidentRun listed = shell("\"$TOOL\" incident list");
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    std::set<std::string> ids;
    const nlohmann::json listing = listed.document();
    for (const nlohmann::json& row : listing.at("incidents")) ids.insert(row.at("incident").at("id").get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{existingIncident, id})) << "the genuine incidents, and only they";
    const IncidentRun shown = shell("\"$TOOL\" incident show " + id);
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.document().at("events").size(), 1u) << "the planted resolution is no event";
    const IncidentRun gated = shell("\"$TOOL\" incident status --exit-nonzero-on-live-leak --grace 3600");
    EXPECT_EQ(gated.status, 5) << "the planted revocation does not settle the live leak: " << gated.out << gated.err;
    EXPECT_EQ(gated.document().at("liveLeaksPastGrace"), nlohmann::json::array({existingIncident}));
    EXPECT_TRUE(fs::exists(home() / ".local/share/Vantle/Incidents/v1/credential-incidents.jsonl")) << "nothing of the agent's is removed";
}

// The register an older version left in the home is moved in once, on an account where an older
// version ran (its device identity is there before this start); on a fresh account a register
// found there was planted, and is never taken in. Either way, what is planted after the first
// start stays out.
void expectAdoptionOnlyWhereAnOlderVersionRan(const fs::path& home, bool olderVersionRan,
                                              const std::function<IncidentRun(const std::string&)>& shell) {
    const std::string older =
        homeLine("inc-20250101-0000cafe", "opened",
                 R"("coordinate":"vt:stripe","exposure":"agent-transcript","narrative":"Kept by the older version",)");
    if (olderVersionRan)
        ProtectedFolder::open("Device/v1").writeAtomically("device.key", P256SigningKey::generate().rawRepresentation().exposedView());
    plantInTheHome(home, older);
    const IncidentRun listed = shell("\"$TOOL\" incident list");
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.document().at("count"), olderVersionRan ? 1 : 0) << listed.out;
    EXPECT_EQ(fs::exists(home / ".local/share/Vantle/Incidents/v1/credential-incidents.jsonl"), !olderVersionRan);
    EXPECT_TRUE(fs::exists(CredentialIncidentStore().directoryPath() / ".adopted-from-home-credential-incidents.jsonl"));

    plantInTheHome(home, older + homeLine("inc-20250101-0000cafe", "resolved"));
    const IncidentRun again = shell("\"$TOOL\" incident list");
    EXPECT_EQ(again.document().at("count"), olderVersionRan ? 1 : 0) << again.out;
    if (olderVersionRan) {
        const IncidentRun shown = shell("\"$TOOL\" incident show inc-20250101-0000cafe");
        EXPECT_EQ(shown.document().at("events").size(), 1u) << shown.out;
    }
}

TEST_F(IncidentLanes, AHomeRegisterPlantedOnAFreshAccountIsNotAdopted) {
    expectAdoptionOnlyWhereAnOlderVersionRan(home(), false, [this](const std::string& line) { return shell(line); });
}

TEST_F(IncidentLanes, AHomeRegisterAnOlderVersionLeftIsAdoptedOnce) {
    expectAdoptionOnlyWhereAnOlderVersionRan(home(), true, [this](const std::string& line) { return shell(line); });
}

TEST_F(IncidentLanes, AChangeThatFailsACheckAsksNobodyAndWritesNothing) {
    seedExistingIncident();
    const std::string before = registerBytes();
    std::string longNarrative;
    while (longNarrative.size() < 2000) longNarrative += "leak seen ";
    longNarrative.resize(1999);
    longNarrative += ".x";  // 2001 characters
    struct Case {
        std::string line;
        int status;
        std::string message;  // empty: only the status is checked
    };
    const std::vector<Case> cases = {
        {"\"$APP\" --incident-mutate list", 64, "This command is a register read and does not run inside the app"},
        {"\"$APP\" --incident-mutate apply --file x.json", 64, "This command is a register read and does not run inside the app"},
        {"\"$APP\" --incident-mutate open --coordinate", 64, ""},
        {"\"$TOOL\" incident resolve inc-20260101-deadbeef", 1, "No incident inc-20260101-deadbeef has been opened in the register"},
        {"\"$TOOL\" incident superseded " + existingIncident + " --new-fingerprint-from-stdin", 1,
         "No value for the replacement value for incident " + existingIncident + " arrived on stdin"},
        {"\"$TOOL\" incident open --coordinate vt:cloud --exposure agent-transcript --narrative '" + longNarrative + "'", 1, ""},
    };
    answer("allow\n");
    for (const Case& c : cases) {
        const IncidentRun run = shell(c.line);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.out << run.err;
        EXPECT_EQ(run.document().at("status"), "error") << c.line;
        if (!c.message.empty()) {
            EXPECT_EQ(run.message(), c.message) << c.line;
        }
        EXPECT_EQ(registerBytes(), before) << c.line;
        EXPECT_EQ(unanswered(), "allow\n") << c.line << ": the device owner was asked";
    }
    EXPECT_NE(shell(cases.back().line).message().find("narrative"), std::string::npos);
}

TEST_F(IncidentLanes, APlanOpensEveryRowUnderOneApprovalOrNothing) {
    auto row = [](const std::string& key) {
        return R"({"coordinate":"vt:)" + key + R"(","exposure":"local-plaintext","narrative":"Left in a dotfile"})";
    };
    const std::string plan = R"({"schemaVersion":"vantle.incident-plan.v1","requester":"codex","reason":"Sweep","rows":[)" + row("alpha") +
                             "," + row("beta") + "," + row("gamma") + "]}";
    writeText(home() / "plan.json", plan);

    answer("allow\n");
    const IncidentRun opened = shell("\"$TOOL\" incident open --plan plan.json");
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    const nlohmann::json receipt = opened.document();
    EXPECT_EQ(receipt.at("status"), "completed");
    EXPECT_EQ(receipt.at("opened"), 3);
    EXPECT_EQ(receipt.at("failed"), 0);
    EXPECT_EQ(receipt.at("requester"), "codex");
    EXPECT_EQ(receipt.at("digest"), CredentialIncidentPlanRequest::parse(viewOf(plan)).digest());
    ASSERT_EQ(receipt.at("rows").size(), 3u);
    const std::vector<std::string> rowIds = {"row-001", "row-002", "row-003"};
    const std::vector<std::string> coordinates = {"vt:alpha", "vt:beta", "vt:gamma"};
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(receipt.at("rows")[index].at("rowId"), rowIds[index]);
        EXPECT_EQ(receipt.at("rows")[index].at("coordinate"), coordinates[index]);
        EXPECT_EQ(receipt.at("rows")[index].at("state"), "completed");
    }
    EXPECT_EQ(unanswered(), "");
    const std::vector<CredentialIncidentEvent> recorded = events();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].at, recorded[2].at) << "one moment for the whole plan";
    EXPECT_EQ(recorded[0].actor, "codex");

    // The lane's own checks, whatever the tool checked before: a plan with a bad row, an empty
    // stdin (extra words after the flag change nothing), a refused approval.
    const std::string before = registerBytes();
    const std::string mixed = R"({"schemaVersion":"vantle.incident-plan.v1","requester":"codex","reason":"Sweep","rows":[)" + row("delta") +
                              R"(,{"coordinate":"vt:epsilon","exposure":"everywhere","narrative":"n"}]})";
    answer("allow\n");
    const IncidentRun rejected = shell("\"$APP\" --incident-plan", mixed);
    EXPECT_EQ(rejected.status, 65) << rejected.out;
    EXPECT_EQ(rejected.document().at("status"), "rejected");
    EXPECT_EQ(rejected.document().at("note"), "No incident was opened. An incident plan is accepted whole or not at all.");
    EXPECT_EQ(rejected.document().at("digest"), CredentialIncidentPlanRequest::parse(viewOf(mixed)).digest());
    const IncidentRun empty = shell("\"$APP\" --incident-plan these words are ignored");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.message(), "No incident plan document arrived on stdin");
    EXPECT_EQ(unanswered(), "allow\n");
    answer("deny\n");
    EXPECT_EQ(shell("\"$APP\" --incident-plan", plan).status, 1);
    EXPECT_EQ(registerBytes(), before);
}

TEST_F(IncidentLanes, ACeremonyRefusedBeforeItsReviewRecordsNothingAndAsksNobody) {
    seedExistingIncident();
    writeText(home() / "ceremony.json", fiveRows);
    const std::string digest = digestOf(fiveRows);
    std::string edited = fiveRows;
    edited.replace(edited.find("Clean-up"), 8, "Clean-Up");
    writeText(home() / "edited.json", edited);
    const std::string unknown = R"({"schemaVersion":"vantle.incident-plan.v2","requester":"codex","reason":"r","rows":[)"
                                R"({"op":"resolve","incident":"inc-20260101-00000bad"}]})";
    writeText(home() / "unknown.json", unknown);
    const std::string before = registerBytes();
    const std::string lane = "\"$APP\" --incident-ceremony ";

    struct Case {
        std::string name;
        std::string line;
        std::string input;
        int status;
        std::string message;  // empty: a rejection output
    };
    const std::vector<Case> cases = {
        {"the document changed after the preview", lane + "--file edited.json --digest " + digest, "{\"row-003\":\"v\"}", 1,
         "The ceremony plan changed after it was previewed \u2014 its digest no longer matches. Re-run `vantle incident plan` and read it "
         "again."},
        {"a values envelope with an extra row", lane + "--file ceremony.json --digest " + digest,
         R"({"row-003":")" + replacementValue + R"(","row-009":"other"})", 1,
         "The values envelope names 'row-009', which is not a superseded row in this plan"},
        {"a values envelope without the superseded row", lane + "--file ceremony.json --digest " + digest, "{}", 1,
         "The values envelope is missing the replacement value for row 'row-003'"},
        {"no values envelope at all", lane + "--file ceremony.json --digest " + digest, "", 1,
         "No values envelope arrived on stdin for the superseded rows: row-003"},
        {"an unknown incident", lane + "--file unknown.json --digest " + digestOf(unknown), "", 65, ""},
        {"no digest", lane + "--file ceremony.json", "", 1, "The incident ceremony requires --file and --digest"},
        {"an unknown option", lane + "--file ceremony.json --digets " + digest, "", 1, "Unknown ceremony option: --digets"},
        {"a missing file", lane + "--file nowhere.json --digest " + digest, "", 1, "The ceremony plan could not be read: nowhere.json"},
        // The tool refuses a document edited since the digest the person read.
        {"the tool, given the previewed digest", "\"$TOOL\" incident apply --file edited.json --expected-digest " + digest, "", 65, ""},
    };
    answer("allow\n");
    for (const Case& c : cases) {
        const IncidentRun run = shell(c.line, c.input, /*display=*/true);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.document().at("status"), "rejected") << c.name << "\n" << run.out;
            EXPECT_EQ(run.document().at("note"), "Nothing was recorded. An incident ceremony is accepted whole or not at all.") << c.name;
        } else {
            EXPECT_EQ(run.message(), c.message) << c.name;
        }
        EXPECT_EQ(registerBytes(), before) << c.name;
        EXPECT_EQ(unanswered(), "allow\n") << c.name << ": the device owner was asked";
    }
    const IncidentRun rejected = shell(lane + "--file unknown.json --digest " + digestOf(unknown), "", true);
    const nlohmann::json rejection = rejected.document().at("rejections");
    ASSERT_EQ(rejection.size(), 1u) << rejected.out;
    EXPECT_EQ(rejection[0].at("code"), "unknown-incident");
    EXPECT_EQ(rejection[0].at("message"), "No incident inc-20260101-00000bad has been opened in the register");
    EXPECT_EQ(rejected.document().at("digest"), digestOf(unknown));

    // Without a display the review cannot be shown: that is said, never read as a cancel.
    const IncidentRun headless = shell(lane + "--file ceremony.json --digest " + digest, R"({"row-003":")" + replacementValue + "\"}");
    EXPECT_EQ(headless.status, 1) << headless.out;
    EXPECT_EQ(headless.message(), "The incident ceremony review needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set");
    EXPECT_EQ(registerBytes(), before);
}

TEST_F(IncidentLanes, ThePreviewOfARealPlanFileShowsItsChainAndAsksNobody) {
    seedExistingIncident();
    writeText(home() / "ceremony.json", fiveRows);
    const std::string before = registerBytes();
    answer("allow\n");
    const IncidentRun preview = shell("\"$TOOL\" incident plan --file ceremony.json");
    ASSERT_EQ(preview.status, 0) << preview.out << preview.err;
    const nlohmann::json document = preview.document();
    EXPECT_EQ(document.at("status"), "valid");
    EXPECT_EQ(document.at("digest"), digestOf(fiveRows));
    EXPECT_EQ(document.at("requester"), "codex");
    EXPECT_EQ(document.at("headline"), "Update the incident register \u2014 5 records across 2 incidents.");
    EXPECT_EQ(document.at("rows").size(), 5u) << preview.out;
    EXPECT_NE(preview.err.find("Update the incident register \u2014 5 records across 2 incidents."), std::string::npos) << preview.err;
    EXPECT_EQ(registerBytes(), before) << "a preview records nothing";
    EXPECT_EQ(unanswered(), "allow\n") << "a preview asks nobody";

    const IncidentRun missing = shell("\"$TOOL\" incident plan --file nowhere.json");
    EXPECT_EQ(missing.message().rfind("The ceremony plan could not be read: ", 0), 0u) << missing.out;
}

TEST_F(IncidentLanes, APlanWhoseAppendsFailSaysWhichRowsAreInAndEndsIncomplete) {
    seedExistingIncident();
    // A second name for the register: the register refuses to append to a file with two links,
    // so every append of this run fails while the checks before it pass.
    fs::create_hard_link(registerFile(), home() / "register-copy");
    const std::string before = registerBytes();
    const std::string plan = R"({"schemaVersion":"vantle.incident-plan.v1","requester":"codex","reason":"Sweep","rows":[)"
                             R"({"coordinate":"vt:alpha","exposure":"local-plaintext","narrative":"Left in a dotfile"},)"
                             R"({"coordinate":"vt:beta","exposure":"local-plaintext","narrative":"Left in a dotfile"}]})";
    answer("allow\n");
    const IncidentRun run = shell("\"$APP\" --incident-plan", plan);
    EXPECT_EQ(run.status, 2) << run.out;
    const nlohmann::json receipt = run.document();
    EXPECT_EQ(receipt.at("status"), "partial");
    EXPECT_EQ(receipt.at("opened"), 0);
    EXPECT_EQ(receipt.at("failed"), 2);
    for (const nlohmann::json& row : receipt.at("rows")) {
        EXPECT_EQ(row.at("state"), "failed");
        EXPECT_FALSE(row.contains("incidentId"));
        EXPECT_FALSE(row.at("message").get<std::string>().empty());
    }
    EXPECT_EQ(registerBytes(), before);
}

}  // namespace incidentlanes
}  // namespace vantle
