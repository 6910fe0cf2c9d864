/*
 * Builds the text of the batch review and runs the window that shows it, through a presenter
 * installed from outside. The installers put a presenter or loader into one hook shared by the
 * whole process; the availability check and the review then both go through that hook. In a test
 * build, scripted answers are consulted first and can take the place of the window.
 */
#include "Vantle/Projects/ProjectKeysBatchIngestReview.h"

#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Lanes/WindowHook.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <utility>

namespace vantle {

namespace {

// A function-local static is built on first use, so an installer may run during another file's
// static initialisation.
WindowHook<ProjectKeysBatchIngestReview::Presenter>& reviewHook() {
    static WindowHook<ProjectKeysBatchIngestReview::Presenter> hook;
    return hook;
}

#if defined(VANTLE_TEST_HOOKS)
// The test build's scripted prompt answers stand in for the person at the review: "decline"
// cancels it, any other line continues.
std::optional<bool> scriptedAnswer() {
    const std::optional<std::string> line = TestHooks::scriptedPromptResponse();
    // No scripted line is different from a refusal: present then goes on to the installed window.
    if (!line) return std::nullopt;
    return *line != "decline";
}
#endif

}  // namespace

std::string ProjectKeysBatchIngestReviewView::informativeText() const {
    return plan.requester + " requests this exact digest-bound sitting. Values arrive over protected stdin and will not be displayed.\n\n" +
           plan.reason + "\n\nPlan " + OperatorTextCut::prefix(digest, digestPreviewCharacters) + "\u2026";
}

std::string ProjectKeysBatchIngestReviewView::rowList() const {
    std::string lines;
    for (std::size_t index = 0; index < plan.rows.size(); ++index) {
        const ProjectKeyPlanRow& row = plan.rows[index];
        if (index > 0) lines += '\n';
        // Row ids count from 1 while the index counts from 0, so the first row gets rowId(1). A
        // row without a field still ends with the three separating spaces.
        lines += ProjectKeyPlan::rowId(index + 1) + "   " + row.project + "   " + row.field.value_or("");
    }
    return lines;
}

std::string ProjectKeysBatchIngestReviewView::continueButtonTitle() { return "Continue to " + std::string(PlatformWords::yourPassword); }

namespace ProjectKeysBatchIngestReview {

void installPresenter(Presenter presenter) { reviewHook().install(std::move(presenter)); }

void installLoader(Loader loader) { reviewHook().installLoader(std::move(loader)); }

std::optional<std::string> unavailableReason() {
#if defined(VANTLE_TEST_HOOKS)
    if (TestHooks::promptResponderScriptOverride()) return std::nullopt;
#endif
    return reviewHook().unavailableReason(noDisplaySentence, noWindowSentence);
}

// Because this is noexcept, a presenter that throws, or a failed copy of the plan into the view,
// must be caught here; it counts as a cancelled review and not as consent.
bool present(const ProjectKeyPlan& plan, const std::string& digest) noexcept {
    try {
#if defined(VANTLE_TEST_HOOKS)
        if (const std::optional<bool> answer = scriptedAnswer()) return *answer;
#endif
        if (unavailableReason()) return false;
        return reviewHook().get()(ProjectKeysBatchIngestReviewView{plan, digest});
    } catch (...) {
        return false;
    }
}

}  // namespace ProjectKeysBatchIngestReview

}  // namespace vantle
