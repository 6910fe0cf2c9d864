// `sudo make uninstall` runs the configured uninstall-bundle: here against a trial install made by
// the real install-bundle in a temporary root, with a throw-away group, as root.

#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/OtherUsers.h"
#include "support/TemporaryFolder.h"
#include "support/ThrowAwayUser.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ScriptRun {
    int code = -1;
    std::string out;
    std::string err;
};

class BundleUninstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "runs as root (as CI does) to install and remove a trial install with its group";
        for (const char* tool : {"/usr/sbin/groupadd", "/usr/sbin/groupdel", "/usr/bin/setpriv"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        std::random_device random;
        group_ = "vantle-un-" + std::to_string(random() % 100000000);
        trial_.emplace("vantle-uninstall");
        root_ = trial_->path() / "root";
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms(0755));
        // A small bundle of the installed shape: the install checks names, not contents.
        bundle_ = trial_->path() / "source/Vantle.app";
        for (std::string_view executable :
             {BundleLayout::appExecutable, BundleLayout::commandLineTool, BundleLayout::custodyBroker, BundleLayout::assistServer,
              BundleLayout::updateInstallStep, BundleLayout::toolLauncher, BundleLayout::recoveryHelperExecutable,
              BundleLayout::windowsLibrary, BundleLayout::httpLibrary}) {
            fs::create_directories((bundle_ / executable).parent_path());
            std::ofstream(bundle_ / executable) << "stand-in";
        }
        fs::create_directories(bundle_ / "Contents/Resources");
        std::ofstream(bundle_ / "Contents/Resources/vantle.svg") << "<svg/>";
        app_ = root_ / fs::path(VANTLE_INSTALLED_APP).relative_path();
        state_ = root_ / fs::path(VANTLE_STATE_DIR).relative_path();
        settings_ = root_ / fs::path(VANTLE_SETTINGS_DIR).relative_path();
    }
    void TearDown() override {
        if (!group_.empty() && ::getgrnam(group_.c_str()) != nullptr) (void)script("/usr/sbin/groupdel", {group_});
        // The run group the install made beside it.
        if (!group_.empty() && ::getgrnam((group_ + "-run").c_str()) != nullptr) (void)script("/usr/sbin/groupdel", {group_ + "-run"});
    }

    static ScriptRun script(const fs::path& executable, const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = executable;
        options.arguments = arguments;
        options.environment = {"PATH=/usr/bin:/bin"};
        auto result = ChildProcess::run(options, {}, 120s);
        return {result.status.exited ? result.status.code : -1, stringOf(result.standardOutput), stringOf(result.standardError)};
    }
    void install(const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments{"--bundle", bundle_.string(), "--root", root_.string(), "--group", group_};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ScriptRun run = script(fs::path(VANTLE_BINARY_DIR) / "install-bundle", arguments);
        ASSERT_EQ(run.code, 0) << run.err;
        ASSERT_TRUE(fs::is_directory(app_));
    }
    ScriptRun uninstall() {
        return script(fs::path(VANTLE_BINARY_DIR) / "uninstall-bundle", {"--root", root_.string(), "--group", group_});
    }
    bool groupExists() const { return ::getgrnam(group_.c_str()) != nullptr; }
    bool runGroupExists() const { return ::getgrnam((group_ + "-run").c_str()) != nullptr; }
    fs::path pamService() const { return root_ / "etc/pam.d" / DeviceAuthenticator::serviceName; }
    fs::path menuEntry() const { return root_ / "usr/share/applications" / (std::string(VANTLE_MENU_NAME) + ".desktop"); }
    fs::path icon() const { return root_ / "usr/share/icons/hicolor/scalable/apps" / (std::string(VANTLE_MENU_NAME) + ".svg"); }
    fs::path polkitAction() const { return root_ / "usr/share/polkit-1/actions" / (std::string(VANTLE_POLKIT_ACTION) + ".policy"); }
    fs::path deviceOwnerAction() const {
        return root_ / "usr/share/polkit-1/actions" / (std::string(DeviceAuthenticator::deviceOwnerAction) + ".policy");
    }
    static bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

    std::string group_;
    std::optional<TemporaryFolder> trial_;
    fs::path root_, bundle_, app_, state_, settings_;
};

