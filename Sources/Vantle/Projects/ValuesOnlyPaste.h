#pragma once

// The parser of a paste of many values at once into a prompt that shows many rows: one value per
// line, in the displayed order. It judges the shape only (line breaks, tabs, empty lines) and
// gives each value back byte for byte; the caller fills its rows only after a paste is accepted,
// so a refused paste leaves them as they were.

#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class ValuesOnlyPasteError : public Error {
public:
    enum class Case { rowCount, emptyRow, multipleColumns, unavailable, tooLarge, unsupportedLineEnding };

    static ValuesOnlyPasteError rowCount(std::int64_t expected, std::int64_t received);
    static ValuesOnlyPasteError emptyRow(std::int64_t index);
    static ValuesOnlyPasteError multipleColumns(std::int64_t index);
    static ValuesOnlyPasteError unavailable();
    static ValuesOnlyPasteError tooLarge();
    static ValuesOnlyPasteError unsupportedLineEnding();

    Case kind() const noexcept { return kind_; }
    // expected and received for rowCount; the 1-based row for emptyRow and multipleColumns.
    std::int64_t first() const noexcept { return first_; }
    std::int64_t second() const noexcept { return second_; }

    friend bool operator==(const ValuesOnlyPasteError& a, const ValuesOnlyPasteError& b) noexcept {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    ValuesOnlyPasteError(Case c, std::int64_t first, std::int64_t second);
    Case kind_;
    std::int64_t first_;
    std::int64_t second_;
};

namespace ValuesOnlyPaste {

// Larger pastes are refused before anything is copied.
inline constexpr std::size_t maximumBytes = 1048576;

// Exactly rowCount values, in pasted order, or ValuesOnlyPasteError. CRLF counts as one line
// break, a lone CR is refused, and one trailing line break is dropped.
std::vector<std::string> values(std::string_view pasted, std::int64_t rowCount);
// The same values as views into `pasted`, for a caller that moves each straight into a wiping
// buffer and so leaves no copy behind.
std::vector<std::string_view> pieces(std::string_view pasted, std::int64_t rowCount);

}  // namespace ValuesOnlyPaste

}  // namespace vantle
