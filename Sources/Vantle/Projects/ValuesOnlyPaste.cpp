/*
 * Splits a pasted text at its line breaks into views and accepts it only when the number of lines
 * equals the rows shown and no line is empty or holds a tab. The checks run in a fixed order and
 * the first that fails throws, so a paste with several faults reports one of them. A refusal is
 * built by a named factory that pairs a case with up to two numbers, and the constructor turns
 * them into the sentence for the person. The copying function rests on the view function, so both
 * accept and refuse the same input.
 */
#include "Vantle/Projects/ValuesOnlyPaste.h"

namespace vantle {

namespace {

// The two numbers mean what the case says and are ignored by cases without any. For rowCount with
// 3 and 2 the sentence is "Paste exactly 3 values for the 3 displayed rows; received 2."; with 1
// as the first number both plurals drop their "s".
std::string pasteSentence(ValuesOnlyPasteError::Case c, std::int64_t first, std::int64_t second) {
    using enum ValuesOnlyPasteError::Case;
    switch (c) {
    case rowCount: {
        const std::string plural = first == 1 ? "" : "s";
        return "Paste exactly " + std::to_string(first) + " value" + plural + " for the " + std::to_string(first) + " displayed row" +
               plural + "; received " + std::to_string(second) + ".";
    }
    case emptyRow: return "Pasted row " + std::to_string(first) + " is empty. Every displayed row needs one value.";
    case multipleColumns:
        return "Pasted row " + std::to_string(first) + " has multiple columns. Paste values only, one per line, in the displayed order.";
    case unavailable: return "There are no pending rows to fill.";
    case tooLarge: return "The pasted value set is too large.";
    case unsupportedLineEnding: return "The pasted values use an unsupported line ending.";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new case lacks its sentence.
    return "The pasted values could not be read.";
}

}  // namespace

ValuesOnlyPasteError::ValuesOnlyPasteError(Case c, std::int64_t first, std::int64_t second)
    : Error(pasteSentence(c, first, second)), kind_(c), first_(first), second_(second) {}

ValuesOnlyPasteError ValuesOnlyPasteError::rowCount(std::int64_t expected, std::int64_t received) {
    return {Case::rowCount, expected, received};
}
ValuesOnlyPasteError ValuesOnlyPasteError::emptyRow(std::int64_t index) { return {Case::emptyRow, index, 0}; }
ValuesOnlyPasteError ValuesOnlyPasteError::multipleColumns(std::int64_t index) { return {Case::multipleColumns, index, 0}; }
ValuesOnlyPasteError ValuesOnlyPasteError::unavailable() { return {Case::unavailable, 0, 0}; }
ValuesOnlyPasteError ValuesOnlyPasteError::tooLarge() { return {Case::tooLarge, 0, 0}; }
ValuesOnlyPasteError ValuesOnlyPasteError::unsupportedLineEnding() { return {Case::unsupportedLineEnding, 0, 0}; }

namespace ValuesOnlyPaste {

std::vector<std::string> values(std::string_view pasted, std::int64_t rowCount) {
    const std::vector<std::string_view> found = pieces(pasted, rowCount);
    // The copies are made only once the whole paste has passed, and they stay valid after the
    // pasted buffer is gone, which the views do not.
    return std::vector<std::string>(found.begin(), found.end());
}

std::vector<std::string_view> pieces(std::string_view pasted, std::int64_t rowCount) {
    if (rowCount < 1) throw ValuesOnlyPasteError::unavailable();
    // A paste of exactly maximumBytes still passes. Testing the size before the scan also bounds
    // how many views can pile up below.
    if (pasted.size() > maximumBytes) throw ValuesOnlyPasteError::tooLarge();

    // Split on LF, taking a CR only as the first half of CRLF.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < pasted.size(); ++at) {
        if (pasted[at] == '\r') {
            if (at + 1 < pasted.size() && pasted[at + 1] == '\n') {
                pieces.push_back(pasted.substr(start, at - start));
                // The piece ends before the CR and the next starts after the LF. The extra step of
                // the index passes over that LF, which would otherwise be taken as a second break
                // and add an empty piece.
                start = at + 2;
                ++at;
                continue;
            }
            throw ValuesOnlyPasteError::unsupportedLineEnding();
        }
        if (pasted[at] == '\n') {
            pieces.push_back(pasted.substr(start, at - start));
            start = at + 1;
        }
    }
    // One trailing line break ends the last value rather than opening an empty row.
    if (start < pasted.size() || pieces.empty()) pieces.push_back(pasted.substr(start));

    // "a\nb\n" counts as 2, and "a\n\n" also as 2, the second being empty. An empty paste counts
    // as 1 empty piece, so it is refused as an empty row when one row is shown and as a wrong
    // count when more are.
    if (static_cast<std::int64_t>(pieces.size()) != rowCount)
        throw ValuesOnlyPasteError::rowCount(rowCount, static_cast<std::int64_t>(pieces.size()));
    // With the count already matched, index + 1 is the displayed row, and the lowest faulty row is
    // the one reported. A line of spaces is not empty and passes unchanged.
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (pieces[index].empty()) throw ValuesOnlyPasteError::emptyRow(static_cast<std::int64_t>(index + 1));
        if (pieces[index].find('\t') != std::string_view::npos)
            throw ValuesOnlyPasteError::multipleColumns(static_cast<std::int64_t>(index + 1));
    }
    return pieces;
}

}  // namespace ValuesOnlyPaste

}  // namespace vantle
