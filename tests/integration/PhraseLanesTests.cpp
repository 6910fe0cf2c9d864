// The Recovery TypedPhrase lanes of the real staged app and `vantle` of the real tool, over temporary
// homes and protected-state stand-ins, one pair for each of two computers: a phrase received at a
// pseudo-terminal with echo off, the roots and receipts it lists, purpose keys that two homes
// holding the same phrase derive alike, recipient rosters confirmed with their check code, and
// folders encrypted and decrypted through `vantle encrypt` and `vantle decrypt`. After each lane
// no root and no word sequence lies in a home, a state root, the test's folders or /tmp, and no
// lane's output holds either.

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PurposeKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "support/ByteSearch.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"
#include "support/ArchiveWorkBase.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::staged::app;
using testing::staged::errorDocument;
using testing::staged::stagedBundle;
using testing::staged::tool;

// The prompts are the synchronisation points of the pseudo-terminal runs: onTerminal holds back
// each line until the text paired with it has appeared, so they must match the app's wording
// exactly, trailing space included. Neither is a substring of the other, which keeps the search
// for one from counting the other.
constexpr std::string_view phrasePrompt = "Existing 24-word Recovery Phrase: ";
constexpr std::string_view confirmPrompt = "Confirm the 24-word Recovery Phrase: ";

// What one run left behind, in the same form for both ways of running. A status below 128 is
// normally an exit code; a signal death is 128 plus the signal, so SIGINT reads as 130. Runs
// without a pseudo-terminal leave terminal empty and echoAfterwards false, so the two mean
// something only after onTerminal.
struct PhraseLaneOutcome {
    int status = -1;
    std::string out, err, terminal;
    bool echoAfterwards = false;  // the terminal's echo once the lane ended (pseudo-terminal runs)
};

// Copies the exposed text into an ordinary string, so the result stays valid after the SecretBytes
// is gone. The callers pass a temporary, which lives just until the end of their expression.
std::string phraseText(const SecretBytes& bytes) { return std::string(exposedText(bytes)); }

// A leaked root or phrase in the shared temporary folder. The test's own source and build hold
// its fixed entropy: when they lie there, they are left out.
// Only what changed since the test began, on the folder's own file system, is read.
std::vector<fs::path> sharedFilesHolding(const fs::path& root, const std::vector<std::string>& texts, testing::SearchStart began) {
    return testing::filesHoldingOutside(root, texts, {fs::path(VANTLE_SOURCE_DIR), fs::path(VANTLE_BINARY_DIR)}, 32 * 1024 * 1024, began);
}

// One computer: a home, a state root of its own (so its item store is its own), and the device
// owner's scripted answers.
struct PhraseComputer {
    // The name only keeps the folders of two computers apart: "ana" gives vt-phrase-ana,
    // vt-phrase-state-ana and vt-phrase-run-ana.
    explicit PhraseComputer(std::string name)
        : home("vt-phrase-" + name), state("vt-phrase-state-" + name), runtime("vt-phrase-run-" + name) {}

    // The whole environment a program of this computer starts with; nothing of the test process's
    // own variables is added here. Two computers differ by their home, runtime root, state root
    // and answer script, while the app, the group and the search path are common to both.
    std::vector<std::string> environment(const std::string& group) const {
        return {"VANTLE_TEST_HOME=" + home.path().string(),
                "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime.path().string(),
                "VANTLE_TEST_STATE_ROOT=" + state.path().string(),
                "VANTLE_TEST_GROUP=" + group,
                "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (home.path() / "device-auth").string(),
                "PATH=/usr/bin:/bin"};
    }
    // Scripts the device owner's approvals, one line for each: allow(2) writes two lines. The
    // tests read the file back to learn whether the owner was asked, since a used answer
    // disappears from it and an unused one stays.
    void allow(int times) const {
        std::string lines;
        for (int i = 0; i < times; ++i) lines += "allow\n";
        testing::writeText(home.path() / "device-auth", lines);
    }

    // The recovery folder of the computer's protected state, where the rosters and receipts live.
    fs::path recoveryFolder() const { return state.path() / std::to_string(::getuid()) / "Recovery"; }

    // Held by value, so a computer keeps its folders for as long as the test holds the object.
    // Several lanes run one after another on one computer therefore see what the earlier ones
    // stored.
    testing::TemporaryFolder home, state, runtime;
};

