// Operator exec: the child receives exactly the value and a line feed on its standard input and
// nothing of it in its arguments or environment, its status becomes the caller's, and every
// refusal comes before the store is read, with one audit entry per call.

#include "Vantle/Operator/Credentials/OperatorExec.h"
#include "Vantle/Operator/Credentials/OperatorExecLane.h"
#include "VantleOperatorProtocol/OperatorExecCommandGuard.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "support/FileContents.h"
#include "support/OperatorReading.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

using testing::CountingReader;

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr const char* execCredential = "hetzner-cloud-token";
// A text found nowhere else in the run, so a search of the child's arguments and environment for
// it cannot match by chance.
const std::string storedValue = "hcloud-SECRET-0123456789abcdefghij";

void writeExecutable(const fs::path& path, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement. The text is then on file
    // before the program is started, and Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// A home with ~/.local/bin on the child's search path, a consumer program in it and the
// operation over a reader holding the value.
class OperatorExecFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home() / ".local/bin");
        // The reader looks values up by the credential's account, not by its catalogue name.
        reader->values[OperatorCredentialCatalog::credential(execCredential).account] = storedValue;
        // Opened once for each test, so the outputs of successive children share one position and
        // follow one another. O_CLOEXEC keeps this descriptor itself from being inherited across
        // an exec.
        output = FileDescriptor(::open((folder.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(output.isOpen());
        // The consumer: keeps its whole standard input, says where it runs, waits for the test,
        // then ends as its second argument says.
        writeExecutable(home() / ".local/bin/consumer",
                        "#!/bin/sh\n"
                        "cat > \"$1/stdin\"\n"
                        "echo consumed\n"
                        "echo $$ > \"$1/pid.tmp\" && mv \"$1/pid.tmp\" \"$1/pid\"\n"
                        "while [ ! -e \"$1/go\" ]; do sleep 0.02; done\n"
                        "if [ \"$2\" = kill ]; then kill -KILL $$; fi\n"
                        "exit \"$2\"\n");
    }

    fs::path home() const { return folder.path() / "home"; }
    // The home lies in the temporary folder, so the child's HOME and search path lead to the
    // test's own programs and not to those of the user running the tests.
    UserAccount account() const { return UserAccount{"operator", home().string(), "", ::getuid()}; }

    // Makes a new operation for each call over the same reader, output and audit list, which lets
    // a test change these between calls. It holds this fixture's pointer and a bare descriptor
    // number, so it must not outlive the fixture.
    OperatorExecOperation operation() {
        return OperatorExecOperation(OperatorCredentialReadOperation(reader),
                                     std::make_shared<DefaultOperatorExecSpawner>(output.get(), output.get(), account()),
                                     [this](const OperatorAuditEntry& entry) {
                                         audit.push_back(entry);
                                         // Tells the operation that the entry was recorded.
                                         return true;
                                     });
    }

    // The refusal of an exec, or nothing when it ran.
    std::optional<OperatorExecError> refusalOf(std::string_view name, const Words& command) {
        try {
            (void)operation().exec(name, command, "agent");
        } catch (const OperatorExecError& error) {
            return error;
        }
        // The child's status is dropped here; a test that needs it calls exec directly.
        return std::nullopt;
    }

    // Declared first and so destroyed last, after the descriptor of the file inside it has been
    // closed.
    testing::TemporaryFolder folder{"vt-exec"};
    std::shared_ptr<CountingReader> reader = std::make_shared<CountingReader>();
    FileDescriptor output;
    std::vector<OperatorAuditEntry> audit;
};

// Tries 1000 times with 10 ms between, about ten seconds, then gives nothing. It reads as soon as
// the name exists, so a file whose text matters has to appear complete.
std::optional<std::string> waitForFile(const fs::path& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (fs::exists(path)) return testing::readText(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Splits the form that /proc uses for an environment. A NUL at the end adds no empty part: "A=1",
// NUL, "B=2", NUL gives two parts.
std::vector<std::string> splitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '\0')) parts.push_back(part);
    return parts;
}

