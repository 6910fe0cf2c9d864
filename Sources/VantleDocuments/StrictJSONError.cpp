/*
 * Turns a strict JSON refusal case into its fixed sentence and builds the exception that carries
 * both. The constructor takes its text from the same lookup that callers can use without an error
 * object, so the two can't drift apart.
 */
#include "VantleDocuments/StrictJSONError.h"

#include <string>

namespace vantle {

// The views point at string literals, so they stay valid for the whole run and nothing is
// allocated. With no default label, a compiler can warn when a new case has no sentence.
std::string_view StrictJSONError::sentence(Case c) noexcept {
    switch (c) {
    // The reader also raises this for a negative size limit; input exactly at the limit is read.
    case Case::emptyOrOversized: return "The strict JSON document is empty or oversized";
    case Case::trailingBytes: return "Trailing bytes after the JSON document";
    case Case::unexpectedEnd: return "Unexpected end of JSON";
    case Case::unsupportedToken: return "Unsupported JSON token";
    case Case::invalidLiteral: return "Invalid JSON literal";
    case Case::keysMustBeStrings: return "JSON object keys must be strings";
    case Case::duplicateKey: return "The JSON document contains a duplicate object key";
    case Case::missingColon: return "JSON object key is missing ':'";
    // Also the answer when input stops after a member: {"a":1 ends here, not in unexpectedEnd.
    case Case::objectMissingComma: return "JSON object is missing ','";
    case Case::arrayMissingComma: return "JSON array is missing ','";
    case Case::expectedString: return "Expected JSON string";
    case Case::unterminatedString: return "Unterminated JSON string";
    case Case::unescapedControl: return "Unescaped JSON control character";
    case Case::incompleteEscape: return "Incomplete JSON escape";
    case Case::unsupportedEscape: return "Unsupported JSON escape";
    case Case::incompleteUnicodeEscape: return "Incomplete Unicode escape";
    case Case::invalidUnicodeEscape: return "Invalid Unicode escape";
    case Case::missingLowSurrogate: return "High surrogate is missing its low surrogate";
    case Case::invalidLowSurrogate: return "Invalid low surrogate";
    case Case::unexpectedLowSurrogate: return "Unexpected low surrogate";
    case Case::invalidUTF8: return "JSON string is not valid UTF-8";
    case Case::invalidNumber: return "Invalid JSON number";
    case Case::leadingZero: return "JSON integer has a leading zero";
    case Case::invalidInteger: return "Invalid JSON integer";
    case Case::notInteger: return "Strict JSON numbers must be integers";
    case Case::outOfRange: return "Strict JSON integer is out of range";
    // 9007199254740992 (2^53) lands here, while 9223372036854775808 (2^63) is already outOfRange,
    // which the reader tests first.
    case Case::beyondInteroperable: return "Strict JSON integer exceeds the interoperable range";
    // Raised only once the whole document has been read, so any syntax fault is reported first.
    case Case::notCanonical: return "The strict JSON document is not in canonical form";
    case Case::tooDeep: return "The JSON document is nested too deeply";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without it control
    // would run off the end.
    return "Invalid strict JSON document";
}

// The lookup is static, so it can run before the base is built.
StrictJSONError::StrictJSONError(Case c) : CaseError(c, std::string(sentence(c))) {}

}  // namespace vantle
