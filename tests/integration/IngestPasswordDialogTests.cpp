// `vantle keys ingest` end to end with nothing scripted: the real tool starts the real app's
// ingest lane, the lane takes its display from the person's user manager (a stand-in systemctl
// over the stand-in runtime folder) and never from its caller, shows the real password dialog
// under its own virtual X server, and real X input events (xdotool) type the password into it.
// PAM runs for real too, on a service stack of the test's own that accepts one known password.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the dialog is saved there as a PNG.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "support/RealAppHarness.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

const std::string dialog = "^Vantle Authentication$";
const std::string thePassword = "correct horse battery staple";
const std::string keyValue = "sk_demo_dialog_4f8a2c91e7";

class IngestPasswordDialogTest : public testing::RealAppTest {
protected:
    void SetUp() override {
        RealAppTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The display the desktop handed the person's user manager at login.
        writeManagerEnvironment("DISPLAY=" + xserver_.name() + "\nHOME=/elsewhere\n");
        // PAM's service "vantle": pam_exec hands the typed password to a check, followed by a NUL.
        std::ofstream(pam_.path() / "check-password") << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = '" << thePassword << "' ]\n";
        std::ofstream(pam_.path() / DeviceAuthenticator::serviceName)
            << "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok /bin/sh " << (pam_.path() / "check-password").string()
            << "\nauth requisite pam_deny.so\nauth required pam_permit.so\n"
               "account required pam_permit.so\n";
        // The project the agent may keep keys for.
        const fs::path registry = home_ / ".local/share/Vantle/ProjectKeys/v1";
        fs::create_directories(registry);
        for (fs::path p = registry; p != home_; p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        std::ofstream(registry / "projects.json")
            << R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":"demo","keys":[],"reason":"Development keys",)"
               R"("schemaVersion":"vantle.project-keys.v1"}])";
        // The source, named by the agent relative to where it stands.
        fs::create_directories(home_ / "work");
        std::ofstream(home_ / "work/api-key.txt") << keyValue << "\n";
    }

    void addEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("VANTLE_TEST_SERVICE_CONTROL=" + (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemctl").string());
        variables.push_back("VANTLE_TEST_PAM_CONFIGURATION=" + pam_.path().string());
        // The caller's own display, which names no server: a lane that took it could show nothing.
        variables.push_back("DISPLAY=:77");
    }

    // Starts the ingest, answers its dialog with `password` and gives the tool's run.
    ToolRun ingestAnswering(const std::string& password, const std::string& shot = {}) {
        ChildProcess ingest = startTool({"keys", "ingest", "demo", "API_KEY", "--from-file", "work/api-key.txt"});
        const std::string window = waitForPrompt(dialog);
        if (window.empty()) {
            ToolRun run = finish(ingest, 5s);
            ADD_FAILURE() << "no password dialog; the tool said " << run.out << run.err << "\n" << listing();
            return run;
        }
        if (!shot.empty()) screenshot(shot);
        focus(window);
        x({"type", "--delay", "40", password});
        x({"key", "Return"});
        return finish(ingest, 60s);
    }

    testing::TemporaryFolder pam_{"vt-ingest-pam"};
};

TEST_F(IngestPasswordDialogTest, TheLaneAsksOnThePersonsDisplayAndStoresOnlyAfterTheRightPassword) {
    const ToolRun refused = ingestAnswering("not the password", "ingest-password-dialog");
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.out, "{\"message\":\"Device authentication failed or was cancelled\",\"status\":\"error\"}\n") << refused.err;
    EXPECT_TRUE(eventually(5s, [&] { return windows(dialog).empty(); })) << "the dialog closes with the lane";

    const ToolRun stored = ingestAnswering(thePassword);
    EXPECT_EQ(stored.status, 0) << stored.out << stored.err;
    EXPECT_EQ(stored.out, "{\"account\":\"project:demo:API_KEY\",\"bytes\":" + std::to_string(keyValue.size()) +
                              ",\"field\":\"API_KEY\",\"project\":\"demo\",\"readBackVerified\":true,\"status\":\"stored\"}\n");

    ChildProcess read = startTool({"keys", "read", "demo", "API_KEY"});
    const ToolRun value = finish(read, 30s);
    EXPECT_EQ(value.status, 0) << value.err;
    EXPECT_EQ(value.out, keyValue + "\n");
}

}  // namespace
}  // namespace vantle
