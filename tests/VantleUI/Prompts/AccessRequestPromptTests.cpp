// What the "Access Requested" prompt shows for a pending request, or for none between clearing
// and closing: names, the day counts in the singular and plural, the respond-by line, the error
// and the progress indicator; and, on Qt's offscreen platform, that an error line appearing under
// the open window grows it.

#include "VantleUI/Prompts/AccessRequestPrompt.h"

#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/SqueezedLabels.h"
#include "VantleUI/Shell/ShellEvents.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Checks the access request prompt at two levels. AccessRequestPromptPresentation::of turns a
// state of request, error and progress flag into texts, which are compared without any window. The
// window test then shows a real prompt, refreshes it with the same state plus an error, and
// compares its size before and after. Both levels start from the request built here, with a fixed
// creation time so that the respond-by time can be worked out.
AccessRequest pending(std::int64_t days, std::string reason = "The build agent is stuck") {
    AccessRequest request;
    request.id = "access-v2-1";
    request.requesterDisplayName = "Ana";
    request.requestedDays = days;
    request.reason = std::move(reason);
    request.createdAt = BridgeDate(std::chrono::seconds(1'800'000'000));
    return request;
}

// Walks the headline, duration and explanation through the day counts, then the same texts when
// there is no request at all.
TEST(AccessRequestPromptPresentation, TextsForEachCountOfDaysAndForNoRequest) {
    struct Row {
        std::optional<AccessRequest> request;
        std::string headline, duration, explanation;
    };
    // Only 1 takes the singular; 0 is plural like 2 and 7. Without a request the name becomes
    // "Someone" in the headline and "they" in the explanation, and the count falls back to 0, so
    // the prompt still has complete sentences while it closes.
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
        // The row for 0 days and the row without a request have the same duration text, so the
        // suffix tells them apart in a failure message.
        SCOPED_TRACE(row.duration + (row.request ? "" : " (none)"));
        const auto view = AccessRequestPromptPresentation::of({row.request, std::nullopt, false});
        EXPECT_EQ(view.headline, row.headline);
        EXPECT_EQ(view.duration, row.duration);
        EXPECT_EQ(view.explanation, row.explanation);
    }
    // With no request there is no creation time to count from, so the place of the date stays
    // empty and only the words around it remain.
    EXPECT_EQ(AccessRequestPromptPresentation::of({}).respondBy, "Respond by .");
    EXPECT_FALSE(AccessRequestPromptPresentation::of({}).reason);
}

TEST(AccessRequestPromptPresentation, ReasonRespondByErrorAndProgress) {
    // The blank line inside the reason must come through unchanged.
    const AccessRequest request = pending(7, "Line one\n\nLine two");
    const auto view = AccessRequestPromptPresentation::of({request, std::string("The relay returned HTTP 500."), true});
    EXPECT_EQ(view.reason, std::optional<std::string>("Line one\n\nLine two"));
    // The time to respond runs 48 hours from the creation of the request and has nothing to do
    // with the 7 days asked for. The expected text is made with LocalTimeText instead of being
    // written out, so the test holds in any time zone and locale.
    EXPECT_EQ(view.respondBy, "Respond by " + LocalTimeText::inPersonsLocale(request.createdAt + 48h) + ".");
    EXPECT_EQ(view.error, std::optional<std::string>("The relay returned HTTP 500."));
    EXPECT_TRUE(view.showsProgress);
    EXPECT_FALSE(AccessRequestPromptPresentation::of({pending(7, ""), std::nullopt, false}).reason) << "an empty reason shows no line";
}

// An error line that appears under the open prompt (the relay refused the approval) makes the
// window taller at the same width: the lines above keep the height their wrapped text needs, and a
// long error wraps instead of widening the window past the screen.
TEST(AccessRequestPromptWindow, AnErrorLineThatAppearsGrowsTheWindowInsteadOfSqueezingItsText) {
    testing::offscreenApplication();
    const std::string longError =
        "The relay at https://relay.example.invalid/v2/groups/grp-1/messages refused the approval because the access request "
        "access-v2-1 was already answered from another device of this group, so nothing was changed on this computer.";
    // A short error and one long enough to need wrapping. Each gets its own window, so the second
    // also starts from a prompt without an error.
    for (const std::string& message : {std::string("The relay returned HTTP 500."), longError}) {
        SCOPED_TRACE(message);
        // Declared before the window that is given it, so it is destroyed after the window.
        ShellEvents events;
        AccessRequestPromptWindow window(
            nullptr, events, [] {}, [] {});
        // The reason is long so that there is wrapped text above the error which could lose height
        // when the error appears.
        AccessRequestPromptState state{pending(7, "The build agent on the staging runner is stuck and needs a restart by hand"),
                                       std::nullopt, false};
        window.refresh(state);
        window.showPrompt();
        // The first layout must be settled before the size is taken, or the later growth might
        // come from the prompt's own first layout and not from the error.
        QApplication::processEvents();
        const QSize before = window.size();

        // Only the error changes between the two refreshes, so any difference in size is due to
        // it.
        state.promptError = message;
        window.refresh(state);
        QApplication::processEvents();
        auto* error = window.findChild<QLabel*>("access-request-error");
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        // An empty list means no label was squeezed; comparing with a list makes a failure print
        // the ones that were.
        EXPECT_EQ(testing::squeezedLabels(window), std::vector<std::string>{});
        // Height and width are checked together: growing taller alone would not rule out that a
        // long error also widens the window.
        EXPECT_GT(window.height(), before.height());
        EXPECT_EQ(window.width(), before.width()) << "the error wraps at the prompt's width";
        EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(window.geometry()));
        window.closeProgrammatically();
    }
}

}  // namespace
}  // namespace vantle
