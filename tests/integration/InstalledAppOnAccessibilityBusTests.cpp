// The installed app's windows on the session's accessibility bus, as a screen reader and any other
// program of the person reach them. The bundle is installed by the real install-bundle into a
// trial root with a throw-away group, so the app runs set-group-ID, where libdbus reads no bus
// address from the environment. The session bus is the test's own, listening where the system
// puts a user's bus, with the accessibility bus on it; the app shows the project key prompt of an
// agent's request and then, with no authentication agent on the system bus, its own password
// dialog. A client of the bus walks the tree: the prompt's texts and buttons are named, the
// password field reads as a password field of bullets, and every action of every node (Cancel's
// aside) approves nothing. The app's tray menu stays off the session bus.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "support/AccessibilityBus.h"
#include "support/CodeSigningFixtures.h"
#include "support/RequestAppHarness.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::installedaccessibility {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

const std::string keyPrompt = "^demo .+ Project Key$";
const std::string passwordDialog = "^Vantle Authentication$";
// AT-SPI's role number of a password field.
constexpr int passwordTextRole = 40;

struct RootRun {
    int code = -1;
    std::string out, err;
};

RootRun runAsRoot(const fs::path& executable, const std::vector<std::string>& arguments) {
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    options.workingDirectory = "/";
    const auto result = ChildProcess::run(options, {}, 300s);
    return {result.status.exited ? result.status.code : -1, stringOf(result.standardOutput), stringOf(result.standardError)};
}

class InstalledAppOnAccessibilityBus : public testing::RequestAppTest {
protected:
    void SetUp() override {
        RequestAppTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!testing::SessionBus::available()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi-bus-launcher (scripts/install-deps)";
        for (const char* tool : {"/usr/sbin/groupadd", "/usr/sbin/groupdel"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        std::random_device random;
        group_ = "vantle-a11y-" + std::to_string(random() % 100000000);
        const fs::path root = trial_.path() / "root";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
        const RootRun install = runAsRoot(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                                          {"--bundle", VANTLE_BUNDLE_DIR, "--root", root.string(), "--group", group_});
        ASSERT_EQ(install.code, 0) << install.err;
        bundle_ = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        struct stat status {};
        ASSERT_EQ(::stat((bundle_ / "Contents/MacOS/Vantle").c_str(), &status), 0);
        ASSERT_NE(status.st_mode & S_ISGID, 0u) << "the installed app is set-group-ID";
        // The install's protected state, made as the install makes it: root's, of its group, 1770.
        // The installed app reads its record of past agents' answers there.
        stateRoot_ = trial_.path() / "state";
        fs::create_directories(stateRoot_);
        ASSERT_EQ(::chown(stateRoot_.c_str(), 0, ::getgrnam(group_.c_str())->gr_gid), 0);
        fs::permissions(stateRoot_, fs::perms(01770), fs::perm_options::replace);
        // The person's session bus, where the system puts it for this user.
        const fs::path userFolder = runtimeRoot_ / std::to_string(::getuid());
        ASSERT_TRUE(session_.start(xserver_.name(), "unix:path=" + (userFolder / "bus").string())) << "the session bus did not start";
        // PAM's service takes any typed password: only a press of Authenticate keeps the dialog from
        // handing it on.
        // pam_exec asks the conversation for the password and hands it to a check that takes any.
        std::ofstream(pam_.path() / "take-password") << "#!/bin/sh\ncat >/dev/null\n";
        std::ofstream(pam_.path() / DeviceAuthenticator::serviceName)
            << "auth required pam_exec.so quiet expose_authtok /bin/sh " << (pam_.path() / "take-password").string()
            << "\naccount required pam_permit.so\n";
    }

    void TearDown() override {
        RequestAppTest::TearDown();
        session_.stop();
        if (!group_.empty() && ::getgrnam(group_.c_str()) != nullptr) (void)runAsRoot("/usr/sbin/groupdel", {group_});
        if (!group_.empty() && ::getgrnam((group_ + "-run").c_str()) != nullptr) (void)runAsRoot("/usr/sbin/groupdel", {group_ + "-run"});
    }

    void addEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("VANTLE_TEST_PAM_CONFIGURATION=" + pam_.path().string());
        // Ahead of the stand-in state's entries, so these are the ones read.
        variables.push_back("VANTLE_TEST_STATE_ROOT=" + stateRoot_.string());
        variables.push_back("VANTLE_TEST_GROUP=" + group_);
        // Named to the app too: a set-group-ID process's libdbus passes it over.
        variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_.address());
    }

