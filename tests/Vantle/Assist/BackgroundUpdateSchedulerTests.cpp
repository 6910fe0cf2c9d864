// The background update scheduler's timing on a manual clock (each tick is one daemon pass at a
// given time; no test waits), and the detached start of the lane as a real child process.

#include "Vantle/Assist/BackgroundUpdateScheduler.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <mutex>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the scheduler by calling tick with chosen dates, while scripted ports stand in for the
// tenant check, the spawn and the log, so more than an hour can pass without waiting. Each spawn
// attempt is recorded, and the callback that reports the child's end is kept for the test to call
// when the run should finish. The dates are offsets from t0 in steps of 12 s. The last test
// instead starts a real process and inspects it through /proc, so it needs Linux.
const BridgeDate t0 = BridgeDate(std::chrono::seconds(1'800'000'000));

// A file that cannot be opened gives an empty string, which lets the polling loop below simply try
// again. NUL bytes are kept, as the /proc files need.
std::string schedulerChildWrote(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Scripted {
    bool tenant = true;
    bool spawnFails = false;
    std::vector<BridgeDate> starts;
    std::vector<std::vector<std::string>> arguments;
    std::vector<std::string> lines;
    // Empty until a spawn succeeds, so a test may call it only after a start. A later start
    // replaces it.
    std::function<void()> endRunningChild;
    pid_t nextPid = 4000;
    // The spawn port is not told the time, so passes sets this before each tick.
    BridgeDate at{};

    // The ports capture this, so the script must outlive the scheduler and stay where it is; the
    // tests declare it first.
    BackgroundUpdateScheduler make() {
        return BackgroundUpdateScheduler(BackgroundUpdateScheduler::Ports{
            [this] { return tenant; },
            [this](const fs::path&, const std::vector<std::string>& args, std::function<void()> ended) -> std::optional<pid_t> {
                // Recorded before the failure check, so failed attempts count as starts too.
                starts.push_back(at);
                arguments.push_back(args);
                if (spawnFails) return std::nullopt;
                endRunningChild = std::move(ended);
                return nextPid++;
            },
            [this](const std::string& line) { lines.push_back(line); },
        });
    }
};

// Ticks every 12 s from `from` to `to`, both included.
void passes(BackgroundUpdateScheduler& scheduler, Scripted& script, std::chrono::seconds from, std::chrono::seconds to) {
    // From 0 s to 108 s this makes ten ticks, the last one at 108 s.
    for (auto offset = from; offset <= to; offset += 12s) {
        script.at = t0 + offset;
        scheduler.tick(script.at, "/opt/Vantle.app/Contents/MacOS/Vantle");
    }
}

TEST(BackgroundUpdateScheduler, StartsTheFirstRun120sInAndEachLaterOne900sAfterTheLastStart) {
    Scripted script;
    auto scheduler = script.make();
    passes(scheduler, script, 0s, 108s);
    EXPECT_TRUE(script.starts.empty());
    passes(scheduler, script, 120s, 120s);
    ASSERT_EQ(script.starts, (std::vector<BridgeDate>{t0 + 120s}));
    EXPECT_EQ(script.arguments.front(), (std::vector<std::string>{"--background-update"}));
    EXPECT_EQ(scheduler.inFlight(), 4000);

    // The lane ends at t0 + 150 s; the next starts at the first pass at or after t0 + 1020 s.
    passes(scheduler, script, 132s, 144s);
    // The callback alone clears inFlight; no further tick is needed.
    script.endRunningChild();
    EXPECT_FALSE(scheduler.inFlight().has_value());
    // The pass at 1008 s comes 888 s after the start at 120 s, still short of 900 s.
    passes(scheduler, script, 156s, 1008s);
    EXPECT_EQ(script.starts.size(), 1u);
    passes(scheduler, script, 1020s, 1020s);
    EXPECT_EQ(script.starts.back(), t0 + 1020s);
}

TEST(BackgroundUpdateScheduler, NothingStartsWhileTheLastRunGoesOnHoweverLong) {
    Scripted script;
    auto scheduler = script.make();
    passes(scheduler, script, 0s, 120s);
    // The next run falls due at 1020 s, so most of these passes find it overdue and must still
    // hold it back.
    passes(scheduler, script, 132s, 5000s);
    EXPECT_EQ(script.starts.size(), 1u) << "a second lane started while the first still ran";
    script.endRunningChild();
    passes(scheduler, script, 5004s, 5004s);
    // One pass makes one start, however many intervals went by during the long run.
    EXPECT_EQ(script.starts.size(), 2u) << "once it ends, the overdue run starts at the next pass";
}

TEST(BackgroundUpdateScheduler, AFailedStartIsWrittenOnceAndTriedAgain900sLater) {
    Scripted script;
    script.spawnFails = true;
    auto scheduler = script.make();
    passes(scheduler, script, 0s, 1008s);
    // The passes from 132 s to 1008 s add no second line, because the failed attempt counts as the
    // last launch.
    EXPECT_EQ(script.lines, (std::vector<std::string>{"assist-tunnel-daemon: could not start the background update check"}));
    EXPECT_EQ(scheduler.lastLaunch(), t0 + 120s);
    EXPECT_FALSE(scheduler.inFlight().has_value());
    passes(scheduler, script, 1020s, 1020s);
    EXPECT_EQ(script.starts, (std::vector<BridgeDate>{t0 + 120s, t0 + 1020s}));
    EXPECT_EQ(script.lines.size(), 2u);
}

TEST(BackgroundUpdateScheduler, AnOperatorBuildNeverStartsTheLane) {
    Scripted script;
    script.tenant = false;
    auto scheduler = script.make();
    passes(scheduler, script, 0s, 4000s);
    EXPECT_TRUE(script.starts.empty());
    // A refused pass leaves no launch time, so the run at 4008 s does not have to wait another 900
    // s.
    EXPECT_FALSE(scheduler.lastLaunch().has_value());
    script.tenant = true;
    passes(scheduler, script, 4008s, 4008s);
    EXPECT_EQ(script.starts.size(), 1u) << "the classification is asked again at every due pass";
}

TEST(BackgroundUpdateScheduler, TheChildGetsOnlyHomePathAndUserNullStreamsAndASessionOfItsOwn) {
    std::promise<void> reaped;
    // Long enough to outlast every look below on a busy machine: the test ends it itself.
    const auto pid = BackgroundUpdateScheduler::spawnDetached("/bin/sleep", {"300"}, [&] { reaped.set_value(); });
    ASSERT_TRUE(pid.has_value());
    const std::string proc = "/proc/" + std::to_string(*pid);
    // Looked at from outside once the child runs the program, so nothing of the look is counted.
    for (int i = 0; i < 200 && schedulerChildWrote(proc + "/cmdline").rfind("/bin/sleep", 0) != 0; ++i) std::this_thread::sleep_for(10ms);

    const auto environment = BackgroundUpdateScheduler::childEnvironment();
    ASSERT_EQ(environment.size(), 3u);
    EXPECT_TRUE(environment[0].starts_with("HOME="));
    EXPECT_EQ(environment[1], "PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_TRUE(environment[2].starts_with("USER="));
    std::string expected;
    // In /proc each entry ends with a NUL, the last one included.
    for (const auto& entry : environment) expected += entry + std::string(1, '\0');
    EXPECT_EQ(schedulerChildWrote(proc + "/environ"), expected);
    // The program's loader holds a library open for a moment after the exec; a descriptor handed
    // down would stay.
    std::vector<std::string> descriptors;
    for (int i = 0; i < 200; ++i) {
        descriptors.clear();
        for (const auto& entry : fs::directory_iterator(proc + "/fd")) descriptors.push_back(entry.path().filename().string());
        // Directory order is not specified, so the names are sorted before they are compared.
        std::sort(descriptors.begin(), descriptors.end());
        if (descriptors.size() == 3) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc + "/fd/" + fd), "/dev/null") << fd;
    // A session's id is the pid of its leader.
    EXPECT_EQ(::getsid(*pid), *pid) << "the child does not lead its own session";

    ::kill(*pid, SIGTERM);
    // The limit turns a callback that never comes into a failure instead of a hang.
    EXPECT_EQ(reaped.get_future().wait_for(20s), std::future_status::ready);
    // A program that does not exist must give no pid, the same result the scripted port uses for a
    // failed start.
    EXPECT_FALSE(BackgroundUpdateScheduler::spawnDetached("/nonexistent/Vantle", {"--background-update"}, {}).has_value());
}

}  // namespace
}  // namespace vantle