// Every path below a folder, relative to it, links not followed.
std::set<fs::path> treeBelow(const fs::path& folder) {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.insert(fs::relative(entry.path(), folder));
    return paths;
}

TEST_F(BundleUninstall, RemovesWhatTheInstallPutOutsideTheHomesAndASecondRunFindsNothing) {
    install();
    ASSERT_TRUE(groupExists());
    // The manual page and the completion this build wrote, where Debian keeps them.
    const fs::path manualPage = root_ / "usr/share/man/man1/vantle.1.gz",
                   completion = root_ / "usr/share/bash-completion/completions/vantle";
    const bool documented = fs::exists(fs::path(VANTLE_BINARY_DIR) / "share/man/man1/vantle.1");
    EXPECT_EQ(fs::is_regular_file(manualPage), documented);
    EXPECT_EQ(fs::is_regular_file(completion), documented);
    // A previous bundle an update kept beside the installed one, under its transaction's name.
    const fs::path previous = app_.parent_path() / ("." + app_.stem().string() + "-upd_0123456789abcdef0123456789abcdef.app");
    fs::create_directories(previous / "Contents");
    const ScriptRun run = uninstall();
    ASSERT_EQ(run.code, 0) << run.err;
    for (const fs::path& gone :
         {app_, state_, pamService(), menuEntry(), icon(), polkitAction(), deviceOwnerAction(), manualPage, completion})
        EXPECT_FALSE(present(gone)) << gone << "\n" << run.out;
    EXPECT_FALSE(groupExists());
    // The system's own folders stay; nothing of the install is left beside the bundle's place.
    for (const fs::path& kept : {app_.parent_path(), state_.parent_path(), pamService().parent_path(), menuEntry().parent_path()})
        EXPECT_TRUE(fs::is_directory(kept)) << kept;
    EXPECT_TRUE(fs::is_empty(app_.parent_path()));

    const ScriptRun again = uninstall();
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "");
}

