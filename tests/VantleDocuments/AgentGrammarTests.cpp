/*
 * Runs tables of short texts through the AgentGrammar predicates and compares each answer with the
 * one its row expects. Lengths are counted in characters as a reader sees them, not in bytes or
 * scalars, so many rows use combining marks, joiners and line break pairs. The tests share only
 * the row type and one constant text, so they may run in any order, and a new case is one more
 * row.
 */
#include "VantleDocuments/AgentGrammar.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

// One table line. The situation is printed when a row fails, which is how a failing text is found
// in the loop.
struct Row {
    const char* situation;
    std::string text;
    // Serves as the maximum length in most tables and as the digit count for isHex. Field
    // references and key ids take no such argument, so their rows hold an unused 0.
    std::int64_t bound;
    bool expected;
};

// Three of these make 3 characters but 6 scalars and 9 UTF-8 bytes, so a bound of 3 accepts them
// only if characters are counted.
const std::string combiningE = "e\u0301";  // one character, two scalars

TEST(AgentGrammar, Identifiers) {
    const Row rows[] = {
        {"letters, digits and inner punctuation", "a1-b_c.d", 32, true},
        {"empty", "", 32, false},
        {"leading hyphen", "-abc", 32, false},
        {"leading underscore", "_abc", 32, false},
        {"leading full stop", ".abc", 32, false},
        {"inner space", "ab c", 32, false},
        {"inner slash", "ab/c", 32, false},
        {"inner colon", "ab:c", 32, false},
        {"non-ASCII first letter", "\u00e9t\u00e9", 32, true},
        {"Arabic-Indic first digit", "\u0663abc", 32, true},
        {"CJK ideographs", "\u9879\u76ee", 32, true},
        {"exactly maxLength", std::string(5, 'a'), 5, true},
        {"one over maxLength", std::string(6, 'a'), 5, false},
        {"combining accent counts once", combiningE + combiningE + combiningE, 3, true},
        {"maxLength zero", "a", 0, false},
        {"maxLength negative", "a", -1, false},
        {"hyphen with combining mark", "a-\u0301", 32, false},
        {"a joiner belongs to the letter before it", "a\u200db", 32, true},
        {"not UTF-8", "a\xff", 32, false},
        {"a line break pair", "a\r\nb", 32, false},
        {"a zero byte", std::string("a\0b", 3), 32, false},
        {"ASCII then an accented letter", "abc\u00e9", 32, true},
        {"ASCII then an accented letter, over maxLength", "abc\u00e9", 3, false},
    };
    for (const auto& row : rows) EXPECT_EQ(AgentGrammar::isIdentifier(row.text, row.bound), row.expected) << row.situation;
}

TEST(AgentGrammar, FieldReferences) {
    // Slash and colon are allowed even in first place, unlike in identifiers. The limit of 256 is
    // built into the predicate.
    const Row rows[] = {
        {"project, slash, field, colon, key", "billing/stripe:live-key", 0, true},
        {"begins with a slash", "/field", 0, true},
        {"begins with a colon", ":key", 0, true},
        {"256 letters", std::string(256, 'a'), 0, true},
        {"257 letters", std::string(257, 'a'), 0, false},
        {"inner space", "a b", 0, false},
        {"at sign", "user@host", 0, false},
        {"empty", "", 0, false},
    };
    for (const auto& row : rows) EXPECT_EQ(AgentGrammar::isFieldReference(row.text), row.expected) << row.situation;
}

TEST(AgentGrammar, DisplayTexts) {
    // Plain spaces are allowed inside but not at either end, where other Unicode spaces are
    // refused as well. Invisible characters fail even between letters, including the joiner that
    // an identifier accepts. The last row counts 4 characters, though it has 5 scalars.
    const Row rows[] = {
        {"sentence with accents", "Deploy the caf\u00e9 service now", 100, true},
        {"leading space", " text", 100, false},
        {"trailing space", "text ", 100, false},
        {"trailing newline", "text\n", 100, false},
        {"trailing no-break space", "text\u00a0", 100, false},
        {"leading line separator", "\u2028text", 100, false},
        {"inner tab", "a\tb", 100, false},
        {"inner newline", "a\nb", 100, false},
        {"empty", "", 100, false},
        {"spaces only", "   ", 100, false},
        {"zero-width joiner", "a\u200db", 100, false},
        {"right-to-left override", "a\u202eb", 100, false},
        {"soft hyphen", "a\u00adb", 100, false},
        {"byte-order mark", "\ufeffab", 100, false},
        {"over maxLength", "abcd", 3, false},
        {"combining accent counts once", "caf" + combiningE, 4, true},
    };
    for (const auto& row : rows) EXPECT_EQ(AgentGrammar::isDisplayText(row.text, row.bound), row.expected) << row.situation;
}

TEST(AgentGrammar, OriginTokens) {
    // Starts from the display text rule, which is why the trailing space fails, and narrows it: a
    // slash may stand inside but not first, and a single full stop passes where two in a row do
    // not.
    const Row rows[] = {
        {"single inner full stop", "gpt-5.1", 80, true},
        {"inner slash", "anthropic/claude-opus", 80, true},
        {"hyphenated name", "claude-sonnet-4", 80, true},
        {"equals sign", "a=b", 80, false},
        {"backslash", "a\\b", 80, false},
        {"two full stops", "a..b", 80, false},
        {"leading slash", "/etc", 80, false},
        {"not a display text", "model ", 80, false},
    };
    for (const auto& row : rows) EXPECT_EQ(AgentGrammar::isOriginToken(row.text, row.bound), row.expected) << row.situation;
}

TEST(AgentGrammar, KeyIdsAndHex) {
    // The row with the combining mark has twelve characters, so the length alone would pass; it
    // fails because the last one is not a plain hex digit.
    const Row keyIds[] = {
        {"twelve lower-case hex digits", "0123456789ab", 0, true},
        {"upper-case digit", "0123456789AB", 0, false},
        {"eleven", "0123456789a", 0, false},
        {"thirteen", "0123456789abc", 0, false},
        {"letter after f", "0123456789ag", 0, false},
        {"hex digit with combining mark", "0123456789a" + std::string("b\u0301"), 0, false},
    };
    for (const auto& row : keyIds) EXPECT_EQ(AgentGrammar::isKeyId(row.text), row.expected) << row.situation;

    // With a count of zero only the empty text passes, and a negative count refuses even that. The
    // upper-case rows have the right number of digits, so the case alone decides them.
    const Row hex[] = {
        {"count zero, empty text", "", 0, true},         {"count zero, one digit", "a", 0, false},
        {"64 digits", std::string(64, 'f'), 64, true},   {"upper case at 64", std::string(64, 'F'), 64, false},
        {"upper case at 12", "ABCDEF012345", 12, false}, {"negative count", "", -1, false},
    };
    for (const auto& row : hex) EXPECT_EQ(AgentGrammar::isHex(row.text, row.bound), row.expected) << row.situation;
}

}  // namespace
}  // namespace vantle
