// The reconciliation status lane in a child process of the test, standard output on a pipe: the
// gate's answer either way, the usage refusal, and a reader that has gone away.

#include "Vantle/Recovery/Lanes/RecoveryReconciliationStatusLane.h"

#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {
namespace reconciliationlane {

struct LaneRun {
    int status = -1;
    std::string out;
};

LaneRun runLane(const std::vector<std::string>& arguments, bool isolationActive, bool closeOutputFirst = false) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    if (closeOutputFirst) ::close(out[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        // No protected state, never that of a Vantle installed here: only the gate's override.
        TestHooks::setStateRootOverride(std::filesystem::path("/nonexistent/vt-reconciliation-state"));
        TestHooks::setRecoveryIsolationActiveOverride(isolationActive);
        ::_exit(RecoveryReconciliationStatusLane::run(arguments));
    }
    ::close(out[1]);
    LaneRun run;
    if (!closeOutputFirst) {
        char buffer[4096];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(got));
        ::close(out[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(RecoveryReconciliationStatusLane, ReportsTheGatesAnswerAndNothingElse) {
    for (const bool active : {false, true}) {
        const LaneRun run = runLane({"--recovery-reconciliation-status"}, active);
        EXPECT_EQ(run.status, 0);
        ASSERT_TRUE(run.out.ends_with("}\n")) << run.out;
        EXPECT_EQ(nlohmann::json::parse(run.out),
                  (nlohmann::json{{"schemaVersion", "vantle.recovery-reconciliation-status.v1"}, {"isolationActive", active}}));
    }
    const LaneRun usage = runLane({"--recovery-reconciliation-status", "--json"}, true);
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(nlohmann::json::parse(usage.out),
              (nlohmann::json{{"message", "Usage: Vantle --recovery-reconciliation-status"}, {"status", "error"}}));

    EXPECT_EQ(runLane({"--recovery-reconciliation-status"}, true, true).status, 0) << "a reader gone away is no failure, and no SIGPIPE";
}

}  // namespace reconciliationlane
}  // namespace vantle