// A trial root that holds what a Debian system holds before the install (the folders the install
// puts its files in, and an administrator's production tool) is that again after the uninstall,
// but for what the uninstall names as left; neither group is left.
TEST_F(BundleUninstall, LeavesNothingTheInstallMadeThatItDoesNotName) {
    const fs::path tool = root_ / "usr/local/bin/tollhouse";
    for (const fs::path& folder : {app_.parent_path(), state_.parent_path(), settings_.parent_path(), pamService().parent_path(),
                                   menuEntry().parent_path(), icon().parent_path(), polkitAction().parent_path(),
                                   root_ / "usr/share/man/man1", root_ / "usr/share/bash-completion/completions", tool.parent_path()}) {
        fs::create_directories(folder);
        for (fs::path up = folder; up != root_; up = up.parent_path()) fs::permissions(up, fs::perms(0755));
    }
    std::ofstream(tool) << "stand-in";
    fs::permissions(tool, fs::perms(0755));
    const std::set<fs::path> before = treeBelow(root_);
    const fs::path toolConfiguration = settings_ / "tool-home/.config/tollhouse/config";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool toolConfigured;
    };
    const std::vector<Case> cases{
        {"a plain install", {}, false},
        {"an install given this computer's settings, with the tool's configuration in its home",
         {"--relay-url", "https://relay.example/", "--assist-rendezvous-host", "connector.example", "--production-tool",
          "/usr/local/bin/tollhouse"},
         true},
    };
    for (const Case& trial : cases) {
        SCOPED_TRACE(trial.name);
        install(trial.options);
        ASSERT_TRUE(fs::is_directory(settings_ / "tool-home"));
        if (trial.toolConfigured) {
            fs::create_directories(toolConfiguration.parent_path());
            std::ofstream(toolConfiguration) << "token-file=/etc/tollhouse/token\n";
        }
        const ScriptRun run = uninstall();
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_FALSE(groupExists());
        EXPECT_FALSE(runGroupExists());
        // A leftover is named when it, or a folder above it, is said to be kept or left; a folder
        // that stays only for what it holds is named by that.
        const auto named = [&](const fs::path& leftover) {
            for (fs::path up = root_ / leftover; up != root_; up = up.parent_path())
                for (const char* verb : {"kept ", "left "})
                    if (run.out.find(verb + up.string() + ":") != std::string::npos) return true;
            return false;
        };
        std::set<fs::path> leftovers;
        for (const fs::path& path : treeBelow(root_)) {
            if (before.contains(path)) continue;
            leftovers.insert(path);
            if (fs::is_directory(fs::symlink_status(root_ / path)) && !fs::is_empty(root_ / path)) continue;
            EXPECT_TRUE(named(path)) << path << " is left unnamed\n" << run.out;
        }
        if (!trial.toolConfigured) {
            EXPECT_TRUE(leftovers.empty()) << run.out;
            continue;
        }
        for (const fs::path& kept :
             {settings_ / "relay-url", settings_ / "assist-rendezvous-host", settings_ / "production-tool", toolConfiguration})
            EXPECT_TRUE(fs::is_regular_file(kept)) << kept;
        // The tool the install gave the group is root's again, so that no file keeps the freed group id.
        struct stat status {};
        ASSERT_EQ(::stat(tool.c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, 0u) << run.out;
        EXPECT_EQ(status.st_mode & 07777, 0751u);
        // Once the administrator removes what was named, nothing of the install is left.
        fs::remove_all(settings_);
        EXPECT_EQ(treeBelow(root_), before);
    }
}

// Another install on the same computer (another place) has files of its own names in the same
// folders, and may have written the unnamed ones all installs once shared: they stay. What the
// update's step left beside this install (the root-only folder of an unfinished update, its
// journal) goes, and so do the unnamed files when they are this place's.
TEST_F(BundleUninstall, RemovesOnlyItsOwnNamedFilesWithWhatTheUpdateStepLeftBesideTheApp) {
    install();
    const fs::path applications = menuEntry().parent_path();
    const fs::path actions = polkitAction().parent_path();
    const fs::path icons = icon().parent_path();
    const std::string executable = (fs::path(VANTLE_INSTALLED_APP) / BundleLayout::appExecutable).string();
    const std::string step = (app_ / BundleLayout::updateInstallStep).string();
    const auto write = [](const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
    };
    const std::string annotate = "<annotate key=\"org.freedesktop.policykit.exec.path\">";
    // Another install's own files, and the unnamed ones when another install wrote them.
    const std::vector<fs::path> others{applications / "vantle-0123456789ab.desktop",
                                       actions / "brassfield.vantle.update-install.0123456789ab.policy", icons / "vantle-0123456789ab.svg"};
    write(others[0], "[Desktop Entry]\nExec=\"/opt/Other.app/Contents/MacOS/Vantle\"\n");
    write(others[1], annotate + "/opt/Other.app/Contents/MacOS/vt-update-install</annotate>\n");
    write(others[2], "<svg/>");
    write(applications / "vantle.desktop", "[Desktop Entry]\nExec=\"/opt/Other.app/Contents/MacOS/Vantle\"\n");
    write(actions / "brassfield.vantle.update-install.policy", annotate + "/opt/Other.app/Contents/MacOS/vt-update-install</annotate>\n");
    // The step's root-only folder of an unfinished update and its journal.
    const fs::path unfinished = app_.parent_path() / ("." + app_.stem().string() + "-upd_0123456789abcdef0123456789abcdef");
    fs::create_directories(unfinished / app_.filename() / "Contents");
    fs::permissions(unfinished, fs::perms(0700), fs::perm_options::replace);
    const fs::path journal = app_.parent_path() / ("." + app_.stem().string() + "-update-journal");
    fs::create_directory(journal);
    write(journal / "upd_0123456789abcdef0123456789abcdef", "vantle.update-journal.v1 open\n");

    ScriptRun run = uninstall();
    ASSERT_EQ(run.code, 0) << run.err;
    for (const fs::path& gone : {app_, menuEntry(), icon(), polkitAction(), unfinished, journal})
        EXPECT_FALSE(present(gone)) << gone << "\n" << run.out;
    EXPECT_TRUE(fs::is_empty(app_.parent_path()));
    for (const fs::path& kept : others) EXPECT_TRUE(present(kept)) << kept;
    EXPECT_TRUE(present(applications / "vantle.desktop")) << "another install's unnamed entry went";
    EXPECT_TRUE(present(actions / "brassfield.vantle.update-install.policy")) << "another install's unnamed action went";

    // The unnamed files an earlier install of this place wrote are this place's.
    install();
    write(applications / "vantle.desktop", "[Desktop Entry]\nExec=\"" + executable + "\"\n");
    write(icons / "vantle.svg", "<svg/>");
    write(actions / "brassfield.vantle.update-install.policy", annotate + step + "</annotate>\n");
    run = uninstall();
    ASSERT_EQ(run.code, 0) << run.err;
    for (const fs::path& gone :
         {applications / "vantle.desktop", icons / "vantle.svg", actions / "brassfield.vantle.update-install.policy"})
        EXPECT_FALSE(present(gone)) << gone << "\n" << run.out;
    for (const fs::path& kept : others) EXPECT_TRUE(present(kept)) << kept;
}

