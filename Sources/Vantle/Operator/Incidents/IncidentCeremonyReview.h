#pragma once

// The review of an incident ceremony before its one device-owner approval. The ceremony lane runs
// in a process of its own, without the menu-bar app, and the core knows no toolkit: the
// executable's windows library installs a presenter here (as LaneDeviceOwner gets its password
// dialog), and the lane asks for it once, on its main thread, only when a display is there.
//
// IncidentCeremonyReviewView is what the window shows, in the order it shows it: the tally as
// chips, the requester's reason when there is one, one block per chain of the prompt with its
// steps on branch lines (closing steps marked irreversible), and a footnote with the requester and
// the start of the digest. The prompt's headline is the window's message, not part of the view.

#include "VantleIncidentProtocol/CredentialIncidentCeremonyPrompt.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct IncidentCeremonyReviewView {
    struct StepRow {
        // "├─" for every step of a block but its last, "╰─" for the last.
        std::string connector;
        std::string text;
        bool isIrreversible = false;
        friend bool operator==(const StepRow&, const StepRow&) = default;
    };
    struct Block {
        std::string title;
        std::string target;
        std::vector<StepRow> steps;
        friend bool operator==(const Block&, const Block&) = default;
    };

    // The characters of the digest the footnote shows before its ellipsis: "sha256:" and twelve
    // hexadecimal digits of a digest of the usual form.
    static constexpr std::size_t footnoteDigestCharacters = 19;
    static constexpr std::string_view chipSeparator = " \u00B7 ";

    CredentialIncidentCeremonyPrompt prompt;
    std::string requester;
    std::string digest;

    // The alert's message text: the prompt's headline.
    const std::string& message() const noexcept { return prompt.headline; }
    // The counts split at " · ", one chip a part; none for empty counts.
    std::vector<std::string> chips() const;
    // The reason, or nothing when it is empty (then it is left out).
    std::optional<std::string> reason() const;
    std::vector<Block> blocks() const;
    // The requester, " · ", the first 19 characters of the digest and "…".
    std::string footnote() const;

    // The buttons, in their order: the first approves.
    static std::string continueButtonTitle();
    static constexpr std::string_view cancelButtonTitle = "Cancel";
};

namespace IncidentCeremonyReview {

// Shows the review and answers whether the person chose to go on; false for Cancel and for any
// other end of the window. Main thread only; blocks it until the person answers.
using Presenter = std::function<bool(const IncidentCeremonyReviewView&)>;
void installPresenter(Presenter presenter);

// Installs the presenter when the lane first needs it (the windows library is loaded only then);
// tried at most once.
using Loader = std::function<void()>;
void installLoader(Loader loader);

inline constexpr const char* noDisplaySentence =
    "The incident ceremony review needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set";
inline constexpr const char* noWindowSentence = "This copy of Vantle cannot show the incident ceremony review";

// Nothing when this run can show the review; else the sentence the lane fails with.
std::optional<std::string> unavailableReason();

// True exactly when the person chose "Continue to …". Never throws and writes nothing; false
// when no review can be shown (the lane asks unavailableReason() first).
bool present(const CredentialIncidentCeremonyPrompt& prompt, const std::string& requester, const std::string& digest) noexcept;

}  // namespace IncidentCeremonyReview

}  // namespace vantle
