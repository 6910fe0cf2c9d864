#include "VantleDocuments/StrictJSON.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

using Case = StrictJSONError::Case;

// Each fault of the reader and writer, the input that shows it and the sentence agents read.
TEST(StrictJSONError, EachFaultRefusesWithItsCaseAndFixedSentence) {
    const struct {
        const char* input;
        Case fault;
        const char* sentence;
    } rows[] = {
        {"", Case::emptyOrOversized, "The strict JSON document is empty or oversized"},
        {"{} x", Case::trailingBytes, "Trailing bytes after the JSON document"},
        {"[", Case::unexpectedEnd, "Unexpected end of JSON"},
        {"+1", Case::unsupportedToken, "Unsupported JSON token"},
        {"nul", Case::invalidLiteral, "Invalid JSON literal"},
        {"{1:2}", Case::keysMustBeStrings, "JSON object keys must be strings"},
        {R"({"a":1,"a":2})", Case::duplicateKey, "The JSON document contains a duplicate object key"},
        {R"({"a" 1})", Case::missingColon, "JSON object key is missing ':'"},
        {R"({"a":1 "b":2})", Case::objectMissingComma, "JSON object is missing ','"},
        {"[1 2]", Case::arrayMissingComma, "JSON array is missing ','"},
        {"\"abc", Case::unterminatedString, "Unterminated JSON string"},
        {"\"a\x01\"", Case::unescapedControl, "Unescaped JSON control character"},
        {"\"\\", Case::incompleteEscape, "Incomplete JSON escape"},
        {"\"\\x\"", Case::unsupportedEscape, "Unsupported JSON escape"},
        {"\"\\u12\"", Case::incompleteUnicodeEscape, "Incomplete Unicode escape"},
        {"\"\\u12g4\"", Case::invalidUnicodeEscape, "Invalid Unicode escape"},
        {"\"\\ud800\"", Case::missingLowSurrogate, "High surrogate is missing its low surrogate"},
        {"\"\\ud800\\u0041\"", Case::invalidLowSurrogate, "Invalid low surrogate"},
        {"\"\\udc00\"", Case::unexpectedLowSurrogate, "Unexpected low surrogate"},
        {"\"\xFF\"", Case::invalidUTF8, "JSON string is not valid UTF-8"},
        {"-", Case::invalidNumber, "Invalid JSON number"},
        {"01", Case::leadingZero, "JSON integer has a leading zero"},
        {"-a", Case::invalidInteger, "Invalid JSON integer"},
        {"1.5", Case::notInteger, "Strict JSON numbers must be integers"},
        {"99999999999999999999", Case::outOfRange, "Strict JSON integer is out of range"},
        {"9007199254740992", Case::beyondInteroperable, "Strict JSON integer exceeds the interoperable range"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(StrictJSONError::sentence(row.fault), row.sentence);
        try {
            StrictJSONValue::parse(std::string_view(row.input), 1 << 16);
            ADD_FAILURE() << "accepted";
        } catch (const StrictJSONError& error) {
            EXPECT_EQ(error.kind(), row.fault);
            EXPECT_STREQ(error.what(), row.sentence);
            EXPECT_EQ(error, StrictJSONError(row.fault));
        }
    }
}

TEST(StrictJSONError, CanonicalFormAndDepthRefuseWithTheirSentences) {
    try {
        StrictJSONValue::parseCanonical(std::string_view("{ }"), 16);
        ADD_FAILURE() << "accepted";
    } catch (const StrictJSONError& error) {
        EXPECT_EQ(error.kind(), Case::notCanonical);
        EXPECT_STREQ(error.what(), "The strict JSON document is not in canonical form");
    }
    const std::string deep(StrictJSONValue::maximumNestingDepth + 1, '[');
    try {
        StrictJSONValue::parse(deep, 1 << 16);
        ADD_FAILURE() << "accepted";
    } catch (const StrictJSONError& error) {
        EXPECT_EQ(error.kind(), Case::tooDeep);
        EXPECT_STREQ(error.what(), "The JSON document is nested too deeply");
    }
    // The error is one of the system's errors, so lanes that show any Error's sentence still do.
    EXPECT_THROW(StrictJSONValue::parse(std::string_view("x"), 16), Error);
}

}  // namespace
}  // namespace vantle
