// The operator lanes of the real app, and the tool's `operator` command over them, against a
// temporary home and protected state: the staged bundle stands in for the installed app, so the
// values go through the real custody broker into the item store, and device-owner authentication
// follows a script.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::readText;
using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;

// The literal also stands spelled out in some expected receipts and messages below, such as the
// ingest receipt and the "is not stored" sentence, so a change here has to be made there too.
constexpr const char* credential = "hetzner-cloud-token";
// The two values differ right after "hcloud-", so neither contains the other and a search for one
// in captured output can't match the other. This one is 29 bytes long, which the byte counts in
// the receipts build on.
const std::string firstValue = "hcloud-first-0123456789abcdef";
const std::string secondValue = "hcloud-second-0123456789abcdef";

// The status is the exit code, or 128 plus the signal number for a program that a signal ended. It
// starts at -1, which neither of those gives.
struct OperatorLaneRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the word, adds an escaped quote and opens the word again: a'b becomes 'a'\''b'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each test gets its own home and protected state, handed to the child programs through
// environment variables. The tests run the app or the tool to its end, then judge the exit status,
// the captured streams, the files left behind and the audit read back in this process.
class OperatorLaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home is set before the skip check because environment() and authScript() build their
        // paths from it. A skip in SetUp keeps the test body from running at all.
        home_ = folder_.path() / "home";
        fs::create_directories(home_);
        if (!fs::exists(app)) GTEST_SKIP() << "the staged app is not built yet";
    }

    // Lists the variables a child is given: the search path, the places of the home, the staged
    // app and the authentication script, then those of the protected state, and last the caller's
    // own extras, such as a fault switch or transfer destinations.
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        std::vector<std::string> variables = {"PATH=/usr/bin:/bin", "VANTLE_TEST_HOME=" + home_.string(),
                                              "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                                              "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + authScript().string()};
        for (const auto& variable : state_.environment()) variables.push_back(variable);
        variables.insert(variables.end(), extra.begin(), extra.end());
        return variables;
    }

    // Runs a program to its end with all three streams piped, so no stream of the child is a
    // terminal. The input goes in as raw bytes with nothing added; a caller that wants a line feed
    // puts it there.
    OperatorLaneRun execute(const fs::path& program, const std::vector<std::string>& arguments, const std::string& input = {},
                            std::vector<std::string> extra = {}) const {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = arguments;
        options.environment = environment(std::move(extra));
        options.workingDirectory = home_;
        options.standardInput = ChildStream::pipe();
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::pipe();
        auto result = ChildProcess::run(options, bytesOf(input), 60s);
        // A signal is folded into the code the way a shell does it: a child killed by SIGKILL,
        // number 9, gives 137. A child that itself exits with 137 looks the same here.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }

    // Starts the app itself, without the tool in between, so the lane's own grammar and exit codes
    // are what the test sees.
    OperatorLaneRun lane(const std::vector<std::string>& arguments, const std::string& input = {},
                         std::vector<std::string> extra = {}) const {
        return execute(app, arguments, input, std::move(extra));
    }

    // One line per answer the scripted authenticator gives, in order.
    void allowAuthentications(int count) const {
        // Opening the file empties it, so a second call replaces the answers and doesn't add to
        // them. In these tests an ingest needs one answer, while reads, lists, execs and transfers
        // go through without one; the count is therefore the number of ingests that reach the
        // owner.
        std::ofstream script(authScript());
        for (int index = 0; index < count; ++index) script << "allow\n";
    }
    fs::path authScript() const { return home_ / "device-auth-script"; }

    // The line feed ends the input as a typed or echoed value would end; it isn't part of what is
    // stored, as the byte count in the ingest receipt shows.
    OperatorLaneRun ingest(const std::string& value, std::vector<std::string> extra = {}) const {
        return lane({"--operator-ingest", credential, "--from-stdin"}, value + "\n", std::move(extra));
    }

    // The read as an agent runs it, its output piped on: `Vantle --operator-read <name> | cat`.
    OperatorLaneRun readThroughPipe() const {
        // The status of a shell pipeline is that of its last command, here cat, so a read that
        // fails can still give 0. Only the output or the audit tells whether the value came
        // through.
        return execute("/bin/sh", {"-c", shellQuoted(app.string()) + " --operator-read " + credential + " | cat"});
    }

    // The entries come newest first: after an ingest and then a read, index 0 is the read and
    // index 1 the ingest. A new store is opened on each call, so it shows what the children have
    // written up to then.
    std::vector<OperatorAuditEntry> audit() const { return OperatorAuditStore().entries(); }

    // Members are destroyed in reverse order, so the protected state goes first and the folder
    // that holds the home goes last.
    testing::TemporaryFolder folder_{"vt-operator"};
    fs::path home_;
    vantle::testing::ProtectedStateStandIn state_;
};