TEST_F(BundleUninstall, KeepsAnAdministratorsPamFileAndTheStoresWithTheirGroupUntilNoStoreIsLeft) {
    const std::string administrators = "auth required pam_faillock.so preauth\n@include common-auth\n@include common-account\n";
    fs::create_directories(pamService().parent_path());
    fs::permissions(root_ / "etc", fs::perms(0755));
    fs::permissions(pamService().parent_path(), fs::perms(0755));
    std::ofstream(pamService()) << administrators;
    fs::permissions(pamService(), fs::perms(0644));
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    // The person is one this test makes: any uid it would assume free or known may be another
    // test's throw-away user by now. The orphan's uid lies far above the ones useradd gives.
    constexpr uid_t unknown = 3999999;
    if (::getpwuid(unknown) != nullptr) GTEST_SKIP() << "uid " << unknown << " is known here, so it cannot play a uid no one has";
    const ThrowAwayUser person("vt-unst-");
    ASSERT_TRUE(person.made()) << "useradd did not make the store's person";
    install();
    // One person's sealed store, as the store makes it, and one of a uid the system no longer knows.
    const fs::path store = state_ / std::to_string(person.uid());
    const fs::path orphan = state_ / std::to_string(unknown);
    for (const auto& [made, owner] : {std::pair{store, person.uid()}, std::pair{orphan, unknown}}) {
        fs::create_directory(made);
        ASSERT_EQ(::chown(made.c_str(), owner, ::getgrnam(group_.c_str())->gr_gid), 0);
        fs::permissions(made, fs::perms(0700));
    }
    // Said in the order the script lists the stores, by their names' bytes.
    const bool personFirst = store.filename().string() < orphan.filename().string();
    const std::string owners =
        personFirst ? person.name() + ", uid " + std::to_string(unknown) : "uid " + std::to_string(unknown) + ", " + person.name();

    const ScriptRun run = uninstall();
    ASSERT_EQ(run.code, 0) << run.err;
    for (const fs::path& gone : {app_, menuEntry(), icon()}) EXPECT_FALSE(present(gone)) << gone;
    EXPECT_EQ(readText(pamService()), administrators);
    EXPECT_TRUE(fs::is_directory(store));
    EXPECT_TRUE(groupExists()) << "the store's files would be left with a group id free for reuse";
    EXPECT_TRUE(runGroupExists());
    // Said by the people's names, where the system knows them.
    EXPECT_NE(run.out.find("kept " + state_.string() + ", the group " + group_ + " and its run group " + group_ +
                           "-run: the stores of secrets of " + owners + " remain in it"),
              std::string::npos)
        << run.out;

    fs::remove(store);
    fs::remove(orphan);
    const ScriptRun last = uninstall();
    ASSERT_EQ(last.code, 0) << last.err;
    EXPECT_FALSE(present(state_));
    EXPECT_FALSE(groupExists());
    EXPECT_FALSE(runGroupExists());
    EXPECT_EQ(readText(pamService()), administrators);
}

