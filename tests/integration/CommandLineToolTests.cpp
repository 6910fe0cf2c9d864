// Runs the real `vantle` of the staged bundle against a temporary home: the version query, usage
// errors, the agent bridge with a test playing the app, app lanes through a stand-in app, and
// the command queue.

#include "VantleAgent/CommandTable.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"
#include "VantleAgentProtocol/VantleVersion.h"
#include "VantleDeviceProtocol/GroupCommandParser.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/SocketFiles.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::stagedBundle;
using testing::staged::standInServiceStarter;
using testing::staged::tool;

// Window and session-bus variables an agent would set to have the app it wakes open its prompt
// on a display, or talk to a bus, of the agent's choosing. Each is well formed.
const std::vector<std::string> callerSession = {
    "DISPLAY=:99",
    "WAYLAND_DISPLAY=wayland-agent",
    "XAUTHORITY=/tmp/agent/.Xauthority",
    "XDG_RUNTIME_DIR=/tmp/agent",
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/agent/bus",
};

using testing::readText;

using testing::writeText;

// Counts the direct entries of a folder without throwing. A folder that is missing or cannot be
// opened counts as 0, so an expectation of 0 means that nothing is there and does not prove that
// the folder exists.
std::size_t entriesIn(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

struct ToolRun {
    ChildExitStatus status;
    std::string out;
    std::string err;
};

// A run of the tool that the test can act on while it runs; both outputs are drained as they come.
class RunningTool {
public:
    // The process starts here, so a test acts on it between construction and finish(). The options
    // must give both outputs as pipes, as the fixture's options() does, for finish() to have
    // something to collect.
    explicit RunningTool(ChildProcessOptions options) : process_(ChildProcess::spawn(options)) {}

    pid_t pid() const { return process_.pid(); }

    // Reads both pipes until each reports its end and only then collects the exit status. Reading
    // them together matters: a child blocked on a full error pipe would never finish while the
    // reader waited on the other. Past the limit the child is killed, and the result holds what
    // had arrived by then along with the status of the killed process.
    ToolRun finish(std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int out = process_.standardOutput(), err = process_.standardError();
        while (out >= 0 || err >= 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                process_.kill();
                break;
            }
            // A stream that has ended is marked with -1, and poll ignores negative descriptors and
            // reports no events for them, so the finished one drops out while the other is still
            // read. The 200 ms timeout brings the loop back to its deadline check when the child
            // is silent.
            pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
            if (::poll(fds, 2, 200) <= 0) continue;
            drain(fds[0], out, result_.out);
            drain(fds[1], err, result_.err);
        }
        result_.status = process_.wait();
        return result_;
    }

private:
    // Takes the descriptor by reference so that the end of a stream is written back to the loop in
    // finish() as -1. It does not close anything; the ChildProcess keeps its pipes. Any event
    // leads to a read, because a hang-up without data shows itself as a read of 0 bytes. An
    // interrupted read or one without data leaves the stream open for the next turn.
    static void drain(const pollfd& fd, int& descriptor, std::string& into) {
        if (descriptor < 0 || fd.revents == 0) return;
        char buffer[4096];
        ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) descriptor = -1;
    }

    ChildProcess process_;
    ToolRun result_;
};

// The pids of this process's children that no ChildProcess of the test owns any more: at the end
// of a test, only the apps the tool woke and left behind, adopted by this process.
std::vector<pid_t> leftChildren() {
    std::vector<pid_t> children;
    std::error_code error;
    // Linux lists children by the thread that has them, in /proc/self/task/<thread>/children, so
    // the walk visits every thread to get those of the whole process. If the folder cannot be
    // read, the list is simply empty.
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        std::ifstream list(it->path() / "children");
        for (pid_t child; list >> child;) children.push_back(child);
    }
    return children;
}

class CommandLineToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Anything the tool leaves running after it ends is adopted by this process as the
        // subreaper, so that a test can wait for it instead of guessing how long it runs.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    }
    void SetUp() override {
        homeFolder_.emplace("vantle-cli", "/tmp");
        home_ = homeFolder_->path();
        installedApp_ = stagedBundle;
        // The person's user manager, played by the stand-in systemd-run, in a runtime folder of
        // its own beside the home.
        runtimeFolder_.emplace("vantle-cli-run", "/tmp");
        runtimeRoot_ = runtimeFolder_->path();
        // The layout follows /run/user: for user 1000 the manager's folder is <runtime root>/1000,
        // with its socket at systemd/private. Both the socket and the owner-only mode are needed
        // for the tool to believe in the manager; the wake test takes away one and then the other
        // and gets the same refusal.
        managerFolder_ = runtimeRoot_ / std::to_string(::getuid());
        fs::create_directories(managerFolder_ / "systemd");
        fs::permissions(managerFolder_, fs::perms::owner_all);
        makeSocketFile(managerFolder_ / "systemd/private");
        // A trial run decides whether the test can run at all. Output that does not begin with
        // `vantle/` skips the test, so a tree without a built tool reports skipped tests instead
        // of a row of failures.
        ChildProcessOptions probe = options({"--version"});
        auto result = ChildProcess::run(probe, {}, 30s);
        if (stringOf(result.standardOutput).find("vantle/") != 0) GTEST_SKIP() << "the staged vantle is not built yet";
    }
    void TearDown() override {
        // A woken app may still be writing into the home: wait for it, however slow the machine,
        // before the home goes. One that does not end by itself is a leak the test reports.
        auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            int status = 0;
            // Without blocking, this reaps any child, including the apps adopted through the
            // subreaper setting. A positive result means one has ended and the next is tried at
            // once; 0 means that some still run, so the loop sleeps for 20 ms; an error other than
            // an interruption means that none are left.
            const pid_t ended = ::waitpid(-1, &status, WNOHANG);
            if (ended > 0) continue;
            if (ended < 0 && errno == EINTR) continue;
            if (ended < 0) break;  // no child left
            if (std::chrono::steady_clock::now() > deadline) {
                const std::vector<pid_t> left = leftChildren();
                for (pid_t child : left) ::kill(child, SIGKILL);
                ADD_FAILURE() << left.size() << " woken process(es) still running at the end of the test";
                // Killed processes still have to be reaped by the loop. The extra ten seconds give
                // them time for that, so the failure just recorded is not reported again on the
                // next turn.
                deadline += 10s;
            }
            std::this_thread::sleep_for(20ms);
        }
        homeFolder_.reset();
        runtimeFolder_.reset();
    }

    static void makeSocketFile(const fs::path& path) { ASSERT_TRUE(vantle::testing::makeSocketFile(path)) << path; }

    // Builds the options for one run from the fixture's current state. SECRET_TOKEN and LD_PRELOAD
    // are planted in the caller's environment so that the lane test can prove they go no further.
    // The extra variables come last, and both outputs are pipes, which a test may replace before
    // it starts the process.
    ChildProcessOptions options(const std::vector<std::string>& arguments, std::vector<std::string> extra = {}) const {
        ChildProcessOptions child;
        child.executable = tool;
        child.arguments = arguments;
        child.environment = {"VANTLE_TEST_HOME=" + home_.string(),
                             "VANTLE_TEST_INSTALLED_APP=" + installedApp_.string(),
                             "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot_.string(),
                             "VANTLE_TEST_SERVICE_STARTER=" + standInServiceStarter.string(),
                             "PATH=/usr/bin:/bin",
                             "SECRET_TOKEN=must-not-pass",
                             "LD_PRELOAD="};
        for (const auto& variable : state_.environment()) child.environment.push_back(variable);
        child.environment.insert(child.environment.end(), extra.begin(), extra.end());
        child.workingDirectory = home_;
        child.standardOutput = ChildStream::pipe();
        child.standardError = ChildStream::pipe();
        return child;
    }

    ToolRun run(const std::vector<std::string>& arguments, std::chrono::seconds limit = 60s) {
        return RunningTool(options(arguments)).finish(limit);
    }

    fs::path support() const { return home_ / ".local/share/Vantle"; }
    fs::path bridge() const { return support() / "AgentBridge/v1"; }

    // A stand-in app whose Vantle records its arguments and environment, prints a partial
    // document, and then behaves as the control files in the home say.
    void useStandInApp() {
        installedApp_ = home_ / "standin/Vantle.app";
        // The order of the script's steps matters. Arguments, one to a line, and environment are
        // recorded first, so they exist even when lane-exit ends the run early. lane-started is
        // created after the trap is set, so a test that has seen it can send a signal and meet the
        // chosen behaviour. `exec` keeps the same process id for the sleep, and a signal ignored
        // by the shell stays ignored across it.
        writeText(installedApp_ / "Contents/MacOS/Vantle",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > \"$VANTLE_TEST_HOME/lane-arguments\"\n"
                  "env > \"$VANTLE_TEST_HOME/lane-environment\"\n"
                  "printf '{\"lane\":\"started\"}\\n'\n"
                  "if [ -f \"$VANTLE_TEST_HOME/lane-exit\" ]; then exit \"$(cat \"$VANTLE_TEST_HOME/lane-exit\")\"; fi\n"
                  "if [ -f \"$VANTLE_TEST_HOME/lane-ignores-term\" ]; then trap '' TERM; fi\n"
                  "touch \"$VANTLE_TEST_HOME/lane-started\"\n"
                  "exec sleep 30\n");
        fs::permissions(installedApp_ / "Contents/MacOS/Vantle", fs::perms(0755));
    }

    // Looks for the file every 20 ms until the limit. Presence is all it checks, so a file left by
    // an earlier run satisfies it at once; a test that loops has to remove the old one first.
    void waitFor(const fs::path& path, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(path)) << path;
    }

    fs::path managerRecord(const std::string& what) const { return managerFolder_ / ("service-starter." + what); }

    std::optional<vantle::testing::TemporaryFolder> homeFolder_;
    fs::path home_;
    vantle::testing::ProtectedStateStandIn state_;
    fs::path installedApp_;
    std::optional<vantle::testing::TemporaryFolder> runtimeFolder_;
    fs::path runtimeRoot_;
    fs::path managerFolder_;
};

TEST_F(CommandLineToolTest, VersionIsAnsweredFirstAndBareToolIsAUsageError) {
    for (const std::vector<std::string>& query : {std::vector<std::string>{"--version"}, {"-v", "extra"}, {"version"}}) {
        ToolRun result = run(query);
        EXPECT_EQ(result.status.code, 0);
        EXPECT_EQ(result.out, std::string(VantleVersion::line) + "\n");
        EXPECT_EQ(result.err, "");
    }
    // Nothing is migrated or created for a version query.
    EXPECT_EQ(entriesIn(home_), 0u);

    ToolRun bare = run({});
    EXPECT_EQ(bare.status.code, 64);
    auto document = BridgeJSON::decode(bare.out);
    EXPECT_EQ(document.at("status"), "error");
    const std::string message = document.at("message");
    EXPECT_TRUE(message.starts_with("Usage:\n  vantle request --project <project>")) << message;
    EXPECT_EQ(message.size(), 2000u);  // cut, nothing appended (the forms are ASCII)
    EXPECT_EQ(bare.out.back(), '\n');
    // The usage has line breaks of its own, but inside a JSON string they are escaped. The single
    // real line break is the one that ends the document, so a caller can read the answer as one
    // line.
    EXPECT_EQ(std::count(bare.out.begin(), bare.out.end(), '\n'), 1);
}