TEST_F(OperatorLaneTest, TheListShowsTheThirtyCatalogEntriesWithoutAnyValue) {
    // One answer is enough, since the ingest is the only run here that asks the owner.
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    const OperatorLaneRun list = lane({"--operator-list"});
    ASSERT_EQ(list.status, 0) << list.out;
    // The output has to end as one document and a line feed before it is parsed; a cut or empty
    // output stops the test here and doesn't throw in the parser.
    ASSERT_TRUE(list.out.ends_with("}\n"));
    EXPECT_EQ(list.out.find(firstValue), std::string::npos);
    const nlohmann::json inventory = nlohmann::json::parse(list.out);
    EXPECT_EQ(inventory["status"], "ok");
    ASSERT_EQ(inventory["credentials"].size(), 30u);
    for (const auto& entry : inventory["credentials"]) {
        const bool ingested = entry["name"] == credential;
        EXPECT_EQ(entry["stored"], ingested) << entry["name"];
        // Nothing was read yet, but the ingest itself counts: recentReads takes in the audit
        // entries of other lanes too, so the ingested credential has one and the other 29 have
        // none.
        EXPECT_EQ(entry["recentReads"].size(), ingested ? 1u : 0u) << entry["name"];
        EXPECT_FALSE(entry.contains("createdAt"));  // custody keeps no dates
    }
    // Ties the list to a fixed order by naming its first entry.
    EXPECT_EQ(inventory["credentials"][0]["name"], "cloudflare-api-token");

    // The list lane takes no further words, not even one that asks for the format it already
    // prints. The usage error comes as a JSON document on standard output with its keys in
    // alphabetical order.
    const OperatorLaneRun extra = lane({"--operator-list", "--json"});
    EXPECT_EQ(extra.status, 64);
    EXPECT_EQ(extra.out, "{\"message\":\"Usage: Vantle --operator-list\",\"status\":\"error\"}\n");
}

TEST_F(OperatorLaneTest, AnIngestedValueIsReadBackThroughAPipeWithOneLineFeed) {
    allowAuthentications(1);
    // Two blanks in front and the line feed behind are trimmed before the value is stored: 32
    // bytes go in, and the receipt has to report the 29 of the bare value.
    const OperatorLaneRun stored = ingest("  " + firstValue);
    ASSERT_EQ(stored.status, 0) << stored.out;
    EXPECT_EQ(stored.out, "{\"bytes\":" + std::to_string(firstValue.size()) +
                              ",\"name\":\"hetzner-cloud-token\",\"readBackVerified\":true,\"status\":\"stored\"}\n");

    const OperatorLaneRun read = readThroughPipe();
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, firstValue + "\n");
    const auto entries = audit();
    // Exactly two entries, one for each run, with the read in front because it came last.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].lane, OperatorAuditLane::read);
    EXPECT_EQ(entries[0].outcome, OperatorAuditOutcome::success);
    // The audit holds the name of the resolved program, not of the link it was called by. Where
    // /bin/sh is a link to dash, the expected caller is "dash", which is why the path is made
    // canonical first.
    EXPECT_EQ(entries[0].caller, fs::canonical("/bin/sh").filename().string());  // the shell that ran the read
    EXPECT_EQ(entries[1].lane, OperatorAuditLane::ingest);
}

// A caller that starts the read, through the app or the tool, under a file-size limit with SIGXFSZ
// ignored would have every record the run writes cut at the limit: the run is refused before it
// reads anything, and nothing is handed out or recorded.
TEST_F(OperatorLaneTest, AReadUnderAFileSizeLimitIsRefusedAndHandsOutNothing) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    // The ingest has already left its own line, so the refused runs are measured against this
    // count and not against zero.
    const std::size_t entriesBefore = audit().size();
    // The read is tried both straight through the app and through the tool, because a caller can
    // set the limit in front of either and the app then inherits it from the tool.
    struct Start {
        const char* name;
        fs::path program;
        std::vector<std::string> arguments;
    };
    for (const Start& start :
         {Start{"the app", app, {"--operator-read", credential}}, Start{"the tool", tool, {"operator", "read", credential}}}) {
        // A limit of 0 lets no byte into a regular file, while 64 lets a small file begin and then
        // cuts it. Pipes aren't subject to this limit, so without the refusal the value could
        // still go out with no full record of it.
        for (const char* limit : {"0", "64"}) {
            SCOPED_TRACE(std::string(start.name) + " under a limit of " + limit + " bytes");
            // An ignored signal stays ignored across exec, so a write past the limit fails with an
            // error and doesn't kill the program. The "sh" after the script fills $0, which leaves
            // the program and its arguments for "$@", each passed on as one word without further
            // quoting.
            std::vector<std::string> arguments{"-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + std::string(limit) + " -- \"$@\"",
                                               "sh", start.program.string()};
            arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
            const OperatorLaneRun read = execute("/bin/sh", arguments);
            EXPECT_NE(read.status, 0) << read.out << read.err;
            EXPECT_EQ(read.out.find(firstValue), std::string::npos) << "the value was handed out";
            // The sentence is looked for in both streams together, because the app and the tool
            // need not report on the same one.
            EXPECT_NE((read.out + read.err).find("file size limit"), std::string::npos) << read.out << read.err;
        }
    }
    EXPECT_EQ(audit().size(), entriesBefore) << "a refused run recorded a read";
    // The same read without the limit works, which shows that the refusals came from the limit and
    // not from a lost value.
    const OperatorLaneRun unlimited = readThroughPipe();
    EXPECT_EQ(unlimited.out, firstValue + "\n") << "the value is still there";
}

