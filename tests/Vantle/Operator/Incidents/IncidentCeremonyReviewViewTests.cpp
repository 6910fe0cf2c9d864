// What the incident ceremony's review window shows, read from its view: the tally split into
// chips, the reason left out when empty, the chains with their branch connectors and closing
// steps marked, and the footnote's requester and digest start. And the review's answer when no
// window can be shown: never an approval.

#include "Vantle/Operator/Incidents/IncidentCeremonyReview.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantle {
namespace {

using Prompt = CredentialIncidentCeremonyPrompt;
using View = IncidentCeremonyReviewView;

// The digits run in order, so it is easy to see in the expected footnote that the cut comes after
// the twelfth.
const std::string digest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The five steps agree with the tally, 1 + 2 + 1 + 1. The first group ends in a step marked as
// closing and the second has no such step, so the tests can tell the last step of a chain from a
// closing one.
Prompt fiveRowPrompt() {
    Prompt prompt;
    prompt.headline = "Update the incident register \u2014 5 records across 2 incidents.";
    prompt.counts = "1 new exposure \u00B7 2 replaced \u00B7 1 measured dead \u00B7 1 closed";
    prompt.reason = "Rotated after the leak in the CI log";
    prompt.groups = {{"the github-token credential", "new incident", true, {{"recorded exposed", false}, {"incident closed", true}}},
                     {"the stripe-key credential",
                      "inc-20260301-0badcafe",
                      false,
                      {{"replaced \u2014 new value stored", false},
                       {"replaced \u2014 new value stored", false},
                       {"old value measured dead at the provider", false}}}};
    return prompt;
}

TEST(IncidentCeremonyReviewView, ShowsTheTallyTheChainsAndTheFootnoteAsTheWindowLaysThemOut) {
    const View view{fiveRowPrompt(), "claude-code", digest};
    EXPECT_EQ(view.message(), "Update the incident register \u2014 5 records across 2 incidents.");
    // The separators are dropped and the order of the tally is kept.
    EXPECT_EQ(view.chips(), (std::vector<std::string>{"1 new exposure", "2 replaced", "1 measured dead", "1 closed"}));
    EXPECT_EQ(view.reason(), "Rotated after the leak in the CI log");

    const std::vector<View::Block> blocks = view.blocks();
    // Stops the test here if the count is wrong, since the lines below index both blocks.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].title, "the github-token credential");
    EXPECT_EQ(blocks[0].target, "new incident");
    // The connector comes from the step's place in the chain, while the flag is carried over from
    // the prompt's step.
    EXPECT_EQ(blocks[0].steps,
              (std::vector<View::StepRow>{{"\u251C\u2500", "recorded exposed", false}, {"\u2570\u2500", "incident closed", true}}));
    ASSERT_EQ(blocks[1].steps.size(), 3u);
    EXPECT_EQ(blocks[1].target, "inc-20260301-0badcafe");
    EXPECT_EQ(blocks[1].steps[0].connector, "\u251C\u2500");
    EXPECT_EQ(blocks[1].steps[1].connector, "\u251C\u2500");
    // This step closes nothing, yet it gets the end connector because it is the last of its chain.
    EXPECT_EQ(blocks[1].steps[2].connector, "\u2570\u2500");

    // The footnote keeps the "sha256:" prefix and twelve digits, 19 characters of the digest, and
    // then an ellipsis.
    EXPECT_EQ(view.footnote(), "claude-code \u00B7 sha256:0123456789ab\u2026");
    EXPECT_EQ(View::continueButtonTitle(), "Continue to your password");
}

TEST(IncidentCeremonyReviewView, EdgesOfTheTallyReasonAndChains) {
    struct Case {
        std::string counts;
        std::vector<std::string> chips;
    };
    // An empty tally gives no chips, not one empty chip.
    for (const Case& c : std::vector<Case>{{"", {}},
                                           {"1 closed", {"1 closed"}},
                                           // Only a space, a middle dot and a space separate chips.
                                           {"1 new exposure\u00B72 replaced", {"1 new exposure\u00B72 replaced"}},
                                           {"1 deferred \u00B7 1 remediation recorded", {"1 deferred", "1 remediation recorded"}}}) {
        Prompt prompt;
        prompt.counts = c.counts;
        EXPECT_EQ((View{prompt, "r", digest}.chips()), c.chips) << c.counts;
    }
    Prompt quiet = fiveRowPrompt();
    // The prompt holds the reason as a plain string, so empty is how it says there is none. The
    // view turns that into no value.
    quiet.reason.clear();
    EXPECT_EQ((View{quiet, "r", digest}.reason()), std::nullopt);

    Prompt single;
    // A chain of one has only the end connector, as its first step is also its last.
    single.groups = {{"the key credential", "new incident", true, {{"recorded exposed", false}}}};
    const std::vector<View::Block> one = View{single, "r", digest}.blocks();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].steps, (std::vector<View::StepRow>{{"\u2570\u2500", "recorded exposed", false}}));

    // A digest shorter than the footnote's share is shown whole.
    EXPECT_EQ((View{single, "agent", "sha256:ab"}.footnote()), "agent \u00B7 sha256:ab\u2026");
}