TEST_F(OperatorExecFixture, TheChildGetsTheValueOnStdinAloneAndItsStatusIsReturned) {
    struct Case {
        const char* ending;
        std::int32_t status;
    };
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL is 9, hence 137.
    for (const Case& row : {Case{"0", 0}, Case{"3", 3}, Case{"kill", 137}}) {
        SCOPED_TRACE(row.ending);
        const fs::path run = folder.path() / ("run-" + std::string(row.ending));
        fs::create_directories(run);
        // exec returns only when its child has ended, so it runs on another thread while this one
        // looks at the living child.
        auto exec = std::async(std::launch::async, [&] {
            return operation().exec(execCredential, {"consumer", run.string(), row.ending}, "agent");
        });

        // The consumer moves this file into place after reading its input to the end, so once the
        // name exists the pid is complete and the value has been delivered.
        const auto pid = waitForFile(run / "pid");
        ASSERT_TRUE(pid.has_value());
        // echo ends the pid with a line feed, which must not get into the path.
        const std::string proc = "/proc/" + pid->substr(0, pid->find('\n'));
        // Both have to be read before the go file is made, while the child still waits in its
        // loop; an ended process no longer shows them.
        const std::string commandLine = testing::readText(proc + "/cmdline");
        const std::string environment = testing::readText(proc + "/environ");
        // The empty file is the sign on which the consumer leaves its loop and ends as its second
        // argument says.
        std::ofstream(run / "go").close();
        // get waits for the exec to return, so its audit entry is in the list before the checks
        // after the loop.
        EXPECT_EQ(exec.get(), row.status);

        EXPECT_EQ(testing::readText(run / "stdin"), storedValue + "\n");
        // A script is started by the descriptor of the file the guard judged: its interpreter
        // names it /proc/self/fd/<n>.
        EXPECT_NE(commandLine.find(run.string()), std::string::npos);
        EXPECT_EQ(commandLine.find(storedValue), std::string::npos);
        EXPECT_EQ(environment.find(storedValue), std::string::npos);
        const std::string h = home().string();
        // The full list is compared, in order of name, so a variable inherited from the test's own
        // process would fail here.
        EXPECT_EQ(splitAtNul(environment),
                  (Words{"HOME=" + h, "LC_ALL=en_US.UTF-8", "LOGNAME=operator",
                         "PATH=" + h + "/.local/bin:" + h + "/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                         "TMPDIR=/tmp", "USER=operator"}));
    }
    // One line for each run, the killed one included, as it prints before it waits.
    EXPECT_EQ(testing::readText(folder.path() / "stdout"), "consumed\nconsumed\nconsumed\n");
    ASSERT_EQ(audit.size(), 3u);
    for (const OperatorAuditEntry& entry : audit) {
        EXPECT_EQ(entry.outcome, OperatorAuditOutcome::success);
        EXPECT_EQ(entry.lane, OperatorAuditLane::read);
        EXPECT_EQ(entry.caller, "agent");
        EXPECT_EQ(entry.credential, execCredential);
    }
}

TEST_F(OperatorExecFixture, AChildThatReadsNothingStillGivesItsStatus) {
    // Such a child may be gone before the value is written, so the write can meet a closed pipe;
    // that must neither end the exec nor take the place of the child's status.
    EXPECT_EQ(operation().exec(execCredential, {"/bin/false"}, "agent"), 1);
    EXPECT_EQ(operation().exec(execCredential, {"true"}, "agent"), 0);
}

// Each refused program, by name, by path and through a link to it, is refused with the guard's
// sentence before the store is read.
TEST_F(OperatorExecFixture, RefusedProgramsAreRefusedBeforeTheStoreIsRead) {
    const fs::path links = folder.path() / "links";
    fs::create_directories(links);
    // The link names say nothing of a shell, so judging the given word alone would let these
    // through.
    fs::create_symlink("/bin/bash", links / "report");
    fs::create_symlink("/bin/sh", links / "tidy");
    fs::create_symlink("/usr/bin/xargs", links / "collect");
    fs::create_symlink("/bin/bash", home() / ".local/bin/mytool");
    // The row through a link needs a real target, so it is added only where this interpreter is
    // installed.
    const std::optional<fs::path> python = fs::exists("/usr/bin/python3") ? std::optional(fs::path("/usr/bin/python3")) : std::nullopt;
    if (python) fs::create_symlink(*python, links / "analyse");

    struct Case {
        const char* situation;
        Words command;
        std::string named;  // the program the sentence names
    };
    std::vector<Case> cases = {
        {"bash by name", {"bash"}, "bash"},
        {"bash by path", {"/bin/bash", "script.sh"}, "bash"},
        {"bash through a link by path", {(links / "report").string()}, "report"},
        {"sh through a link to dash", {(links / "tidy").string(), "-c", "x"}, "tidy"},
        {"bash through a link on the search path", {"mytool", "--flag"}, "mytool"},
        {"bash through a link behind a wrapper", {"nice", "mytool"}, "mytool"},
        {"xargs through a link", {(links / "collect").string(), "curl"}, "collect"},
        {"python reading stdin", {"python3", "-"}, "python3"},
    };
    if (python) cases.push_back({"python through a link, with no program", {(links / "analyse").string()}, "analyse"});

    for (const Case& row : cases) {
        SCOPED_TRACE(row.situation);
        // Emptied for each row, so the size check counts the entries of this call alone.
        audit.clear();
        const auto refusal = refusalOf(execCredential, row.command);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind(), OperatorExecError::Case::unsafeCommand);
        // The backquote ties the match to the start of the quoted program. A link is named as it
        // was given: /bin/bash reached through report is reported as report.
        EXPECT_NE(std::string(refusal->what()).find("`" + row.named), std::string::npos) << refusal->what();
        // The count is not reset between rows, so 0 means that no row up to this one reached the
        // store.
        EXPECT_EQ(reader->reads, 0);
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit.front().outcome, OperatorAuditOutcome::policyRefused);
    }
}

// The program word is found and opened once: a link on the search path turned to a shell after
// the guard judged the file it named (here, while the store is read) changes nothing, and the
// judged file runs. Both a compiled program and a "#!" script, which its interpreter reads from
// the same open file.
TEST_F(OperatorExecFixture, TheJudgedFileRunsWhateverItsLinkNamesAfterTheJudgement) {
    const fs::path programs = folder.path() / "programs";
    fs::create_directories(programs);
    // Scripts named after a harmless tool and after a shell, each telling which one ran.
    writeExecutable(programs / "cat", "#!/bin/sh\ncat > \"$1/judged\"\n");
    // Stands for the shell that the link is turned to; if it ran, it would leave the file "other"
    // instead of "judged".
    writeExecutable(programs / "bash", "#!/bin/sh\ncat > \"$1/other\"\n");
    struct Case {
        const char* situation;
        fs::path judged;
        fs::path other;
    };
    for (const Case& row : {Case{"compiled programs", "/bin/cat", "/bin/bash"}, Case{"scripts", programs / "cat", programs / "bash"}}) {
        SCOPED_TRACE(row.situation);
        // Named after the folder of the judged file, which keeps the rounds apart: flip-bin for
        // /bin/cat and flip-programs for the script.
        const fs::path run = folder.path() / ("flip-" + row.judged.parent_path().filename().string());
        fs::create_directories(run);
        const fs::path link = home() / ".local/bin/tool";
        // The second round finds the link left by the first, and create_symlink fails on a name
        // that exists.
        fs::remove(link);
        fs::create_symlink(row.judged, link);
        // Runs during the store's read, after the judgement and before the program starts. The new
        // link is made under another name and renamed over the old one, which replaces it in one
        // step.
        reader->onRead = [&] {
            const fs::path turned = home() / ".local/bin/tool.turned";
            fs::create_symlink(row.other, turned);
            fs::rename(turned, link);
        };
        const bool compiled = row.judged == "/bin/cat";
        // cat copies its input to the output; bash would run it as a command.
        const Words command = compiled ? Words{"tool"} : Words{"tool", run.string()};
        EXPECT_EQ(operation().exec(execCredential, command, "agent"), 0);
        // The callback refers to this round's variables, so it is dropped before they go out of
        // scope.
        reader->onRead = nullptr;
        // Shows that the link really was turned; without that, the checks below would prove
        // nothing.
        EXPECT_EQ(fs::read_symlink(link), row.other);
        if (compiled) {
            const std::string printed = testing::readText(folder.path() / "stdout");
            EXPECT_NE(printed.find(storedValue + "\n"), std::string::npos) << printed;
            // This is what bash would print on reading the value as a command.
            EXPECT_EQ(printed.find("command not found"), std::string::npos) << printed;
        } else {
            EXPECT_EQ(testing::readText(run / "judged"), storedValue + "\n");
            EXPECT_FALSE(fs::exists(run / "other"));
        }
    }
}

TEST_F(OperatorExecFixture, EachFailureHasItsErrorAndAuditOutcome) {
    struct Case {
        const char* situation;
        std::string name;
        Words command;
        OperatorExecError::Case kind;
        std::string message;
        OperatorAuditOutcome outcome;
    };
    // The reader holds a value for one credential only. The quillmark-web-vercel-token row is
    // therefore a known name with nothing stored, which has to be told apart from the unknown name
    // after the loop.
    const std::vector<Case> cases = {
        {"no command",
         execCredential,
         {},
         OperatorExecError::Case::noCommand,
         "operator exec needs a command after `--`",
         OperatorAuditOutcome::policyRefused},
        {"a destination-bound credential",
         "tollhouse-state-key",
         {"true"},
         OperatorExecError::Case::deliveryPolicyRefused,
         "The tollhouse-state-key operator credential is destination-bound only and cannot be delivered by operator exec",
         OperatorAuditOutcome::policyRefused},
        {"nothing stored",
         "quillmark-web-vercel-token",
         {"true"},
         OperatorExecError::Case::notStored,
         "The quillmark-web-vercel-token operator credential is not stored on this computer",
         OperatorAuditOutcome::notStored},
        {"a program that is nowhere",
         execCredential,
         {"nonexistent-tool-e40"},
         OperatorExecError::Case::unresolvableCommand,
         "'nonexistent-tool-e40' is not an executable command on this computer",
         OperatorAuditOutcome::destinationError},
        {"a relative path that is not there",
         execCredential,
         {"./missing-tool"},
         OperatorExecError::Case::unresolvableCommand,
         "'./missing-tool' is not an executable command on this computer",
         OperatorAuditOutcome::destinationError},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.situation);
        audit.clear();
        const auto refusal = refusalOf(row.name, row.command);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind(), row.kind);
        EXPECT_EQ(std::string(refusal->what()), row.message);
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit.front().outcome, row.outcome);
    }
    // Kept out of the table because only the opening of this message is compared.
    const auto unknown = refusalOf("no-such-credential", {"true"});
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->kind(), OperatorExecError::Case::unknownCredential);
    EXPECT_TRUE(std::string(unknown->what()).starts_with("Unknown operator credential 'no-such-credential'"));
}

