/*
 * Pins the error type of the recovery formats and the way JSON faults reach it. The message has to
 * survive unchanged as what(), as message() and through the base class, and it decides equality.
 * Reading and writing through RecoveryJSON must then raise this same type with the JSON reader's
 * own sentence.
 */
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryProtocol/RecoveryJSON.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(RecoveryContractError, DescriptionIsExactlyTheMessage) {
    // The empty message shows that no default text is put in its place.
    for (const std::string message : {"Recovery source is unclassified", ""}) {
        RecoveryContractError error = RecoveryContractError::invalid(message);
        EXPECT_EQ(error.kind(), RecoveryContractError::Case::invalid);
        EXPECT_EQ(std::string(error.what()), message);
        EXPECT_EQ(error.message(), message);
        const Error& base = error;
        EXPECT_EQ(std::string(base.what()), message);
    }
}

TEST(RecoveryContractError, ErrorsWithEqualMessagesAreEqual) {
    EXPECT_EQ(RecoveryContractError::invalid("a"), RecoveryContractError(RecoveryContractError::Case::invalid, "a"));
    EXPECT_FALSE(RecoveryContractError::invalid("a") == RecoveryContractError::invalid("b"));
}

// The recovery formats read and write strict JSON; its faults reach their callers as the
// formats' own error, with the reader's sentence unchanged.
TEST(RecoveryContractError, StrictJSONFaultsOfTheRecoveryFormatsKeepTheirSentence) {
    // "{ }" is well-formed JSON and fails just for its blank, so it needs the canonical reader.
    // The other two are refused by the plain one.
    const struct {
        const char* input;
        bool canonical;
        const char* sentence;
    } rows[] = {
        {"{\"a\":1,\"a\":2}", false, "The JSON document contains a duplicate object key"},
        {"[1 2]", false, "JSON array is missing ','"},
        {"{ }", true, "The strict JSON document is not in canonical form"},
    };
    for (const auto& row : rows) {
        try {
            (void)(row.canonical ? RecoveryJSON::parseCanonical(viewOf(row.input), 1024) : RecoveryJSON::parse(viewOf(row.input), 1024));
            ADD_FAILURE() << row.input;
        } catch (const RecoveryContractError& error) {
            EXPECT_EQ(error, RecoveryContractError::invalid(row.sentence)) << row.input;
        }
    }
    // The byte FF cannot occur in UTF-8, so writing has to refuse the string.
    try {
        (void)RecoveryJSON::canonicalData(StrictJSONValue(std::string("\xFF")));
        ADD_FAILURE() << "wrote an ill-formed text";
    } catch (const RecoveryContractError& error) {
        EXPECT_STREQ(error.what(), "JSON string is not valid UTF-8");
    }
}

}  // namespace
}  // namespace vantle