TEST_F(BundleUninstall, RefusesWithoutRootAndRefusesBeforeRemovingAnything) {
    // The refusal must be the script's own, and another user runs the script only where every
    // folder above it lets them through.
    if (const auto closed = folderClosedToOthers(VANTLE_BINARY_DIR))
        GTEST_SKIP() << *closed << " is closed to other users: nobody but root can run " << VANTLE_BINARY_DIR << "/uninstall-bundle";
    install();
    ChildProcessOptions unprivileged;
    unprivileged.executable = "/usr/bin/setpriv";
    unprivileged.arguments = {
        "--reuid=65534", "--regid=65534", "--clear-groups", (fs::path(VANTLE_BINARY_DIR) / "uninstall-bundle").string(),
        "--root",        root_.string(),  "--group",        group_};
    unprivileged.environment = {"PATH=/usr/bin:/bin"};
    auto refused = ChildProcess::run(unprivileged, {}, 60s);
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_NE(stringOf(refused.standardError).find("run sudo make uninstall"), std::string::npos) << stringOf(refused.standardError);

    // A link in the menu entry's place is nobody's to follow: the run stops before the bundle goes.
    fs::remove(menuEntry());
    fs::create_symlink("/etc/passwd", menuEntry());
    const ScriptRun run = uninstall();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(menuEntry().string() + " is not a plain file"), std::string::npos) << run.err;
    for (const fs::path& kept : {app_, state_, pamService(), icon()}) EXPECT_TRUE(present(kept)) << kept;
    EXPECT_TRUE(groupExists());
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

