#pragma once

// The review of a batch ingest: a review alert (ReviewAlertDialog) whose message is the plan's
// summary and whose text says who asks, why, and the start of the digest; below it every row in a
// monospaced list the person can read and select but not edit. The window can be resized and
// never starts larger than the screen, the list taking what is lost. "Continue to …" goes on to
// the password; Cancel, Escape or closing the window stores nothing and asks for nothing.

#include "Vantle/Projects/ProjectKeysBatchIngestReview.h"
#include "VantleUI/Prompts/ReviewAlertDialog.h"

namespace vantle {

class ProjectKeysBatchIngestReviewDialog final : public ReviewAlertDialog {
public:
    static constexpr const char* title = "Vantle Project Key Ingest";
    // The row list's frame when the screen has room for it; on a small screen (or a large scale)
    // the window is made smaller, down to the list's least frame, and the list scrolls.
    static constexpr int rowListWidth = 560;
    static constexpr int rowListHeight = 250;
    static constexpr int rowListMinimumWidth = 240;
    static constexpr int rowListMinimumHeight = 64;

    explicit ProjectKeysBatchIngestReviewDialog(const ProjectKeysBatchIngestReviewView& view, QWidget* parent = nullptr);

    // Runs the dialog modally on this (the main) thread; true exactly when the person chose to go on.
    static bool present(const ProjectKeysBatchIngestReviewView& view);

    // Hands present() to the core's batch ingest lane (ProjectKeysBatchIngestReview::installPresenter);
    // a lane run that has no application object gets one first.
    static void install();
};

}  // namespace vantle
