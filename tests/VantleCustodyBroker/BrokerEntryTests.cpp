#include "VantleCustodyBroker/BrokerEntry.h"
#include "VantlePlatform/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) left.push_back(text.substr(start, end - start));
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
