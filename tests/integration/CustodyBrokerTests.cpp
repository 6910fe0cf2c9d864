// The custody client against the real vt-custody-broker. The broker serves only a parent that
// runs the installed, signed main executable; here the installed bundle is a signed copy of the
// staged bundle whose main executable is this test program, which then plays the app: started
// as <copy>/Contents/MacOS/Vantle it drives the client and prints what it sees.

#include "VantleCustodyClient/CustodyBrokerClientError.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleCustodyClient/CustodyBundleFixture.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantleCustodyClient/FrozenCustodyBrokerIdentity.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "support/FileContents.h"
#include "support/CodeSigningPolicyReader.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

constexpr const char* testService = "brassfield.vantle.integration";

std::string tokenText(const std::optional<CustodyGeneration::Token>& token) {
    if (!token) return "none";
    return std::to_string(token->inode) + ":" + std::to_string(token->modifiedSeconds) + "." + std::to_string(token->modifiedNanoseconds);
}

// The app's side of a broker started as the client starts it, that gets no request: what the
// kernel says of the broker while it waits for its caller's first bytes (no-new-privileges and
// the filter mode, once the filter is there or after five seconds), then how it ended when its
// input closed.
std::string brokerConfinement(const fs::path& bundle) {
    ChildProcessOptions options;
    options.executable = bundle / std::string(FrozenCustodyBrokerIdentity::executableRelativePath);
    options.workingDirectory = "/";
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::null();
    options.startsUndumpable = true;
    options.environment = {"HOME=" + UserFolders::home().string(), "PATH=/usr/bin:/bin"};
    TestHooks::handOnToChild(options.environment);
    ChildProcess broker = ChildProcess::spawn(options);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(broker.pid()) + "/status");
        std::string line, noNewPrivileges, filter;
        while (std::getline(status, line)) {
            if (line.starts_with("NoNewPrivs:")) noNewPrivileges = line;
            if (line.starts_with("Seccomp:")) filter = line;
        }
        seen = noNewPrivileges + "\n" + filter + "\n";
        if (filter == "Seccomp:\t2" || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    broker.closeStandardInput();
    const ChildExitStatus ended = broker.wait();
    return seen + "exit " + std::to_string(ended.exited ? ended.code : 128 + ended.signal) + "\n";
}

// The app's side: one script of custody operations, one line per step.
[[noreturn]] void playApp(const fs::path& bundle, const std::string& script) {
    std::ostringstream out;
    int status = 0;
    try {
        const fs::path generation = CustodyGeneration::defaultPath(UserFolders::home());
        auto client = std::make_shared<FrozenCustodyBrokerClient>(bundle, generation);
        CustodyBrokerValueStore store(client);
        if (script == "read") {
            auto value = store.read(testService, "alpha");
            out << "read " << (value ? "found " + stringOf(value->exposedView()) : std::string("missing")) << "\n";
        } else if (script == "write-and-read") {
            auto before = CustodyGeneration::token(generation);
            out << "upsert " << rawValue(store.upsert(viewOf("first value"), testService, "alpha")) << "\n";
            auto afterFirst = CustodyGeneration::token(generation);
            auto value = store.read(testService, "alpha");
            out << "read " << (value ? "found " + stringOf(value->exposedView()) : std::string("missing")) << "\n";
            out << "upsert " << rawValue(store.upsert(viewOf("second value"), testService, "alpha")) << "\n";
            auto afterSecond = CustodyGeneration::token(generation);
            value = store.read(testService, "alpha");
            out << "read " << (value ? "found " + stringOf(value->exposedView()) : std::string("missing")) << "\n";
            out << "create " << (store.create(viewOf("third"), testService, "alpha") ? "created" : "conflict") << "\n";
            out << "exists " << (store.exists(testService, "alpha") ? "present" : "missing") << "\n";
            out << "list " << store.list(testService).size() << "\n";
            out << "remove " << (store.remove(testService, "alpha") ? "deleted" : "missing") << "\n";
            value = store.read(testService, "alpha");
            out << "read " << (value ? "found" : "missing") << "\n";
            out << "tokens " << tokenText(before) << " " << tokenText(afterFirst) << " " << tokenText(afterSecond) << "\n";
        } else if (script == "confinement") {
            out << brokerConfinement(bundle);
        }
    } catch (const std::exception& error) {
        out << "error " << error.what() << "\n";
        status = 1;
    }
    std::cout << out.str() << std::flush;
    std::_Exit(status);
}

