#pragma once

#include <optional>
#include <string_view>

namespace vantle {

// What the broker answers; the code of a case is its place.
enum class CustodyOutcome { present, listed, found, missing, created, replaced, deleted, conflict, refused };

std::string_view wireName(CustodyOutcome outcome) noexcept;
std::optional<CustodyOutcome> custodyOutcome(std::string_view wireName) noexcept;

}  // namespace vantle
