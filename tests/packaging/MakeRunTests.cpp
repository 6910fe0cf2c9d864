// `make run` (scripts/run-app) says what comes before it starts: the packages the build lacks
// first, then a first build or a rebuild of the folder that the install really builds in.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/OtherUsers.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string dryRun(const std::string& target) {
    ChildProcessOptions dry;
    dry.executable = "/usr/bin/make";
    dry.arguments = {"--no-print-directory", "-n", "-C", VANTLE_SOURCE_DIR, target};
    dry.environment = {"PATH=/usr/bin:/bin"};
    auto result = ChildProcess::run(dry, {}, 60s);
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    return stringOf(result.standardOutput);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The real `make run`, with /bin/false standing in for the make that installs: it says which
// folder it judges a first build by, then stops at the install. (A dry run would not do: make
// runs a recipe line that calls $(MAKE) even then.)
TEST(MakeRun, JudgesAFirstBuildByTheFolderTheInstallBuildsIn) {
    if (!ChildProcess::canExecute("/usr/bin/make")) GTEST_SKIP() << "needs make";
    if (::geteuid() != 0) GTEST_SKIP() << "run-app installs through sudo when not root";
    const std::string install = dryRun("install");
    const std::string marker = "cmake -S . -B ";
    const std::size_t at = install.find(marker);
    ASSERT_NE(at, std::string::npos) << install;
    const std::string folder = install.substr(at + marker.size(), install.find(' ', at + marker.size()) - at - marker.size());

    ChildProcessOptions run;
    run.executable = "/usr/bin/make";
    run.arguments = {"--no-print-directory", "-C", VANTLE_SOURCE_DIR, "run", "MAKE=/bin/false", "INSTALLED_APP=/nonexistent/Vantle.app"};
    run.environment = {"PATH=/usr/bin:/bin", "DISPLAY=:99"};
    auto result = ChildProcess::run(run, {}, 60s);
    EXPECT_NE(result.status.code, 0);
    const std::string said = stringOf(result.standardOutput);
    const bool namesIt = said.find(" the release bundle in " + folder + " for the first time") != std::string::npos ||
                         said.find(" since the last install build in " + folder + ".") != std::string::npos;
    EXPECT_TRUE(namesIt) << said << "does not judge by " << folder;
}