TEST_F(OperatorLaneTest, AReadOnATerminalIsRefusedWith64AndOnePolicyRefusedLine) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    // script(1) gives the command a pseudo-terminal as its output. With -e it returns the
    // command's own exit status, so the 64 can be seen, -q leaves out its start and end messages,
    // and /dev/null takes the transcript.
    const OperatorLaneRun read =
        execute("/usr/bin/script", {"-qec", shellQuoted(app.string()) + " --operator-read " + credential, "/dev/null"});
    EXPECT_EQ(read.status, 64) << read.out;
    // A terminal mixes both streams and changes line ends, so the sentence is searched for and the
    // output isn't compared as a whole.
    EXPECT_NE(read.out.find("Refusing to print a credential to a terminal."), std::string::npos) << read.out;
    EXPECT_EQ(read.out.find(firstValue), std::string::npos);
    const auto entries = audit();
    // A refusal for a terminal is recorded, unlike a usage error or a run under a file-size limit:
    // the ingest and the refused read make two entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].lane, OperatorAuditLane::read);
    EXPECT_EQ(entries[0].outcome, OperatorAuditOutcome::policyRefused);
}

TEST_F(OperatorLaneTest, AValueThatFailsItsReadBackLeavesThePreviousValueReadable) {
    // Both ingests get as far as the owner, so each needs its answer; the failure has to come from
    // the read-back and not from a missing authentication.
    allowAuthentications(2);
    ASSERT_EQ(ingest(firstValue).status, 0);
    // The fault is set for this one run only, so the ingest before it and the read after it work
    // normally.
    const OperatorLaneRun failed = ingest(secondValue, {"VANTLE_TEST_OPERATOR_READBACK_FAULT=1"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out,
              "{\"message\":\"The operator credential could not be stored: The credential could not be read back after storing; "
              "the previous value is back in place\",\"status\":\"error\"}\n");
    EXPECT_EQ(readThroughPipe().out, firstValue + "\n");
    // Index 0 is the read just made on the line above, index 1 the failed ingest and index 2 the
    // first ingest.
    EXPECT_EQ(audit()[1].outcome, OperatorAuditOutcome::keychainError);
}

TEST_F(OperatorLaneTest, ArgumentAndAuthenticationFaultsStoreNothing) {
    // A status of 64 stands for words the lane can't accept, and 1 for a well-formed request that
    // could not be carried out.
    struct Case {
        const char* situation;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // The order matters at the end: the last case reads the same credential, so its "is not
    // stored" message also proves that none of the ingests before it left a value. A new ingest
    // case belongs above it.
    const std::vector<Case> cases = {
        {"a read without a name", {"--operator-read"}, 64, "Usage: Vantle --operator-read <name>"},
        {"a read with a word more", {"--operator-read", credential, "x"}, 64, "Usage: Vantle --operator-read <name>"},
        {"an ingest without a source",
         {"--operator-ingest", credential},
         64,
         "Usage: Vantle --operator-ingest <name> (--from-file <path> | --from-stdin) [--json-pointer <pointer>]"},
        {"an ingest from both sources",
         {"--operator-ingest", credential, "--from-stdin", "--from-file", "/x"},
         64,
         "operator ingest accepts exactly one of --from-file or --from-stdin"},
        {"an ingest with --from-file last", {"--operator-ingest", credential, "--from-file"}, 64, "Missing argument after --from-file"},
        {"an ingest naming a malformed incident",
         {"--operator-ingest", credential, "--from-stdin", "--supersedes-incident", "INC-1"},
         64,
         "An incident id looks like inc-YYYYMMDD-xxxxxxxx"},
        {"an ingest from a missing file",
         {"--operator-ingest", credential, "--from-file", "/nonexistent/value"},
         1,
         "The ingest source is not a readable file: /nonexistent/value"},
        {"an ingest the person does not authenticate",
         {"--operator-ingest", credential, "--from-stdin"},
         1,
         "Device authentication failed or was cancelled"},
        {"a read of a destination that holds nothing",
         {"--operator-read", credential},
         1,
         "The hetzner-cloud-token operator credential is not stored on this computer"},
    };
    // One "cancel" is enough, because a single case gets as far as the owner: the others fail on
    // their words, on the missing file or on the empty store.
    std::ofstream(authScript()) << "cancel\n";
    for (const Case& c : cases) {
        // Every case is offered a good value on standard input, so an ingest that went on in spite
        // of its fault would have something to store and the last case would find it.
        const OperatorLaneRun run = lane(c.arguments, firstValue + "\n");
        EXPECT_EQ(run.status, c.status) << c.situation;
        // The expected document goes through the JSON encoder, so quoting and escapes in a message
        // needn't be written out by hand in the table.
        EXPECT_EQ(run.out, BridgeJSON::encodeString([&] {
                               BridgeJSONValue document = BridgeJSONValue::object();
                               document.set("message", BridgeJSONValue(c.message));
                               document.set("status", BridgeJSONValue("error"));
                               return document;
                           }()) +
                               "\n")
            << c.situation;
    }
}

TEST_F(OperatorLaneTest, BothIngestLanesAuditASourceTheyCannotReadOnceAsASourceError) {
    // Each lane reads its source itself, before the device owner is asked: a missing file ends the
    // run with one source-error line and stores nothing.
    std::ofstream(authScript()) << "cancel\n";
    // The project "demo" is never set up here, and the second lane still ends with a source error:
    // the unreadable file is noticed whether or not the project exists.
    const std::vector<std::vector<std::string>> ingests = {{"--operator-ingest", credential, "--from-file", "/nonexistent/value"},
                                                           {"--project-keys-ingest", "demo", "TOKEN", "--from-file", "/nonexistent/value"}};
    for (const auto& arguments : ingests) {
        // Counting anew for each lane shows that it adds exactly one line: from 0 to 1 for the
        // first, from 1 to 2 for the second.
        const std::size_t before = audit().size();
        EXPECT_EQ(lane(arguments).status, 1) << arguments[0];
        const auto entries = audit();
        ASSERT_EQ(entries.size(), before + 1) << arguments[0];
        EXPECT_EQ(entries.back().lane, OperatorAuditLane::ingest) << arguments[0];
        EXPECT_EQ(entries.back().outcome, OperatorAuditOutcome::sourceError) << arguments[0];
    }
}

TEST_F(OperatorLaneTest, WithoutADisplayTheIngestLanesSayWhyTheyCannotAskTheOwner) {
    // No scripted answers and no display: the lanes cannot show the password dialog and say so
    // before they read a value.
    const std::vector<std::vector<std::string>> ingests = {{"--operator-ingest", credential, "--from-stdin"},
                                                           {"--project-keys-ingest", "demo", "TOKEN", "--from-stdin"}};
    for (const auto& arguments : ingests) {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = arguments;
        // Written out by hand because environment() would add the authentication script, and with
        // answers from a script the lane would have no need of a display.
        options.environment = {"PATH=/usr/bin:/bin", "VANTLE_TEST_HOME=" + home_.string(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string()};
        for (const auto& variable : state_.environment()) options.environment.push_back(variable);
        options.workingDirectory = home_;
        options.standardInput = ChildStream::pipe();
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::pipe();
        const auto result = ChildProcess::run(options, bytesOf(firstValue + "\n"), 60s);
        EXPECT_TRUE(result.status.exited && result.status.code == 1) << arguments.front();
        EXPECT_EQ(
            stringOf(result.standardOutput),
            R"({"message":"Device authentication needs a graphical session for its password dialog: neither DISPLAY nor WAYLAND_DISPLAY is set","status":"error"})"
            "\n")
            << arguments.front();
    }
    // A run that can't ask the owner leaves no audit entry, in contrast to one whose source can't
    // be read, which leaves one.
    EXPECT_TRUE(audit().empty());
}

TEST_F(OperatorLaneTest, TheToolCarriesIngestReadAndListToTheLanes) {
    allowAuthentications(1);
    // The tool has its own grammar, with the name after --as, and turns it into the app's
    // --operator-ingest lane. The owner is asked once, as with the lane itself.
    const OperatorLaneRun stored = execute(tool, {"operator", "ingest", "--as", credential, "--from-stdin"}, firstValue + "\n");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    EXPECT_NE(stored.out.find("\"status\":\"stored\""), std::string::npos);
    const OperatorLaneRun read = execute(tool, {"operator", "read", credential});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(read.out, firstValue + "\n");
    const OperatorLaneRun list = execute(tool, {"operator", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(nlohmann::json::parse(list.out)["credentials"].size(), 30u);
    // Without a credential name each of these stops with the usage status.
    for (const char* subcommand : {"exec", "prove", "transfer"}) {
        const OperatorLaneRun refused = execute(tool, {"operator", subcommand});
        EXPECT_EQ(refused.status, 64) << subcommand;
    }
    // A proof of a name the catalog does not hold never reaches a provider.
    const OperatorLaneRun proved = execute(tool, {"operator", "prove", "no-such-credential"});
    EXPECT_EQ(proved.status, 64);
    // An unknown subcommand would give 64 as well, so the text is checked to make sure that the
    // name was refused and not the command.
    EXPECT_EQ(proved.out.find("no 'operator prove' command"), std::string::npos) << proved.out;
}

// `vantle operator exec` as an agent runs it: the command started by the app's lane gets the value
// and a line feed on its standard input, nothing of it in its arguments or environment while it
// runs, and its output and status come back through the tool unchanged.
TEST_F(OperatorLaneTest, TheToolCarriesExecAndTheCommandsStatusBack) {
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    const fs::path consumer = home_ / "consumer";
    {
        // The inner block closes the stream, so the script is completely written before its mode
        // is set and before anything starts it. Within the script the process id is written under
        // another name and moved into place, so the file is never seen half-written.
        std::ofstream script(consumer);
        script << "#!/bin/sh\n"
                  "cat > \"$1/stdin\"\n"
                  "echo consumed\n"
                  "echo $$ > \"$1/pid.tmp\" && mv \"$1/pid.tmp\" \"$1/pid\"\n"
                  "while [ ! -e \"$1/go\" ]; do sleep 0.02; done\n"
                  "if [ \"$2\" = kill ]; then kill -KILL $$; fi\n"
                  "exit \"$2\"\n";
    }
    fs::permissions(consumer, fs::perms::owner_all);

    struct Case {
        const char* ending;
        int status;
    };
    // The last row has the command kill itself with signal 9 and expects 128 + 9 = 137, the
    // shell's way of reporting it.
    for (const Case& row : {Case{"0", 0}, Case{"3", 3}, Case{"kill", 137}}) {
        SCOPED_TRACE(row.ending);
        const fs::path run = home_ / ("run-" + std::string(row.ending));
        fs::create_directories(run);
        // The tool doesn't return until the command ends, and the command waits for this test, so
        // the run needs a thread of its own. The future waits in its destructor, which keeps the
        // captured references valid even if an assertion leaves the test early.
        auto exec = std::async(std::launch::async, [&] {
            return execute(tool, {"operator", "exec", credential, "--", consumer.string(), run.string(), row.ending});
        });
        std::optional<std::string> pid;
        // Looks up to 3000 times, 10 ms apart, so for about 30 seconds. That is less than the 60
        // given to the run itself.
        for (int attempt = 0; attempt < 3000 && !pid; ++attempt) {
            if (fs::exists(run / "pid")) {
                std::ifstream in(run / "pid");
                pid.emplace();
                std::getline(in, *pid);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_TRUE(pid.has_value());
        // Both files under /proc vanish with the process, so they are read before "go" is created.
        // They hold NUL-separated strings, which a search in a std::string handles.
        const std::string commandLine = readText("/proc/" + *pid + "/cmdline");
        const std::string environment = readText("/proc/" + *pid + "/environ");
        // Creating the empty file releases the command from its loop; only then can the future
        // give a result.
        std::ofstream(run / "go").close();
        const OperatorLaneRun result = exec.get();

        EXPECT_EQ(result.status, row.status) << result.out << result.err;
        // The comparison is exact, so neither the tool nor the app may add a line of its own to
        // the command's standard output.
        EXPECT_EQ(result.out, "consumed\n");
        EXPECT_EQ(readText(run / "stdin"), firstValue + "\n");
        // A script is started from the file the guard judged, which its interpreter reads by descriptor.
        EXPECT_NE(commandLine.find("/proc/self/fd/"), std::string::npos) << commandLine;
        EXPECT_EQ(commandLine.find(firstValue), std::string::npos);
        EXPECT_EQ(environment.find(firstValue), std::string::npos);
        // The command runs in an environment the lane has put in order: it has this locale, and
        // the VANTLE_TEST_ variables that steered the tool and the app are gone.
        EXPECT_NE(environment.find("LC_ALL=en_US.UTF-8"), std::string::npos);
        EXPECT_EQ(environment.find("VANTLE_TEST_"), std::string::npos);
    }

    // A link to a shell passes the tool's grammar under its own name and is refused by the lane
    // before the store is read: 64, its sentence on standard error, nothing on standard output.
    fs::create_symlink("/bin/bash", home_ / "tidy");
    const OperatorLaneRun refused = execute(tool, {"operator", "exec", credential, "--", (home_ / "tidy").string()});
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Refusing to run the credential into `tidy`"), std::string::npos) << refused.err;
    const std::vector<OperatorAuditEntry> entries = audit();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().outcome, OperatorAuditOutcome::policyRefused);
}

// `vantle operator transfer` as an agent runs it, over destinations the test build adds to the
// credential's catalog row: the file gets the value and a line feed with mode 0600, the command
// gets it on its standard input while its own output never reaches the caller, and the caller
// sees only the value-free receipt or the error document.
TEST_F(OperatorLaneTest, TheToolTransfersToDeclaredDestinationsOnly) {
    // The destination commands are installed as an administrator installs one: root's 0751,
    // below a trial install root that the app takes for the system's.
    if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    // Has to stay alive until the last transfer, because its environment entry goes into every run
    // through the seam below.
    const testing::TrialInstallSettings install;
    for (const char* command : {"/usr/bin/tee", "/usr/bin/false"}) testing::installTool(install.root(), command, command);
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    const fs::path drop = home_ / "drop";
    fs::create_directories(drop);
    // One destination is a file, one a command that succeeds and one a command that fails. A
    // command is a list of the program and its arguments, with no shell to split a line.
    const nlohmann::json destinations = nlohmann::json::array({
        {{"credential", credential}, {"id", "drop-file"}, {"file", (drop / "hcloud.token").string()}},
        {{"credential", credential}, {"id", "import"}, {"command", {"/usr/bin/tee", (drop / "imported").string()}}},
        {{"credential", credential}, {"id", "failing"}, {"command", {"/usr/bin/false"}}},
    });
    const std::vector<std::string> seam = {"VANTLE_TEST_OPERATOR_TRANSFER_DESTINATIONS=" + destinations.dump(), install.environment()};
    const auto transfer = [&](const std::string& destination) {
        return execute(tool, {"operator", "transfer", "--key", credential, "--to", destination}, {}, seam);
    };
    // A transfer counts the line feed it sends along, so the receipt says 30, where the ingest
    // receipt says 29 for the same value.
    const std::string bytes = std::to_string(firstValue.size() + 1);

    const OperatorLaneRun toFile = transfer("drop-file");
    EXPECT_EQ(toFile.status, 0) << toFile.out << toFile.err;
    EXPECT_EQ(toFile.out,
              "{\"bytes\":" + bytes + ",\"destination\":\"drop-file\",\"name\":\"" + credential + "\",\"status\":\"transferred\"}\n");
    EXPECT_EQ(readText(drop / "hcloud.token"), firstValue + "\n");
    // Compared for equality, so one extra bit for the group or others is already a failure.
    EXPECT_EQ(fs::status(drop / "hcloud.token").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // tee writes its input both to the file and to its own standard output. The exact receipt and
    // the empty standard error below therefore show that the command's output, which holds the
    // value, was kept from the caller.
    const OperatorLaneRun toCommand = transfer("import");
    EXPECT_EQ(toCommand.status, 0) << toCommand.out << toCommand.err;
    EXPECT_EQ(toCommand.out,
              "{\"bytes\":" + bytes + ",\"destination\":\"import\",\"name\":\"" + credential + "\",\"status\":\"transferred\"}\n");
    EXPECT_EQ(toCommand.err, "");
    EXPECT_EQ(readText(drop / "imported"), firstValue + "\n");

    // Both refusals exit with 1 and differ in the audit: a declared command that fails is a
    // destination error, an id that isn't declared is refused by policy.
    struct Refusal {
        std::string destination;
        std::string message;
        OperatorAuditOutcome outcome;
    };
    for (const Refusal& row :
         {Refusal{"failing", "The declared destination command exited with status 1", OperatorAuditOutcome::destinationError},
          Refusal{"elsewhere", std::string("The ") + credential + " credential has no declared transfer destination 'elsewhere'",
                  OperatorAuditOutcome::policyRefused}}) {
        SCOPED_TRACE(row.destination);
        const OperatorLaneRun refused = transfer(row.destination);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "{\"message\":\"" + row.message + "\",\"status\":\"error\"}\n");
        // The newest entry is in front, so this is the line of the transfer just made.
        EXPECT_EQ(audit().front().outcome, row.outcome);
        EXPECT_EQ(audit().front().lane, OperatorAuditLane::transfer);
    }
    for (const OperatorLaneRun& run : {toFile, toCommand}) EXPECT_EQ(run.out.find(firstValue), std::string::npos);
    EXPECT_EQ(audit().size(), 5u);  // the ingest, two transfers and two refusals

    // The lane's own grammar: the name, "--to" and the id, in that order.
    const OperatorLaneRun reordered = lane({"--operator-transfer", "--to", "drop-file", credential}, {}, seam);
    EXPECT_EQ(reordered.status, 64);
    EXPECT_EQ(reordered.out, "{\"message\":\"Usage: Vantle --operator-transfer <name> --to <destination-id>\",\"status\":\"error\"}\n");
    EXPECT_EQ(audit().size(), 5u);
}

// A termination of the transfer lane while its destination command runs goes on to the command,
// which the lane still waits for and reports: no command is left running behind a transfer.
TEST_F(OperatorLaneTest, ATerminatedTransferPassesTheSignalToItsCommand) {
    if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
    const testing::TrialInstallSettings install;
    testing::installTool(install.root(), "/usr/bin/dash", "/usr/bin/dash");
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    const fs::path started = home_ / "import.pid";
    // The path of the pid file is passed as $0 of the dash script. The script drains the value,
    // puts its process id in place with a rename and then becomes sleep through exec, so the
    // reported id is that of the very process that has to receive the signal.
    const nlohmann::json destinations = nlohmann::json::array(
        {{{"credential", credential},
          {"id", "slow-import"},
          {"command",
           {"/usr/bin/dash", "-c", "cat > /dev/null; echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec /usr/bin/sleep 60",
            started.string()}}}});
    ChildProcessOptions options;
    options.executable = app;
    options.arguments = {"--operator-transfer", credential, "--to", "slow-import"};
    options.environment = environment({"VANTLE_TEST_OPERATOR_TRANSFER_DESTINATIONS=" + destinations.dump(), install.environment()});
    options.workingDirectory = home_;
    // Only standard output is piped, as it carries the receipt. The other two go to the null
    // device, so no unread pipe can hold up the app.
    options.standardInput = ChildStream::null();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::null();
    ChildProcess transfer = ChildProcess::spawn(options);

    std::optional<std::string> pid;
    // Also stops when the transfer ends early, so a lane that refuses to start the command fails
    // the test at once and not after 30 seconds.
    for (int attempt = 0; attempt < 3000 && !pid && transfer.isRunning(); ++attempt) {
        if (fs::exists(started)) {
            std::ifstream in(started);
            pid.emplace();
            std::getline(in, *pid);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(pid.has_value()) << "the destination command did not start";
    transfer.terminate();
    const ChildExitStatus status = transfer.wait();
    std::string out;
    char buffer[512];
    // Reading after the wait works because the receipt is one short line that fits in the pipe's
    // buffer. The loop ends at end of file, once the app's end is closed.
    for (ssize_t got; (got = ::read(transfer.standardOutput(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));

    // The app has to end by its own exit, not by the signal it was sent. The command's end is
    // reported with the signal's number, 15 for SIGTERM, while the lane itself exits with 1.
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(out, "{\"message\":\"The declared destination command exited with status 15\",\"status\":\"error\"}\n");
    // A process that has ended but wasn't waited for still has its folder in /proc, so its absence
    // shows that the command was also reaped.
    EXPECT_FALSE(fs::exists("/proc/" + *pid)) << "the destination command outlived the transfer";
    EXPECT_EQ(audit().front().outcome, OperatorAuditOutcome::destinationError);
}

// The audit's old place in the home is the person's programs' to write: lines planted there, before
// the first run and after it, never reach a credential's recentReads, which hold the app's own.
TEST_F(OperatorLaneTest, AuditLinesWrittenIntoTheHomeAreNeverListed) {
    const fs::path homeAudit = home_ / ".local/share/Vantle/Audit/v1/operator-reads.jsonl";
    // Appends lines that look like successful reads of this very credential, so they would show up
    // in the list if the home were consulted. The folders from the file's parent up to .local get
    // mode 0700; the walk stops before the home itself.
    const auto plant = [&](int lines) {
        fs::create_directories(homeAudit.parent_path());
        for (fs::path p = homeAudit.parent_path(); p != home_; p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
        std::ofstream out(homeAudit, std::ios::app);
        for (int index = 0; index < lines; ++index)
            out << R"({"caller":"forged","credential":")" << credential
                << R"(","lane":"read","outcome":"success","timestamp":"2026-01-01T00:00:00Z"})" << '\n';
    };
    // Uses EXPECT because ASSERT can't be used in a lambda that returns a value. If the name isn't
    // in the list, the result is a null JSON value of size 0, which the size checks of the callers
    // catch.
    const auto recentReads = [&] {
        const OperatorLaneRun list = execute(tool, {"operator", "list"});
        EXPECT_EQ(list.status, 0) << list.out << list.err;
        const nlohmann::json inventory = nlohmann::json::parse(list.out);
        for (const nlohmann::json& entry : inventory.at("credentials"))
            if (entry.at("name") == credential) return entry.at("recentReads");
        return nlohmann::json();
    };

    plant(3);
    allowAuthentications(1);
    ASSERT_EQ(ingest(firstValue).status, 0);
    nlohmann::json reads = recentReads();
    // Three planted lines and one real ingest: a list that took in the home's lines would show 4.
    ASSERT_EQ(reads.size(), 1u) << reads.dump();
    EXPECT_EQ(reads[0].at("lane"), "ingest");

    plant(2);
    ASSERT_EQ(readThroughPipe().status, 0);
    reads = recentReads();
    // The ingest and the read make 2, although five forged lines now lie in the home.
    ASSERT_EQ(reads.size(), 2u) << reads.dump();
    for (const nlohmann::json& read : reads) EXPECT_NE(read.at("caller"), "forged");
    EXPECT_TRUE(fs::exists(homeAudit)) << "nothing of the agent's is removed";
}

// The audit append is best effort: with a folder in the audit file's place every lane still does
// its work, and the lane's receipt (standard error for exec, whose standard output is the
// command's) says that the operator audit could not record it.
TEST_F(OperatorLaneTest, EachLaneWhoseAuditLineCouldNotBeWrittenSaysSoInItsReceipt) {
    // The first ingest, the second ingest and the project key ingest each use an answer; the
    // transfer and the exec need none.
    allowAuthentications(3);
    ASSERT_EQ(ingest(firstValue).status, 0);
    // The project lane needs a project that is already authorized, so its record is written by
    // hand, with each folder below the home set to mode 0700.
    const fs::path projects = home_ / ".local/share/Vantle/ProjectKeys/v1";
    fs::create_directories(projects);
    for (fs::path p = projects; p != home_; p = p.parent_path()) fs::permissions(p, fs::perms::owner_all);
    std::ofstream(projects / "projects.json")
        << R"([{"authorizedAt":"2026-03-01T10:00:00Z","authorizedBy":"tester","id":"demo","keys":[],"reason":"Development keys","schemaVersion":"vantle.project-keys.v1"}])";
    const nlohmann::json destinations =
        nlohmann::json::array({{{"credential", credential}, {"id", "drop-file"}, {"file", (home_ / "hcloud.token").string()}}});
    const std::vector<std::string> seam = {"VANTLE_TEST_OPERATOR_TRANSFER_DESTINATIONS=" + destinations.dump()};

    // Comes after the first ingest, which still writes its audit line in the normal way. From here
    // on a folder lies at that path, so opening it as a file to append to fails in every lane.
    fs::remove(OperatorAuditStore().filePath());
    fs::create_directory(OperatorAuditStore().filePath());

    struct Case {
        std::string name;
        fs::path program;
        std::vector<std::string> arguments;
        std::string input;
        bool onStandardError;
        std::string note;
    };
    // The order counts: the first case replaces the stored value with the second one, and the
    // transfer after it writes that new value to the file checked at the end.
    const std::vector<Case> cases = {
        {"operator ingest",
         app,
         {"--operator-ingest", credential, "--from-stdin"},
         secondValue + "\n",
         false,
         "The operator audit could not record this ingest"},
        {"operator transfer",
         tool,
         {"operator", "transfer", "--key", credential, "--to", "drop-file"},
         "",
         false,
         "The operator audit could not record this transfer"},
        {"operator exec",
         tool,
         {"operator", "exec", credential, "--", "/usr/bin/true"},
         "",
         true,
         "The operator audit could not record this run"},
        {"keys ingest",
         app,
         {"--project-keys-ingest", "demo", "API_KEY", "--from-stdin"},
         "abcdefghij0123456789\n",
         false,
         "The operator audit could not record this ingest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OperatorLaneRun run = execute(c.program, c.arguments, c.input, seam);
        // A missing audit line must not turn finished work into a failure, so each lane still
        // exits with 0.
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string& stream = c.onStandardError ? run.err : run.out;
        ASSERT_TRUE(stream.ends_with("}\n")) << stream;
        // Finds the start of the last line by searching backwards from just before the final line
        // feed. In "a\n{}\n", 5 characters long, the search starts at index 3 and finds the line
        // feed at 1, so the line begins at 2. If none is found, the whole stream is the line.
        const std::size_t lastLine = stream.rfind('\n', stream.size() - 2);
        const nlohmann::json receipt = nlohmann::json::parse(stream.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
        EXPECT_EQ(receipt.at("auditNote"), c.note) << stream;
        if (c.onStandardError) {
            // For exec the note is a document of its own with nothing else in it, as the command's
            // output and status are all the caller gets otherwise.
            EXPECT_EQ(stream.substr(lastLine == std::string::npos ? 0 : lastLine + 1), R"({"auditNote":")" + c.note + "\"}\n");
        }
        EXPECT_EQ(stream.find(secondValue), std::string::npos);
        EXPECT_EQ(stream.find(firstValue), std::string::npos);
    }
    EXPECT_EQ(readText(home_ / "hcloud.token"), secondValue + "\n") << "the lanes did their work";
    // No lane has cleared the folder away to make room for its own file.
    EXPECT_TRUE(fs::is_directory(OperatorAuditStore().filePath()));
}

}  // namespace
}  // namespace vantle
