#include "VantleRecoveryProtocol/RecoveryConfirmationVisibility.h"

namespace vantle::RecoveryConfirmationVisibility {

namespace {
constexpr std::uint64_t phraseWordCount = 24;
}

bool isMasked(std::int64_t wordIndex, std::optional<std::int64_t> focusedWordIndex) noexcept {
    // As unsigned quantities a negative index is huge, so it falls outside 0...23 too.
    const auto word = static_cast<std::uint64_t>(wordIndex);
    if (word >= phraseWordCount || !focusedWordIndex) return true;
    const auto focused = static_cast<std::uint64_t>(*focusedWordIndex);
    if (focused >= phraseWordCount) return true;
    return word != focused;
}

}  // namespace vantle::RecoveryConfirmationVisibility