    // The tree once `ready` holds of it (a minute at most: the app registers on its own time).
    template <class Ready>
    std::vector<testing::AccessibleNode> treeOnceReady(Ready&& ready) const {
        std::vector<testing::AccessibleNode> tree;
        const auto end = std::chrono::steady_clock::now() + 60s;
        do tree = testing::accessibleTree(session_.address());
        while (!ready(tree) && std::chrono::steady_clock::now() < end);
        return tree;
    }

    static bool has(const std::vector<testing::AccessibleNode>& tree, const std::string& role, const std::string& name) {
        return std::any_of(tree.begin(), tree.end(), [&](const testing::AccessibleNode& node) {
            return (role.empty() || node.role.find("'" + role + "'") != std::string::npos) && node.name.find(name) != std::string::npos;
        });
    }

    static std::string describe(const std::vector<testing::AccessibleNode>& tree) {
        std::string text;
        for (const auto& node : tree) text += node.role + " " + node.roleNumber + " " + node.name + " " + node.text + "\n";
        return text;
    }

    // The names on the session bus whose connection is the app's process.
    std::vector<std::string> appsSessionBusNames() const {
        std::vector<std::string> found;
        const std::string listed =
            testing::SessionBus::call(session_.address(), {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                                           "--method", "org.freedesktop.DBus.ListNames"});
        const std::regex name("'([^']+)'");
        for (std::sregex_iterator at(listed.begin(), listed.end(), name), end; at != end; ++at) {
            const std::string bus = (*at)[1];
            const std::string pid =
                testing::SessionBus::call(session_.address(), {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                                               "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", bus});
            if (pid.find(" " + std::to_string(app_->pid()) + ",") != std::string::npos) found.push_back(bus);
        }
        return found;
    }

    vantle::testing::BuildTreeTemporaryFolder trial_;
    std::string group_;
    fs::path stateRoot_;
    testing::SessionBus session_;
    testing::TemporaryFolder pam_{"vt-a11y-pam"};
};