const bool appChecked = [] {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || !self.string().ends_with("/Contents/MacOS/Vantle")) return true;
    const std::string arguments = custodytest::readText("/proc/self/cmdline");
    const std::size_t first = arguments.find('\0');
    const std::string script = first == std::string::npos ? "" : arguments.substr(first + 1, arguments.find('\0', first + 1) - first - 1);
    playApp(self.parent_path().parent_path().parent_path(), script);
}();

class CustodyBrokerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new custodytest::ScratchFolder();
        bundle_ = scratch_->path() / "Vantle.app";
        custodytest::copyBundle(custodytest::stagedBundle(), bundle_);
        custodytest::replaceExecutable(bundle_, "Contents/MacOS/Vantle", custodytest::selfExecutable());
        custodytest::resign(bundle_);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        home_ = homeScratch_.path() / "home";
        fs::create_directories(home_);
    }

    // Runs the app stand-in of `bundle` with this test's home, the bundle standing in for the
    // installed app.
    std::pair<int, std::string> runApp(const fs::path& bundle, const std::string& script) const {
        ChildProcessOptions options;
        options.executable = bundle / "Contents/MacOS/Vantle";
        options.arguments = {script};
        options.environment = {"PATH=/usr/bin:/bin", "VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_INSTALLED_APP=" + bundle.string()};
        for (const auto& variable : state_.environment()) options.environment.push_back(variable);
        auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    static inline custodytest::ScratchFolder* scratch_ = nullptr;
    static inline fs::path bundle_;
    custodytest::ScratchFolder homeScratch_;
    fs::path home_;
    vantle::testing::ProtectedStateStandIn state_;
};

TEST_F(CustodyBrokerTest, UpsertThenReadGivesCreatedThenFoundAndEveryWriteChangesTheGeneration) {
    auto [status, output] = runApp(bundle_, "write-and-read");
    ASSERT_EQ(status, 0) << output;
    std::istringstream lines(output);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 10u) << output;
    EXPECT_EQ(got[0], "upsert created");
    EXPECT_EQ(got[1], "read found first value");
    EXPECT_EQ(got[2], "upsert replaced");
    EXPECT_EQ(got[3], "read found second value");
    EXPECT_EQ(got[4], "create conflict");
    EXPECT_EQ(got[5], "exists present");
    EXPECT_EQ(got[6], "list 1");
    EXPECT_EQ(got[7], "remove deleted");
    EXPECT_EQ(got[8], "read missing");
    std::istringstream tokens(got[9].substr(std::string("tokens ").size()));
    std::string before, afterFirst, afterSecond;
    tokens >> before >> afterFirst >> afterSecond;
    EXPECT_EQ(before, "none");
    EXPECT_NE(afterFirst, "none");
    EXPECT_NE(afterSecond, afterFirst);

    // The value was kept sealed in the user's item store in the protected state folder, never in
    // the clear and never in the home.
    bool sawPlainValue = false;
    for (const fs::path& folder : {home_, state_.root()}) {
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            if (item.is_regular_file() && custodytest::readText(item.path()).find("first value") != std::string::npos) sawPlainValue = true;
        }
    }
    EXPECT_FALSE(sawPlainValue);
    EXPECT_TRUE(fs::exists(state_.userFolder() / "item.key"));
    EXPECT_FALSE(fs::exists(home_ / ".local/share/Vantle/Keychain"));
}

TEST_F(CustodyBrokerTest, WithoutTheProtectedGroupTheRealBrokerKeepsNothing) {
    // The app and its broker run without the group the install gives them (a copy outside the
    // install): the broker refuses, and no value lands anywhere.
    ChildProcessOptions options;
    options.executable = bundle_ / "Contents/MacOS/Vantle";
    options.arguments = {"write-and-read"};
    options.environment = {"PATH=/usr/bin:/bin", "VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_INSTALLED_APP=" + bundle_.string(),
                           "VANTLE_TEST_STATE_ROOT=" + state_.root().string(), "VANTLE_TEST_GROUP=vt-no-such-group"};
    auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
    const std::string output = stringOf(result.standardOutput);
    EXPECT_TRUE(result.status.exited && result.status.code == 1) << output;
    EXPECT_EQ(output, "upsert error The custody broker returned an unexpected refused outcome\n");
    EXPECT_TRUE(fs::is_empty(state_.root()));
    for (const auto& item : fs::recursive_directory_iterator(home_)) {
        if (!item.is_regular_file()) continue;
        EXPECT_EQ(custodytest::readText(item.path()).find("first value"), std::string::npos) << item.path();
    }
}

