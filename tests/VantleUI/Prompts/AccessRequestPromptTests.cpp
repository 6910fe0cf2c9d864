// What the "Access Requested" prompt shows for a pending request, or for none between clearing
// and closing: names, the day counts in the singular and plural, the respond-by line, the error
// and the progress indicator.

#include "VantleUI/Prompts/AccessRequestPrompt.h"

#include "VantlePlatform/LocalTimeText.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

AccessRequest pending(std::int64_t days, std::string reason = "The build agent is stuck") {
    AccessRequest request;
    request.id = "access-v2-1";
    request.requesterDisplayName = "Ana";
    request.requestedDays = days;
    request.reason = std::move(reason);
    request.createdAt = BridgeDate(std::chrono::seconds(1'800'000'000));
    return request;
}

TEST(AccessRequestPromptPresentation, TextsForEachCountOfDaysAndForNoRequest) {
    struct Row {
        std::optional<AccessRequest> request;
        std::string headline, duration, explanation;
    };
    const std::vector<Row> rows{
        {pending(1), "Ana is asking for access to this computer", "Requested for 1 day.",
         "If you approve, Ana will be able to connect to this computer over SSH for 1 day from approval. Their key is removed "
         "automatically when that window ends."},
        {pending(7), "Ana is asking for access to this computer", "Requested for 7 days.",
         "If you approve, Ana will be able to connect to this computer over SSH for 7 days from approval. Their key is removed "
         "automatically when that window ends."},
        {pending(0), "Ana is asking for access to this computer", "Requested for 0 days.",
         "If you approve, Ana will be able to connect to this computer over SSH for 0 days from approval. Their key is removed "
         "automatically when that window ends."},
        {pending(2), "Ana is asking for access to this computer", "Requested for 2 days.",
         "If you approve, Ana will be able to connect to this computer over SSH for 2 days from approval. Their key is removed "
         "automatically when that window ends."},
        {std::nullopt, "Someone is asking for access to this computer", "Requested for 0 days.",
         "If you approve, they will be able to connect to this computer over SSH for 0 days from approval. Their key is removed "
         "automatically when that window ends."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.duration + (row.request ? "" : " (none)"));
        const auto view = AccessRequestPromptPresentation::of({row.request, std::nullopt, false});
        EXPECT_EQ(view.headline, row.headline);
        EXPECT_EQ(view.duration, row.duration);
        EXPECT_EQ(view.explanation, row.explanation);
    }
    EXPECT_EQ(AccessRequestPromptPresentation::of({}).respondBy, "Respond by .");
    EXPECT_FALSE(AccessRequestPromptPresentation::of({}).reason);
}

TEST(AccessRequestPromptPresentation, ReasonRespondByErrorAndProgress) {
    const AccessRequest request = pending(7, "Line one\n\nLine two");
    const auto view = AccessRequestPromptPresentation::of({request, std::string("The relay returned HTTP 500."), true});
    EXPECT_EQ(view.reason, std::optional<std::string>("Line one\n\nLine two"));
    EXPECT_EQ(view.respondBy, "Respond by " + LocalTimeText::abbreviatedDateShortTime(request.createdAt + 48h) + ".");
    EXPECT_EQ(view.error, std::optional<std::string>("The relay returned HTTP 500."));
    EXPECT_TRUE(view.showsProgress);
    EXPECT_FALSE(AccessRequestPromptPresentation::of({pending(7, ""), std::nullopt, false}).reason) << "an empty reason shows no line";
}

}  // namespace
}  // namespace vantle
