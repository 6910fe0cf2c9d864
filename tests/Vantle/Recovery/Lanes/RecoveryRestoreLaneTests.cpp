// The restore lane in a child process of the test, standard output on a pipe: the dry run at a
// real pseudo-terminal (prompts there, never on standard output; a mismatch and the real
// assessment of a vault store), without a terminal, without a vault; and the real restore's loop
// with a stand-in helper run: restored, closed by the person, not startable, the device owner
// refusing, and a SIGINT that ends the helper rather than the lane.

#include "Vantle/Recovery/Lanes/RecoveryRestoreLane.h"

#include "VantleRecoveryCore/PersonalRecoveryStateWriting.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"

#include "VantlePlatform/Process/ProcessSignals.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryPersistence/RecoveryVaultChain.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "support/FileContents.h"
#include "support/RecoveryRestoreChannelRun.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vantle {
namespace restorelane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the restore lane in a forked child and judges it from outside, by its exit status, its
// standard output, its terminal text and the marks written to descriptor 100. runLane forks,
// types, signals and collects; document and errorOf then read the one JSON document the lane
// printed. The dry-run tests type a phrase at a pseudo-terminal against a store the fixture has
// committed. The real-restore tests install a helper-run maker, so that the lane drives either
// StandInRun, which plays an ending on a thread, or a channel run whose records reach FileWriter.
// Overrides are set after the fork, so they live in that child and do not reach the parent or a
// later run.
struct LaneRun {
    int status = -1;
    std::string out;
    std::string terminal;   // what the lane wrote to its terminal
    bool launched = false;  // the stand-in helper run was started
    std::string marks;      // what the stand-in said of its run: "V<folder>\n" for a vault shown chosen, "L" at its launch
    bool echoAfter = true;  // whether the terminal echoes once the lane has ended
};

