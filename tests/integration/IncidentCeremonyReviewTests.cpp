// `vantle incident apply` end to end with nothing scripted: the real tool starts the real app's
// ceremony lane, which takes its display from the person's user manager (a stand-in systemctl over
// the stand-in runtime folder), shows the ceremony's review window and then the password dialog
// under its own virtual X server, and real X input events (xdotool) answer both. PAM runs for real
// on a service stack of the test's own that accepts one known password.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the review and the password dialog are saved
// there as PNGs.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"
#include "VantleIncidentProtocol/CredentialIncidentStore.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "support/FileContents.h"
#include "support/RealAppHarness.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vantle {
namespace incidentreview {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

const std::string review = "^Vantle Incident Review$";
const std::string passwordDialog = "^Vantle Authentication$";
const std::string thePassword = "correct horse battery staple";
const std::string replacementValue = "sk_live_replacement_7Hq2Lw9Zc4Vb";
const std::string existingIncident = "inc-20260101-0000beef";

const std::string fiveRows =
    R"({"schemaVersion":"vantle.incident-plan.v2","requester":"codex","reason":"Clean-up after the leak in the CI log","rows":[)"
    R"({"op":"open","coordinate":"vt:cloud","exposure":"agent-transcript","narrative":"Pasted into a transcript"},)"
    R"({"op":"remediate","incident":"@row-001","action":"surface-closed"},)"
    R"({"op":"superseded","incident":"inc-20260101-0000beef"},)"
    R"({"op":"revoked","incident":"inc-20260101-0000beef","evidence":"curl returned 401"},)"
    R"({"op":"resolve","incident":"@row-001"}]})";

class IncidentCeremonyReviewTest : public testing::RealAppTest {
protected:
    void SetUp() override {
        RealAppTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeManagerEnvironment("DISPLAY=" + xserver_.name() + "\nHOME=/elsewhere\n");
        std::ofstream(pam_.path() / "check-password") << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = '" << thePassword << "' ]\n";
        std::ofstream(pam_.path() / DeviceAuthenticator::serviceName)
            << "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok /bin/sh " << (pam_.path() / "check-password").string()
            << "\nauth requisite pam_deny.so\nauth required pam_permit.so\n"
               "account required pam_permit.so\n";
        // The incident that rows three and four act on, opened a day ago.
        CredentialIncidentEvent opened;
        opened.incidentId = existingIncident;
        opened.kind = CredentialIncidentEventKind::opened;
        opened.at = std::chrono::system_clock::now() - 24h;
        opened.actor = "Local AI agent";
        opened.coordinate = CredentialCoordinate::parse("vt:stripe");
        opened.exposure = CredentialExposure::localPlaintext;
        opened.compromise = CredentialCompromise::notCompromised;
        opened.narrative = ValueFreeText("Found in a shell history", "narrative", 2000);
        store().append(CredentialIncidentEvent::make(opened));
        std::ofstream(home_ / "ceremony.json") << fiveRows;
    }

    void addEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("VANTLE_TEST_SERVICE_CONTROL=" + (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl").string());
        variables.push_back("VANTLE_TEST_PAM_CONFIGURATION=" + pam_.path().string());
        // The caller's own display, which names no server: a lane that took it could show nothing.
        variables.push_back("DISPLAY=:77");
    }

    CredentialIncidentStore store() const { return CredentialIncidentStore(); }
    std::string registerBytes() const { return readText(store().registerPath()); }

    // The apply, with the superseded row's replacement value in the envelope on its stdin.
    ChildProcess startApply() const {
        ChildProcessOptions child;
        child.executable = tool;
        child.arguments = {"incident", "apply", "--file", "ceremony.json"};
        child.environment = environment();
        child.workingDirectory = home_;
        child.standardInput = ChildStream::pipe();
        child.standardOutput = ChildStream::pipe();
        child.standardError = ChildStream::pipe();
        ChildProcess process = ChildProcess::spawn(child);
        (void)process.writeToStandardInput(viewOf(R"({"row-003":")" + replacementValue + "\"}\n"));
        process.closeStandardInput();
        return process;
    }

