#include "VantleCustodyBroker/BrokerEntry.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/OtherUsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantle {
namespace {

namespace fs = std::filesystem;

const fs::path brokerExecutable = fs::path(VANTLE_BUNDLE_DIR) / "Contents/MacOS/vt-custody-broker";

struct BrokerOutcome {
    ChildExitStatus status;
    Bytes standardOutput;
    Bytes standardError;
    Bytes leftInInput;  // what the broker did not read of its standard input
};

// Starts the real broker with this test process as its parent and a pipe holding a bootstrap-like
// frame on its standard input.
BrokerOutcome startBroker(const std::vector<std::string>& environment) {
    EXPECT_TRUE(fs::exists(brokerExecutable)) << "build the vt-custody-broker target first";
    int input[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const Bytes offered = {0, 0, 0, 2, '{', '}'};
    EXPECT_EQ(::write(input[1], offered.data(), offered.size()), static_cast<ssize_t>(offered.size()));
    ::close(input[1]);

    ChildProcessOptions options;
    options.executable = brokerExecutable;
    options.environment = environment;
    options.workingDirectory = "/";
    options.standardInput = ChildStream::fromDescriptor(input[0]);
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    ChildProcess child = ChildProcess::spawn(options);
    BrokerOutcome outcome;
    outcome.status = child.waitOrForceEnd(std::chrono::seconds(10));
    auto drain = [](int fd) {
        Bytes all;
        std::uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.insert(all.end(), buffer, buffer + n);
        return all;
    };
    outcome.standardOutput = drain(child.standardOutput());
    outcome.standardError = drain(child.standardError());
    outcome.leftInInput = drain(input[0]);
    ::close(input[0]);
    return outcome;
}

TEST(BrokerEntry, StartedByAnythingButTheInstalledAppItExits78WithoutOutputOrReading) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
        // The build bundle is not the installed one: the broker's own path is refused.
        {"not the installed broker", {"PATH=/usr/bin:/bin"}},
        // The build bundle stands in for the installed one; the parent (this test) is no app.
        {"parent is not the app", {"PATH=/usr/bin:/bin", std::string("VANTLE_TEST_INSTALLED_APP=") + VANTLE_BUNDLE_DIR}},
    };
    // The second row reaches the parent check only when the bundle path needs no resolving.
    ASSERT_EQ(fs::canonical(VANTLE_BUNDLE_DIR).string(), std::string(VANTLE_BUNDLE_DIR));
    for (const auto& [name, environment] : rows) {
        SCOPED_TRACE(name);
        const BrokerOutcome outcome = startBroker(environment);
        EXPECT_TRUE(outcome.status.exited);
        EXPECT_EQ(outcome.status.code, 78);
        EXPECT_TRUE(outcome.standardOutput.empty());
        EXPECT_TRUE(outcome.standardError.empty());
        EXPECT_EQ(outcome.leftInInput, (Bytes{0, 0, 0, 2, '{', '}'}));
    }
}

// A parent whose executable the kernel hides from the broker: as an ordinary user, first without
// the protected group (it made itself non-dumpable), then holding it as its effective group the
// way the setgid app does. Only the kernel's record of the group lets the check go on to the main
// executable on disk (here the build's bundle, which passes, so the broker reads its request).
TEST(BrokerEntry, AParentThatHidesItsExecutableIsTakenOnlyWhenItHoldsTheProtectedGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the broker from an ordinary user's process";
    constexpr uid_t ordinary = 65534;
    constexpr gid_t ordinaryGroup = 65534;
    if (auto closed = vantle::testing::folderClosedToOthers(brokerExecutable.parent_path()))
        GTEST_SKIP() << *closed << " is closed to other users";
    ASSERT_EQ(fs::canonical(VANTLE_BUNDLE_DIR).string(), std::string(VANTLE_BUNDLE_DIR));
    const auto standIn = vantle::testing::systemStandInGroup(ordinaryGroup);
    if (!standIn) GTEST_SKIP() << "no group to stand in for the protected group";
    const std::string groupName = standIn->name;
    const gid_t group = standIn->id;

    struct Row {
        const char* situation;
        bool holdsGroup;
        bool readsRequest;
    };
    const Row rows[] = {
        {"hidden without the group", false, false},
        {"hidden, holding the group", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            if (::setgroups(0, nullptr) != 0 ||
                ::setresgid(ordinaryGroup, row.holdsGroup ? group : ordinaryGroup, row.holdsGroup ? group : ordinaryGroup) != 0 ||
                ::setresuid(ordinary, ordinary, ordinary) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0)
                ::_exit(10);
            const BrokerOutcome outcome = startBroker(
                {"PATH=/usr/bin:/bin", std::string("VANTLE_TEST_INSTALLED_APP=") + VANTLE_BUNDLE_DIR, "VANTLE_TEST_GROUP=" + groupName});
            int code = 0;
            if (!outcome.status.exited || outcome.status.code != 78) code |= 1;
            if (!outcome.standardOutput.empty() || !outcome.standardError.empty()) code |= 2;
            if (outcome.leftInInput.empty() != row.readsRequest) code |= 4;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not 78, 2: output, 4: the request was read otherwise than expected";
    }
}

TEST(BrokerEntry, TheLaunchCheckRefusesThisProcessAsTheBroker) {
    try {
        BrokerEntry::verifyBrokerLaunch();
        ADD_FAILURE() << "the test executable passed as the installed broker";
    } catch (const BrokerEntryError& error) {
        EXPECT_EQ(error.kind(), BrokerEntryError::Case::wrongPath);
    }
    EXPECT_TRUE(BrokerEntry::installedBrokerPath().ends_with(".app/Contents/MacOS/vt-custody-broker"));
    EXPECT_TRUE(BrokerEntry::installedMainPath().ends_with(".app/Contents/MacOS/Vantle"));
}

// Runs the scrub in a child process over a hand-made environment and reports what is left.
std::vector<std::string> scrubbed(std::vector<std::string> entries) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> table;
        for (auto& entry : entries) table.push_back(entry.data());
        table.push_back(nullptr);
        environ = table.data();
        BrokerEntry::scrubEnvironment();
        std::string left;
        for (char** at = environ; at != nullptr && *at != nullptr; ++at) left += std::string(*at) + "\n";
        (void)!::write(report[1], left.data(), left.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> left;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        left.push_back(text.substr(start, end - start));
    return left;
}

TEST(BrokerEntry, TheScrubEmptiesTheEnvironmentAndStopsAtAnEmptyName) {
    EXPECT_TRUE(scrubbed({"HOME=/home/a", "LOGNAME=a", "PATH=/usr/bin:/bin", "USER=a"}).empty());
    EXPECT_EQ(scrubbed({"A=1", "=odd", "B=2"}), (std::vector<std::string>{"=odd", "B=2"}));
    // An entry without "=" that removal cannot match still ends the scrub.
    EXPECT_EQ(scrubbed({"NOVALUE", "B=2"}).size(), 2u);
}

}  // namespace
}  // namespace vantle