// Runs the real programs as child processes and gathers what they print. Tests go through lane,
// onTerminal or receive, which record the output in observed_, and finish with expectNoLeak, which
// searches that record and the disk. A test that spawns a process itself has to add the output to
// observed_ on its own, or the search misses it.
class PhraseLanes : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so the bodies may rely on both programs being
    // there and on group_ being set.
    void SetUp() override {
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        group_ = testing::ProtectedStateStandIn::groupName(::getegid());
    }

    // Runs a program to its end without a terminal, for at most 120 seconds. It is const like the
    // other helpers, which is why observed_ is mutable.
    PhraseLaneOutcome run(const PhraseComputer& computer, const fs::path& program, std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        options.environment = computer.environment(group_);
        options.workingDirectory = computer.home.path();
        options.standardOutput = ChildStream::pipe();
        options.standardError = ChildStream::pipe();
        // A session of its own: the lane has no controlling terminal.
        options.newSession = true;
        ChildProcess::Result result = ChildProcess::run(options, {}, 120s);
        // The empty braces stand for the terminal text, and echoAfterwards keeps its default. The
        // signal mapping is the same as in onTerminal, so tests can compare statuses from either.
        PhraseLaneOutcome outcome{result.status.exited ? result.status.code : 128 + result.status.signal,
                                  stringOf(result.standardOutput),
                                  stringOf(result.standardError),
                                  {}};
        observed_.push_back(outcome.out + outcome.err);
        return outcome;
    }
    PhraseLaneOutcome lane(const PhraseComputer& computer, std::vector<std::string> arguments) const {
        return run(computer, app, std::move(arguments));
    }

    // The lane with a pseudo-terminal as its controlling terminal (and nothing else: standard
    // input is /dev/null, standard output and error are pipes). Each line is typed once the
    // prompt before it has shown.
    PhraseLaneOutcome onTerminal(const PhraseComputer& computer, std::vector<std::string> arguments,
                                 std::vector<std::pair<std::string, std::string>> typing, const fs::path& program = app) const {
        // O_NOCTTY keeps the new terminal from becoming the test process's own controlling
        // terminal, and O_CLOEXEC keeps the lane from inheriting the master side. The slave can be
        // opened only after grantpt and unlockpt.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        // ptsname may return a buffer that a later call overwrites, so the name is copied at once.
        const std::string slave = ::ptsname(master);
        int out[2], err[2];
        // The close-on-exec flag covers the original descriptors only. The copies that dup2 makes
        // on 1 and 2 do not carry it, so the lane keeps exactly those write ends and the pipes
        // reach end of file when they are closed.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::vector<std::string> env = computer.environment(group_);
        // execve wants null-terminated arrays of char pointers. These point into argv and env,
        // which therefore must not change or go away before the child has called it. Everything
        // that allocates is done before the fork, so the child needs only plain system calls.
        std::vector<char*> argp, envp;
        for (const std::string& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
        argp.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string home = computer.home.path().string();
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            // The child has just become a session leader without a terminal, and on Linux the
            // first terminal such a process opens without O_NOCTTY becomes its controlling
            // terminal. It stays so after this descriptor is closed, hence the lane has the
            // terminal but none of its standard streams is one.
            const int terminal = ::open(slave.c_str(), O_RDWR);  // the session's controlling terminal
            const int nothing = ::open("/dev/null", O_RDONLY);
            // _exit leaves the forked copy without running the test process's exit handlers or
            // flushing its buffered output a second time. Status 126 marks a failed setup and 127,
            // further down, a failed execve, so neither is taken for the lane's own answer.
            if (terminal < 0 || nothing < 0 || ::chdir(home.c_str()) != 0) ::_exit(126);
            ::dup2(nothing, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(terminal);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        PhraseLaneOutcome outcome;
        // A steady clock is not moved by changes of the system time, so the limit is a true 90
        // seconds.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        std::size_t next = 0;
        bool ended = false;
        int status = 0;
        // Each pass takes in what the terminal shows, types at most one line and then checks for
        // the child's end. The poll waits up to 100 ms, so a silent lane is still checked for a
        // due line and for its exit.
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{.fd = master, .events = POLLIN, .revents = 0};
            if (::poll(&watched, 1, 100) > 0 && (watched.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                // A read that fails is ignored: on Linux the master side reports an error once no
                // process holds the slave open. The loop ends through waitpid or the deadline, not
                // through the terminal.
                if (got > 0) outcome.terminal.append(buffer, static_cast<std::size_t>(got));
            }
            if (next < typing.size()) {
                // The prompt shows once echo is off and any earlier input was flushed.
                const std::size_t shown = [&] {
                    // Counts every place where the prompt has shown so far. The whole text is
                    // searched again on each pass, so a prompt split over two reads is still
                    // found.
                    std::size_t count = 0;
                    for (std::size_t at = outcome.terminal.find(typing[next].first); at != std::string::npos;
                         at = outcome.terminal.find(typing[next].first, at + 1))
                        ++count;
                    return count;
                }();
                // How many times this prompt must have shown before the line may go out: once for
                // each entry up to and including this one that waits for the same text. With the
                // entries A, B, A, the third needs two showings of A; with the two different
                // prompts used by receive, each needs one.
                std::size_t wanted = 0;
                for (std::size_t i = 0; i <= next; ++i) wanted += typing[i].first == typing[next].first ? 1 : 0;
                if (shown >= wanted) {
                    // The newline ends the line for a terminal that reads line by line, so callers
                    // give the text without it.
                    const std::string line = typing[next].second + "\n";
                    EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
                    ++next;
                }
            }
            // With WNOHANG waitpid returns 0 while the child still runs and its process ID once it
            // has been reaped. After that the ID must not be waited for or signalled again, which
            // the ended flag ensures.
            ended = ::waitpid(child, &status, WNOHANG) == child;
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // A non-fatal failure: the function still drains the pipes, closes the terminal and
            // returns an outcome, whose status is 137 for the SIGKILL just sent.
            ADD_FAILURE() << "the lane did not end; terminal: " << outcome.terminal;
        }
        // The pipes are read only after the child has ended, so a lane run here must print no more
        // than a pipe can hold. A larger output would block the lane until the deadline. End of
        // file comes because the parent closed its write ends right after the fork.
        for (auto [fd, into] : {std::pair{out[0], &outcome.out}, std::pair{err[0], &outcome.err}}) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) into->append(buffer, static_cast<std::size_t>(got));
            ::close(fd);
        }
        // On Linux the settings read through the master are those of the slave, so this shows the
        // state the lane left behind. It has to happen before the master is closed.
        termios settings{};
        outcome.echoAfterwards = ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
        ::close(master);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The terminal's text is recorded too, so words that were echoed while being typed would
        // be found by expectNoLeak.
        observed_.push_back(outcome.out + outcome.err + outcome.terminal);
        return outcome;
    }

    // Receives the phrase of the root at the computer's terminal, typed twice.
    PhraseLaneOutcome receive(const PhraseComputer& computer, std::vector<std::string> domain, const std::string& words) const {
        // One approval for each call, so a test may look afterwards whether it was used up.
        computer.allow(1);
        std::vector<std::string> arguments{"--phrase-receive"};
        arguments.insert(arguments.end(), domain.begin(), domain.end());
        // The same words answer both prompts, so a refusal from this helper never comes from two
        // entries that differ. If the lane ends before it prompts, the lines are simply never
        // typed.
        return onTerminal(computer, arguments, {{std::string(phrasePrompt), words}, {std::string(confirmPrompt), words}});
    }

    // No root or word sequence anywhere it could have leaked to, nor in any output seen so far.
    void expectNoLeak(const std::vector<const PhraseComputer*>& computers, const std::vector<fs::path>& folders, const Bytes& root,
                      const std::string& words) const {
        // Bytes turned into a string one for one, zero bytes included, because the string is built
        // from a range and not from a C string.
        const std::string raw(root.begin(), root.end());
        // The root is looked for raw and in three text encodings, the phrase whole and by its
        // first three words, which also catches a phrase that was cut short. The nested finds give
        // the third space: for "one two three four" they give 3, 7 and 13, and substr(0, 13) is
        // "one two three".
        const std::vector<std::string> secrets{raw,
                                               Hex::encode(root),
                                               Base64::encode(root),
                                               Base64URL::encode(root),
                                               words,
                                               words.substr(0, words.find(' ', words.find(' ', words.find(' ') + 1) + 1))};
        for (const PhraseComputer* computer : computers) {
            for (const fs::path& place : {computer->home.path(), computer->state.path()})
                EXPECT_TRUE(testing::filesHolding(place, secrets).empty()) << place;
        }
        // Folders of the test's own making are not part of a computer, so a test that encrypts or
        // decrypts has to name them here.
        for (const fs::path& folder : folders) EXPECT_TRUE(testing::filesHolding(folder, secrets).empty()) << folder;
        EXPECT_TRUE(sharedFilesHolding("/tmp", secrets, began_).empty());
        for (const std::string& output : observed_)
            for (const std::string& secret : secrets) EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }

    // Parses standard output alone. Text that is not JSON throws, which the test framework reports
    // as a failure of the running test.
    static nlohmann::json json(const PhraseLaneOutcome& run) { return nlohmann::json::parse(run.out); }

    std::string group_;
    // Output of all runs of the test so far, of both computers, in the order they ended. Searching
    // it at the end covers refused and interrupted runs as well as the ones that succeeded.
    mutable std::vector<std::string> observed_;
    // When the test began: the shared temporary folder is searched for what changed since.
    const testing::SearchStart began_ = testing::SearchStart::now();
};