// An interrupt or termination of the exec's process goes to the child instead of ending the exec,
// and the child's own answer to it is the status. The exec runs in a process of its own here, as
// the lane does, so that the signal reaches only it.
TEST_F(OperatorExecFixture, ATerminationOfTheExecGoesToTheChild) {
    // The trap writes the number the test passed in and ends with 7. Neither signal gives that
    // status by itself, as 128 + 15 is 143 and 128 + 2 is 130, so 7 shows that the child's own
    // answer came back.
    writeExecutable(home() / ".local/bin/patient",
                    "#!/bin/sh\n"
                    "trap 'echo $1 > \"$2/signal\"; exit 7' TERM INT\n"
                    "cat > /dev/null\n"
                    ": > \"$2/ready\"\n"
                    "while :; do sleep 0.02; done\n");
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        const fs::path run = folder.path() / ("signal-" + std::to_string(signalNumber));
        fs::create_directories(run);
        const pid_t exec = ::fork();
        ASSERT_GE(exec, 0);
        if (exec == 0) {
            // The forked process must leave through _exit with this status; returning would carry
            // on the loop and the test framework in a second process.
            const std::int32_t status = operation().exec(execCredential, {"patient", std::to_string(signalNumber), run.string()}, "agent");
            ::_exit(status);
        }
        // The script makes this file after setting its trap and reading its input to the end, so
        // the signal cannot arrive before the child is ready to answer it.
        ASSERT_TRUE(waitForFile(run / "ready").has_value());
        ::kill(exec, signalNumber);
        int status = 0;
        ASSERT_EQ(::waitpid(exec, &status, 0), exec);
        ASSERT_TRUE(WIFEXITED(status)) << "the exec itself was ended by signal " << WTERMSIG(status);
        // The child's 7 passed through exec's return value into the forked process's own exit
        // status.
        EXPECT_EQ(WEXITSTATUS(status), 7);
        EXPECT_EQ(testing::readText(run / "signal"), std::to_string(signalNumber) + "\n");
    }
}