// Reads what is there within the wait; false at end of file or on timeout.
bool readSome(int fd, std::string& into, std::chrono::milliseconds wait) {
    // Waiting with poll first keeps a silent child from blocking the test for good; a poll error
    // counts as a timeout here.
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    // One read a call, at most 4096 bytes, so callers loop until false. A pseudo-terminal whose
    // other side is closed reports an error rather than end of file on Linux, and both come back
    // as false.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Runs the lane in a child. With `terminalLines` the child gets a pseudo-terminal of its own as
// its controlling terminal, and each line is typed once the lane's next prompt is there; without
// it the child has none. `whileRunning` runs in the parent once the stand-in reports its launch.
LaneRun runLane(const std::vector<std::string>& arguments, const std::function<void()>& inChild,
                std::optional<std::vector<std::string>> terminalLines = std::nullopt, const std::function<void(pid_t)>& whileRunning = {},
                std::optional<int> signalAtFirstPrompt = std::nullopt) {
    // Both pipes close on exec, so a program the lane starts does not inherit these descriptors
    // and hold the write ends open past the lane's own end.
    int out[2], launched[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(launched, O_CLOEXEC), 0);
    int master = -1;
    std::string slaveName;
    if (terminalLines) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process itself; that role is for the child.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        // The slave's name is looked up before the fork, so the child has only to open it.
        slaveName = ::ptsname(master);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal, unless the slave below becomes it
        // A session leader without a controlling terminal gets one on Linux by opening a terminal
        // without O_NOCTTY, so this open has to follow setsid. The descriptor is left open for the
        // life of the child. Status 90 marks a failure of the setup, apart from the lane's own
        // statuses.
        if (terminalLines) {
            const int slave = ::open(slaveName.c_str(), O_RDWR);
            if (slave < 0) ::_exit(90);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(launched[1], 100);
        // Runs in the child before the lane, because overrides and the installed maker are process
        // state that the lane reads from its own copy of memory.
        inChild();
        // The child leaves with _exit, so it runs no exit handlers and does not flush buffers
        // copied from the test process, which could print the parent's pending output a second
        // time.
        const int status = RecoveryRestoreLane::run(arguments);
        ::_exit(status);
    }
    ::close(out[1]);
    ::close(launched[1]);

    // The parent has closed its copies of the write ends by now; otherwise the reads below would
    // not see end of file when the child ends.
    LaneRun run;
    if (terminalLines) {
        std::size_t typed = 0;
        std::size_t promptsSeen = 0;
        // One deadline covers the whole exchange, so a lane that stops prompting leaves this loop
        // after 60 seconds and the assertions report what is missing.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && (typed < terminalLines->size() || signalAtFirstPrompt)) {
            readSome(master, run.terminal, 100ms);
            // Prompts are counted afresh over the whole text gathered so far, because one prompt
            // may arrive split across two reads. The searched words end both the first prompt and
            // the confirming one, so the count goes from 0 to 1 to 2 during a full entry.
            std::size_t prompts = 0;
            for (std::size_t at = run.terminal.find("Recovery Phrase: "); at != std::string::npos;
                 at = run.terminal.find("Recovery Phrase: ", at + 1))
                ++prompts;
            // The signal takes precedence over typing. Leaving the loop here also means the index
            // below is not reached when the list of lines is empty, as it is in the interrupt
            // test.
            if (prompts > 0 && signalAtFirstPrompt) {
                ::kill(child, *signalAtFirstPrompt);
                break;
            }
            // A line is typed when the count has risen, not before: input written while the
            // terminal still echoes would come back through the master and look like a leak.
            if (prompts > promptsSeen) {
                promptsSeen = prompts;
                // The newline completes the line for a terminal that hands over its input line by
                // line.
                const std::string line = (*terminalLines)[typed++] + "\n";
                EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            }
        }
    }
    if (whileRunning) {
        if (readSome(launched[0], run.marks, 60s)) {
            run.launched = true;
            whileRunning(child);
        }
    }
    // Output is drained before waitpid: a child blocked on a full pipe could not exit, and the two
    // would wait for each other.
    while (readSome(out[0], run.out, 60s)) {
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Follows the shell's convention for a death by signal: SIGINT is 2 and gives 130, SIGTERM is
    // 15 and gives 143. An ordinary exit keeps its own number.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child is gone, so whatever it wrote is already in the pipe and a wait of zero is enough.
    while (readSome(launched[0], run.marks, 0ms)) {
    }
    // A run without a callback has not looked at the marks until now. A folder mark ends in a
    // newline, so "V/x\n" alone does not count as a launch, while "V/x\nL" does.
    run.launched = run.launched || run.marks.ends_with('L');
    if (master >= 0) {
        while (readSome(master, run.terminal, 0ms)) {
        }
        // On Linux the master reports the settings of the shared terminal, and holding it open
        // keeps them readable after the child has closed its side. This is how a test sees whether
        // echo was put back.
        termios settings{};
        if (::tcgetattr(master, &settings) == 0) run.echoAfter = (settings.c_lflag & ECHO) != 0;
        ::close(master);
    }
    ::close(out[0]);
    ::close(launched[0]);
    return run;
}

// Parsing accepts one document with nothing but whitespace around it, so a lane that printed two
// answers, or none, makes this throw and fails the test.
nlohmann::json document(const LaneRun& run) { return nlohmann::json::parse(run.out); }

// Checks the status member on the way, so a test that compares the message has also established
// that the lane reported an error. A missing member throws.
std::string errorOf(const LaneRun& run) {
    const nlohmann::json error = document(run);
    EXPECT_EQ(error.at("status"), "error") << run.out;
    return error.at("message").get<std::string>();
}

// A vault store of three generations under a known phrase.
class DryRun : public ::testing::Test {
protected:
    // Commits generations 1, 2 and 3 in that order, so the head is 3, the number the receipt has
    // to name.
    void SetUp() override {
        RecoveryVaultStore store(vault());
        for (std::size_t g = 1; g <= 3; ++g) store.commit(RecoveryVaultChain::chain().generation(g), RecoveryVaultChain::chain().uvr());
    }
    fs::path vault() const { return folder_.path() / "store"; }
    // Encodes the same secret the store was committed under, so repeated calls give the same words
    // and can serve for both entries. The text is copied into a string while the encoded mnemonic
    // still exists.
    static std::string phrase() {
        return std::string(exposedText(RecoveryMnemonic::encode(RecoveryVaultChain::chain().secrets.prr.exposedView())));
    }
    testing::TemporaryFolder folder_{"vt-recovery-dry-run"};
};

// Both orders of the two options are run, and both have to give the same receipt.
TEST_F(DryRun, ThePhraseTypedTwiceAtTheTerminalOpensTheVaultAndNothingReachesStandardOutputButTheReceipt) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--dry-run", "--vault", vault().string()},
                                                  std::vector<std::string>{"--vault", vault().string(), "--dry-run"}}) {
        std::vector<std::string> arguments{"--recovery-restore"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const LaneRun run = runLane(
            arguments, [] {}, std::vector<std::string>{phrase(), phrase()});
        // Checked twice over: first by member, for readable failures, then as exact bytes further
        // down.
        const nlohmann::json receipt = document(run);
        EXPECT_EQ(receipt.at("schemaVersion"), "vantle.recovery-restore-dry-run.v1");
        EXPECT_EQ(receipt.at("assurance").at("schemaVersion"), "vantle.personal-recovery-restore-assurance.v1");
        EXPECT_EQ(receipt.at("assurance").at("generation"), 3);
        EXPECT_TRUE(receipt.at("assurance").at("restoreAssurance").get<bool>());
        EXPECT_EQ(receipt.at("sourceIds"),
                  nlohmann::json::parse(R"(["dynamic:project-key/web/api_key","dynamic:registry/groups","vt:release-signing"])"));
        // The sample holds a group custody root, which this build has no place to restore to.
        const bool partial = !receipt.at("refused").empty();
        // The expected status follows from the refused list, so the test holds whether or not the
        // build can place every entry: an empty list goes with "ok" and exit status 0, a filled
        // one with "partial" and 3.
        EXPECT_EQ(receipt.at("status"), partial ? "partial" : "ok");
        EXPECT_EQ(run.status, partial ? 3 : 0) << run.out;
        for (const auto& row : receipt.at("refused")) EXPECT_TRUE(row.contains("refusedReason")) << row.dump();
        // The whole receipt around the assurance's and the rows' own documents, as written.
        const auto between = [&](std::string_view from, std::string_view to) {
            // Returns what lies between the first occurrences of the two texts. With the 13
            // characters of {"assurance": at 0 and ,"note": at 40, that is 27 characters from
            // position 13. A text that is missing or out of order gives an empty string, so the
            // comparison fails with a readable difference instead of substr throwing.
            const std::size_t start = run.out.find(from);
            const std::size_t end = run.out.find(to);
            return start == std::string::npos || end == std::string::npos || end < start + from.size()
                       ? std::string()
                       : run.out.substr(start + from.size(), end - start - from.size());
        };
        // Parsed documents compare equal whatever their layout. The raw comparison also pins the
        // sorted keys, the escaped slashes, the absence of spaces and the single closing newline.
        EXPECT_EQ(run.out, R"({"assurance":)" + between(R"({"assurance":)", R"(,"note":)") +
                               R"(,"note":"Nothing was written. The vault opened, the snapshot authenticated, and a fresh device identity )"
                               R"(was constructed in memory and discarded.","refused":)" +
                               between(R"("refused":)", R"(,"schemaVersion":"vantle.recovery-restore-dry-run.v1")") +
                               R"(,"schemaVersion":"vantle.recovery-restore-dry-run.v1","sourceIds":["dynamic:project-key\/web\/api_key",)"
                               R"("dynamic:registry\/groups","vt:release-signing"],"status":")" +
                               (partial ? "partial" : "ok") + "\"}\n");
        EXPECT_NE(run.terminal.find("24-word Recovery Phrase: "), std::string::npos) << "the prompts go to the terminal";
        EXPECT_NE(run.terminal.find("Confirm the 24-word Recovery Phrase: "), std::string::npos);
        EXPECT_EQ(run.out.find("Recovery Phrase:"), std::string::npos) << "never to standard output";
        // Twenty characters of the phrase are enough to catch an entry that was echoed or printed
        // in part.
        for (const std::string& leak : {phrase().substr(0, 20), std::string("sk-live-123")}) {
            EXPECT_EQ(run.out.find(leak), std::string::npos) << "standard output holds " << leak;
            EXPECT_EQ(run.terminal.find(leak), std::string::npos) << "the terminal echoed " << leak;
        }
    }
}