// A known root together with its words, so a test can type the phrase and afterwards search for
// both forms. The root is kept in plain Bytes because expectNoLeak needs to read and encode it.
struct TypedPhrase {
    Bytes root;
    std::string words;
    static TypedPhrase fresh() {
        SecretBytes root = RecoveryMnemonic::generate();
        TypedPhrase phrase{Bytes(root.exposedView().begin(), root.exposedView().end()),
                           phraseText(RecoveryMnemonic::encode(root.exposedView()))};
        return phrase;
    }
    // Worked out in the test process from the root alone, so comparing it with a lane's rootKeyId
    // shows that the typed words were decoded to this very root.
    std::string keyId() const { return PhraseFolderCrypto::rootKeyId(root); }
};

TEST_F(PhraseLanes, AnEmptyHomeListsNothingAndTheUsageIsRefused) {
    const PhraseComputer ana("ana");
    const PhraseLaneOutcome status = lane(ana, {"--phrase-status"});
    EXPECT_EQ(status.status, 0);
    // The text is compared byte for byte, so the order of the keys and the single closing newline
    // are part of what is checked.
    EXPECT_EQ(status.out, "{\"roots\":[],\"schemaVersion\":\"vantle.phrase-status.v1\",\"status\":\"ok\"}\n");
    const PhraseLaneOutcome extra = lane(ana, {"--phrase-status", "--personal"});
    // In this test 64 means that the command line does not follow the grammar, and 1 that it was
    // understood but cannot be carried out. The derive and recipients lanes also answer 64 to some
    // well-formed requests, such as one for a phrase that is not held.
    EXPECT_EQ(extra.status, 64);
    EXPECT_EQ(extra.out, errorDocument("Usage: Vantle --phrase-status"));

    const PhraseLaneOutcome receipt = lane(ana, {"--phrase-receipt"});
    EXPECT_EQ(receipt.status, 0);
    EXPECT_EQ(receipt.out,
              "{\"rows\":[{\"corroborated\":false,\"expectedCheckCode\":null,\"expectedRootKeyId\":null,\"expectedSource\":null,"
              "\"localCheckCode\":null,\"localRootKeyId\":null,\"project\":\"personal\",\"state\":\"not-set-up\"}],"
              "\"schemaVersion\":\"vantle.phrase-receipt.v1\",\"status\":\"ok\"}\n");
    EXPECT_EQ(lane(ana, {"--phrase-receipt", "--project", "a", "--project", "b"}).status, 64);
    // The value has the form of a root key ID, so what is refused is the missing project.
    const PhraseLaneOutcome noProject = lane(ana, {"--phrase-receipt", "--expect", "sha256:" + std::string(64, 'a')});
    EXPECT_EQ(noProject.status, 1);
    EXPECT_EQ(noProject.out, errorDocument("Recording an expected root key ID requires --project"));
    // Asking for a project nobody has set up is no error: it gets a row of its own with the state
    // not-set-up.
    EXPECT_EQ(json(lane(ana, {"--phrase-receipt", "--project", "web"}))["rows"][0]["state"], "not-set-up");

    // The cases cover a missing domain, two domains at once, a relative path, the path given
    // before the domain, and a domain given to the decrypt lane, which takes none. The order of
    // the options matters here, unlike in the derive lane.
    for (const auto& [arguments, usage] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--phrase-receive"}, "Usage: Vantle --phrase-receive (--personal | --project <name>)"},
             {{"--phrase-receive", "--personal", "--project", "web"}, "Usage: Vantle --phrase-receive (--personal | --project <name>)"},
             {{"--phrase-encrypt", "--personal", "--path", "relative"},
              "Usage: Vantle --phrase-encrypt (--personal | --project <name>) --path <absolute-path>"},
             {{"--phrase-encrypt", "--path", "/x", "--personal"},
              "Usage: Vantle --phrase-encrypt (--personal | --project <name>) --path <absolute-path>"},
             {{"--phrase-decrypt", "--personal", "--path", "/x"}, "Usage: Vantle --phrase-decrypt --path <absolute-archive-path>"}}) {
        const PhraseLaneOutcome refused = lane(ana, arguments);
        EXPECT_EQ(refused.status, 64) << arguments[0];
        EXPECT_EQ(refused.out, errorDocument(usage));
    }
    // "-web" follows the grammar but is no valid project identifier, hence status 1 and a message
    // of its own in place of the usage text.
    const PhraseLaneOutcome badProject = lane(ana, {"--phrase-encrypt", "--project", "-web", "--path", "/x"});
    EXPECT_EQ(badProject.status, 1);
    EXPECT_EQ(badProject.out, errorDocument("A project phrase requires a canonical ASCII project identifier"));
}