TEST(IncidentCeremonyReview, WithoutADisplayOrAWindowNothingIsApproved) {
    // The presenter and the loader are shared by the whole process, so both are cleared first. One
    // left by another test would answer in place of the refusals expected below.
    IncidentCeremonyReview::installPresenter(nullptr);
    IncidentCeremonyReview::installLoader(nullptr);
    const char* display = std::getenv("DISPLAY");
    // The text is copied before the environment changes, because the pointer from getenv may not
    // hold the old value afterwards. Later the pointer only tells whether DISPLAY was set at all.
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(IncidentCeremonyReview::unavailableReason(), std::string(IncidentCeremonyReview::noDisplaySentence));
    ::setenv("DISPLAY", ":0", 1);
    // DISPLAY now has a value, so the reason is no longer the display but that neither a presenter
    // nor a loader is installed.
    EXPECT_EQ(IncidentCeremonyReview::unavailableReason(), std::string(IncidentCeremonyReview::noWindowSentence));
    EXPECT_FALSE(IncidentCeremonyReview::present(fiveRowPrompt(), "r", digest));

    // The loader is tried once; the presenter it installs is what answers, with the view built
    // from the three values unchanged.
    int loads = 0;
    std::optional<View> seen;
    // The loader answers nothing itself: it installs a presenter while it is being called, and the
    // same call to present then uses that presenter.
    IncidentCeremonyReview::installLoader([&] {
        ++loads;
        IncidentCeremonyReview::installPresenter([&](const View& view) {
            seen = view;
            return true;
        });
    });
    EXPECT_TRUE(IncidentCeremonyReview::present(fiveRowPrompt(), "claude-code", digest));
    // The second call finds the presenter already installed, so the count of loads stays at 1.
    EXPECT_TRUE(IncidentCeremonyReview::present(fiveRowPrompt(), "claude-code", digest));
    EXPECT_EQ(loads, 1);
    // Shows that the presenter was called, and must hold before the optional is dereferenced.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->prompt, fiveRowPrompt());
    EXPECT_EQ(seen->requester, "claude-code");
    EXPECT_EQ(seen->digest, digest);

    // A presenter that throws answers no.
    IncidentCeremonyReview::installPresenter([](const View&) -> bool { throw std::runtime_error("gone"); });
    // The exception does not reach the caller; it becomes a refusal.
    EXPECT_FALSE(IncidentCeremonyReview::present(fiveRowPrompt(), "r", digest));
    IncidentCeremonyReview::installPresenter(nullptr);
    // A variable that was not set before is removed again, not left as an empty string.
    if (display)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vantle