TEST_F(DryRun, EntriesThatDifferOrNoTerminalOrNoVaultFailBeforeTheVaultOpens) {
    const std::vector<std::string> arguments{"--recovery-restore", "--dry-run", "--vault", vault().string()};
    // The second entry differs by one trailing space. It is refused, so entries are compared as
    // typed, without trimming.
    LaneRun run = runLane(
        arguments, [] {}, std::vector<std::string>{phrase(), phrase() + " "});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "The two Recovery Phrase entries did not match");

    // The two entries agree, so the run gets past the comparison and fails on the phrase itself.
    // Just the error status is checked here, not the sentence.
    run = runLane(
        arguments, [] {}, std::vector<std::string>{"abandon abandon", "abandon abandon"});
    EXPECT_EQ(run.status, 1) << "a phrase that does not open the vault";
    EXPECT_EQ(document(run).at("status"), "error");

    // With no lines given, the child has a new session and no controlling terminal, which is the
    // case where the phrase cannot be asked for.
    run = runLane(arguments, [] {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "Protected Recovery Phrase entry requires an interactive terminal");

    // The folder exists but holds no vault, and that has its own status, 2. This run has no
    // terminal either, so getting 2 rather than 1 shows that the vault is looked for before the
    // phrase is asked.
    const fs::path empty = folder_.path() / "empty";
    fs::create_directories(empty);
    run = runLane({"--recovery-restore", "--dry-run", "--vault", empty.string()}, [] {});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(errorOf(run), "No recovery vault exists at " + empty.string());

    // Interrupted at the prompt: the terminal echoes again, and the interrupt ends the lane.
    run = runLane(
        arguments, [] {}, std::vector<std::string>{}, {}, SIGINT);
    // SIGINT is 2, so this is 130: the interrupt still has its usual effect after the terminal has
    // been put right.
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_TRUE(run.echoAfter) << "the terminal was left without echo";
    // An interrupted entry leaves neither a receipt nor an error document behind.
    EXPECT_TRUE(run.out.empty()) << run.out;

    // Three refusals from the argument grammar: a repeated option, a vault path that is not
    // absolute, and an option that the restore lane does not take. They share one usage sentence
    // and status 64, the conventional code for a usage error.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--recovery-restore", "--dry-run", "--dry-run"},
                                                  std::vector<std::string>{"--recovery-restore", "--vault", "relative"},
                                                  std::vector<std::string>{"--recovery-restore", "--replication-receipt", "/r"}}) {
        run = runLane(words, [] {});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(errorOf(run), "Usage: Vantle --recovery-restore [--vault <absolute-path>]");
    }
}

