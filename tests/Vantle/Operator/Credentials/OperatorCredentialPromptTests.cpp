// The operator credential prompt's texts and window decisions, without a toolkit.

#include "Vantle/Operator/Credentials/OperatorCredentialPrompt.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(OperatorCredentialPrompt, TitleNamesTheCatalogNameAndTheHeadingTheLabel) {
    OperatorCredential credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    // Cleared so that the action has to fall back to the display label; once a destination label
    // is set, as below, it takes that label's place.
    credential.destinationLabel.reset();
    EXPECT_EQ(OperatorCredentialPromptText::windowTitle(credential), "Operator Credential \u2014 hetzner-cloud-token");
    EXPECT_EQ(OperatorCredentialPromptText::heading(credential), credential.displayLabel);
    EXPECT_EQ(OperatorCredentialPromptText::headerAction(credential), "Store hetzner-cloud-token for " + credential.displayLabel);
    credential.destinationLabel = "the Hetzner project";
    EXPECT_EQ(OperatorCredentialPromptText::headerAction(credential), "Store hetzner-cloud-token for the Hetzner project");
    EXPECT_EQ(OperatorCredentialPromptText::consentNotice(credential), credential.consentNotice);

    // With no credential the heading falls back to a fixed text, while the action and the notice
    // are absent rather than empty.
    EXPECT_EQ(OperatorCredentialPromptText::heading(std::nullopt), "Operator credential");
    EXPECT_EQ(OperatorCredentialPromptText::headerAction(std::nullopt), std::nullopt);
    EXPECT_EQ(OperatorCredentialPromptText::consentNotice(std::nullopt), std::nullopt);
}

TEST(OperatorCredentialPrompt, TheCloseButtonCancelsOnceAndOnlyTheModelClosesTheWindow) {
    int cancels = 0, closes = 0;
    OperatorCredentialPromptController controller([&] { ++cancels; }, [&] { ++closes; });
    // False keeps the window open: the click runs the cancel callback and leaves the closing to
    // close().
    EXPECT_FALSE(controller.windowShouldClose());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(closes, 0);

    controller.close();
    // This state is what lets the next windowShouldClose return true without running the cancel
    // callback again.
    EXPECT_TRUE(controller.isClosingProgrammatically());
    EXPECT_EQ(closes, 1);
    // The toolkit asks again as the window goes: let through, no second cancel.
    EXPECT_TRUE(controller.windowShouldClose());
    EXPECT_EQ(cancels, 1);
}

TEST(OperatorCredentialPrompt, SubmitsOnlyWhenTheModelAllowsIt) {
    int submits = 0;
    // The result tells whether the callback ran: false leaves the count at 0, true brings it to 1.
    EXPECT_FALSE(OperatorCredentialPromptController::submitIfReady(false, [&] { ++submits; }));
    EXPECT_EQ(submits, 0);
    EXPECT_TRUE(OperatorCredentialPromptController::submitIfReady(true, [&] { ++submits; }));
    EXPECT_EQ(submits, 1);
}

}  // namespace
}  // namespace vantle