TEST_F(PhraseLanes, APhraseTypedTwiceAtTheTerminalBecomesTheRootAndNothingLeaks) {
    const PhraseComputer ana("ana");
    const TypedPhrase phrase = TypedPhrase::fresh();
    const TypedPhrase other = TypedPhrase::fresh();

    // No controlling terminal: refused, nothing stored.
    ana.allow(1);
    // An approval is already scripted and lane starts a session without a terminal, so the missing
    // terminal is the one thing left to refuse.
    const PhraseLaneOutcome detached = lane(ana, {"--phrase-receive", "--personal"});
    EXPECT_EQ(detached.status, 1);
    EXPECT_EQ(detached.out, errorDocument("Protected Recovery Phrase entry requires an interactive terminal"));

    // Two different phrases: refused, nothing stored; the words were never echoed.
    ana.allow(1);
    // Both phrases are canonical, so only the comparison of the two entries can turn them down.
    const PhraseLaneOutcome mismatched = onTerminal(ana, {"--phrase-receive", "--personal"},
                                                    {{std::string(phrasePrompt), phrase.words}, {std::string(confirmPrompt), other.words}});
    EXPECT_EQ(mismatched.status, 1) << mismatched.terminal;
    EXPECT_EQ(mismatched.out, errorDocument("The two Recovery Phrase entries did not match"));
    EXPECT_EQ(json(lane(ana, {"--phrase-status"}))["roots"].size(), 0u);

    // Ctrl-C at the prompt ends the lane by its signal, with the terminal's echo back on and
    // nothing stored.
    ana.allow(1);
    // "\x03" is the byte that Ctrl-C sends. The terminal turns it into SIGINT for its foreground
    // processes, so this also needs the lane to leave signal keys working while echo is off.
    const PhraseLaneOutcome interrupted = onTerminal(ana, {"--phrase-receive", "--personal"}, {{std::string(phrasePrompt), "\x03"}});
    EXPECT_EQ(interrupted.status, 128 + SIGINT);
    EXPECT_TRUE(interrupted.echoAfterwards);
    EXPECT_EQ(interrupted.out, "");
    EXPECT_EQ(json(lane(ana, {"--phrase-status"}))["roots"].size(), 0u);

    // A word with a capital letter is not a canonical phrase.
    std::string capital = phrase.words;
    // Only the first letter changes, as in "abandon" to "Abandon". The cast to unsigned char is
    // needed because toupper is undefined for negative values other than EOF.
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    const PhraseLaneOutcome noncanonical = receive(ana, {"--personal"}, capital);
    EXPECT_EQ(noncanonical.status, 1);
    EXPECT_EQ(noncanonical.out, errorDocument("A v1 recovery phrase must be exactly 24 canonical English words"));

    // The same computer has now been through four refused or interrupted attempts. That this one
    // succeeds shows that none of them left the personal domain taken.
    const PhraseLaneOutcome received = receive(ana, {"--personal"}, phrase.words);
    ASSERT_EQ(received.status, 0) << received.out << received.terminal;
    EXPECT_EQ(received.out, "{\"root\":{\"domainIdentifier\":\"personal\",\"domainKind\":\"personal\",\"rootKeyId\":\"" + phrase.keyId() +
                                "\",\"schemaVersion\":\"vantle.phrase-root-status.v1\"},\"schemaVersion\":\"vantle.phrase-creation-"
                                "receipt.v1\",\"status\":\"received\"}\n");
    EXPECT_NE(received.terminal.find(std::string(confirmPrompt)), std::string::npos);
    EXPECT_EQ(testing::readText(ana.home.path() / "device-auth"), "") << "the device owner was asked once";

    // A project is a domain of its own, so it can be received although the personal root is
    // already held.
    const PhraseLaneOutcome project = receive(ana, {"--project", "web"}, other.words);
    ASSERT_EQ(project.status, 0) << project.out;
    EXPECT_EQ(json(project)["root"]["domainKind"], "project");
    EXPECT_EQ(json(project)["root"]["domainIdentifier"], "web");

    // `vantle phrase receive` runs the lane under the tool, on the same controlling terminal.
    ana.allow(1);
    // This gives api the phrase that web already holds. A phrase may serve several domains, and
    // its root key ID is the same in each, since it comes from the root and not from the domain.
    const PhraseLaneOutcome viaToolReceive =
        onTerminal(ana, {"phrase", "receive", "--project", "api"},
                   {{std::string(phrasePrompt), other.words}, {std::string(confirmPrompt), other.words}}, tool);
    ASSERT_EQ(viaToolReceive.status, 0) << viaToolReceive.out << viaToolReceive.err;
    EXPECT_EQ(json(viaToolReceive)["status"], "received");
    EXPECT_EQ(json(viaToolReceive)["root"]["rootKeyId"], other.keyId());

    // A held domain is refused before anyone is asked or anything typed.
    ana.allow(1);
    // With no lines to type, a lane that did prompt would wait until the deadline and fail the
    // test. The checks below also need the prompt to be absent and the approval to be still
    // unused.
    const PhraseLaneOutcome again = onTerminal(ana, {"--phrase-receive", "--personal"}, {});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, errorDocument("A Recovery Phrase root already exists for this domain; it was not changed"));
    EXPECT_EQ(again.terminal.find(std::string(phrasePrompt)), std::string::npos);
    EXPECT_EQ(testing::readText(ana.home.path() / "device-auth"), "allow\n");

    // The order is fixed: the personal root first, then the projects by name. So api comes before
    // web although web was received earlier.
    const nlohmann::json roots = json(lane(ana, {"--phrase-status"}))["roots"];
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0]["domainKind"], "personal");
    EXPECT_EQ(roots[0]["rootKeyId"], phrase.keyId());
    EXPECT_EQ(roots[1]["domainIdentifier"], "api");
    EXPECT_EQ(roots[2]["domainIdentifier"], "web");
    // Here "personal" given as a project name selects the personal row.
    const nlohmann::json personalOnly = json(lane(ana, {"--phrase-receipt", "--project", "personal"}))["rows"];
    ASSERT_EQ(personalOnly.size(), 1u);
    EXPECT_EQ(personalOnly[0]["state"], "ready");
    EXPECT_EQ(personalOnly[0]["localRootKeyId"], phrase.keyId());

    // Through the tool: `vantle phrase status` reaches the same lane.
    const PhraseLaneOutcome viaTool = run(ana, tool, {"phrase", "status"});
    EXPECT_EQ(viaTool.status, 0) << viaTool.out << viaTool.err;
    // Compared as parsed JSON, so the tool must report the same roots in the same order, whatever
    // its spacing.
    EXPECT_EQ(nlohmann::json::parse(viaTool.out)["roots"], roots);

    // One call for each root. Both search everything printed so far, including the run in which
    // the two phrases were typed against each other.
    expectNoLeak({&ana}, {}, phrase.root, phrase.words);
    expectNoLeak({&ana}, {}, other.root, other.words);
}