TEST_F(InstalledAppOnAccessibilityBus, APromptAndThePasswordDialogAreReadAndNothingOnTheBusApproves) {
    authorize("demo");
    startApp();
    ChildProcess request = startTool({"keys", "set", "demo", "API_KEY", "--reason", "a11y"});
    const std::string prompt = waitForPrompt(keyPrompt);
    ASSERT_FALSE(prompt.empty()) << "no prompt appeared\n" << testing::readText(appLog_) << listing();
    focus(prompt);
    const std::string value = "sk_a11y_0d5e7c21b9f3a8";
    x({"type", "--delay", "30", value});

    auto promptIsRead = [](const std::vector<testing::AccessibleNode>& tree) {
        return has(tree, "push button", "'Cancel'") && has(tree, "", "Project Key");
    };
    const auto promptTree = treeOnceReady(promptIsRead);
    ASSERT_TRUE(promptIsRead(promptTree)) << "the installed app's prompt is on the accessibility bus:\n"
                                          << describe(promptTree) << testing::readText(appLog_);
    // Every button is named; the prompt says what is asked and by whom.
    for (const auto& node : promptTree) {
        if (node.role.find("'push button'") != std::string::npos) {
            EXPECT_EQ(node.name.find("<''>"), std::string::npos) << "an unnamed " << node.role << "\n" << describe(promptTree);
        }
    }
    for (const char* text :
         {"'Store demo/API_KEY development key on this computer'", "'Save Key'", "Value for demo / API_KEY", "Declared by the caller: "})
        EXPECT_TRUE(has(promptTree, "", text)) << text << "\n" << describe(promptTree);
    // The typed value never reaches the bus.
    EXPECT_EQ(describe(promptTree).find(value), std::string::npos);

    // Cancel ends the request, and the app window's Menu opens its menu, which takes the keyboard
    // from the prompt: neither approves anything.
    auto skipCancel = [](const std::string& name) {
        return name.find("'Cancel'") != std::string::npos || name.find("'Menu'") != std::string::npos;
    };
    const auto calledOnPrompt = testing::callEveryAction(session_.address(), skipCancel, true);
    std::string called;
    for (const auto& action : calledOnPrompt) called += action + "\n";
    std::cout << "actions called over the bus on the prompt:\n" << called;
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(request.isRunning()) << "an action over the bus answered the request";
    EXPECT_FALSE(windows(keyPrompt).empty()) << "an action over the bus closed the prompt";
    EXPECT_TRUE(windows(passwordDialog).empty()) << "an action over the bus approved the prompt";

    // The person's own Return approves; the device owner is asked in the app's own dialog.
    focus(prompt);
    x({"key", "Return"});
    const std::string dialog = waitForPrompt(passwordDialog);
    if (dialog.empty()) {
        screenshot("installed-prompt-no-password-dialog");
        const ToolRun run = finish(request, 5s);
        ADD_FAILURE() << "the tool said " << run.out << run.err;
    }
    ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << testing::readText(appLog_) << listing();
    focus(dialog);
    const std::string password = "typedpassword";
    x({"type", "--delay", "30", password});
    std::string bullets;
    for (std::size_t i = 0; i < password.size(); ++i) bullets += "\xE2\x80\xA2";
    auto fieldIsRead = [&](const std::vector<testing::AccessibleNode>& tree) {
        return std::any_of(tree.begin(), tree.end(), [&](const testing::AccessibleNode& node) {
            return node.roleNumber.find("(uint32 " + std::to_string(passwordTextRole) + ",)") != std::string::npos &&
                   node.name.find("'Password:'") != std::string::npos && node.text.find("'" + bullets + "'") != std::string::npos;
        });
    };
    const auto dialogTree = treeOnceReady(fieldIsRead);
    EXPECT_TRUE(fieldIsRead(dialogTree)) << "the password field reads as a password field of bullets:\n" << describe(dialogTree);
    EXPECT_TRUE(has(dialogTree, "push button", "'Authenticate'")) << describe(dialogTree);
    EXPECT_EQ(describe(dialogTree).find(password), std::string::npos);

    const auto calledOnDialog = testing::callEveryAction(session_.address(), skipCancel, true);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(request.isRunning()) << "an action over the bus handed the password on";
    EXPECT_FALSE(windows(passwordDialog).empty()) << "an action over the bus closed the password dialog";
    called.clear();
    for (const auto& action : calledOnDialog) called += action + "\n";
    std::cout << "actions called over the bus on the dialog:\n" << called;

    // Qt's session bus stays unconnected: the app's connections there (its own session signals)
    // hold no well-known name and offer no object of a tray icon or its menu.
    for (const std::string& name : appsSessionBusNames()) {
        EXPECT_TRUE(name.starts_with(":")) << "the app owns " << name;
        for (const char* path : {"/", "/StatusNotifierItem", "/MenuBar"}) {
            const std::string offered = testing::SessionBus::call(
                session_.address(), {"--dest", name, "--object-path", path, "--method", "org.freedesktop.DBus.Introspectable.Introspect"});
            for (const char* object : {"StatusNotifierItem", "MenuBar", "dbusmenu"})
                EXPECT_EQ(offered.find(object), std::string::npos) << name << " " << path << ": " << offered;
        }
    }

    focus(dialog);
    x({"key", "Escape"});
    const ToolRun run = finish(request, 60s);
    EXPECT_NE(run.status, 0) << run.out << run.err;
}

}  // namespace
}  // namespace vantle::installedaccessibility