// Plays the launcher's helper run: reports its start on descriptor 100, then ends as told.
class StandInRun : public RecoveryRestoreLane::HelperRun {
public:
    // Four of these complete without an exception: restored, restoredFromOne, alreadyWhole and
    // restoredThenChannelFailed. They differ in what summary and failureAfterCommit answer
    // afterwards. cannotStart is the one ending that throws from launch itself.
    enum class Ending {
        restored,
        restoredThenChannelFailed,
        cancelled,
        failed,
        untilTerminated,
        cannotStart,
        restoredFromOne,
        alreadyWhole
    };
    explicit StandInRun(Ending ending) : ending_(ending) {}
    // Destroying a joinable std::thread ends the process, so the worker is joined first. With
    // untilTerminated that join returns after terminateHelper has been called, so the run must be
    // told to end before it is destroyed.
    ~StandInRun() override {
        if (worker_.joinable()) worker_.join();
    }

    // Leaves the folder in the marks, so the parent can check both which folder was shown and that
    // this came before the launch.
    void chooseVault(const fs::path& folder) override {
        const std::string mark = "V" + folder.string() + "\n";
        (void)::write(100, mark.data(), mark.size());
    }
    void launch(std::function<void(std::exception_ptr)> completion) override {
        // Throws ahead of the mark, so a run that could not start is not taken for a launched one.
        if (ending_ == Ending::cannotStart) throw std::runtime_error("The recovery helper could not be verified");
        (void)::write(100, "L", 1);
        // The completion is called from another thread and may run before launch has returned, so
        // the lane has to be ready for its outcome by the time it calls launch.
        worker_ = std::thread([this, completion = std::move(completion)] {
            switch (ending_) {
            case Ending::restored:
            case Ending::restoredFromOne:
            case Ending::alreadyWhole:
            case Ending::restoredThenChannelFailed: completion(nullptr); break;
            case Ending::cancelled: completion(std::make_exception_ptr(HelperRun::Cancelled{})); break;
            // Longer than the 500 characters the lane lets through, so that the cut can be seen.
            case Ending::failed: completion(std::make_exception_ptr(std::runtime_error(std::string(700, 'x')))); break;
            case Ending::untilTerminated: {
                std::unique_lock lock(mutex_);
                // The predicate covers a termination that arrives before this thread starts to
                // wait: the flag is already set and the wait returns at once. The lock is released
                // before the completion, so a completion that calls terminateHelper does not block
                // on it.
                changed_.wait(lock, [this] { return terminated_; });
                lock.unlock();
                completion(std::make_exception_ptr(std::runtime_error("The recovery helper ended before the restore finished")));
                completion(nullptr);  // a second call changes nothing
                break;
            }
            case Ending::cannotStart: break;
            }
        });
    }
    // Speaks of a failure that came after the state was committed. The completion has reported
    // success by then, and the lane adds this sentence to its note without changing the outcome.
    std::optional<std::string> failureAfterCommit() const override {
        if (ending_ != Ending::restoredThenChannelFailed) return std::nullopt;
        return "write failed for recovery process pipe: Broken pipe";
    }
    // Without a summary the receipt has neither counts nor a folder and falls back to its general
    // sentence, as the plain restored ending shows.
    std::optional<Summary> summary() const override {
        // Three items against one not placed exercises the plural and the singular wording in the
        // same note.
        if (ending_ == Ending::restoredFromOne)
            return Summary{.alreadyWhole = false,
                           .itemsBack = 3,
                           .groupsBack = true,
                           .organizationsBack = true,
                           .itemsNotPlaced = 1,
                           .folder = "/media/a/Backup",
                           .passedOver = "/media/b/Backup"};
        if (ending_ == Ending::alreadyWhole)
            return Summary{
                .alreadyWhole = true, .itemsBack = 1, .itemsNotPlaced = 0, .folder = "/media/a/Backup", .passedOver = std::nullopt};
        return std::nullopt;
    }
    // May be called from another thread than the worker's, and more than once: the flag is set
    // under the lock the waiting thread tests it with, and setting it again has no further effect.
    void terminateHelper() noexcept override {
        std::lock_guard lock(mutex_);
        terminated_ = true;
        changed_.notify_all();
    }

private:
    Ending ending_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ and not reset, so one object plays one run.
    bool terminated_ = false;
};