// Covers what a derived key depends on, how the derive lane keeps keys off terminals and its
// errors off standard output, and how a recorded project root blocks derivation. The steps build
// on each other: the web domain must still be missing when the refusals are tried and is received
// only afterwards.
TEST_F(PhraseLanes, TwoHomesHoldingOnePhraseDeriveOneKeyAndAMismatchedProjectRootIsRefused) {
    const PhraseComputer ana("ana"), bo("bo");
    const TypedPhrase personal = TypedPhrase::fresh();
    const TypedPhrase web = TypedPhrase::fresh();
    ASSERT_EQ(receive(ana, {"--personal"}, personal.words).status, 0);
    ASSERT_EQ(receive(bo, {"--personal"}, personal.words).status, 0);

    const std::vector<std::string> epoch1{"--derive", "--personal", "--purpose", "deploy-signing", "--epoch", "1"};
    const PhraseLaneOutcome anaKey = lane(ana, epoch1);
    const PhraseLaneOutcome boKey = lane(bo, epoch1);
    ASSERT_EQ(anaKey.status, 0) << anaKey.err;
    // A 32-byte key takes 44 characters in Base64, and the newline makes 45. The later substr(0,
    // 44) calls cut that newline off.
    EXPECT_EQ(anaKey.out.size(), 45u);
    EXPECT_EQ(anaKey.out, boKey.out) << "the same phrase derives the same key on both homes";
    EXPECT_EQ(anaKey.err, "");
    // An epoch may carry a plus sign. Another epoch gives another key from the same root and
    // purpose.
    const PhraseLaneOutcome epoch2 = lane(ana, {"--derive", "--personal", "--purpose", "deploy-signing", "--epoch", "+2"});
    EXPECT_EQ(epoch2.status, 0);
    EXPECT_NE(epoch2.out, anaKey.out);
    // Purpose and epoch come before the domain here, and the lane has to accept that as well. The
    // purpose alone makes the key differ, as root and epoch are the same as in anaKey.
    EXPECT_NE(lane(ana, {"--derive", "--epoch", "1", "--purpose", "backup-key", "--personal"}).out, anaKey.out);

    const PhraseLaneOutcome receipt = lane(bo, {"--derive", "--personal", "--purpose", "deploy-signing", "--epoch", "1", "--receipt"});
    ASSERT_EQ(receipt.status, 0) << receipt.err;
    const std::optional<Bytes> key = Base64::decode(anaKey.out.substr(0, 44));
    ASSERT_TRUE(key);
    // The ID is a digest of the decoded key bytes, not of their Base64 text.
    const std::string purposeKeyId = RecoveryVaultCrypto::digest(*key);
    // The receipt must carry the ID and check code of the key that the plain lane printed. If no
    // check code can be made, value_or puts in an empty text and the comparison fails instead of
    // throwing.
    EXPECT_EQ(receipt.out, R"({"checkCode":")" + PurposeKeyCrypto::checkCode(purposeKeyId).value_or("") +
                               R"(","domainIdentifier":"personal","domainKind":"personal","epoch":1,"purpose":"deploy-signing",)"
                               R"("purposeKeyId":")" +
                               purposeKeyId + R"(","schemaVersion":"vantle.purpose-key-receipt.v1","status":"ok"})" + "\n");
    // A receipt is meant to be shown, so the key itself must not be in it.
    EXPECT_EQ(receipt.out.find(anaKey.out.substr(0, 44)), std::string::npos);

    struct Refusal {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // The sentences come from the error type itself, so the test follows its wording. The string
    // copies the text before the temporary error is destroyed.
    const std::string epochSentence = PurposeKeyError(PurposeKeyError::Case::invalidEpoch).what();
    // A missing epoch gets the same sentence as a zero or non-numeric one. The entry with an empty
    // message names two domains at once, and only its status and the empty standard output are
    // checked.
    for (const Refusal& r :
         std::vector<Refusal>{{{"--derive", "--personal", "--purpose", "ab", "--epoch", "1"},
                               64,
                               PurposeKeyError(PurposeKeyError::Case::invalidPurpose).what()},
                              {{"--derive", "--personal", "--purpose", "deploy", "--epoch", "0"}, 64, epochSentence},
                              {{"--derive", "--personal", "--purpose", "deploy", "--epoch", "x"}, 64, epochSentence},
                              {{"--derive", "--personal", "--purpose", "deploy"}, 64, epochSentence},
                              {{"--derive", "--personal", "--project", "web", "--purpose", "deploy", "--epoch", "1"}, 64, ""},
                              {{"--derive", "--project", "web", "--purpose", "deploy", "--epoch", "1"},
                               64,
                               "This computer does not hold the Recovery Phrase for web, so there is no root to derive from."},
                              {{"--derive", "--project", "-web", "--purpose", "deploy", "--epoch", "1"},
                               1,
                               "A project phrase requires a canonical ASCII project identifier"}}) {
        const PhraseLaneOutcome refused = lane(ana, r.arguments);
        EXPECT_EQ(refused.status, r.status) << refused.err;
        // A caller may feed standard output straight into another program, so a failure must leave
        // it empty rather than put an error document where the key belongs.
        EXPECT_EQ(refused.out, "") << "errors go to standard error";
        if (!r.message.empty()) {
            EXPECT_EQ(nlohmann::json::parse(refused.err)["message"], r.message);
        }
    }

    // The key is never written to a terminal; its receipt is.
    const PhraseLaneOutcome onScreen = onTerminal(ana, epoch1, {});
    EXPECT_EQ(onScreen.status, 0) << "standard output is a pipe here";
    ChildProcessOptions script;
    // script runs the command on a pseudo-terminal of its own, which makes the lane's standard
    // output a terminal. The option -e hands back the command's exit status, without which the 64
    // could not be seen, -q leaves out its own messages, and /dev/null takes the recording.
    script.executable = "/usr/bin/script";
    script.arguments = {"-qec", app.string() + " --derive --personal --purpose deploy-signing --epoch 1", "/dev/null"};
    script.environment = ana.environment(group_);
    script.workingDirectory = ana.home.path();
    script.standardOutput = ChildStream::pipe();
    const ChildProcess::Result shown = ChildProcess::run(script, {}, 60s);
    EXPECT_EQ(shown.status.code, 64);
    EXPECT_NE(stringOf(shown.standardOutput).find("Refusing to print a key to a terminal."), std::string::npos);
    EXPECT_EQ(stringOf(shown.standardOutput).find(anaKey.out.substr(0, 44)), std::string::npos);

    // A project root that differs from the one its custodians recorded is refused.
    ASSERT_EQ(receive(ana, {"--project", "web"}, web.words).status, 0);
    const std::vector<std::string> webKey{"--derive", "--project", "web", "--purpose", "deploy", "--epoch", "1"};
    EXPECT_EQ(lane(ana, webKey).status, 0) << "no receipt: derived";
    // Records the personal root's ID as the one expected for web, which this computer does not
    // hold there. The expectation is kept although it disagrees, and status 2 reports the
    // mismatch.
    EXPECT_EQ(lane(ana, {"--phrase-receipt", "--project", "web", "--expect", personal.keyId()}).status, 2);
    const PhraseLaneOutcome mismatch = lane(ana, webKey);
    EXPECT_EQ(mismatch.status, 64);
    EXPECT_EQ(mismatch.out, "");
    EXPECT_EQ(nlohmann::json::parse(mismatch.err)["message"],
              "This computer holds a phrase that is not web's. Deriving from it would produce a key no other custodian can reproduce, "
              "and nobody would find out until a recovery failed. Resolve the phrase mismatch first \u2014 `vantle phrase receipt "
              "--project web`.");
    const nlohmann::json rows = json(lane(ana, {"--phrase-receipt"}))["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 is the personal domain and row 1 is web. The row keeps the ID held here beside the
    // expected one, so the two can be compared.
    EXPECT_EQ(rows[1]["state"], "mismatch");
    EXPECT_EQ(rows[1]["localRootKeyId"], web.keyId());
    EXPECT_EQ(rows[1]["expectedSource"], "custodian");
    EXPECT_EQ(rows[1]["corroborated"], true);
    // A later expectation replaces the earlier one, so a mismatch is settled without receiving the
    // phrase again.
    EXPECT_EQ(lane(ana, {"--phrase-receipt", "--project", "web", "--expect", web.keyId()}).status, 0);
    EXPECT_EQ(lane(ana, webKey).status, 0) << "the recorded root now agrees";

    // Well-formed JSON with an empty list, but with a schema version that the lane does not know.
    // It must count as unreadable: taken as "no receipt", it would let the key be derived, as
    // happened above before one was recorded.
    testing::writeText(ana.recoveryFolder() / "project-root-receipts-v1.json",
                       R"({"receipts":[],"schemaVersion":"vantle.project-root-receipts.v2"})");
    fs::permissions(ana.recoveryFolder() / "project-root-receipts-v1.json", fs::perms::owner_read | fs::perms::owner_write);
    const PhraseLaneOutcome unreadable = lane(ana, webKey);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(nlohmann::json::parse(unreadable.err)["message"], "The project root receipts could not be read");

    expectNoLeak({&ana, &bo}, {}, personal.root, personal.words);
    expectNoLeak({&ana, &bo}, {}, web.root, web.words);
}

// Follows an archive through both kinds of domain: sealed and opened with one personal root, then
// sealed for a project and opened by someone with another root. Ana and Bo hold different phrases
// for web, so Bo can open her archive only through the roster. Later names such as "Docs 2" depend
// on the files that earlier steps left.
TEST_F(PhraseLanes, ConfirmedRecipientsOpenAProjectArchiveAndThePersonalRootRoundTripsAFolder) {
    const PhraseComputer ana("ana"), bo("bo");
    const TypedPhrase anaPersonal = TypedPhrase::fresh(), anaWeb = TypedPhrase::fresh(), boWeb = TypedPhrase::fresh();
    ASSERT_EQ(receive(ana, {"--personal"}, anaPersonal.words).status, 0);
    ASSERT_EQ(receive(ana, {"--project", "web"}, anaWeb.words).status, 0);
    ASSERT_EQ(receive(bo, {"--project", "web"}, boWeb.words).status, 0);

    // Folders outside the system's temporary tree, which the location safeguards refuse.
    testing::TemporaryFolder work("vt-phrase-folders", testing::archiveWorkBase());
    const fs::path folder = work.path() / "Docs";
    fs::create_directories(folder / "inner");
    testing::writeText(folder / "a.txt", "alpha contents");
    testing::writeText(folder / "inner/b.txt", "beta contents");

    // `vantle encrypt` and `vantle decrypt` with the personal root.
    const PhraseLaneOutcome sealed = run(ana, tool, {"encrypt", "--personal", folder.string()});
    ASSERT_EQ(sealed.status, 0) << sealed.out << sealed.err;
    const nlohmann::json sealedDocument = nlohmann::json::parse(sealed.out);
    EXPECT_EQ(sealedDocument["schemaVersion"], "vantle.phrase-folder-operation.v1");
    EXPECT_EQ(sealedDocument["sourcePath"], folder.string());
    // The archive is placed beside the folder and named after it.
    EXPECT_EQ(sealedDocument["destinationPath"], (work.path() / "Docs.vtarchive").string());
    EXPECT_EQ(sealedDocument["result"]["rootKeyId"], anaPersonal.keyId());
    EXPECT_EQ(sealedDocument["result"]["fileCount"], 2);
    // The whole frame around the archive's own result, as written.
    const auto jsonPath = [](const fs::path& path) {
        // Paths appear in the output with each slash escaped, so /a/b is written \/a\/b. No other
        // character is escaped here, so the test's paths must hold no quotes, backslashes or
        // control characters.
        std::string text;
        for (const char c : path.string()) text += c == '/' ? std::string("\\/") : std::string(1, c);
        return text;
    };
    // The 9 is the length of the searched text "result": with its quotes and colon, so the
    // position is where the value begins. The end is searched from the back, because the inner
    // result may have a schemaVersion of its own.
    const std::size_t resultStart = sealed.out.find(R"("result":)") + 9;
    const std::size_t resultEnd = sealed.out.rfind(R"(,"schemaVersion":)");
    ASSERT_LT(resultStart, resultEnd) << sealed.out;
    // The inner result is copied from the output itself, so this line checks only the frame around
    // it.
    EXPECT_EQ(sealed.out, R"({"destinationPath":")" + jsonPath(work.path() / "Docs.vtarchive") + R"(","result":)" +
                              sealed.out.substr(resultStart, resultEnd - resultStart) +
                              R"(,"schemaVersion":"vantle.phrase-folder-operation.v1","sourcePath":")" + jsonPath(folder) +
                              R"(","status":"ok"})" + "\n");
    const PhraseLaneOutcome opened = run(ana, tool, {"decrypt", (work.path() / "Docs.vtarchive").string()});
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    // The source folder is still there, so decrypting picks the next free name and does not write
    // into Docs.
    EXPECT_EQ(nlohmann::json::parse(opened.out)["destinationPath"], (work.path() / "Docs 2").string());
    EXPECT_EQ(testing::readText(work.path() / "Docs 2/inner/b.txt"), "beta contents");
    EXPECT_EQ(testing::readText(work.path() / "Docs 2/a.txt"), "alpha contents");
    // Bo holds a root for web but no personal one, and the archive was sealed with Ana's personal
    // root.
    const PhraseLaneOutcome notHeld = lane(bo, {"--phrase-decrypt", "--path", (work.path() / "Docs.vtarchive").string()});
    EXPECT_EQ(notHeld.status, 1);
    EXPECT_EQ(notHeld.out, errorDocument("This computer does not hold a personal Recovery Phrase, so it cannot open this archive"));
    // Docs and Docs 2 exist by now, so Docs 3 is the name a wrongly started decryption would have
    // taken.
    EXPECT_FALSE(fs::exists(work.path() / "Docs 3"));

    // Bo's identity for the project becomes a recipient of Ana's roster; the confirmation is its check code.
    const PhraseLaneOutcome mine = lane(bo, {"--phrase-recipients", "mine", "--project", "web"});
    ASSERT_EQ(mine.status, 0) << mine.out;
    const std::string boKey = json(mine)["publicKey"];
    // Check code and key ID are taken from the document itself, so this pins the fields, their
    // order and the fixed texts, while the archive opened further down shows that the key works.
    EXPECT_EQ(mine.out, R"({"checkCode":")" + json(mine)["checkCode"].get<std::string>() +
                            R"(","domainIdentifier":"web","domainKind":"project","publicKey":")" + boKey + R"(","recipientKeyId":")" +
                            json(mine)["recipientKeyId"].get<std::string>() +
                            R"(","schemaVersion":"vantle.phrase-recipient-identity.v1","status":"ok"})" + "\n");
    // Without a subcommand and a domain the lane lists the personal domain.
    EXPECT_EQ(json(lane(ana, {"--phrase-recipients"}))["project"], "personal");
    struct Refusal {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::string usage =
        "Usage:\n  Vantle --phrase-recipients list [--personal | --project <name>]\n  Vantle --phrase-recipients mine "
        "[--personal | --project <name>]\n  Vantle --phrase-recipients add --project <name> --name <person> "
        "--public-key <key>\n  Vantle --phrase-recipients remove --project <name> --key-id <sha256:\u2026>\n  Vantle "
        "--phrase-recipients confirm --project <name> --accept <code>";
    // The add case has all its options, but the name before the project, and is refused for the
    // order alone. The others cover a malformed key ID, a key cut to 86 characters, a name with a
    // tab, a confirmation with nothing to confirm, a project without a phrase and an invalid
    // project name.
    for (const Refusal& r : std::vector<Refusal>{
             {{"--phrase-recipients", "list", "--project"}, 64, usage},
             {{"--phrase-recipients", "add", "--name", "Bo", "--project", "web", "--public-key", boKey}, 64, usage},
             {{"--phrase-recipients", "remove", "--project", "web", "--key-id", "sha256:nope"}, 64, usage},
             {{"--phrase-recipients", "add", "--project", "web", "--name", "Bo", "--public-key", boKey.substr(0, 86)},
              64,
              "That is not a recipient public key as printed by `--phrase-recipients mine`"},
             {{"--phrase-recipients", "add", "--project", "web", "--name", "Bo\tB", "--public-key", boKey},
              64,
              "A recipient needs a short plain name"},
             {{"--phrase-recipients", "confirm", "--project", "web", "--accept", "0000-0000"},
              64,
              "web has no additional recipients, so there is nothing to confirm"},
             {{"--phrase-recipients", "mine", "--project", "api"}, 64, "This computer does not hold the Recovery Phrase for api"},
             {{"--phrase-recipients", "list", "--project", "-web"}, 1, "A project phrase requires a canonical ASCII project identifier"}}) {
        const PhraseLaneOutcome refused = lane(ana, r.arguments);
        EXPECT_EQ(refused.status, r.status) << r.arguments[1];
        EXPECT_EQ(refused.out, errorDocument(r.message)) << r.arguments[1];
    }
    EXPECT_FALSE(fs::exists(ana.recoveryFolder() / "project-recipient-rosters-v1.json")) << "no refusal wrote a roster";
    const PhraseLaneOutcome added = lane(ana, {"--phrase-recipients", "add", "--project", "web", "--name", "Bo", "--public-key", boKey});
    ASSERT_EQ(added.status, 0) << added.out;
    // Adding alone does not let anyone open an archive: the roster stays unconfirmed, and
    // encryption for the project is refused until its check code has been accepted.
    EXPECT_EQ(json(added)["confirmed"], false);
    EXPECT_EQ(json(added)["openableBy"], "this Machine and Bo");
    EXPECT_EQ(json(added)["recipients"][0]["recipientKeyId"], json(mine)["recipientKeyId"]);
    const std::string code = json(added)["setCheckCode"];
    const nlohmann::json row = json(added)["recipients"][0];
    EXPECT_EQ(added.out, R"({"confirmed":false,"openableBy":"this Machine and Bo","project":"web","recipients":[{"addedAt":")" +
                             row["addedAt"].get<std::string>() + R"(","checkCode":")" + row["checkCode"].get<std::string>() +
                             R"(","displayName":"Bo","publicKey":")" + boKey + R"(","recipientKeyId":")" +
                             json(mine)["recipientKeyId"].get<std::string>() +
                             R"("}],"schemaVersion":"vantle.phrase-recipients.v1","setCheckCode":")" + code + R"(","status":"ok"})" + "\n");

    const PhraseLaneOutcome unconfirmed = lane(ana, {"--phrase-encrypt", "--project", "web", "--path", folder.string()});
    EXPECT_EQ(unconfirmed.status, 1);
    EXPECT_EQ(json(unconfirmed)["message"],
              "Who can open web archives has changed since it was last confirmed (added Bo). Review and confirm the recipients before "
              "encrypting \u2014 an archive wrapped to a set nobody agreed to fails silently, and nobody finds out until someone cannot "
              "open it.");
    const PhraseLaneOutcome wrong = lane(ana, {"--phrase-recipients", "confirm", "--project", "web", "--accept", "0000-0000"});
    EXPECT_EQ(wrong.status, 64);
    // The code is accepted in lower case as well, so someone who types it need not match the
    // capitals.
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const PhraseLaneOutcome confirmed = lane(ana, {"--phrase-recipients", "confirm", "--project", "web", "--accept", lower});
    ASSERT_EQ(confirmed.status, 0) << confirmed.out;
    EXPECT_EQ(json(confirmed)["confirmed"], true);

    // Bo computes the same check code from the same roster on his own home.
    ASSERT_EQ(lane(bo, {"--phrase-recipients", "add", "--project", "web", "--name", "Bo's own", "--public-key", boKey}).status, 0);
    // Bo lists himself under another display name and on a home with another root, yet gets the
    // same code. So neither the display name nor the home's own root goes into it, and two people
    // can compare codes.
    EXPECT_EQ(json(lane(bo, {"--phrase-recipients", "list", "--project", "web"}))["setCheckCode"], code);

    const PhraseLaneOutcome projectSealed = lane(ana, {"--phrase-encrypt", "--project", "web", "--path", folder.string()});
    ASSERT_EQ(projectSealed.status, 0) << projectSealed.out;
    const fs::path archive = json(projectSealed)["destinationPath"].get<std::string>();
    // Docs.vtarchive from the personal run is still there, and an existing archive is not
    // overwritten.
    EXPECT_EQ(archive, work.path() / "Docs 2.vtarchive");
    // Two recipients for a roster of one: the archive is also wrapped for the computer that made
    // it.
    EXPECT_EQ(json(projectSealed)["result"]["recipientKeyIds"].size(), 2u);
    // Bo opens it with his own root for the project, as a confirmed recipient.
    const PhraseLaneOutcome boOpened = lane(bo, {"--phrase-decrypt", "--path", archive.string()});
    ASSERT_EQ(boOpened.status, 0) << boOpened.out;
    EXPECT_EQ(testing::readText(fs::path(json(boOpened)["destinationPath"].get<std::string>()) / "a.txt"), "alpha contents");

    // Changing the roster makes the confirmation stale again.
    const PhraseLaneOutcome removed =
        lane(ana, {"--phrase-recipients", "remove", "--project", "web", "--key-id", json(mine)["recipientKeyId"]});
    ASSERT_EQ(removed.status, 0);
    EXPECT_EQ(json(removed)["confirmed"], true) << "an empty roster counts as confirmed";
    EXPECT_EQ(
        removed.out,
        R"({"confirmed":true,"openableBy":"this Machine","project":"web","recipients":[],"schemaVersion":"vantle.phrase-recipients.v1",)"
        R"("status":"ok"})"
        "\n")
        << "no check code and no confirmation time for an empty roster";
    ASSERT_EQ(lane(ana, {"--phrase-recipients", "add", "--project", "web", "--name", "Bo", "--public-key", boKey}).status, 0);
    // The roster holds the same single recipient as when it was confirmed, yet encryption is
    // refused. Removing the recipient ended the confirmation, and adding the same key again does
    // not bring it back.
    EXPECT_EQ(lane(ana, {"--phrase-encrypt", "--project", "web", "--path", folder.string()}).status, 1);

    // The work folder is searched too, as it holds both archives and the decrypted folders.
    for (const TypedPhrase* phrase : {&anaPersonal, &anaWeb, &boWeb}) expectNoLeak({&ana, &bo}, {work.path()}, phrase->root, phrase->words);
}