// In a person's home the uninstall removes, as that person, what the app made there for this
// bundle (the command's link, the autostart entry, the PATH block of the login profile, the
// recovery helper's folders while they hold nothing) and names what it leaves: the person's own
// store, their settings or the development signing identity alone, the recovery helper's copy of
// their vault, and anything changed or not the app's, each with how to remove it.
TEST_F(BundleUninstall, RemovesWhatTheAppMadeInAHomeAsItsPersonAndNamesWhatItLeaves) {
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    install();
    fs::permissions(trial_->path(), fs::perms(0755));
    const fs::path home = root_ / "home/person";
    fs::create_directories(home);
    std::random_device random;
    const std::string person = "vtun" + std::to_string(random() % 1000000);
    const testing::AddedAccount added = testing::addAccountAtAFreeUid(person, {"-M", "-d", home.string(), "-s", "/usr/sbin/nologin"});
    ASSERT_TRUE(added.made) << added.failure;
    struct Removal {
        std::string name;
        ~Removal() { (void)script("/usr/sbin/userdel", {name}); }
    } removal{person};
    const struct passwd* account = ::getpwnam(person.c_str());
    ASSERT_NE(account, nullptr);
    const std::string block =
        "# >>> Vantle companion >>>\ncase \":$PATH:\" in\n  *\":$HOME/.local/bin:\"*) ;;\n"
        "  *) export PATH=\"$HOME/.local/bin:$PATH\" ;;\nesac\n# <<< Vantle companion <<<\n";
    const fs::path helper = home / ".local/share/VantleRecoveryHelper";
    // Used: the person set up recovery and changed a setting; otherwise only a build made the
    // signing identity, and the helper opened without setting anything up.
    const auto makeHome = [&](const fs::path& linkTarget, const std::string& profile, bool used = false) {
        fs::remove_all(home);
        for (const char* folder : {".local/bin", ".config/autostart", ".config/Vantle/signing", ".local/share/Vantle",
                                   ".local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1",
                                   ".local/share/VantleRecoveryHelper/Vantle/RecoveryHelper/PendingEnrollment/v1"})
            fs::create_directories(home / folder);
        if (used) {
            std::ofstream(helper / "Vantle/PersonalRecovery/v1/descriptor") << "{}";
            std::ofstream(home / ".config/Vantle/defaults.json") << "{}";
        }
        fs::create_symlink(linkTarget, home / ".local/bin/vantle");
        std::ofstream(home / ".config/autostart/vantle.desktop")
            << "[Desktop Entry]\nType=Application\nName=Vantle\nExec=" << (app_ / BundleLayout::appExecutable).string() << "\n";
        std::ofstream(home / ".profile") << profile;
        fs::permissions(home / ".profile", fs::perms(0640));
        ASSERT_EQ(script("/usr/bin/chown", {"-R", "-h", person + ":", home.string()}).code, 0);
    };
    const ScriptRun run = [&] {
        makeHome(app_ / BundleLayout::commandLineTool, "export BEFORE=1\n" + block + "export AFTER=2\n");
        return script(fs::path(VANTLE_BINARY_DIR) / "uninstall-bundle", {"--root", root_.string(), "--group", group_, "--home", person});
    }();
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(present(home / ".local/bin/vantle")) << run.out;
    EXPECT_FALSE(present(home / ".config/autostart/vantle.desktop")) << run.out;
    EXPECT_EQ(readText(home / ".profile"), "export BEFORE=1\nexport AFTER=2\n");
    struct stat profile {};
    ASSERT_EQ(::stat((home / ".profile").c_str(), &profile), 0);
    EXPECT_EQ(profile.st_uid, account->pw_uid);
    EXPECT_EQ(profile.st_mode & 07777, 0640u);
    EXPECT_FALSE(present(helper)) << run.out;
    EXPECT_NE(run.out.find("removed " + helper.string()), std::string::npos) << run.out;
    for (const auto& [kept, said] :
         {std::pair<std::string, std::string>{".local/share/Vantle", ": your own store (rm -r "},
          {".config/Vantle", ": only the development signing identity that builds of Vantle as this user made and signed with (rm -r "}}) {
        EXPECT_TRUE(fs::is_directory(home / kept));
        EXPECT_NE(run.out.find("left " + (home / kept).string() + said + (home / kept).string()), std::string::npos) << run.out;
    }

    // The person's own link, and a block they changed, stay as they are and are named.
    install();
    std::string changed = block;
    changed.replace(changed.find("esac"), 4, "esac  # mine");
    makeHome("/etc/passwd", changed, true);
    const ScriptRun second =
        script(fs::path(VANTLE_BINARY_DIR) / "uninstall-bundle", {"--root", root_.string(), "--group", group_, "--home", person});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(fs::read_symlink(home / ".local/bin/vantle"), "/etc/passwd");
    EXPECT_NE(second.out.find("left " + (home / ".local/bin/vantle").string() + ": it does not lead into"), std::string::npos)
        << second.out;
    EXPECT_EQ(readText(home / ".profile"), changed);
    EXPECT_NE(second.out.find("left the Vantle companion block in " + (home / ".profile").string()), std::string::npos) << second.out;
    EXPECT_FALSE(present(home / ".config/autostart/vantle.desktop"));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    // The vault's copy and the person's settings stay, named as what they are.
    EXPECT_TRUE(fs::is_regular_file(helper / "Vantle/PersonalRecovery/v1/descriptor"));
    for (const std::string& said : {"left " + helper.string() + ": the recovery helper's copy of your personal recovery vault",
                                    "left " + (home / ".config/Vantle").string() + ": your own settings, and in " +
                                        (home / ".config/Vantle/signing").string() + " the development signing identity"})
        EXPECT_NE(second.out.find(said), std::string::npos) << said << "\n" << second.out;
}