TEST_F(CustodyBrokerTest, ABrokerAlteredByOneByteIsRefusedWithTheDigestSentence) {
    custodytest::ScratchFolder other;
    const fs::path bundle = other.path() / "Vantle.app";
    custodytest::copyBundle(bundle_, bundle);
    custodytest::flipByte(bundle / std::string(FrozenCustodyBrokerIdentity::executableRelativePath), 4096);
    auto [status, output] = runApp(bundle, "read");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "error The custody broker artifact digest does not match\n");
}

TEST_F(CustodyBrokerTest, TheRealBrokerServesNoParentButTheInstalledApp) {
    // This test program, not running as the installed Vantle, gets no answer: the broker exits 78
    // before it reads anything.
    TestHooks::setHomeOverride(home_);
    TestHooks::setInstalledAppOverride(bundle_);
    FrozenCustodyBrokerClient client(bundle_, CustodyGeneration::defaultPath(home_));
    std::string failure;
    try {
        (void)client.perform(
            CustodyRequest(CustodyRequest::makeRequestId(), CustodyOperation::read, CustodyRecordID(testService, "alpha")));
    } catch (const CustodyBrokerClientError& error) {
        failure = error.what();
    }
    TestHooks::setInstalledAppOverride(std::nullopt);
    TestHooks::setHomeOverride(std::nullopt);
    EXPECT_EQ(failure, "The custody broker channel failed");
}

}  // namespace

namespace {

// The same service for an ordinary user, for whom the kernel hides the non-dumpable broker's
// executable: the client must still recognise the broker it started from the hashed file.
// The broker is confined before it reads a byte of its caller's: a stranger's request meets
// only the calls its store needs. Without a request it ends with its failure status.
TEST_F(CustodyBrokerTest, TheBrokerIsConfinedBeforeItReadsTheRequest) {
    const auto [status, output] = runApp(bundle_, "confinement");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "NoNewPrivs:\t1\nSeccomp:\t2\nexit 78\n");
}

TEST_F(CustodyBrokerTest, AnOrdinaryUserIsServedToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as root to become an ordinary user";
    constexpr uid_t ordinary = 65534;
    // The build may sit below a folder other users cannot pass through (a private home).
    for (fs::path folder = home_; folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.parent_path().c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << folder.parent_path() << " cannot be passed through by other users";
    }
    // The user's protected state: a root of the user's own group, which the app stand-in holds.
    const fs::path stateRoot = home_.parent_path() / "state";
    fs::create_directories(stateRoot);
    ::chmod(stateRoot.c_str(), 0770);
    for (const auto& entry : fs::recursive_directory_iterator(home_.parent_path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), ordinary, ordinary), 0);
    }
    ASSERT_EQ(::chown(home_.parent_path().c_str(), ordinary, ordinary), 0);
    ::chmod(home_.c_str(), 0700);

    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const std::string program = (bundle_ / "Contents/MacOS/Vantle").string();
    const std::string homeVariable = "VANTLE_TEST_HOME=" + home_.string();
    const std::string bundleVariable = "VANTLE_TEST_INSTALLED_APP=" + bundle_.string();
    const std::string stateVariable = "VANTLE_TEST_STATE_ROOT=" + stateRoot.string();
    const std::string groupVariable = "VANTLE_TEST_GROUP=" + vantle::testing::ProtectedStateStandIn::groupName(ordinary);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setgid(ordinary) != 0 || ::setuid(ordinary) != 0) ::_exit(90);
        std::string script = "write-and-read";
        char* argv[] = {const_cast<char*>(program.c_str()), script.data(), nullptr};
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"),   const_cast<char*>(homeVariable.c_str()),
                        const_cast<char*>(bundleVariable.c_str()), const_cast<char*>(stateVariable.c_str()),
                        const_cast<char*>(groupVariable.c_str()),  nullptr};
        ::execve(program.c_str(), argv, envp);
        ::_exit(91);
    }
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1), "upsert created\nread found first value\n") << text;
    // The store was made in the user's own folder of the protected root, private to the user.
    struct stat folder {};
    ASSERT_EQ(::stat((stateRoot / std::to_string(ordinary)).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ordinary);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

}  // namespace
