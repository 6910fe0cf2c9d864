/*
 * Turns an incident prompt into the pieces of text a review window shows, and passes them to
 * whichever presenter was installed. The window code registers a presenter or a loader in one
 * shared hook. present() asks that hook whether a window is possible before it calls the
 * presenter, and gives false for an unavailable window or an error.
 */
#include "Vantle/Operator/Incidents/IncidentCeremonyReview.h"

#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Lanes/WindowHook.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <utility>

namespace vantle {

namespace {

WindowHook<IncidentCeremonyReview::Presenter>& reviewHook() {
    // Made on first use, so an install that runs during static initialisation still finds a
    // constructed hook.
    static WindowHook<IncidentCeremonyReview::Presenter> hook;
    return hook;
}

}  // namespace

std::vector<std::string> IncidentCeremonyReviewView::chips() const {
    std::vector<std::string> parts;
    const std::string& counts = prompt.counts;
    // Without this check an empty text would give one empty chip instead of none.
    if (counts.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = counts.find(chipSeparator, start);
        if (at == std::string::npos) {
            // The rest after the last separator is a chip too; a text with no separator comes back
            // whole as one chip.
            parts.push_back(counts.substr(start));
            break;
        }
        parts.push_back(counts.substr(start, at - start));
        // Skips the whole separator, which may be longer than one byte.
        start = at + chipSeparator.size();
    }
    return parts;
}

std::optional<std::string> IncidentCeremonyReviewView::reason() const {
    if (prompt.reason.empty()) return std::nullopt;
    return prompt.reason;
}

std::vector<IncidentCeremonyReviewView::Block> IncidentCeremonyReviewView::blocks() const {
    std::vector<Block> blocks;
    blocks.reserve(prompt.groups.size());
    for (const CredentialIncidentCeremonyPrompt::Group& group : prompt.groups) {
        Block block{group.title, group.target, {}};
        for (std::size_t index = 0; index < group.steps.size(); ++index) {
            // Three steps get two branch marks and then the closing corner; a single step gets the
            // corner alone.
            const bool last = index + 1 == group.steps.size();
            block.steps.push_back({last ? "\u2570\u2500" : "\u251C\u2500", group.steps[index].text, group.steps[index].isIrreversible});
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::string IncidentCeremonyReviewView::footnote() const {
    // The ellipsis is added whatever the digest's length.
    return requester + std::string(chipSeparator) + OperatorTextCut::prefix(digest, footnoteDigestCharacters) + "\u2026";
}

std::string IncidentCeremonyReviewView::continueButtonTitle() { return "Continue to " + std::string(PlatformWords::yourPassword); }

namespace IncidentCeremonyReview {

void installPresenter(Presenter presenter) { reviewHook().install(std::move(presenter)); }

void installLoader(Loader loader) { reviewHook().installLoader(std::move(loader)); }

std::optional<std::string> unavailableReason() { return reviewHook().unavailableReason(noDisplaySentence, noWindowSentence); }

bool present(const CredentialIncidentCeremonyPrompt& prompt, const std::string& requester, const std::string& digest) noexcept {
    try {
        // False does not tell a missing window from a declined review; a caller that needs the
        // sentence asks unavailableReason() itself.
        if (unavailableReason()) return false;
        return reviewHook().get()(IncidentCeremonyReviewView{prompt, requester, digest});
    } catch (...) {
        // A presenter that throws counts as no approval, so an error can never let the ceremony go
        // on.
        return false;
    }
}

}  // namespace IncidentCeremonyReview

}  // namespace vantle
