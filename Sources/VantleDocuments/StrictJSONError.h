#pragma once

#include <string_view>

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class StrictJSONErrorCase {
    emptyOrOversized,
    trailingBytes,
    unexpectedEnd,
    unsupportedToken,
    invalidLiteral,
    keysMustBeStrings,
    duplicateKey,
    missingColon,
    objectMissingComma,
    arrayMissingComma,
    expectedString,
    unterminatedString,
    unescapedControl,
    incompleteEscape,
    unsupportedEscape,
    incompleteUnicodeEscape,
    invalidUnicodeEscape,
    missingLowSurrogate,
    invalidLowSurrogate,
    unexpectedLowSurrogate,
    invalidUTF8,
    invalidNumber,
    leadingZero,
    invalidInteger,
    notInteger,
    outOfRange,
    beyondInteroperable,
    notCanonical,
    tooDeep,
};

// Raised by the strict JSON reader and writer. Each case has one fixed sentence, its what();
// agents and lanes show these sentences as they stand, so they never change. Two errors are
// equal when their cases are.
class StrictJSONError : public CaseError<StrictJSONErrorCase> {
public:
    explicit StrictJSONError(Case c);

    // The fixed sentence of a case.
    static std::string_view sentence(Case c) noexcept;

    friend bool operator==(const StrictJSONError& a, const StrictJSONError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