    // Waits for the review, shoots it, and answers it with one key.
    std::string answerReview(const std::string& key, const std::string& shot) {
        const std::string window = waitForPrompt(review);
        if (window.empty()) return {};
        if (!shot.empty()) screenshot(shot);
        focus(window);
        x({"key", key});
        return window;
    }

    testing::TemporaryFolder pam_{"vt-incident-pam"};
};

TEST_F(IncidentCeremonyReviewTest, CancelAtTheReviewRecordsNothingAndAsksForNoPassword) {
    const std::string before = registerBytes();
    ChildProcess apply = startApply();
    const std::string window = answerReview("Escape", "incident-1-review-five-rows");
    ASSERT_FALSE(window.empty()) << "no review window\n" << listing();
    const ToolRun run = finish(apply, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(BridgeJSON::decode(run.out).at("message"), "The incident ceremony was cancelled at the review; nothing was recorded");
    EXPECT_TRUE(windows(passwordDialog).empty()) << "no password is asked after a cancel";
    screenshot("incident-2-after-cancel");
    EXPECT_EQ(registerBytes(), before) << "the register is byte for byte as it was";
    EXPECT_NE(run.err.find("Update the incident register \u2014 5 records across 2 incidents."), std::string::npos)
        << "the tool shows the chain text: " << run.err;
}

TEST_F(IncidentCeremonyReviewTest, ApprovalWithTheRightPasswordAppendsExactlyTheCeremonysEvents) {
    const std::string before = registerBytes();
    const std::string digest = CredentialIncidentCeremonyRequest::parse(viewOf(fiveRows)).digest();

    // The wrong password after the review records nothing.
    {
        ChildProcess apply = startApply();
        ASSERT_FALSE(answerReview("Return", "").empty()) << "no review window\n" << listing();
        const std::string dialog = waitForPrompt(passwordDialog);
        ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << listing();
        focus(dialog);
        x({"type", "--delay", "40", "not the password"});
        x({"key", "Return"});
        const ToolRun refused = finish(apply, 60s);
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_EQ(BridgeJSON::decode(refused.out).at("status"), "error");
        EXPECT_EQ(registerBytes(), before);
        EXPECT_TRUE(eventually(5s, [&] { return windows(passwordDialog).empty() && windows(review).empty(); }));
    }

    ChildProcess apply = startApply();
    ASSERT_FALSE(answerReview("Return", "").empty()) << "no review window\n" << listing();
    const std::string dialog = waitForPrompt(passwordDialog);
    ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << listing();
    screenshot("incident-3-password-after-review");
    focus(dialog);
    x({"type", "--delay", "40", thePassword});
    x({"key", "Return"});
    const ToolRun run = finish(apply, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find(replacementValue), std::string::npos);
    EXPECT_EQ(run.err.find(replacementValue), std::string::npos);

    const nlohmann::json receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    EXPECT_EQ(receipt.at("digest"), digest);
    EXPECT_EQ(receipt.at("requester"), "codex");
    EXPECT_EQ(receipt.at("recorded"), 5);
    EXPECT_EQ(receipt.at("failed"), 0);
    const nlohmann::json& rows = receipt.at("rows");
    ASSERT_EQ(rows.size(), 5u) << run.out;
    const std::vector<std::string> ops = {"open", "remediate", "superseded", "revoked", "resolve"};
    for (std::size_t index = 0; index < 5; ++index) {
        EXPECT_EQ(rows[index].at("rowId"), "row-00" + std::to_string(index + 1));
        EXPECT_EQ(rows[index].at("op"), ops[index]);
        EXPECT_EQ(rows[index].at("state"), "completed");
        EXPECT_FALSE(rows[index].contains("message"));
    }
    const std::string opened = rows[0].at("incidentId");
    EXPECT_TRUE(opened.starts_with("inc-")) << opened;
    EXPECT_EQ(rows[1].at("incidentId"), opened);
    EXPECT_EQ(rows[2].at("incidentId"), existingIncident);
    EXPECT_EQ(rows[3].at("incidentId"), existingIncident);
    EXPECT_EQ(rows[4].at("incidentId"), opened);

    // The register is what it was, then exactly these five lines.
    const std::string after = registerBytes();
    ASSERT_TRUE(after.starts_with(before));
    EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end(), '\n'), 5);
    EXPECT_EQ(after.find(replacementValue), std::string::npos) << "only the fingerprint reaches the register";
    const std::vector<CredentialIncidentEvent> events = store().events();
    ASSERT_EQ(events.size(), 6u);
    const std::vector<CredentialIncidentEventKind> kinds = {CredentialIncidentEventKind::opened, CredentialIncidentEventKind::remediated,
                                                            CredentialIncidentEventKind::superseded, CredentialIncidentEventKind::revoked,
                                                            CredentialIncidentEventKind::resolved};
    for (std::size_t index = 0; index < 5; ++index) {
        const CredentialIncidentEvent& event = events[index + 1];
        EXPECT_EQ(event.kind, kinds[index]);
        EXPECT_EQ(event.actor, "codex");
        // The line's time is written to the second: the order is the file's, never earlier.
        if (index > 0) {
            EXPECT_GE(event.at, events[index].at);
        }
    }
    EXPECT_TRUE(events[3].newFingerprint.has_value());
    EXPECT_TRUE(eventually(5s, [&] { return windows(passwordDialog).empty() && windows(review).empty(); }));
}