// A throw-away account whose home lies below the trial root, removed with the value.
struct TrialPerson {
    std::string name;
    uid_t uid = 0;
    fs::path home;
    TrialPerson(const fs::path& homes, const std::string& stem) {
        std::random_device random;
        name = stem + std::to_string(random() % 1000000);
        home = homes / name;
        fs::create_directories(home);
        if (!testing::addAccountAtAFreeUid(name, {"-M", "-d", home.string(), "-s", "/usr/sbin/nologin"}).made) name.clear();
        if (const struct passwd* account = name.empty() ? nullptr : ::getpwnam(name.c_str())) uid = account->pw_uid;
    }
    ~TrialPerson() {
        if (name.empty()) return;
        ChildProcessOptions options;
        options.executable = "/usr/sbin/userdel";
        options.arguments = {name};
        options.environment = {"PATH=/usr/bin:/bin"};
        (void)ChildProcess::run(options, {}, 60s);
    }
    TrialPerson(const TrialPerson&) = delete;
    TrialPerson& operator=(const TrialPerson&) = delete;
    bool made() const { return !name.empty() && uid != 0; }
};

const std::string companionBlock =
    "# >>> Vantle companion >>>\ncase \":$PATH:\" in\n  *\":$HOME/.local/bin:\"*) ;;\n"
    "  *) export PATH=\"$HOME/.local/bin:$PATH\" ;;\nesac\n# <<< Vantle companion <<<\n";

