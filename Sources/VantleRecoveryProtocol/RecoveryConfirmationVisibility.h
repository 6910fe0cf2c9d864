#pragma once

// Whether one word field of a 24-word phrase form is masked: only the focused field is ever
// shown in clear.

#include <cstdint>
#include <optional>

namespace vantle::RecoveryConfirmationVisibility {

// False only when wordIndex and focusedWordIndex are both in 0...23 and equal. Negative
// indexes count as out of range.
bool isMasked(std::int64_t wordIndex, std::optional<std::int64_t> focusedWordIndex) noexcept;

}  // namespace vantle::RecoveryConfirmationVisibility
