/*
 * Runs real child processes under SupervisedHelperProcess and checks how a run ends: by the
 * child's own exit, by a signal sent to this process, or by a failure at or after launch. Scripts
 * go through the shell helper, and signalSelf supplies the hook that run calls with the started
 * child. The pauses, notice delays and grace times are spaced so that it is clear which comes
 * first, and bounds on the elapsed time show how the child was ended. Dispositions and masks
 * outlive a run, so the tests that touch them put them back or compare them afterwards.
 */
#include "VantleAgentProtocol/SupervisedHelperProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// The fixed PATH lets the scripts find sleep whatever the environment of the test run holds.
ChildProcessOptions shell(const std::string& script) {
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.environment = {"PATH=/usr/bin:/bin"};
    return options;
}

// Sends a signal to this process from the calling thread, which has SIGINT and SIGTERM blocked
// during a run (as the tool's threads do), after a pause.
std::function<void(ChildProcess&)> signalSelf(std::vector<int> signals, std::chrono::milliseconds pause = 200ms) {
    // Both values are captured by copy, because the returned function runs after this one has
    // returned.
    return [signals, pause](ChildProcess&) {
        std::this_thread::sleep_for(pause);
        for (int signalNumber : signals) {
            ::kill(::getpid(), signalNumber);
            // The gap keeps two signals from being pending together, when their order of delivery
            // would not be the order of the list.
            std::this_thread::sleep_for(50ms);
        }
    };
}

TEST(SupervisedHelperProcess, AChildThatFinishesGivesItsStatusAndNoNotice) {
    std::atomic<int> notices{0};
    auto outcome = SupervisedHelperProcess::run(shell("exit 7"), 2s, HelperPendingNotice{2s, [&] { ++notices; }});
    ASSERT_TRUE(outcome.isFinished());
    EXPECT_EQ(outcome.finished()->status, 7);
    EXPECT_EQ(notices.load(), 0);
}

TEST(SupervisedHelperProcess, ASlowChildGetsTheNoticeExactlyOnce) {
    std::atomic<int> notices{0};
    // The child runs about five times as long as the 150 ms delay, so a notice that repeated would
    // count above one.
    auto outcome = SupervisedHelperProcess::run(shell("sleep 0.8"), 2s, HelperPendingNotice{150ms, [&] { ++notices; }});
    EXPECT_TRUE(outcome.isFinished());
    EXPECT_EQ(notices.load(), 1);
}

TEST(SupervisedHelperProcess, NoNoticeOnceASignalHasArrived) {
    // The child outlives the notice delay (it ignores the termination request and ends within the
    // grace), but the caller has already been told that the command is being stopped.
    std::atomic<int> notices{0};
    auto outcome = SupervisedHelperProcess::run(shell("trap '' TERM; sleep 1"), 3s, HelperPendingNotice{500ms, [&] { ++notices; }},
                                                signalSelf({SIGINT}, 100ms));
    ASSERT_NE(outcome.interrupted(), nullptr);
    // The signal comes at 100 ms, the notice falls due at 500 ms and the child ends after about 1
    // s, inside the 3 s grace. The false therefore means that no force was needed. An ignored
    // signal stays ignored across exec, so the shell's sleep outlives the request too.
    EXPECT_EQ(*outcome.interrupted(), (HelperInterruption{SIGINT, false}));
    EXPECT_EQ(notices.load(), 0);
}

TEST(SupervisedHelperProcess, SigintEndsTheChildPolitely) {
    const auto started = std::chrono::steady_clock::now();
    auto outcome = SupervisedHelperProcess::run({.executable = "/bin/sleep", .arguments = {"30"}, .environment = {}}, 2s, std::nullopt,
                                                signalSelf({SIGINT}));
    // The sleep would last 30 s and the grace 2 s, so an end before 1.5 s shows that the child
    // stopped when asked.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    ASSERT_NE(outcome.interrupted(), nullptr);
    EXPECT_EQ(*outcome.interrupted(), (HelperInterruption{SIGINT, false}));
    // The exit code is 128 plus the signal number, as in shells: SIGINT is 2 and gives 130,
    // SIGTERM is 15 and gives 143.
    EXPECT_EQ(outcome.interrupted()->exitCode(), 130);
    EXPECT_EQ(HelperInterruptionReport::message(*outcome.interrupted()),
              "Interrupted \u2014 closed the Vantle helper process. Nothing was written.");
}

// The script loops without end and ignores the request, so nothing but the force-close after 400
// ms can stop it. SIGINT follows SIGTERM by about 50 ms, well inside that grace.
TEST(SupervisedHelperProcess, AChildIgnoringTerminationIsForceClosedAfterTheGrace) {
    // The second signal during the grace changes nothing: the first is reported.
    auto outcome = SupervisedHelperProcess::run(shell("trap '' TERM; while :; do sleep 0.05; done"), 400ms, std::nullopt,
                                                signalSelf({SIGTERM, SIGINT}));
    ASSERT_NE(outcome.interrupted(), nullptr);
    EXPECT_EQ(*outcome.interrupted(), (HelperInterruption{SIGTERM, true}));
    EXPECT_EQ(outcome.interrupted()->exitCode(), 143);
    const std::string message = HelperInterruptionReport::message(*outcome.interrupted());
    // With position 0, rfind can match at the start alone, so this is a test of the prefix.
    EXPECT_EQ(message.rfind("Stopped by the caller, not by Vantle \u2014 closed the Vantle helper process.", 0), 0u);
    EXPECT_TRUE(message.ends_with("Run it unwrapped. The helper did not stop when asked, so it was force-closed."));
}