// Builds the setup that runLane calls in the child. The arguments are captured by value because
// the closure outlives this call. The answer file is rewritten on each run, so a run does not pick
// up the answer of the one before it.
std::function<void()> helperEnding(const fs::path& answers, const std::string& answer, StandInRun::Ending ending) {
    return [answers, answer, ending] {
        testing::writeText(answers, answer + "\n");
        TestHooks::setDeviceAuthenticationScriptOverride(answers);
        RecoveryRestoreLane::installHelperRunMaker([ending] { return std::make_unique<StandInRun>(ending); });
    };
}

// The receipt says how many items came back, from which folder, which one was passed over, and
// that the computer is not backed up until personal recovery is set up on it; a restore that found
// everything already here succeeds and says that nothing was written.
TEST(RealRestore, TheReceiptNamesTheFolderWhatCameBackAndWhatWasPassedOver) {
    const testing::TemporaryFolder folder("vt-recovery-restore");
    const fs::path answers = folder.path() / "answers";
    using Ending = StandInRun::Ending;
    // Pairs an ending with the whole receipt it has to give, so an unexpected extra member fails
    // as well as a missing one.
    struct Case {
        Ending ending;
        const char* receipt;
    };
    // The second receipt has no passedOver member, because its summary names no such folder: an
    // absent value is left out rather than written as null.
    const Case cases[] = {
        {Ending::restoredFromOne,
         R"({"alreadyWhole":false,"folder":"/media/a/Backup","itemsBack":3,"itemsNotPlaced":1,)"
         R"("note":"Restored 3 items, its groups and organizations from \u201C/media/a/Backup\u201D through the authenticated recovery transaction. )"
         R"(1 item of the backup could not be placed by this build; run `vantle recovery restore-plan` to see which. )"
         R"(The other backup folder, \u201C/media/b/Backup\u201D, was passed over. The backup's 24 words never left the isolated helper. )"
         R"(This computer is not backed up until personal recovery is set up again on it.",)"
         R"("passedOver":"/media/b/Backup","schemaVersion":"vantle.recovery-restore.v1","status":"restored"})"},
        {Ending::alreadyWhole,
         R"({"alreadyWhole":true,"folder":"/media/a/Backup","itemsBack":1,"itemsNotPlaced":0,)"
         R"("note":"This computer already holds everything in this backup from \u201C/media/a/Backup\u201D: its 1 item and )"
         R"(its device key are in place, so nothing was written. The backup's 24 words never left the isolated helper.",)"
         R"("schemaVersion":"vantle.recovery-restore.v1","status":"restored"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receipt);
        const LaneRun run = runLane({"--recovery-restore"}, helperEnding(answers, "allow", c.ending));
        EXPECT_EQ(run.status, 0) << run.out;
        // Compared as parsed documents, so the escaped quotation marks and the order of the
        // members do not matter here.
        EXPECT_EQ(document(run), nlohmann::json::parse(c.receipt));
    }
}