// `--phrase-create` runs the recovery helper through the launcher, under the isolation lease: the
// person (real X input here) sees the words, types them back and confirms; the root the helper
// hands back is stored, the lane prints its value-free receipt, and a second creation for the
// held domain is refused.
TEST_F(PhraseLanes, APhraseCreatedInTheHelperBecomesTheRootAndASecondCreationIsRefused) {
    // Skipped rather than failed where the display tools or the helper are missing, since SetUp
    // checks only the app and the tool.
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable()) GTEST_SKIP() << "needs Xvfb and xdotool";
    const fs::path helper = stagedBundle / "Contents/Helpers/Vantle Recovery.app/Contents/MacOS/VantleRecoveryHelper";
    if (!fs::exists(helper)) GTEST_SKIP() << "the recovery helper is not built yet";
    testing::XvfbDisplay display;
    ASSERT_TRUE(display.start("1280x900x24"));
    const PhraseComputer ana("ana");
    Bytes entropy(32);
    // Fixed bytes, so the words are known before the helper shows them. The cast wraps at 256:
    // byte 27 is 65 + 189 = 254, and byte 28 is 65 + 196 = 261, stored as 5.
    for (std::size_t i = 0; i < entropy.size(); ++i) entropy[i] = static_cast<std::uint8_t>(0x41 + 7 * i);
    const std::string words = phraseText(RecoveryMnemonic::encode(entropy));

    EXPECT_EQ(lane(ana, {"--phrase-create", "--project"}).status, 64);
    ChildProcessOptions options;
    options.executable = app;
    options.arguments = {"--phrase-create", "--project", "acme-app"};
    options.environment = ana.environment(group_);
    options.environment.push_back("DISPLAY=" + display.name());
    // Hands the helper's run the entropy chosen above. Without it the test would not know which
    // words to type back.
    options.environment.push_back("VANTLE_TEST_PHRASE_ENTROPY=" + Hex::encode(entropy));
    options.workingDirectory = ana.home.path();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();
    // Reads until every write end of the pipe is closed. It is called before the wait, so a lane
    // with much to print cannot block on a full pipe while the test waits for it.
    const auto readAll = [](int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
        return text;
    };

    // A termination while the helper shows its words ends the helper, not the lane, which still
    // writes its one result; nothing is stored.
    {
        ana.allow(1);
        ChildProcess interrupted = ChildProcess::spawn(options);
        // The signal must come while the words are on the screen, so the visible window is awaited
        // first.
        ASSERT_TRUE(testing::eventually(std::chrono::seconds(30), [&] { return !display.firstVisibleWindow("Vantle Recovery").empty(); }))
            << "the helper showed no window";
        interrupted.terminate();
        const std::string out = readAll(interrupted.standardOutput());
        const ChildExitStatus status = interrupted.wait();
        // This process was spawned directly and not through run, so its output has to be added by
        // hand for the leak search.
        observed_.push_back(out);
        EXPECT_TRUE(status.exited) << "the lane was not ended by the signal";
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(nlohmann::json::parse(out)["status"], "error") << out;
        EXPECT_TRUE(testing::eventually(std::chrono::seconds(10), [&] { return display.firstVisibleWindow("Vantle Recovery").empty(); }));
        EXPECT_EQ(json(lane(ana, {"--phrase-status"}))["roots"].size(), 0u);
    }

    // A fresh approval for the second run, as each run has to ask the device owner again.
    ana.allow(1);
    ChildProcess creating = ChildProcess::spawn(options);

    std::string window;
    ASSERT_TRUE(testing::eventually(std::chrono::seconds(30), [&] {
        return !(window = display.firstVisibleWindow("Vantle Recovery")).empty();
    })) << "the helper showed no window";
    // Keys typed by xdotool go to the window with the focus, so the helper's window must have it
    // before the first key is sent.
    display.xdotool({"windowfocus", "--sync", window});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    display.saveScreen("phrase-create-1-shown", "VANTLE_RECOVERY_SCREENSHOTS");
    // "I've saved it — Continue" has the focus first; then the words are typed back.
    display.xdotool({"key", "space"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::size_t start = 0;
    while (start < words.size()) {
        // Takes one word at a time and moves to the next field with Tab. After the last word find
        // gives npos, which min turns into the length: for "alpha beta" the ends are 5 and 10,
        // start then becomes 11 and the loop stops.
        const std::size_t end = std::min(words.find(' ', start), words.size());
        display.xdotool({"type", "--delay", "5", words.substr(start, end - start)});
        display.xdotool({"key", "Tab"});
        start = end + 1;
    }
    const auto placed = display.geometry(window);
    // The point is counted from the right and bottom edges, so it follows the button when the
    // window's size changes. In a window of 800 by 600 it is 726, 568.
    display.click(placed, placed.at("WIDTH") - 74, placed.at("HEIGHT") - 32);
    // The success screen closes with the default button.
    ASSERT_TRUE(testing::eventually(
        std::chrono::seconds(30),
        [&] {
            // Tried once a second until the lane has ended. The key is sent again on each try
            // because the success screen may not be up yet at the first one.
            if (!creating.isRunning()) return true;
            display.saveScreen("phrase-create-2-done", "VANTLE_RECOVERY_SCREENSHOTS");
            display.xdotool({"key", "space"});
            return false;
        },
        std::chrono::milliseconds(1000)));
    PhraseLaneOutcome created;
    {
        created.out = readAll(creating.standardOutput());
        const ChildExitStatus status = creating.wait();
        created.status = status.exited ? status.code : 128 + status.signal;
        observed_.push_back(created.out);
    }
    ASSERT_EQ(created.status, 0) << created.out;
    // The expected ID is computed from the entropy itself, so the root that was stored is the one
    // whose words were shown and typed. Unlike a received phrase, the status here is "created".
    EXPECT_EQ(created.out, "{\"root\":{\"domainIdentifier\":\"acme-app\",\"domainKind\":\"project\",\"rootKeyId\":\"" +
                               PhraseFolderCrypto::rootKeyId(entropy) +
                               "\",\"schemaVersion\":\"vantle.phrase-root-status.v1\"},\"schemaVersion\":\"vantle.phrase-creation-"
                               "receipt.v1\",\"status\":\"created\"}\n");

    // The run's isolation lease was settled and closed.
    std::optional<fs::path> control;
    // Finds the control folder by name at any depth, so the test does not depend on where in the
    // state root it lies.
    for (const auto& entry : fs::recursive_directory_iterator(ana.state.path()))
        if (entry.is_directory() && entry.path().filename() == "RecoveryControl") control = entry.path() / "v2";
    // The folder must exist before the missing lease file means anything: without this check, a
    // run that never took a lease would pass as well.
    ASSERT_TRUE(control && fs::is_directory(*control)) << "the run kept an isolation lease in the protected state";
    EXPECT_FALSE(fs::exists(*control / "lease.json"));

    ana.allow(1);
    // This run has no DISPLAY, as the computer's own environment does not set one, so the refusal
    // has to come before the helper would be needed.
    const PhraseLaneOutcome again = lane(ana, {"--phrase-create", "--project", "acme-app"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, errorDocument("A Recovery Phrase root already exists for this domain; it was not changed"));
    EXPECT_EQ(testing::readText(ana.home.path() / "device-auth"), "allow\n") << "refused before the device owner was asked";
    // Receiving is refused as well, even with the very phrase that the domain holds, so a held
    // root is replaced by neither lane.
    const PhraseLaneOutcome receiving = receive(ana, {"--project", "acme-app"}, words);
    EXPECT_EQ(receiving.status, 1);
    expectNoLeak({&ana}, {}, entropy, words);
}

}  // namespace
}  // namespace vantle