TEST(MakeRun, SaysThePackagesFirstThenAFirstBuildOrARebuild) {
    // Run as another user, the script would ask sudo for a password before it could stop.
    if (::geteuid() != 0) GTEST_SKIP() << "run-app installs through sudo when not root";
    TemporaryFolder folder("vantle-make-run");
    const fs::path buildFolder = folder.path() / "build-install";
    // dpkg as the packages' state: nothing installed, or everything.
    const fs::path noPackages = folder.path() / "no-packages", allPackages = folder.path() / "all-packages";
    for (const auto& [place, script] :
         {std::pair{noPackages, "#!/bin/sh\nexit 1\n"}, std::pair{allPackages, "#!/bin/sh\nprintf 'install ok installed'\n"}}) {
        fs::create_directories(place);
        std::ofstream(place / "dpkg-query") << script;
        fs::permissions(place / "dpkg-query", fs::perms(0755));
    }
    // The install step fails at once (/bin/false stands in for make), so only the sentences said
    // before it are seen.
    auto said = [&](const fs::path& packages) {
        ChildProcessOptions run;
        run.executable = fs::path(VANTLE_SOURCE_DIR) / "scripts/run-app";
        run.arguments = {"/bin/false", "/nonexistent/Vantle.app", buildFolder.string(), "2"};
        run.environment = {"PATH=" + packages.string() + ":/usr/bin:/bin", "DISPLAY=:99"};
        auto result = ChildProcess::run(run, {}, 60s);
        EXPECT_NE(result.status.code, 0);
        return linesOf(stringOf(result.standardOutput));
    };

    // The packages of a set that dpkg says are missing: with nothing installed, the whole set.
    auto missing = [&](const std::string& set) {
        ChildProcessOptions ask;
        ask.executable = fs::path(VANTLE_SOURCE_DIR) / "scripts/install-deps";
        ask.arguments = {set, "--missing"};
        ask.environment = {"PATH=" + noPackages.string() + ":/usr/bin:/bin"};
        auto result = ChildProcess::run(ask, {}, 60s);
        EXPECT_EQ(result.status.code, 0) << set;
        const auto lines = linesOf(stringOf(result.standardOutput));
        return std::set<std::string>(lines.begin(), lines.end());
    };
    const auto runSet = missing("run"), testSet = missing("test");
    // make run installs only what building and running the app needs; the tests' tool-chain comes
    // with make test, on top of it.
    EXPECT_TRUE(std::includes(testSet.begin(), testSet.end(), runSet.begin(), runSet.end()));
    for (const char* runs : {"cmake", "qt6-base-dev", "libssh-dev", "pkexec", "openssh-sftp-server"})
        EXPECT_TRUE(runSet.contains(runs)) << runs;
    for (const char* tests :
         {"clang-16", "libgtest-dev", "weston", "swtpm", "strace", "openssh-server", "xclip", "rapidjson-dev", "xvfb"}) {
        EXPECT_FALSE(runSet.contains(tests)) << tests;
        EXPECT_TRUE(testSet.contains(tests)) << tests;
    }

    const auto fresh = said(noPackages);
    ASSERT_GE(fresh.size(), 3u);
    EXPECT_TRUE(fresh[0].starts_with("make run first installs the " + std::to_string(runSet.size()) +
                                     " Debian packages for building and running Vantle that this system lacks"))
        << fresh[0];
    EXPECT_TRUE(fresh[1].starts_with("make run then builds the release bundle in " + buildFolder.string() + " for the first time: "))
        << fresh[1];
    EXPECT_NE(fresh[1].find(" parallel jobs (JOBS=2)"), std::string::npos) << fresh[1];
    EXPECT_TRUE(fresh[2].starts_with("It then installs about 9 MB into /nonexistent/Vantle.app")) << fresh[2];

    fs::create_directories(buildFolder / "Vantle.app/Contents/MacOS");
    std::ofstream(buildFolder / "Vantle.app/Contents/MacOS/Vantle") << "#!/bin/sh\n";
    fs::permissions(buildFolder / "Vantle.app/Contents/MacOS/Vantle", fs::perms(0755));
    const auto again = said(allPackages);
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again[0], "make run rebuilds what changed since the last install build in " + buildFolder.string() + ".");
    EXPECT_TRUE(again[1].starts_with("It then installs")) << again[1];
}

// Before make test builds, a folder above the clone that other users cannot pass through is named
// with where to clone instead; an open path says nothing.
TEST(MakeTest, NamesAFolderAboveTheCloneThatTheThrowAwayUsersCannotPassThrough) {
    TemporaryFolder folder("vantle-clone-reach");
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path closed = folder.path() / "home", open = folder.path() / "srv";
    fs::create_directories(closed / "you/vantle");
    fs::create_directories(open / "vantle");
    fs::permissions(closed, fs::perms(0700));
    fs::permissions(open, fs::perms(0755));
    auto said = [](const fs::path& clone) {
        ChildProcessOptions ask;
        ask.executable = fs::path(VANTLE_SOURCE_DIR) / "scripts/clone-reach";
        ask.arguments = {clone.string()};
        ask.environment = {"PATH=/usr/bin:/bin"};
        auto result = ChildProcess::run(ask, {}, 60s);
        EXPECT_EQ(result.status.code, 0);
        return stringOf(result.standardError);
    };
    const std::string refused = said(closed / "you/vantle");
    EXPECT_NE(refused.find("make test: " + closed.string() + " is closed to other users (drwx------)"), std::string::npos) << refused;
    EXPECT_NE(refused.find("clone into a folder every user can pass through"), std::string::npos) << refused;
    if (const auto above = folderClosedToOthers(folder.path())) GTEST_SKIP() << *above << " itself is closed to other users";
    EXPECT_EQ(said(open / "vantle"), "");
}

}  // namespace
}  // namespace vantle::testing