// Asked for, the usage is an answer: whole, as text, on standard output, with status 0 and no
// state touched. A transfer reaches its app lane with the key and the destination's id alone.
TEST_F(CommandLineToolTest, HelpIsTheWholeUsageAndTransferReachesItsLane) {
    for (const std::vector<std::string>& query : {std::vector<std::string>{"--help"}, {"-h"}}) {
        ToolRun result = run(query);
        EXPECT_EQ(result.status.code, 0) << query.front();
        EXPECT_EQ(result.out, VantleAgentCommand::topLevelUsage() + "\n") << query.front();
        EXPECT_EQ(result.err, "") << query.front();
    }
    // Every command's own usage, however it is asked for; a subcommand's too.
    std::vector<std::vector<std::string>> queries = {{"help", "keys", "read"},
                                                     {"keys", "read", "--help"},
                                                     {"credential", "identify", "-h"},
                                                     {"recovery", "restore", "--help"},
                                                     {"incident", "list", "--help"}};
    // Walking the command table brings a newly added command under test in both spellings without
    // an edit here. Rows whose first word begins with a dash are left out, because they are
    // options and not commands.
    for (const VantleAgentCommand::CommandRow& row : VantleAgentCommand::commandTable())
        if (!row.words.front().starts_with("-")) {
            queries.push_back({std::string(row.words.front()), "--help"});
            queries.push_back({"help", std::string(row.words.front())});
        }
    for (const std::vector<std::string>& query : queries) {
        // Every query must have a topic, as the result is dereferenced unchecked. The expected
        // text comes from the same functions the tool's code offers, so this proves that the tool
        // prints the text whole and on the right stream, not that its wording is right.
        const std::vector<std::string> topic = *VantleAgentCommand::helpTopic(query);
        ToolRun result = run(query);
        EXPECT_EQ(result.status.code, 0) << query.front() << " " << query[1];
        EXPECT_EQ(result.out, VantleAgentCommand::helpText(topic) + "\n") << query.front() << " " << query[1];
        // What the command does, in one sentence, then its usage.
        const std::string opening = std::string(VantleAgentCommand::commandRow(topic)->summary) + "\n\n";
        EXPECT_TRUE(result.out.starts_with(opening + "Usage:\n  vantle " + topic.front())) << result.out;
        EXPECT_EQ(result.err, "") << query.front() << " " << query[1];
    }
    // The version query's own usage, not the whole usage, however it is asked for.
    const std::string versionUsage =
        std::string(VantleAgentCommand::commandRow({"version"})->summary) + "\n\nUsage:\n  vantle --version | -v | version\n";
    // `-v` answers with the version even when other words follow it, as in `-v extra`. A help flag
    // is the exception: `-v -h` has to give the usage of the version query.
    for (const std::vector<std::string>& query : {std::vector<std::string>{"version", "--help"}, {"-v", "-h"}, {"help", "--version"}}) {
        ToolRun result = run(query);
        EXPECT_EQ(result.status.code, 0) << query.front() << " " << query[1];
        EXPECT_EQ(result.out, versionUsage) << query.front() << " " << query[1];
        EXPECT_EQ(result.err, "") << query.front() << " " << query[1];
    }
    EXPECT_EQ(entriesIn(home_), 0u);
    ASSERT_NE(VantleAgentCommand::topLevelUsage().find("--version prints this tool's version"), std::string::npos);

    useStandInApp();
    writeText(home_ / "lane-exit", "0");
    // `--to` is given before `--key` here and after it in the run below. The lane gets the parsed
    // values in its own order, the key first and then `--to edge`, not the caller's words as they
    // came.
    ToolRun transfer = run({"operator", "transfer", "--to", "edge", "--key", "cloudflare-api-token"});
    EXPECT_EQ(transfer.status.code, 0);
    EXPECT_EQ(transfer.out, "{\"lane\":\"started\"}\n");
    EXPECT_EQ(readText(home_ / "lane-arguments"), "--operator-transfer\ncloudflare-api-token\n--to\nedge\n");

    installedApp_ = home_ / "nowhere/Vantle.app";
    ToolRun missing = run({"operator", "transfer", "--key", "cloudflare-api-token", "--to", "edge"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_TRUE(BridgeJSON::decode(missing.out)
                    .at("message")
                    .get<std::string>()
                    .starts_with("Vantle is not installed; cannot transfer the cloudflare-api-token operator credential"))
        << missing.out;
}

TEST_F(CommandLineToolTest, AnUnknownOptionThatIsNotUTF8IsNamedByItsBytes) {
    // The byte E9 on its own is not valid UTF-8 and so cannot stand in a JSON string. The expected
    // message spells it as the four ASCII characters \xE9, which keeps the document decodable and
    // still shows which byte was given.
    ToolRun result = run({"request", "--project", "web", "--field", "API_TOKEN", "--reason", "Deploy", "--caf\xE9", "x"});
    EXPECT_EQ(result.status.code, 64);
    auto document = BridgeJSON::decode(result.out);
    EXPECT_EQ(document.at("status"), "error");
    EXPECT_EQ(document.at("message"), "Unknown option: --caf\\xE9");
}

TEST_F(CommandLineToolTest, VersionWarnsWhenTheInstalledAppDiffers) {
    // The staged bundle as the installed app: its own Info.plist carries the tool's version.
    const std::string plist = readText(stagedBundle / "Contents/Info.plist");
    const std::string ownVersion = "<string>" + std::string(VantleVersion::marketing) + "</string>";
    // The replacement below relies on finding this text, so its presence is checked first. Each
    // turn then starts again from the unchanged plist and not from the previous result, where the
    // tool's own version would no longer be found.
    ASSERT_NE(plist.find(ownVersion), std::string::npos) << plist;
    ToolRun same = run({"--version"});
    EXPECT_EQ(same.status.code, 0);
    EXPECT_EQ(same.out, std::string(VantleVersion::line) + "\n");
    EXPECT_EQ(same.err, "");

    // A copy of it whose Info.plist names another version, newer or older.
    installedApp_ = home_ / "other/Vantle.app";
    fs::create_directories(installedApp_.parent_path());
    fs::copy(stagedBundle, installedApp_, fs::copy_options::recursive);
    for (const std::string other : {"0.9.200", "0.8.0"}) {
        std::string changed = plist;
        changed.replace(changed.find(ownVersion), ownVersion.size(), "<string>" + other + "</string>");
        writeText(installedApp_ / "Contents/Info.plist", changed);
        ToolRun differing = run({"--version"});
        EXPECT_EQ(differing.status.code, 0);
        EXPECT_EQ(differing.out, std::string(VantleVersion::line) + "\n");
        EXPECT_EQ(differing.err, "warning: the installed app is " + other + "; this copy of the CLI is " +
                                     std::string(VantleVersion::marketing) + ". Launch Vantle to refresh ~/.local/bin/vantle.\n");
    }
}

TEST_F(CommandLineToolTest, UnansweredRequestWakesTheAppThroughTheUserManagerAndExpires) {
    const auto started = std::chrono::steady_clock::now();
    ToolRun result =
        RunningTool(options({"request", "--project", "p", "--field", "API_TOKEN", "--reason", "test", "--timeout", "10"}, callerSession))
            .finish();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // The app was woken by the person's user manager: a GUI run of the installed executable, no
    // argument, and nothing of the caller's session on the way.
    const std::string arguments = readText(managerRecord("arguments"));
    // The starter's own options come first, then `--`, then the program to run. Ending with the
    // path right after `--` proves that the app gets no argument, which makes the wake an ordinary
    // GUI start.
    EXPECT_TRUE(arguments.starts_with("--user\n--unit=vantle-")) << arguments;
    EXPECT_TRUE(arguments.ends_with("\n--\n" + (installedApp_ / "Contents/MacOS/Vantle").string() + "\n")) << arguments;
    // The whole record is compared, so a single extra variable would fail. The runtime folder and
    // the bus address are derived from the manager's folder, although the caller had set other
    // values for both.
    EXPECT_EQ(readText(managerRecord("environment")), "PATH=/usr/bin:/bin\nXDG_RUNTIME_DIR=" + managerFolder_.string() +
                                                          "\nDBUS_SESSION_BUS_ADDRESS=unix:path=" + managerFolder_.string() + "/bus\n");

    EXPECT_EQ(result.status.code, 3);
    // The request asks for 10 seconds, and the tool must hold out for at least 11: it gives the
    // app a little longer than the stated timeout before it declares the request expired. The
    // upper bound catches a wait that runs on well beyond that.
    EXPECT_GE(elapsed, 11s);
    EXPECT_LT(elapsed, 20s);
    auto receipt = BridgeJSON::decode(result.out);
    EXPECT_EQ(receipt.at("status"), "expired");
    EXPECT_EQ(receipt.at("message"), "Vantle did not complete the request before the agent timeout");
    EXPECT_EQ(receipt.at("schemaVersion"), "quillmark.agent-receipt.v1");
    const std::string id = receipt.at("id");
    // The request file stays in the inbox and a cancellation with the same id lies beside it. An
    // app that starts late can thus tell that nobody is waiting for this request any more.
    EXPECT_TRUE(fs::exists(bridge() / "inbox" / (id + ".json")));
    EXPECT_TRUE(fs::exists(bridge() / "cancellations" / (id + ".cancel")));
    EXPECT_EQ(entriesIn(bridge() / "receipts"), 0u);  // the local receipt is never written
    EXPECT_NE(result.err.find("Waiting for Vantle: p / API_TOKEN. The result will say whether it completed"), std::string::npos);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
}

TEST_F(CommandLineToolTest, ReceiptFromTheAppDecidesTheExitStatus) {
    struct Row {
        AgentRequestTerminalStatus status;
        int exitStatus;
    };
    for (const Row& row : {Row{AgentRequestTerminalStatus::completed, 0}, Row{AgentRequestTerminalStatus::cancelled, 2},
                           Row{AgentRequestTerminalStatus::rejected, 2}}) {
        RunningTool running(options({"request", "--project", "p", "--field", "API_TOKEN", "--reason", "test", "--timeout", "30"}));
        // Play the app: claim the request, let the tool see the claim, answer it.
        AgentRequestStore store(bridge());
        std::optional<AgentSecretRequest> claimed;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The tool has only just been started, so its inbox may not exist yet. The loop checks for
        // the folder before it tries to claim and repeats every 50 ms for up to 20 seconds.
        while (!claimed && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(bridge() / "inbox")) claimed = store.claimNext(std::chrono::system_clock::now());
            if (!claimed) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->project, "p");
        EXPECT_EQ(claimed->fields, std::vector<std::string>{"API_TOKEN"});
        EXPECT_EQ(claimed->requester, "Local AI agent");
        // The pause lets the tool notice the claim before the answer arrives. Without it the
        // receipt could come first, and the line about Vantle having received the request, which
        // is expected below, might not be printed.
        std::this_thread::sleep_for(600ms);
        std::vector<AgentSecretReceipt::Item> items;
        std::optional<std::string> transaction;
        if (row.status == AgentRequestTerminalStatus::completed) {
            items = {AgentSecretReceipt::Item{"API_TOKEN", "API_TOKEN", "0123456789ab", "production"}};
            transaction = "tx-1";
        }
        store.finish(ReceiptBuilder(*claimed, row.status)
                         .items(items)
                         .transactionId(transaction)
                         .message(std::string("Answered by the test"))
                         .build(std::chrono::system_clock::now()));

        ToolRun result = running.finish();
        EXPECT_EQ(result.status.code, row.exitStatus) << rawValue(row.status);
        auto receipt = BridgeJSON::decode(result.out);
        EXPECT_EQ(receipt.at("status"), rawValue(row.status));
        EXPECT_EQ(receipt.at("id"), claimed->id);
        EXPECT_NE(result.err.find("Vantle received the request and is preparing its prompt.\n"), std::string::npos);
        // A finished exchange leaves nothing behind, the receipt included, so the next row starts
        // with an empty bridge in the same home. The receipt of a local update is treated
        // differently and stays where it is.
        for (const char* folder : {"inbox", "active", "cancellations", "receipts"}) EXPECT_EQ(entriesIn(bridge() / folder), 0u) << folder;
    }
}

TEST_F(CommandLineToolTest, RequestWithoutAnInstalledAppIsWithdrawn) {
    installedApp_ = home_ / "nowhere/Vantle.app";
    ToolRun result = run({"request", "--project", "p", "--field", "API_TOKEN", "--reason", "test"});
    EXPECT_EQ(result.status.code, 64);
    EXPECT_EQ(result.out, "{\"message\":\"Vantle is not installed or could not be opened\",\"status\":\"error\"}\n");
    // The request is written before the tool finds that it cannot open the app. That is why one
    // request and one cancellation remain, although the command ended with an error.
    EXPECT_EQ(entriesIn(bridge() / "inbox"), 1u);
    EXPECT_EQ(entriesIn(bridge() / "cancellations"), 1u);
}

TEST_F(CommandLineToolTest, WakeWithoutAUserManagerAsksForTheDesktopAndWithdrawsTheRequest) {
    struct Row {
        const char* situation;
        std::function<void()> change;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no user manager", [&] { fs::remove(managerFolder_ / "systemd/private"); },
         "Vantle is not running, and this login has no systemd user manager to start it in your desktop session; start "
         "Vantle from the desktop, then run this command again"},
        {"a runtime folder others may write", [&] { fs::permissions(managerFolder_, fs::perms(0777)); },
         "Vantle is not running, and this login has no systemd user manager to start it in your desktop session; start "
         "Vantle from the desktop, then run this command again"},
        {"the manager refuses the start", [&] { writeText(managerRecord("exit"), "1"); }, "Vantle is not installed or could not be opened"},
    };
    std::size_t withdrawn = 0;
    for (const Row& row : rows) {
        row.change();
        ToolRun result =
            RunningTool(options({"request", "--project", "p", "--field", "API_TOKEN", "--reason", "test"}, callerSession)).finish();
        EXPECT_EQ(result.status.code, 64) << row.situation;
        // The first two situations give the same message: a runtime folder that others may write
        // to is treated as if there were no user manager. A manager that is there but refuses the
        // start gets the other message.
        EXPECT_EQ(result.out, "{\"message\":\"" + row.message + "\",\"status\":\"error\"}\n") << row.situation;
        // Nobody will answer, so the request is withdrawn before a later start could prompt for it.
        EXPECT_EQ(entriesIn(bridge() / "cancellations"), ++withdrawn) << row.situation;
        // The mode and the socket are put back so that the next row starts from a working manager
        // and fails for its own reason alone. The refusal file of the last row is not removed, so
        // a row added after it would meet that refusal too.
        fs::permissions(managerFolder_, fs::perms::owner_all);
        if (!fs::exists(managerFolder_ / "systemd/private")) makeSocketFile(managerFolder_ / "systemd/private");
    }
}