TEST(SupervisedHelperProcess, TheChildInheritsNeitherIgnoredNorBlockedSignals) {
    // Ignored and blocked signals both carry over exec unless they are reset before it. Ignoring
    // SIGHUP here gives the child something to inherit if that reset is left out.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousHup {};
    ::sigaction(SIGHUP, &ignore, &previousHup);
    FILE* output = std::tmpfile();
    ChildProcessOptions cat{.executable = "/bin/cat", .arguments = {"/proc/self/status"}};
    // The output goes straight to a file, so nobody has to empty a pipe while the child runs. The
    // path /proc/self names the reading process, here cat, so the lines describe the child.
    cat.standardOutput = ChildStream::fromDescriptor(::fileno(output));
    auto outcome = SupervisedHelperProcess::run(cat);
    ::sigaction(SIGHUP, &previousHup, nullptr);
    EXPECT_TRUE(outcome.isFinished());

    // The child wrote through a shared file offset, which now stands at the end of the text.
    std::rewind(output);
    std::string status;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, output)) status.append(buffer, n);
    std::fclose(output);
    std::istringstream lines(status);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
            // The value is a hexadecimal set with one bit per signal. Both labels are 7 characters
            // long, so substr(7) starts right after the colon, and stoull skips the white space.
            EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16), 0u) << line;
            ++checked;
        }
    }
    // Without this count the test would pass when neither line was found.
    EXPECT_EQ(checked, 2);
}

TEST(SupervisedHelperProcess, DispositionsAndMaskAreRestoredAfterARun) {
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    sigset_t maskBefore;
    // With no new set given, the call just reports the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

    // The signal is sent without a pause while the shell is exiting, so either may come first. The
    // outcome is left unchecked; what counts is the state afterwards.
    SupervisedHelperProcess::run(shell("exit 0"), 2s, std::nullopt, signalSelf({SIGINT}, 0ms));

    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    EXPECT_EQ(sigismember(&maskAfter, SIGINT), sigismember(&maskBefore, SIGINT));
    EXPECT_EQ(sigismember(&maskAfter, SIGTERM), sigismember(&maskBefore, SIGTERM));
    sigset_t pending;
    sigpending(&pending);
    // A SIGINT still pending here would strike the test process once it is unblocked.
    EXPECT_EQ(sigismember(&pending, SIGINT), 0);
}

TEST(SupervisedHelperProcess, AChildKilledByAnotherSignalGivesStatusOne) {
    // In the script $$ is the shell's own process id, so the shell dies without an exit code. The
    // run still counts as finished, not as interrupted, because no signal reached this process.
    auto outcome = SupervisedHelperProcess::run(shell("kill -KILL $$"));
    ASSERT_TRUE(outcome.isFinished());
    EXPECT_EQ(outcome.finished()->status, 1);
}

TEST(SupervisedHelperProcess, LaunchAndAfterLaunchFailuresAreReported) {
    try {
        SupervisedHelperProcess::run({.executable = "/nonexistent/Vantle"});
        FAIL() << "launched a missing program";
    } catch (const HelperSupervisionFailure& failure) {
        EXPECT_EQ(failure.kind(), HelperSupervisionFailure::Case::couldNotLaunch);
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        // The child ignores the termination request, so only the force-close ends it.
        ChildProcessOptions stubborn = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
        // The pipe lets the hook wait for the shell's word. The script prints ready after setting
        // its trap, so the termination request cannot arrive before it is ignored. The word and
        // its line feed make the 6 bytes read below.
        stubborn.standardOutput = ChildStream::pipe();
        SupervisedHelperProcess::run(stubborn, 300ms, std::nullopt, [](ChildProcess& child) {
            char ready[6];
            if (::read(child.standardOutput(), ready, sizeof ready) != 6) throw std::runtime_error("the helper did not start");
            throw std::runtime_error("could not feed the helper");
        });
        FAIL() << "after-launch error swallowed";
    } catch (const HelperSupervisionFailure& failure) {
        EXPECT_EQ(failure.kind(), HelperSupervisionFailure::Case::afterLaunch);
        // The hook's own message comes through unchanged, while the kind tells that the child had
        // already started.
        EXPECT_STREQ(failure.what(), "could not feed the helper");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // The child ignores the request, so the full grace must pass first. The upper bound shows that
    // the force-close followed, as the script would not end by itself.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

TEST(HelperInterruptionReport, Texts) {
    // A signal without a sentence of its own is reported by its number; SIGHUP is 1.
    EXPECT_EQ(HelperInterruptionReport::message({SIGHUP, false}),
              "Signal 1 stopped this command \u2014 closed the Vantle helper process. Nothing was written.");
    EXPECT_TRUE(HelperInterruptionReport::pendingApprovalNotice.ends_with("will cut it short.\n"));
}

}  // namespace
}  // namespace vantle