TEST(RealRestore, TheLaneWaitsForTheHelpersOutcomeAndAnswersByIt) {
    const testing::TemporaryFolder folder("vt-recovery-restore");
    const fs::path answers = folder.path() / "answers";
    using Ending = StandInRun::Ending;

    LaneRun run = runLane({"--recovery-restore", "--vault", "/media/you/USB1/Backup"}, helperEnding(answers, "allow", Ending::restored));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.launched);
    // The exact text also fixes the order, with the folder shown before the launch, and that each
    // happens once.
    EXPECT_EQ(run.marks, "V/media/you/USB1/Backup\nL") << "the folder named with --vault is shown chosen in the helper";
    EXPECT_EQ(document(run), nlohmann::json::parse(
                                 R"({"note":"Restored state landed through the authenticated recovery transaction. )"
                                 R"(The backup's 24 words never left the isolated helper.","schemaVersion":"vantle.recovery-restore.v1",)"
                                 R"("status":"restored"})"));

    // The helper gone once the writer had committed: restored, the channel's failure a note.
    run = runLane({"--recovery-restore"}, helperEnding(answers, "allow", Ending::restoredThenChannelFailed));
    // Once the restore is committed the lane succeeds, even though the helper's channel failed
    // afterwards; a failing status would tell the caller that nothing had been restored.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.marks, "L") << "without --vault the helper is shown no folder";
    EXPECT_EQ(document(run).at("status"), "restored");
    EXPECT_EQ(document(run).at("note"),
              "Restored state landed through the authenticated recovery transaction. The backup's 24 words never left the isolated helper. "
              "The recovery helper's channel failed after the restore was committed: write failed for recovery process pipe: Broken pipe");

    run = runLane({"--recovery-restore"}, helperEnding(answers, "allow", Ending::cancelled));
    // Closing the helper changes nothing on the computer, yet it is reported as an error with
    // status 1, so a script can tell it from a restore.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "Recovery was closed without restoring anything");

    run = runLane({"--recovery-restore"}, helperEnding(answers, "allow", Ending::failed));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), std::string(500, 'x')) << "a thrown sentence is cut to 500 characters";

    run = runLane({"--recovery-restore"}, helperEnding(answers, "allow", Ending::cannotStart));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "The recovery helper could not be verified");

    // The ending would succeed if it were reached, so the failure comes from the denied
    // authentication alone.
    run = runLane({"--recovery-restore"}, helperEnding(answers, "deny", Ending::restored));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.launched) << "no helper starts without the device owner";

    // Authentication is allowed here, so what fails is the absence of a maker, which the lane
    // answers with a sentence of its own.
    run = runLane({"--recovery-restore"}, [answers] {
        testing::writeText(answers, "allow\n");
        TestHooks::setDeviceAuthenticationScriptOverride(answers);
        RecoveryRestoreLane::installHelperRunMaker(nullptr);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "This copy of Vantle cannot start the recovery helper");
}