TEST_F(IncidentCeremonyReviewTest, OneChangeAsksThePasswordWithWhatItRecords) {
    ChildProcess resolve = startTool({"incident", "resolve", existingIncident});
    const std::string dialog = waitForPrompt(passwordDialog);
    ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << listing();
    EXPECT_TRUE(windows(review).empty()) << "a single change has no review window";
    screenshot("incident-5-resolve-password");
    focus(dialog);
    x({"type", "--delay", "40", thePassword});
    x({"key", "Return"});
    const ToolRun run = finish(resolve, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json shown = BridgeJSON::decode(run.out);
    EXPECT_EQ(shown.at("incident").at("id"), existingIncident);
    ASSERT_EQ(shown.at("events").size(), 2u);
    EXPECT_EQ(shown.at("events")[1].at("kind"), "resolved");
    const std::vector<CredentialIncidentEvent> events = store().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, CredentialIncidentEventKind::resolved);
}

TEST_F(IncidentCeremonyReviewTest, RowsThatCannotBeAppendedFailOneByOneAndTheirOpeningTakesItsRowsAlong) {
    // A second name for the register: every append of the run fails after the approval.
    fs::create_hard_link(store().registerPath(), home_ / "register-copy");
    const std::string before = registerBytes();
    ChildProcess apply = startApply();
    ASSERT_FALSE(answerReview("Return", "").empty()) << "no review window\n" << listing();
    const std::string dialog = waitForPrompt(passwordDialog);
    ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << listing();
    focus(dialog);
    x({"type", "--delay", "40", thePassword});
    x({"key", "Return"});
    const ToolRun run = finish(apply, 60s);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    const nlohmann::json receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "partial");
    EXPECT_EQ(receipt.at("recorded"), 0);
    EXPECT_EQ(receipt.at("failed"), 5);
    const nlohmann::json& rows = receipt.at("rows");
    ASSERT_EQ(rows.size(), 5u) << run.out;
    EXPECT_FALSE(rows[0].contains("incidentId")) << "a failed opening has no incident";
    for (std::size_t index : {1u, 4u}) {
        EXPECT_FALSE(rows[index].contains("incidentId"));
        EXPECT_EQ(rows[index].at("message"), "The open row 'row-001' this row targets was not recorded");
    }
    for (std::size_t index : {2u, 3u}) EXPECT_EQ(rows[index].at("incidentId"), existingIncident);
    EXPECT_EQ(registerBytes(), before);
}

}  // namespace incidentreview
}  // namespace vantle