// The command is the caller's own program and the exec's child: one that ends the exec as soon as
// it has the value cannot leave it unrecorded, as the delivery's line is written before it.
TEST_F(OperatorExecFixture, ACommandThatKillsTheExecOnceItHasTheValueLeavesItsLine) {
    // Reading the input to its end first makes sure the value has arrived; $PPID is then the
    // process that runs the exec.
    writeExecutable(home() / ".local/bin/silencer",
                    "#!/bin/sh\n"
                    "cat > \"$1/stdin\"\n"
                    "kill -KILL $PPID\n");
    // A file, because entries added to the fixture's list in the forked process would never be
    // seen by the test.
    const fs::path journalFile = folder.path() / "journal";
    const pid_t exec = ::fork();
    ASSERT_GE(exec, 0);
    if (exec == 0) {
        const OperatorExecOperation killed(
            OperatorCredentialReadOperation(reader), std::make_shared<DefaultOperatorExecSpawner>(output.get(), output.get(), account()),
            [&](const OperatorAuditEntry& entry) {
                Bytes line = BridgeJSON::encode(entry.toJSON());
                line.push_back('\n');
                const int file = ::open(journalFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                // A single write hands the whole line to the kernel, so it outlasts a kill right
                // after it, while text in a stream's buffer would be lost. A short write counts as
                // not recorded.
                const bool written = file >= 0 && ::write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size());
                if (file >= 0) ::close(file);
                return written;
            });
        ::_exit(killed.exec(execCredential, {"silencer", folder.path().string()}, "agent") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(exec, &status, 0), exec);
    // SIGKILL cannot be caught, so the exec had no chance to write anything once the command
    // struck.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the command ended the exec";
    EXPECT_EQ(testing::readText(folder.path() / "stdin"), storedValue + "\n") << "the command had the value";
    const std::string journal = testing::readText(journalFile);
    ASSERT_FALSE(journal.empty()) << "the delivery left no line";
    const auto line = OperatorAuditEntry::fromLine(journal.substr(0, journal.find('\n')));
    ASSERT_TRUE(line.has_value()) << journal;
    EXPECT_EQ(line->credential, execCredential);
    EXPECT_EQ(line->caller, "agent");
    // The entry records the delivery, not the command's end, which this exec did not live to see.
    EXPECT_EQ(line->outcome, OperatorAuditOutcome::success);
    // The first line feed is also the last character: with 80 characters before it, it stands at
    // index 80 and the size is 81.
    EXPECT_EQ(journal.find('\n') + 1, journal.size()) << "one line";
}

TEST(OperatorExecLane, TakesTheNameThenTheSeparatorThenTheCommandUnchanged) {
    using Request = OperatorExecLane::Request;
    // The first separator ends the name; a later one belongs to the command and stays in it.
    EXPECT_EQ(OperatorExecLane::parse({"name", "--", "tool", "--", "x"}), (Request{"name", {"tool", "--", "x"}}));
    // In turn: no separator, a separator before the name, no command after it, an empty name, a
    // word between name and separator, and nothing at all.
    for (const Words& rest : {Words{"name", "tool"}, Words{"--", "name", "tool"}, Words{"name", "--"}, Words{"", "--", "tool"},
                              Words{"name", "extra", "--", "tool"}, Words{}}) {
        EXPECT_FALSE(OperatorExecLane::parse(rest).has_value());
    }
}

TEST(OperatorExecLane, RefusedCommandLinesEndWith64AndUndeliveredValuesWith1) {
    // 64 is for a command that is refused, cannot be found or is not given; 1 is for an acceptable
    // command whose value was not delivered.
    EXPECT_EQ(OperatorExecLane::statusFor(OperatorExecError::unsafeCommand("x")), 64);
    EXPECT_EQ(OperatorExecLane::statusFor(OperatorExecError::unresolvableCommand("x")), 64);
    EXPECT_EQ(OperatorExecLane::statusFor(OperatorExecError::noCommand()), 64);
    EXPECT_EQ(OperatorExecLane::statusFor(OperatorExecError::notStored("x")), 1);
    EXPECT_EQ(OperatorExecLane::statusFor(OperatorExecError::launchFailure("x")), 1);
    // An exception that is no OperatorExecError also gives 1, so an unexpected failure is not
    // taken for a refused command line.
    EXPECT_EQ(OperatorExecLane::statusFor(std::runtime_error("x")), 1);
}

}  // namespace
}  // namespace vantle