TEST(RealRestore, ASigintEndsTheHelperAndTheLaneStillAnswers) {
    const testing::TemporaryFolder folder("vt-recovery-restore");
    // A fresh lane for each signal, since one signal ends the run.
    for (const int signal : {SIGINT, SIGTERM}) {
        const LaneRun run =
            runLane({"--recovery-restore"}, helperEnding(folder.path() / "answers", "allow", StandInRun::Ending::untilTerminated),
                    std::nullopt, [signal](pid_t lane) { ::kill(lane, signal); });
        EXPECT_TRUE(run.launched);
        // A lane killed by the signal would show 130 for SIGINT or 143 for SIGTERM; 1 means that
        // it lived on to report the helper's end.
        EXPECT_EQ(run.status, 1) << "the lane is not ended by signal " << signal;
        // This ending calls the completion a second time with success. The output still parses as
        // one error document, so the first outcome stands.
        EXPECT_EQ(errorOf(run), "The recovery helper ended before the restore finished");
    }
}

// Writes what a restore hands it to a file, one "<source id> <value>" line a record and the
// device key's id last; refuses when told to.
class FileWriter : public PersonalRecoveryStateWriting {
public:
    FileWriter(fs::path file, bool refuses) : file_(std::move(file)), refuses_(refuses) {}
    // Throwing here stops the restore before writeRestoredState, which is why the refused run
    // leaves no file.
    void preflightRestoredState(const std::vector<RecoveryVaultRestoredRecord>&, const RecoveryDeviceIdentity&) override {
        if (refuses_) throw std::runtime_error("A restored operator credential already exists on this computer");
    }
    // The text is gathered first and written in one call after the last record, with the device
    // line closing it.
    void writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records, const RecoveryDeviceIdentity& identity) override {
        std::string text;
        for (const RecoveryVaultRestoredRecord& record : records)
            text += record.sourceId + " " + std::string(exposedText(record.value)) + "\n";
        text += "device " + identity.publicKeyId() + "\n";
        testing::writeText(file_, text);
    }

private:
    // The writer runs in the forked child, so a file, unlike a member variable, can be read by the
    // test afterwards.
    fs::path file_;
    bool refuses_;
};

