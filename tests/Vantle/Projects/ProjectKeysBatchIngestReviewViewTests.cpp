// What the batch ingest's review shows, as the window takes it from the core: the summary, who
// asks and why with the start of the digest, and one line a row, names only.

#include "Vantle/Projects/ProjectKeysBatchIngestReview.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

const std::string digest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ProjectKeyPlan threeRows() {
    return ProjectKeyPlan(
        ProjectKeyPlanKind::ingest, "Rotate the test keys", "claude-code",
        {{"demo", "API_KEY", std::nullopt}, {"demo", "DB_PASSWORD", std::nullopt}, {"billing", "STRIPE_KEY", std::nullopt}}, std::nullopt);
}

TEST(ProjectKeysBatchIngestReviewView, NamesEveryRowTheRequesterTheReasonAndTheDigestsStart) {
    const ProjectKeysBatchIngestReviewView view{threeRows(), digest};
    EXPECT_EQ(view.message(), "Ingest 3 generated keys across 2 projects");
    EXPECT_EQ(view.informativeText(),
              "claude-code requests this exact digest-bound sitting. Values arrive over protected stdin and will not be displayed.\n\n"
              "Rotate the test keys\n\nPlan sha256:0123456789ab\u2026");
    EXPECT_EQ(view.rowList(),
              "row-001   demo   API_KEY\n"
              "row-002   demo   DB_PASSWORD\n"
              "row-003   billing   STRIPE_KEY");
    EXPECT_EQ(ProjectKeysBatchIngestReviewView::continueButtonTitle(), "Continue to your password");
    EXPECT_EQ(ProjectKeysBatchIngestReviewView::cancelButtonTitle, "Cancel");
}

TEST(ProjectKeysBatchIngestReviewView, ARowWithoutAFieldEndsAfterItsProject) {
    ProjectKeyPlan plan = threeRows();
    plan.rows = {{"demo", std::nullopt, std::nullopt}};
    EXPECT_EQ((ProjectKeysBatchIngestReviewView{plan, digest}.rowList()), "row-001   demo   ");
}

}  // namespace
}  // namespace vantle
