// `vantle keys ingest --plan` end to end with nothing scripted: the real tool starts the real
// app's batch ingest lane, which takes its display from the person's user manager (a stand-in
// systemctl over the stand-in runtime folder), shows the review of every row and then the password
// dialog under its own virtual X server, and real X input events (xdotool) answer both. PAM runs
// for real on a service stack of the test's own that accepts one known password.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the review is saved there as a PNG.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "support/FileContents.h"
#include "support/RealAppHarness.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vantle {
namespace ingestreview {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// Carries one two-row plan through a batch ingest, once cancelled at the review and once confirmed
// and stored. SetUp lays down the display, the password check, the authorized project and the
// plan, and keeps the plan's digest, which startIngest then sends twice: as an argument and inside
// the envelope. A test waits for a window, focuses it and sends keys before it calls finish,
// because the ingest stays open until its windows are answered.
const std::string review = "^Vantle Project Key Ingest$";
const std::string passwordDialog = "^Vantle Authentication$";
// Goes between single quotes into the check script and is typed key by key into the dialog, so it
// must hold no single quote.
const std::string thePassword = "correct horse battery staple";

// Row ids follow the order of the rows: field A is row-001 and field B is row-002, the names the
// envelope uses for their values.
const std::string plan = R"({"kind":"ingest","reason":"Rotate the test keys","requester":"codex","rows":[{"project":"demo","field":"A"},)"
                         R"({"project":"demo","field":"B"}],"schemaVersion":"vantle.project-key-plan.v1"})";

class ProjectKeysIngestReviewTest : public testing::RealAppTest {
protected:
    void SetUp() override {
        RealAppTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so it has
        // to be looked for here before its display is used.
        if (IsSkipped() || HasFatalFailure()) return;
        writeManagerEnvironment("DISPLAY=" + xserver_.name() + "\nHOME=/elsewhere\n");
        // pam_exec hands the password over on standard input with a NUL at its end; tr removes it
        // before the comparison, whose result is the script's exit status.
        std::ofstream(pam_.path() / "check-password") << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = '" << thePassword << "' ]\n";
        // With the right password, success=1 jumps over pam_deny and lands on pam_permit. With a
        // wrong one the result is ignored, and the requisite pam_deny ends the stack at once. The
        // script is given to /bin/sh, so it needs no execute permission.
        std::ofstream(pam_.path() / DeviceAuthenticator::serviceName)
            << "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok /bin/sh " << (pam_.path() / "check-password").string()
            << "\nauth requisite pam_deny.so\nauth required pam_permit.so\n"
               "account required pam_permit.so\n";
        const fs::path folder = home_ / ".local/share/Vantle/ProjectKeys/v1";
        fs::create_directories(folder);
        // Sets each folder from v1 upward to owner-only, whatever the umask; the walk stops before
        // home_ itself.
        for (fs::path p = folder; p != home_; p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        std::ofstream(folder / "projects.json") << R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":"demo",)"
                                                   R"("keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])";
        std::ofstream(home_ / "plan.json") << plan;
        digest_ = ProjectKeyPlan::parse(bytesOf(plan)).digest();
    }

    void addEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("VANTLE_TEST_SERVICE_CONTROL=" + (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl").string());
        variables.push_back("VANTLE_TEST_PAM_CONFIGURATION=" + pam_.path().string());
        // The caller's own display, which names no server: a lane that took it could show nothing.
        variables.push_back("DISPLAY=:77");
    }

    // Spawns the tool in home_, where the relative plan.json resolves, then writes the whole
    // envelope and closes the pipe so that the reader meets the end of its input.
    ChildProcess startIngest() const {
        ChildProcessOptions child;
        child.executable = tool;
        child.arguments = {"keys", "ingest", "--plan", "plan.json", "--from-stdin", "--expected-digest", digest_};
        child.environment = environment();
        child.workingDirectory = home_;
        child.standardInput = ChildStream::pipe();
        child.standardOutput = ChildStream::pipe();
        child.standardError = ChildStream::pipe();
        ChildProcess process = ChildProcess::spawn(child);
        (void)process.writeToStandardInput(viewOf(R"({"planDigest":")" + digest_ +
                                                  R"(","schemaVersion":"vantle.project-key-ingest-envelope.v1","values":{)"
                                                  R"("row-001":"aaaaaaaaaa0123456789","row-002":"bbbbbbbbbb0123456789"}})"));
        process.closeStandardInput();
        return process;
    }

    // Opens a new store for each count, so that entries written by other processes in between are
    // seen.
    std::size_t auditEntries() const { return OperatorAuditStore().entries().size(); }

    testing::TemporaryFolder pam_{"vt-ingest-pam"};
    std::string digest_;
};

TEST_F(ProjectKeysIngestReviewTest, CancelAtTheReviewStoresNothingAndAsksForNoPassword) {
    // Counted before the ingest starts, so the later comparison covers the whole sitting.
    const std::size_t audited = auditEntries();
    ChildProcess ingest = startIngest();
    const std::string window = waitForPrompt(review);
    ASSERT_FALSE(window.empty()) << "no review window\n" << listing();
    screenshot("ingest-1-review-two-rows");
    focus(window);
    x({"key", "Escape"});
    const ToolRun run = finish(ingest, 60s);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(BridgeJSON::decode(run.out).at("message"), "The project key ingest sitting was cancelled; nothing was stored");
    EXPECT_TRUE(windows(passwordDialog).empty()) << "no password is asked after a cancel";
    EXPECT_EQ(auditEntries(), audited) << "nothing is audited";
    ChildProcess inventory = startTool({"keys", "list", "--json"});
    const ToolRun list = finish(inventory, 60s);
    EXPECT_EQ(list.out.find("\"stored\":true"), std::string::npos) << list.out;
}

TEST_F(ProjectKeysIngestReviewTest, ContinueLeadsToThePasswordAndStoresEveryRow) {
    ChildProcess ingest = startIngest();
    const std::string window = waitForPrompt(review);
    ASSERT_FALSE(window.empty()) << "no review window\n" << listing();
    focus(window);
    x({"key", "Return"});
    const std::string dialog = waitForPrompt(passwordDialog);
    ASSERT_FALSE(dialog.empty()) << "no password dialog after the review\n" << listing();
    focus(dialog);
    x({"type", "--delay", "40", thePassword});
    x({"key", "Return"});
    const ToolRun run = finish(ingest, 60s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json receipt = BridgeJSON::decode(run.out);
    EXPECT_EQ(receipt.at("status"), "completed");
    EXPECT_EQ(receipt.at("planDigest"), digest_);
    ASSERT_EQ(receipt.at("rows").size(), 2u);
    // Both values end in these ten digits, so one search covers both rows.
    EXPECT_EQ(run.out.find("0123456789"), std::string::npos) << "the receipt holds no value";
    // The X server may still list a window for a moment after the tool has ended, hence the
    // polling.
    EXPECT_TRUE(eventually(5s, [&] { return windows(passwordDialog).empty() && windows(review).empty(); }));
}

}  // namespace ingestreview
}  // namespace vantle
