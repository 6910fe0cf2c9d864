// The values-only paste: each shape of paste the prompts meet, accepted with its values byte for
// byte or refused with the sentence the prompt shows.

#include "Vantle/Projects/ValuesOnlyPaste.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// One paste and its expected end. A null sentence marks a paste that must be accepted, and then
// values is compared; otherwise values stays empty and the sentence is compared.
struct PasteCase {
    const char* situation;
    std::string text;
    std::int64_t rows;
    std::vector<std::string> values;  // when accepted
    const char* sentence;             // when refused
};

TEST(ValuesOnlyPaste, EachShapeIsAcceptedOrRefusedWithItsSentence) {
    // One final line end closes the last line and opens no new one: "a\nb\n" is two values, while
    // "a\nb\n\n" is three lines. That case also fixes an order, since the wrong count is reported
    // and not the empty third line.
    const std::vector<PasteCase> cases = {
        {"no rows to fill", "a", 0, {}, "There are no pending rows to fill."},
        {"two values, each ending a line", "a\nb\n", 2, {"a", "b"}, nullptr},
        {"a second trailing line feed", "a\nb\n\n", 2, {}, "Paste exactly 2 values for the 2 displayed rows; received 3."},
        {"Windows line ends", "a\r\nb\r\n", 2, {"a", "b"}, nullptr},
        {"a lone carriage return", "a\rb", 2, {}, "The pasted values use an unsupported line ending."},
        {"a carriage return before CRLF", "a\r\r\nb", 2, {}, "The pasted values use an unsupported line ending."},
        {"one value for one row", "only", 1, {"only"}, nullptr},
        {"too few lines", "only", 3, {}, "Paste exactly 3 values for the 3 displayed rows; received 1."},
        {"too many lines, singular", "a\nb", 1, {}, "Paste exactly 1 value for the 1 displayed row; received 2."},
        {"an empty line in the middle", "a\n\nc", 3, {}, "Pasted row 2 is empty. Every displayed row needs one value."},
        {"a tab in the first line",
         "a\tx\nb",
         2,
         {},
         "Pasted row 1 has multiple columns. Paste values only, one per line, in the displayed order."},
        {"an empty row before a tabbed one", "a\n\nb\tc", 3, {}, "Pasted row 2 is empty. Every displayed row needs one value."},
        {"an empty text", "", 1, {}, "Pasted row 1 is empty. Every displayed row needs one value."},
        {"spaces kept", " v \n  ", 2, {" v ", "  "}, nullptr},
        {"bytes kept as pasted", "caf\xc3\xa9\n\x01z", 2, {"caf\xc3\xa9", "\x01z"}, nullptr},
    };
    for (const PasteCase& row : cases) {
        SCOPED_TRACE(row.situation);
        // Both ways out check the sentence, so a paste accepted by mistake fails just as one
        // refused by mistake does.
        try {
            const std::vector<std::string> values = ValuesOnlyPaste::values(row.text, row.rows);
            EXPECT_EQ(row.sentence, nullptr);
            EXPECT_EQ(values, row.values);
        } catch (const ValuesOnlyPasteError& error) {
            // Must come before the comparison, which needs a sentence to compare with. A failed
            // ASSERT leaves the whole test, so the cases after it do not run.
            ASSERT_NE(row.sentence, nullptr) << error.what();
            EXPECT_STREQ(error.what(), row.sentence);
        }
    }
}

TEST(ValuesOnlyPaste, TheSizeBoundIsOneMebibyteInclusive) {
    // A single unbroken line for a single row, so that size is the only thing that can refuse it
    // once one more byte is added.
    std::string exact(ValuesOnlyPaste::maximumBytes, 'x');
    EXPECT_EQ(ValuesOnlyPaste::values(exact, 1).front().size(), ValuesOnlyPaste::maximumBytes);
    exact.push_back('x');
    try {
        (void)ValuesOnlyPaste::values(exact, 1);
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "accepted";
    } catch (const ValuesOnlyPasteError& error) {
        EXPECT_EQ(error, ValuesOnlyPasteError::tooLarge());
        EXPECT_STREQ(error.what(), "The pasted value set is too large.");
    }
}

TEST(ValuesOnlyPaste, ErrorsCarryTheirCounts) {
    try {
        (void)ValuesOnlyPaste::values("a\nb\nc", 2);
        ADD_FAILURE() << "accepted";
    } catch (const ValuesOnlyPasteError& error) {
        // The first count is the rows displayed and the second the lines received: three lines for
        // two rows. The next check shows that equality compares the counts as well as the kind of
        // error.
        EXPECT_EQ(error, ValuesOnlyPasteError::rowCount(2, 3));
        EXPECT_FALSE(error == ValuesOnlyPasteError::rowCount(2, 4));
    }
}

}  // namespace
}  // namespace vantle