TEST_F(CommandLineToolTest, LaneGetsItsArgumentsAFixedEnvironmentAndPassesItsStatusOn) {
    useStandInApp();
    writeText(home_ / "lane-exit", "77");
    ToolRun result = RunningTool(options({"assist", "sweep", "now", "--confirm"}, callerSession)).finish();
    EXPECT_EQ(result.status.code, 77);
    EXPECT_EQ(result.out, "{\"lane\":\"started\"}\n");
    // `assist sweep` becomes the single flag `--assist-sweep`, the word `now` is not handed on,
    // and `--confirm` is. The lane sees the result of parsing and not the caller's command line.
    EXPECT_EQ(readText(home_ / "lane-arguments"), "--assist-sweep\n--confirm\n");
    const std::string environment = readText(home_ / "lane-environment");
    std::vector<std::string> expectedVariables = {"LC_ALL=en_US.UTF-8", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TMPDIR=/tmp"};
    // The test build hands its stand-in protected state on to the lane.
    for (const auto& variable : state_.environment()) expectedVariables.push_back(variable);
    // The order of the variables is not fixed, so each is searched for separately. Including the
    // line break pins the end of the value: the caller's PATH=/usr/bin:/bin is only the beginning
    // of the expected PATH and would not match.
    for (const std::string& expected : expectedVariables) EXPECT_NE(environment.find(expected + "\n"), std::string::npos) << expected;
    // The account's variables are the app's to rebuild from the user database; the caller's never pass.
    for (const std::string name : {"HOME=", "LOGNAME=", "USER="})
        EXPECT_FALSE(environment.starts_with(name) || environment.find("\n" + name) != std::string::npos) << name;
    EXPECT_EQ(environment.find("SECRET_TOKEN"), std::string::npos);
    EXPECT_EQ(environment.find("LD_PRELOAD"), std::string::npos);
    // The caller's window and bus stay behind: a lane never opens a window where its caller chose.
    for (const std::string& variable : callerSession)
        EXPECT_EQ(environment.find(variable.substr(0, variable.find('=') + 1)), std::string::npos) << variable;
}

TEST_F(CommandLineToolTest, SignalToTheToolEndsTheLaneWithItsMessage) {
    useStandInApp();
    struct Row {
        int signal;
        bool childIgnoresTerm;
        int exitStatus;
        std::string message;
    };
    // The statuses follow the shell's convention of 128 plus the signal number: 130 for SIGINT,
    // which is 2, and 143 for SIGTERM, which is 15. The row that ignores SIGTERM must stay last,
    // because its control file is not removed again.
    const std::vector<Row> rows = {
        {SIGINT, false, 130, "Interrupted — closed the Vantle helper process. Nothing was written."},
        {SIGTERM, true, 143,
         "Stopped by the caller, not by Vantle — closed the Vantle helper process. Nothing was written, and the surface it "
         "would have written to is fine. A command that changes something waits for you to approve it on this computer, and that "
         "approval has no deadline, so a `timeout` wrapper will always cut the wait short. Run it unwrapped. The helper did "
         "not stop when asked, so it was force-closed."},
    };
    for (const Row& row : rows) {
        // The marker of the previous row has to go, or waitFor would return at once and the signal
        // could reach the tool before its lane had started.
        fs::remove(home_ / "lane-started");
        if (row.childIgnoresTerm) writeText(home_ / "lane-ignores-term", "");
        RunningTool running(options({"fleet", "status"}));
        waitFor(home_ / "lane-started");
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(running.pid(), row.signal), 0);
        ToolRun result = running.finish();
        const auto elapsed = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(result.status.code, row.exitStatus);
        EXPECT_EQ(readText(home_ / "lane-arguments"), "--fleet-status\n");
        // What the lane printed stays in front of the error document.
        ASSERT_TRUE(result.out.starts_with("{\"lane\":\"started\"}\n")) << result.out;
        // The lane's line and the tool's error document are two JSON texts one after the other.
        // The first is cut off by its length, since the two together would not decode as one
        // document.
        auto document = BridgeJSON::decode(result.out.substr(std::string("{\"lane\":\"started\"}\n").size()));
        EXPECT_EQ(document.at("message"), row.message);
        if (row.childIgnoresTerm) {
            // A lane that ignores the request to stop makes the tool wait about two seconds before
            // it closes it by force; 1900 ms leaves a little room for timing. A lane that obeys
            // must be finished before that point, which shows that the wait is not simply always
            // served.
            EXPECT_GE(elapsed, 1900ms);
        } else {
            EXPECT_LT(elapsed, 1900ms);
        }
    }
}

