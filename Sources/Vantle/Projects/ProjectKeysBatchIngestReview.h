#pragma once

// The review of a batch ingest before its one device-owner authentication. The lane runs in a
// process of its own, without the menu-bar app, and the core knows no toolkit: the executable's
// windows library installs a presenter here (as LaneDeviceOwner gets its password dialog), and
// the lane asks for it once, on its main thread, only when a display is there.
//
// ProjectKeysBatchIngestReviewView is what the window shows: names only (rows, requester, reason
// and the start of the digest), never a value of the envelope.

#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct ProjectKeysBatchIngestReviewView {
    // "sha256:" and twelve hexadecimal digits, then an ellipsis.
    static constexpr std::size_t digestPreviewCharacters = 19;

    ProjectKeyPlan plan;
    std::string digest;

    // The alert's message: the plan's prompt summary.
    std::string message() const { return plan.promptSummary(); }
    // The requester's sentence, the reason and the shortened digest, in that order.
    std::string informativeText() const;
    // One line a row: its row id, three spaces, the project, three spaces and the field (nothing
    // when the row has none), joined with line feeds.
    std::string rowList() const;

    // The buttons, in their order: the first continues.
    static std::string continueButtonTitle();
    static constexpr std::string_view cancelButtonTitle = "Cancel";
};

namespace ProjectKeysBatchIngestReview {

// Shows the review and answers whether the person chose to continue; false for Cancel and for any
// other end of the window. Main thread only; blocks it until the person answers.
using Presenter = std::function<bool(const ProjectKeysBatchIngestReviewView&)>;
void installPresenter(Presenter presenter);

// Installs the presenter when the lane first needs it (the windows library is loaded only then);
// tried at most once.
using Loader = std::function<void()>;
void installLoader(Loader loader);

inline constexpr const char* noDisplaySentence =
    "The project key ingest review needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set";
inline constexpr const char* noWindowSentence = "This copy of Vantle cannot show the project key ingest review";

// Nothing when this run can show the review; else the sentence the lane fails with.
std::optional<std::string> unavailableReason();

// True exactly when the person chose to continue. Never throws and writes nothing; false when no
// review can be shown (the lane asks unavailableReason() first).
bool present(const ProjectKeyPlan& plan, const std::string& digest) noexcept;

}  // namespace ProjectKeysBatchIngestReview

}  // namespace vantle
