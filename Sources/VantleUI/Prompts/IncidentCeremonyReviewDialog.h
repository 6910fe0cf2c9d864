#pragma once

// The review of an incident ceremony: a review alert (ReviewAlertDialog) whose message is the
// prompt's headline and whose content is the ceremony in plain words (IncidentCeremonyReviewView):
// the tally as chips, the reason, one chain per credential with its steps, closing steps in red
// with a warning sign, and the requester and digest below. "Continue to …" goes on to the
// password; Cancel, Escape or closing the window records nothing.

#include "Vantle/Operator/Incidents/IncidentCeremonyReview.h"
#include "VantleUI/Prompts/ReviewAlertDialog.h"

namespace vantle {

class IncidentCeremonyReviewDialog final : public ReviewAlertDialog {
public:
    static constexpr const char* title = "Vantle Incident Review";
    // The content column's fixed width.
    static constexpr int contentWidth = 440;

    explicit IncidentCeremonyReviewDialog(const IncidentCeremonyReviewView& view, QWidget* parent = nullptr);

    // Runs the dialog modally on this (the main) thread; true exactly when the person chose to go on.
    static bool present(const IncidentCeremonyReviewView& view);

    // Hands present() to the core's ceremony lane (IncidentCeremonyReview::installPresenter); a
    // lane run that has no application object gets one first.
    static void install();
};

}  // namespace vantle
