// The real app executable's two update runs, started by this test, which is neither the app nor
// its supervisor: the launch-health run of a candidate refuses its untrusted parent and leaves its
// refusal for the supervisor, and the supervisor run refuses before it writes its ready byte. Both
// end with status 78 and touch nothing else.

#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "Vantle/Update/UpdateLaunchHealthRequest.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantle::testing {
namespace {

class UpdateRuns : public ::testing::Test {
protected:
    void SetUp() override {
        work = folder.path() / ("vt-update-" + Uuid::random());
        fs::create_directory(work);
        fs::permissions(work, fs::perms(0700), fs::perm_options::replace);
        health =
            UpdateLaunchHealthRequest::make("upd_" + Uuid::randomDigits(), versionOf(stagedBundle()), std::string(64, 'a'),
                                            UpdateLaunchHealthRequest::pathDigest(stagedBundle()), (work / "launch-health.json").string());
    }
    std::vector<std::string> workEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        return names;
    }

    BuildTreeTemporaryFolder folder;
    fs::path work;
    UpdateLaunchHealthRequest health;
};

TEST_F(UpdateRuns, ALaunchHealthRunUnderAnUntrustedParentLeavesItsRefusalAndEnds) {
    const RunResult run = vantle::testing::run(stagedMain(), health.launchArguments());
    EXPECT_EQ(run.status, 78) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readText(work / "candidate-health-error.txt"), "candidate-health-refused:untrusted-supervisor\n");
    EXPECT_EQ(workEntries(), std::vector<std::string>{"candidate-health-error.txt"}) << "no acknowledgement";

    // A malformed request ends the run before anything is written.
    fs::remove(work / "candidate-health-error.txt");
    auto arguments = health.launchArguments();
    arguments[2] = "01.2";
    const RunResult malformed = vantle::testing::run(stagedMain(), arguments);
    EXPECT_EQ(malformed.status, 78);
    EXPECT_TRUE(workEntries().empty());
}

TEST_F(UpdateRuns, ASupervisorRunUnderAnUntrustedParentRefusesBeforeItsReadyByte) {
    // Its parent is this test: the supervisor checks it against the app's code-signing policy.
    const fs::path target = folder.path() / "opt/Vantle.app";
    auto request = PrivateUpdateSupervisor::Request{
        ::getpid(), target, work / "Vantle.app", work,
        UpdateLaunchHealthRequest::make(health.transactionId, health.version, health.artifactSHA256,
                                        UpdateLaunchHealthRequest::pathDigest(target), health.acknowledgementPath)};
    const RunResult run = vantle::testing::run(stagedMain(), PrivateUpdateSupervisor::arguments(request));
    EXPECT_EQ(run.status, 78) << run.err;
    EXPECT_EQ(run.out, "") << "no ready byte";
    const std::string line = readText(work / "supervisor-result.txt");
    EXPECT_TRUE(line.starts_with("refused: ") && line.ends_with("\n")) << line;
    EXPECT_EQ(workEntries(), std::vector<std::string>{"supervisor-result.txt"});
    EXPECT_FALSE(fs::exists(target.parent_path()));
}

}  // namespace
}  // namespace vantle::testing