TEST_F(CommandLineToolTest, LaneStillRunningAfterTwoSecondsGetsThePendingNotice) {
    useStandInApp();
    RunningTool running(options({"fleet", "status"}));
    waitFor(home_ / "lane-started");
    // Half a second beyond the two-second mark leaves time for the notice to be printed. The
    // interrupt then ends a lane that would otherwise sleep for 30 seconds, and comparing the
    // whole of standard error shows that the notice came once and nothing else did.
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(::kill(running.pid(), SIGINT), 0);
    ToolRun result = running.finish();
    EXPECT_EQ(result.status.code, 130);
    EXPECT_EQ(result.err,
              "Vantle is waiting for you to approve this on your computer. That approval has no deadline — a `timeout` "
              "wrapper around this command will cut it short.\n");
}

TEST_F(CommandLineToolTest, QueuedCommandsDropTheirFiles) {
    // An update request is queued only where there is a release server to look at.
    const std::vector<std::string> releaseServer{"VANTLE_TEST_RELAY_BASE_URL=https://127.0.0.1:9/"};
    // The second row gives two words after `show-setup`. They change neither the name of the file
    // nor its content, because a queued command is just a file named after the command that holds
    // `1`.
    for (const auto& [words, file] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"update"}, "update"}, {{"show-setup", "ignored", "words"}, "show-setup"}}) {
        ToolRun result = RunningTool(options(words, releaseServer)).finish(60s);
        EXPECT_EQ(result.status.code, 0);
        EXPECT_EQ(result.out,
                  "{\"command\":\"" + file +
                      "\",\"note\":\"Vantle will act on this within a few seconds if it is running.\",\"status\":\"queued\"}\n");
        EXPECT_EQ(readText(support() / "commands" / file), "1");
        EXPECT_EQ(fs::status(support() / "commands").permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_F(CommandLineToolTest, AnUpdateWithoutAReleaseServerSaysSoAndQueuesNothing) {
    ToolRun result = run({"update"});
    EXPECT_EQ(result.status.code, 1);
    EXPECT_NE(result.out.find("This computer has no release server set, so Vantle cannot look for updates"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("sudo make install RELAY_URL="), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(support() / "commands" / "update"));
}

// The document escapes the slashes of the command it tells the person to run; at a terminal the
// sentence follows on standard error as text that can be copied, its lines as lines (the terminal
// ends each with a carriage return). Piped, standard error stays empty.
TEST_F(CommandLineToolTest, ARefusalAtATerminalAlsoSaysItsSentenceAsPlainText) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string shown;
        std::string piped;
    };
    // Each case lists the same text in two forms. At the terminal the slashes are plain and every
    // line ends with a carriage return and a line feed. In the piped document a slash is written
    // as \/ and a line break as a backslash and an n.
    const std::vector<Case> cases = {
        {{"update"}, 1, "sudo make install RELAY_URL=https://<relay server>/", "RELAY_URL=https:\\/\\/<relay server>\\/"},
        {{"keys", "read", "demo"},
         64,
         "Missing project or field name\r\nUsage:\r\n  vantle keys read <project> <FIELD>\r\n",
         "Missing project or field name\\nUsage:\\n  vantle keys read <project> <FIELD>"},
    };
    for (const Case& refusal : cases) {
        // Opens a pseudo-terminal: the tool writes to the terminal side and the test reads from
        // the controller. The terminal side can be opened only after it has been granted and
        // unlocked. O_NOCTTY keeps it from becoming the test's own controlling terminal.
        const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(controller, 0);
        ASSERT_EQ(::grantpt(controller), 0);
        ASSERT_EQ(::unlockpt(controller), 0);
        const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ChildProcessOptions child = options(refusal.words);
        // Input and standard output go nowhere, so standard error is the only stream connected to
        // a terminal. The plain sentence must therefore depend on that stream alone.
        child.standardInput = ChildStream::null();
        child.standardOutput = ChildStream::null();
        child.standardError = ChildStream::fromDescriptor(terminal);
        // The tool has ended before anything is read, so its text waits in the terminal's buffer.
        // That works for short refusals like these; a much longer text could fill the buffer and
        // would have to be read while the tool runs.
        const ChildExitStatus status = ChildProcess::spawn(child).wait();
        // Read while the terminal is still open: a closed one may drop what it held.
        std::string shown;
        char buffer[4096];
        // The test still holds the terminal side open, so no end of file arrives to stop the loop.
        // It stops once 200 ms pass without new bytes.
        for (pollfd ready{controller, POLLIN, 0}; ::poll(&ready, 1, 200) == 1 && (ready.revents & POLLIN) != 0;) {
            const ssize_t got = ::read(controller, buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(terminal);
        ::close(controller);
        EXPECT_EQ(status.code, refusal.status) << refusal.words.back();
        EXPECT_NE(shown.find(refusal.shown), std::string::npos) << shown;
        EXPECT_EQ(shown.find('?'), std::string::npos) << shown;
        // Piped, standard error says nothing: the document on standard output is the whole answer.
        const ToolRun piped = run(refusal.words);
        EXPECT_NE(piped.out.find(refusal.piped), std::string::npos) << piped.out;
        EXPECT_EQ(piped.err, "");
    }
}

TEST_F(CommandLineToolTest, LocalUpdateWaitsForItsOwnReceipt) {
    RunningTool running(options({"update", "local", "install", "--artifact", "/tmp/a.zip", "--manifest", "/tmp/m.json", "--wait", "30"}));
    // The tool makes up the request id itself, and the queued file is where the test learns it.
    // The receipts below need that id both in their content and in their file name.
    waitFor(support() / "commands/local-update");
    auto request = BridgeJSON::decode(readText(support() / "commands/local-update"));
    const std::string id = request.at("requestId");
    EXPECT_EQ(request.at("mode"), "install");
    const fs::path receipts = support() / "LocalPrivateUpdates/v1/receipts";
    // Both calls write to the same file, named after the request id, so the second receipt
    // replaces the first. This is what the tool sees when an answer that does not fit is followed
    // by the right one.
    auto write = [&](LocalPrivateUpdateRequest::Mode mode, LocalPrivateUpdateReceipt::Result outcome) {
        LocalPrivateUpdateReceipt receipt(id, mode, outcome, std::nullopt, std::nullopt, "Refused by the test");
        writeText(receipts / (id + ".json"), BridgeJSON::encodeString(receipt.bridgeJSON()));
    };
    // A receipt for the other mode is not this request's answer.
    write(LocalPrivateUpdateRequest::Mode::preflight, LocalPrivateUpdateReceipt::Result::preflightPassed);
    // Gives the tool time to read the receipt for the other mode. If it accepted a matching id
    // alone, it would end here with that receipt, and the mode checked at the end would be
    // `preflight`.
    std::this_thread::sleep_for(500ms);
    write(LocalPrivateUpdateRequest::Mode::install, LocalPrivateUpdateReceipt::Result::refused);
    ToolRun result = running.finish();
    // A receipt that says refused ends the command with 1. When no receipt comes at all the status
    // is 2, as the next test shows, so a caller can tell a refusal from silence.
    EXPECT_EQ(result.status.code, 1);
    auto receipt = BridgeJSON::decode(result.out);
    EXPECT_EQ(receipt.at("mode"), "install");
    EXPECT_EQ(receipt.at("requestId"), id);
    EXPECT_TRUE(fs::exists(receipts / (id + ".json")));  // never removed by the tool
}

TEST_F(CommandLineToolTest, LocalUpdateWithoutAnAnswerEndsWhenTheWaitEnds) {
    const auto started = std::chrono::steady_clock::now();
    ToolRun result = run({"update", "local", "preflight", "--artifact", "/tmp/a.zip", "--manifest", "/tmp/m.json", "--wait", "5"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result.status.code, 2);
    EXPECT_EQ(result.out,
              "{\"message\":\"The running app did not return a local private-update receipt before the wait "
              "ended\",\"status\":\"error\"}\n");
}

TEST_F(CommandLineToolTest, ClosedStandardOutputDoesNotChangeTheStatus) {
    ChildProcessOptions child = options({"show-setup"});
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);  // nobody will read
    // The reading end is already closed, so whatever the tool writes to this pipe fails with EPIPE
    // or raises SIGPIPE, which by default ends the process. The tool has to survive that, since
    // its command was queued all the same.
    child.standardOutput = ChildStream::fromDescriptor(pipeEnds[1]);
    auto process = ChildProcess::spawn(child);
    ::close(pipeEnds[1]);
    // Compares the complete status and not only the code, so an end through a signal could not
    // pass for a success.
    EXPECT_EQ(process.wait(), (ChildExitStatus{true, 0, 0}));
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

TEST_F(CommandLineToolTest, OperatorSetAsksThePersonThroughTheBridgeAndNeverTakesAValue) {
    RunningTool running(options({"operator", "set", "hetzner-cloud-token", "--requester", "deploy bot", "--timeout", "30"}));
    AgentRequestStore store(bridge());
    std::optional<AgentSecretRequest> claimed;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!claimed && std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(bridge() / "inbox")) claimed = store.claimNext(std::chrono::system_clock::now());
        if (!claimed) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->kind, AgentRequestKind::operatorCredentialSet);
    // The caller named only the credential, the requester and a timeout. The tool supplies the
    // project and the reason itself, and the field holds the credential's name, so the request
    // carries no secret value.
    EXPECT_EQ(claimed->project, "operator-credentials");
    EXPECT_EQ(claimed->fields, std::vector<std::string>{"hetzner-cloud-token"});
    EXPECT_EQ(claimed->reason, "Store the Hetzner Cloud API token on this computer");
    EXPECT_EQ(claimed->requester, "deploy bot");
    store.finish(ReceiptBuilder(*claimed, AgentRequestTerminalStatus::cancelled)
                     .message(std::string("Cancelled by the test"))
                     .build(std::chrono::system_clock::now()));
    ToolRun result = running.finish();
    EXPECT_EQ(result.status.code, 2);
    EXPECT_EQ(BridgeJSON::decode(result.out).at("status"), "cancelled");

    // A command the exec guard refuses is refused by the tool itself, and nothing is queued for it.
    ToolRun exec = run({"operator", "exec", "hetzner-cloud-token", "--", "bash", "-s"});
    EXPECT_EQ(exec.status.code, 64);
    EXPECT_TRUE(exec.out.starts_with("{\"message\":\"Refusing to run the credential into `bash`. A shell reads its script from stdin"))
        << exec.out;
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// A group or invite command the grammar refuses ends in the tool with its error document, and
// never wakes the app.
TEST_F(CommandLineToolTest, GroupAndInviteRefusalsAreTheToolsOwnErrorDocuments) {
    useStandInApp();
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // 29.9 lies just under the lower limit of 30 and must not be rounded up to it. The test of
    // accepted commands shows the other side, where 45.5 passes and reaches the lane as 45.
    const std::vector<Row> rows = {
        {{"group", "pair", "--project", "p", "--timeout", "29.9"}, "--timeout must be between 30 and 86400 seconds"},
        {{"group"}, std::string(GroupCommandParser::usage)},
        {{"invite", "Ann", "--group", "demo", "--role", "owner"}, "--role must be `equal` or `successor`"},
    };
    for (const Row& row : rows) {
        ToolRun result = run(row.arguments);
        EXPECT_EQ(result.status.code, 64) << row.message;
        EXPECT_EQ(BridgeJSON::decode(result.out), (nlohmann::json{{"message", row.message}, {"status", "error"}}));
        EXPECT_FALSE(fs::exists(home_ / "lane-arguments")) << row.message;
    }
    EXPECT_EQ(run(rows.front().arguments).out, "{\"message\":\"--timeout must be between 30 and 86400 seconds\",\"status\":\"error\"}\n");
}

TEST_F(CommandLineToolTest, GroupAndInviteReachTheirLanesWithTheParsedArguments) {
    useStandInApp();
    writeText(home_ / "lane-exit", "0");
    // The pair lane runs as a service of the person's user manager, in the manager's environment.
    writeText(managerFolder_ / "manager.environment", "HOME=" + home_.string() + "\n");
    struct Row {
        std::vector<std::string> arguments;
        std::string laneArguments;
    };
    // The rows fix how words become lane arguments. Without `--timeout` the pair lane gets 900.
    // `retire-device` puts the project first, then the device, then `--confirm`, whatever order
    // was typed, and a repeated `--project` counts with its last value, so p followed by q gives
    // q. A name with a space stays one argument.
    const std::vector<Row> rows = {
        {{"group", "status", "--project", "demo"}, "--group-status\ndemo\n"},
        {{"group", "pair", "--project", "p", "--timeout", "45.5"}, "--group-pair\n--project\np\n--timeout\n45\n"},
        {{"group", "pair", "--project", "p"}, "--group-pair\n--project\np\n--timeout\n900\n"},
        {{"group", "retire-device", "--confirm", "--device", "devkey_x", "--project", "p"},
         "--group-retire-device\n--project\np\n--device\ndevkey_x\n--confirm\n"},
        {{"group", "retire-device", "--project", "p", "--device", "devkey_x", "--project", "q"},
         "--group-retire-device\n--project\nq\n--device\ndevkey_x\n"},
        {{"group", "create", "My Team", "--as", "Ann"}, "--group-create\nMy Team\n--as\nAnn\n"},
        {{"group", "list"}, "--group-list\n"},
        {{"invite", "Ann", "--group", "demo"}, "--invite\nAnn\n--group\ndemo\n"},
        {{"invite", "Ann Lee", "--request-access-days", "7", "--group", "demo"},
         "--invite\nAnn Lee\n--request-access-days\n7\n--group\ndemo\n"},
    };
    for (const Row& row : rows) {
        // The record of the previous row is removed, so the file read below can only come from
        // this run.
        fs::remove(home_ / "lane-arguments");
        ToolRun result = run(row.arguments);
        EXPECT_EQ(result.status.code, 0) << row.laneArguments;
        EXPECT_EQ(result.out, "{\"lane\":\"started\"}\n");
        EXPECT_EQ(readText(home_ / "lane-arguments"), row.laneArguments);
    }
}

// The pair lane's window belongs in the person's desktop session: the tool starts the lane through
// the person's user manager, attached, and never hands it its caller's display. Here the manager
// has none, so the lane says so.
TEST_F(CommandLineToolTest, GroupPairReachesTheLaneThroughTheUserManagerAttached) {
    ToolRun pair = RunningTool(options({"group", "pair", "--project", "demo"}, callerSession)).finish();
    EXPECT_EQ(pair.status.code, 1);
    EXPECT_EQ(pair.out,
              "{\"message\":\"Device authentication needs a graphical session for its password dialog: neither DISPLAY nor "
              "WAYLAND_DISPLAY is set\",\"status\":\"error\"}\n");
    const std::string arguments = readText(managerRecord("arguments"));
    EXPECT_TRUE(arguments.starts_with("--user\n--unit=vantle-lane-")) << arguments;
    // With `--pipe` and `--wait`, systemd-run connects the service's streams to the caller's and
    // stays until the service ends. That is how the lane's document and its status 1 get back
    // through the tool; the wake of the app needs neither.
    EXPECT_NE(arguments.find("\n--pipe\n--wait\n"), std::string::npos) << arguments;
    EXPECT_TRUE(arguments.ends_with("\n--\n" + (installedApp_ / "Contents/MacOS/Vantle").string() +
                                    "\n--group-pair\n--project\ndemo\n--timeout\n900\n"))
        << arguments;
    EXPECT_EQ(arguments.find("DISPLAY"), std::string::npos) << "the caller's session never reaches the lane";
    // The invite lane has landed: the tool's invite reaches it, and it finds no group here.
    ToolRun invite = run({"invite", "Ann", "--group", "demo"});
    EXPECT_EQ(invite.status.code, 1);
    EXPECT_EQ(invite.out, "{\"message\":\"No group for project 'demo'. Create it with `vantle group create`.\",\"status\":\"error\"}\n");
}

TEST_F(CommandLineToolTest, GroupLaneWithoutAnInstalledAppSaysWhatItCannotDo) {
    installedApp_ = home_ / "nowhere/Vantle.app";
    ToolRun result = run({"group", "pair", "--project", "p"});
    EXPECT_NE(result.status.code, 0);
    // The message names the task that cannot be done and not only the missing app. The transfer
    // command does the same with its own ending, so each lane brings its own words for this case.
    EXPECT_TRUE(BridgeJSON::decode(result.out)
                    .at("message")
                    .get<std::string>()
                    .starts_with("Vantle is not installed; cannot start custody pairing"))
        << result.out;
}

}  // namespace
}  // namespace vantle
