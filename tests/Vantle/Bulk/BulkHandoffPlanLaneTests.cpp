/*
 * Calls BulkHandoffPlanLane::run inside the test process and checks its status, the single JSON
 * line it prints and the number of plans left in the store. The fixture swaps file descriptors 0
 * and 1 for files around the call, so the lane reads and writes as it would on a command line. The
 * home override is in place before a test runs and is removed after it, which keeps stored plans
 * inside a temporary folder.
 */
#include "Vantle/Bulk/BulkHandoffPlanLane.h"
#include "VantleBulkProtocol/BulkFixtures.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace vantle {
namespace {

using testing::governedRow;
using testing::planDocument;

// Runs the lane in this process with `input` as its standard input and a file as its standard
// output; gives the status and the one document it printed.
struct LaneRun {
    // What the lane returned: 0 for an accepted plan, 65 for a plan that was read but refused, 64
    // for input that could not be read as a plan.
    int status;
    nlohmann::json document;
};

class BulkHandoffPlanLaneTest : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setHomeOverride(home_.path()); }
    // The override is set through a static call and would outlast the fixture, so it is cleared
    // before the folder behind it goes away.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    LaneRun run(const std::string& input) {
        const auto in = home_.path() / "in";
        const auto out = home_.path() / "out";
        // The temporary stream closes at the end of this statement, so the whole input is in the
        // file before it is opened for reading below.
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        // These copies are the only way back to the real standard input and output once the dup2
        // calls have replaced them.
        const int savedIn = ::dup(0), savedOut = ::dup(1);
        const int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        // Tests call run more than once over the same path, so the file is truncated to keep an
        // earlier document out of this result.
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        // Until descriptor 1 is restored, whatever this process prints lands in the output file.
        // Keep assertions and other output out of this stretch, or they would mix with the
        // document.
        const int status = BulkHandoffPlanLane::run({"--bulk-plan", "ignored"});
        ::dup2(savedIn, 0);
        ::dup2(savedOut, 1);
        // Descriptors 0 and 1 hold their own restored copies by now, so closing these four does
        // not affect them.
        for (int fd : {savedIn, savedOut, inFd, outFd}) ::close(fd);
        std::ifstream result(out);
        std::string line;
        std::getline(result, line);
        std::string rest;
        // A second line would mean stray output beside the document. If nothing was printed at
        // all, parsing the empty line throws and the test fails there.
        EXPECT_FALSE(std::getline(result, rest)) << "one document, one line";
        return {status, nlohmann::json::parse(line)};
    }
    std::size_t storedPlans() const {
        const auto folder = BulkHandoffStore().rootPath() / "plans";
        // Iterating over a missing folder would throw, so a store that has not saved a plan yet
        // counts as zero.
        if (!std::filesystem::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    testing::TemporaryFolder home_{"vt-bulk-lane"};
    testing::ProtectedStateStandIn state_;
};

TEST_F(BulkHandoffPlanLaneTest, AcceptsAWholePlanOrStoresNothing) {
    // This is spliced into the plan document as one more member, hence the leading comma.
    const std::string dryRun = R"(,"dryRun":true)";
    const auto accepted = run(planDocument({governedRow("dry-run", "DRY_RUN_CREATE_ALPHA"),
                                            R"({"project":"dry-run","field":"DRY_RUN_REPLACE_BETA","replaceKeyId":"0123456789ab",)"
                                            R"("consumerReadPath":"app-settings","acknowledgeNotInEffect":true})"},
                                           dryRun));
    EXPECT_EQ(accepted.status, 0) << accepted.document.dump();
    EXPECT_EQ(accepted.document["status"], "accepted");
    EXPECT_EQ(accepted.document["rowCount"], 2);
    EXPECT_EQ(accepted.document["notInEffectCount"], 1);
    // rfind with position 0 works as a starts-with test: it gives 0 when the note begins with this
    // text and npos otherwise. The rest of the note is left open.
    EXPECT_EQ(
        accepted.document["note"].get<std::string>().rfind("Destinations are now fixed for this digest. 1 row(s) will be delivered but "
                                                           "NOT in effect",
                                                           0),
        0u);
    // A row that creates a field has no key to compare against, and the member is left out instead
    // of being written as null.
    EXPECT_FALSE(accepted.document["rows"][0].contains("expectedKeyId"));
    EXPECT_EQ(accepted.document["rows"][1]["expectedKeyId"], "0123456789ab");
    EXPECT_EQ(accepted.document["rows"][1]["destinationId"], "dry-run-sink");
    EXPECT_EQ(storedPlans(), 1u);

    // The first row is the one accepted above. One bad row beside it refuses the whole plan, and
    // only the bad row is named.
    const auto refused =
        run(planDocument({governedRow("dry-run", "DRY_RUN_CREATE_ALPHA"), governedRow("dry-run", "NOT_DECLARED")}, dryRun));
    EXPECT_EQ(refused.status, 65);
    EXPECT_EQ(refused.document["status"], "rejected");
    EXPECT_EQ(refused.document["rowCount"], 0);
    EXPECT_TRUE(refused.document["rows"].empty());
    ASSERT_EQ(refused.document["rejections"].size(), 1u);
    EXPECT_EQ(refused.document["rejections"][0]["rowId"], "row-002");
    EXPECT_EQ(refused.document["rejections"][0]["message"].get<std::string>().rfind("Field NOT_DECLARED is not declared for dry-run.", 0),
              0u);
    EXPECT_EQ(refused.document["note"], std::string(BulkHandoffPlanLane::rejectedNote));
    EXPECT_EQ(storedPlans(), 1u) << "a refused plan stores nothing";
}

TEST_F(BulkHandoffPlanLaneTest, AnswersUnreadablePlansWithAnErrorDocument) {
    struct Case {
        std::string input;
        int status;
        std::string message;
    };
    // The second input is one byte over the limit and consists of blanks only. It is reported as
    // too large, not as empty or invalid JSON, so the size is judged before the content.
    const std::vector<Case> cases = {
        {"", 64, "The bulk plan document is empty"},
        {std::string(BulkHandoffPlanRequest::maximumDocumentBytes + 1, ' '), 64, "The bulk plan document is too large"},
        {"{", 64, "The bulk plan document is not valid JSON"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.input);
        EXPECT_EQ(result.status, c.status);
        // The whole document is compared, so an extra member would fail the test, while the order
        // of members does not matter.
        EXPECT_EQ(result.document, nlohmann::json({{"message", c.message}, {"status", "error"}}));
    }
    EXPECT_EQ(storedPlans(), 0u);
}

}  // namespace
}  // namespace vantle