// The lane with a stand-in launcher over the real channel and the helper stand-in.
class RestoreOverTheChannel : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeText(records(), "vt:release-signing restored-credential-0123\ndynamic:registry/groups {\"groups\":[]}\n");
    }
    fs::path records() const { return folder_.path() / "records"; }
    fs::path written() const { return folder_.path() / "written"; }

    LaneRun restore(const std::string& ending, bool refuses = false, const std::function<void(pid_t)>& whileRunning = {}) {
        const fs::path answers = folder_.path() / "answers";
        testing::writeText(answers, "allow\n");
        const fs::path file = written();
        const fs::path listing = records();
        return runLane(
            {"--recovery-restore"},
            [=] {
                TestHooks::setDeviceAuthenticationScriptOverride(answers);
                // The maker is called by the lane in the child, so the run and its writer are
                // created there. The closures hold copies of the paths and flags.
                RecoveryRestoreLane::installHelperRunMaker([=] {
                    testing::RecoveryRestoreChannelRun::Settings settings;
                    settings.helper = VANTLE_RECOVERY_RESTORE_STANDIN;
                    settings.environment = {"PATH=/usr/bin:/bin", "VANTLE_STANDIN_ENDING=" + ending,
                                            "VANTLE_STANDIN_RECORDS=" + listing.string()};
                    settings.writer = std::make_shared<FileWriter>(file, refuses);
                    // The mark is sent when the run is made, before the lane has been handed it.
                    // It shows that the lane got as far as asking for a helper, not that the
                    // helper process exists yet.
                    auto run = std::make_unique<testing::RecoveryRestoreChannelRun>(std::move(settings));
                    // Tells the test the helper is being started.
                    (void)::write(100, "L", 1);
                    return run;
                });
            },
            std::nullopt, whileRunning);
    }

    testing::TemporaryFolder folder_{"vt-recovery-channel"};
};

TEST_F(RestoreOverTheChannel, TheHelpersRecordsLandThroughTheWriterAndTheLaneSaysRestored) {
    const LaneRun run = restore("restore");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(document(run).at("status"), "restored");
    // The file is searched rather than compared whole, because the device id is new on each
    // restore.
    const std::string state = testing::readText(written());
    EXPECT_NE(state.find("vt:release-signing restored-credential-0123\n"), std::string::npos) << state;
    EXPECT_NE(state.find("dynamic:registry/groups {\"groups\":[]}\n"), std::string::npos) << state;
    EXPECT_NE(state.find("device devkey_"), std::string::npos) << "a fresh device identity comes with the records";
    EXPECT_EQ(run.out.find("restored-credential-0123"), std::string::npos) << "the receipt holds no value";
}

TEST_F(RestoreOverTheChannel, ClosedRefusedOrInterruptedRunsEndInTheirSentences) {
    LaneRun run = restore("cancel");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "Recovery was closed without restoring anything");

    // The helper plays a full restore and the refusal comes from the writer, whose sentence
    // reaches the lane's answer unchanged.
    run = restore("restore", true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), "A restored operator credential already exists on this computer");
    EXPECT_FALSE(fs::exists(written()));

    // SIGINT while the helper waits: the helper is ended, the lane is not.
    // The helper is started after the lane watches its signals: once it is there, the signal goes.
    run = restore("hang", false, [](pid_t lane) {
        // The launch mark comes before the process exists, so the callback looks for the child
        // itself. The name searched for has 15 characters, the longest process name Linux keeps.
        // After 60 seconds the signal is sent regardless, so the test ends either way.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (ProcessSignals::childrenNamed(lane, "vt-recovery-res").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ::kill(lane, SIGINT);
    });
    EXPECT_TRUE(run.launched);
    // An ordinary exit with status 1, where a lane killed by SIGINT would give 130.
    EXPECT_EQ(run.status, 1) << run.out;
    // Ended before or after the handshake: the channel's sentence either way.
    const std::string sentence = errorOf(run);
    EXPECT_TRUE(sentence == "The recovery process frame is truncated" || sentence.find("Broken pipe") != std::string::npos) << sentence;
}

TEST(RealRestore, EntriesCompareByEveryByte) {
    // The pairs cover equal text, text longer by one byte, a difference in the last byte alone,
    // and two empty entries. They check the answers, not the time taken.
    EXPECT_TRUE(RecoveryRestoreLane::constantTimeEqual("abandon ability", "abandon ability"));
    EXPECT_FALSE(RecoveryRestoreLane::constantTimeEqual("abandon ability", "abandon ability "));
    EXPECT_FALSE(RecoveryRestoreLane::constantTimeEqual("abandon abilitx", "abandon ability"));
    EXPECT_TRUE(RecoveryRestoreLane::constantTimeEqual("", ""));
}

}  // namespace restorelane
}  // namespace vantle