// Two installs on one computer, another place each, and a person of each. The manual page, the
// completion, the login profile's PATH block and the home of programs not ours carry no install's
// name, and the other install's app holds the same group: one install's uninstall leaves them, the
// groups and the state root to the other install while it is there, and names why.
TEST_F(BundleUninstall, LeavesTheSharedManualCompletionAndAnotherInstallsPeoplesBlocksUntilItIsTheLastInstall) {
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/chown"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    if (!fs::exists(fs::path(VANTLE_BINARY_DIR) / "share/man/man1/vantle.1")) GTEST_SKIP() << "this build made no manual page";
    install();
    fs::permissions(trial_->path(), fs::perms(0755));
    const fs::path manualPage = root_ / "usr/share/man/man1/vantle.1.gz",
                   completion = root_ / "usr/share/bash-completion/completions/vantle";
    // The other install: its bundle and the menu entry that starts it, as its install-bundle writes them.
    const fs::path otherPlace = "/opt/Other.app";
    const fs::path otherApp = root_ / otherPlace.relative_path();
    const fs::path otherEntry = menuEntry().parent_path() / "vantle-0123456789ab.desktop";
    const auto placeOtherInstall = [&] {
        for (std::string_view executable : {BundleLayout::appExecutable, BundleLayout::commandLineTool}) {
            fs::create_directories((otherApp / executable).parent_path());
            std::ofstream(otherApp / executable) << "stand-in";
        }
        ASSERT_EQ(::chown((otherApp / BundleLayout::appExecutable).c_str(), 0, ::getgrnam(group_.c_str())->gr_gid), 0);
        std::ofstream(otherEntry) << "[Desktop Entry]\nType=Application\nName=Vantle\nExec=\""
                                  << (otherPlace / BundleLayout::appExecutable).string() << "\"\nIcon=vantle-0123456789ab\n";
        fs::permissions(otherEntry, fs::perms(0644), fs::perm_options::replace);
    };
    placeOtherInstall();

    const TrialPerson ours(root_ / "home", "vtuna"), theirs(root_ / "home", "vtunb");
    ASSERT_TRUE(ours.made() && theirs.made()) << "useradd failed";
    const auto makeHome = [&](const TrialPerson& person, const fs::path& bundle) {
        fs::create_directories(person.home / ".local/bin");
        fs::create_symlink(bundle / BundleLayout::commandLineTool, person.home / ".local/bin/vantle");
        std::ofstream(person.home / ".profile") << "export BEFORE=1\n" << companionBlock;
        ASSERT_EQ(script("/usr/bin/chown", {"-R", "-h", person.name + ":", person.home.string()}).code, 0);
    };
    makeHome(ours, app_);
    makeHome(theirs, otherApp);
    const auto uninstallWithHomes = [&] {
        return script(fs::path(VANTLE_BINARY_DIR) / "uninstall-bundle",
                      {"--root", root_.string(), "--group", group_, "--home", ours.name, "--home", theirs.name});
    };

    const ScriptRun run = uninstallWithHomes();
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(present(app_));
    // This install's person loses what this install's app made; the other's keeps theirs.
    EXPECT_FALSE(present(ours.home / ".local/bin/vantle")) << run.out;
    EXPECT_EQ(readText(ours.home / ".profile"), "export BEFORE=1\n") << run.out;
    EXPECT_EQ(fs::read_symlink(theirs.home / ".local/bin/vantle"), otherApp / BundleLayout::commandLineTool);
    EXPECT_EQ(readText(theirs.home / ".profile"), "export BEFORE=1\n" + companionBlock) << run.out;
    for (const std::string& said :
         {"left " + (theirs.home / ".local/bin/vantle").string() + ": it leads into the install at " + otherApp.string(),
          "left the Vantle companion block in " + (theirs.home / ".profile").string() + ": it serves",
          "kept " + manualPage.string() + ": the install at " + otherApp.string() + " uses it too",
          "kept " + completion.string() + ": the install at " + otherApp.string() + " uses it too",
          "kept " + (settings_ / "tool-home").string() + ": the install at " + otherApp.string() + " uses it too",
          "kept " + state_.string() + ", the group " + group_ + " and its run group " + group_ + "-run: the install at " +
              otherApp.string() + " uses them too"})
        EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
    EXPECT_TRUE(fs::is_regular_file(manualPage));
    EXPECT_TRUE(fs::is_regular_file(completion));
    EXPECT_TRUE(fs::is_directory(state_));
    EXPECT_TRUE(groupExists() && runGroupExists()) << "the other install's app would keep a group id free for reuse";

    // The other install goes (its bundle with it; a menu entry left behind keeps nothing), and this
    // one is installed and removed again: now the last, it takes the shared files with it.
    fs::remove_all(otherApp);
    install();
    const ScriptRun last = uninstallWithHomes();
    ASSERT_EQ(last.code, 0) << last.err;
    EXPECT_FALSE(present(manualPage)) << last.out;
    EXPECT_FALSE(present(completion)) << last.out;
    EXPECT_FALSE(present(settings_ / "tool-home")) << last.out;
    EXPECT_FALSE(groupExists() || runGroupExists()) << last.out;
    EXPECT_TRUE(present(otherEntry)) << "another install's menu entry is its own uninstall's";
}

// The stores of secrets keep the state root and the group; each one is named with the command
// that removes it.
TEST_F(BundleUninstall, NamesEachStoreItKeepsWithTheCommandThatRemovesIt) {
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    install();
    const TrialPerson person(root_ / "home", "vtuns");
    ASSERT_TRUE(person.made()) << "useradd failed";
    const fs::path store = state_ / std::to_string(person.uid);
    fs::create_directory(store);
    ASSERT_EQ(::chown(store.c_str(), person.uid, ::getgrnam(group_.c_str())->gr_gid), 0);
    fs::permissions(store, fs::perms(0700));

    const ScriptRun run = uninstall();
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_directory(store));
    EXPECT_NE(run.out.find("left " + store.string() + ": the store of secrets of " + person.name + " (sudo rm -r " + store.string() +
                           " removes it, with every secret in it; then sudo make uninstall removes " + state_.string() +
                           " and the groups " + group_ + " and " + group_ + "-run)"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace vantle::testing
