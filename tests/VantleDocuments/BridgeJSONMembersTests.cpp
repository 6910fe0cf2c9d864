/*
 * Holds a reader that fetches a few named members of a JSON text to the behaviour of the reader
 * that builds a whole tree. Both paths boil a text down to the same Outcome: throughTree decodes,
 * walks for value-shaped names and looks up each name, while throughMembers makes one call to
 * BridgeJSONMembers::read. The table tests also pin the tree's own answer, so a drift shared by
 * both readers still shows. The last test swaps the tables for random edits of realistic lines and
 * relies on the tree alone as the judge.
 */
#include "VantleDocuments/BridgeJSONMembers.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/ValueFreeDocument.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace vantle {
namespace {

using BridgeJSONMembers::Kind;

// The order here is the order of Outcome::members on both paths, and the size fixes how many
// Member slots throughMembers hands over. A name added here is compared in every test without
// further change.
const std::array<std::string_view, 4> names = {"kind", "at", "n", "list"};

// What a reading gives, compared as a whole: refused, or the top's kind, whether a value-shaped
// name is in the tree, and each named member.
struct Outcome {
    // While this is false the other fields keep their defaults, so two refusals compare equal
    // whatever text caused them.
    bool read = false;
    bool isObject = false;
    bool valueShaped = false;
    // One entry per name, in the order of names, or empty after a refusal. The text is filled for
    // Kind::text and is otherwise the empty string, so a reader that left stray text in a null or
    // missing member would fail the comparison.
    std::vector<std::pair<Kind, std::string>> members;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// gtest prints a failed comparison through this operator. A refusal prints as one word because its
// other fields carry nothing.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    if (!outcome.read) return out << "refused";
    out << (outcome.isObject ? "object" : "not an object") << (outcome.valueShaped ? ", value-shaped" : "");
    for (const auto& [kind, text] : outcome.members) out << " [" << static_cast<int>(kind) << " '" << text << "']";
    return out;
}

// The reference: the lenient reader's tree, then the value-free walk over it.
Outcome throughTree(std::string_view text) {
    Outcome outcome;
    nlohmann::json tree;
    try {
        tree = BridgeJSON::decode(text);
    } catch (const DocumentError&) {
        // Only DocumentError counts as a refusal. Another exception type leaves the helper and
        // fails the test instead of passing for one.
        return outcome;
    }
    outcome.read = true;
    outcome.isObject = tree.is_object();
    // The walk reports by throwing, so the exception is turned into a flag here. It covers the
    // whole tree, below the named members too, and also runs when the top is an array.
    try {
        ValueFreeDocument::assertValueFree(tree);
    } catch (const DocumentRuleError&) {
        outcome.valueShaped = true;
    }
    for (const std::string_view name : names) {
        const auto found = outcome.isObject ? tree.find(name) : tree.end();
        // With a top that is no object every name is missing, so ["kind","x"] gives four missing
        // members although it holds the text "kind".
        if (!outcome.isObject || found == tree.end()) {
            outcome.members.emplace_back(Kind::missing, "");
        } else if (found->is_null()) {
            outcome.members.emplace_back(Kind::null, "");
        } else if (found->is_string()) {
            outcome.members.emplace_back(Kind::text, found->get<std::string>());
        } else {
            outcome.members.emplace_back(Kind::other, "");
        }
    }
    return outcome;
}

Outcome throughMembers(std::string_view text) {
    Outcome outcome;
    // Slot i belongs to names[i]; the loop at the end copies the slots in that order, which lines
    // them up with the entries throughTree makes.
    std::array<BridgeJSONMembers::Member, names.size()> members;
    BridgeJSONMembers::Reading reading;
    try {
        reading = BridgeJSONMembers::read(text, names, members);
    } catch (const DocumentError& error) {
        // A refusal by this reader must carry this kind whatever the reason, be it syntax, depth,
        // encoding or number range. The comparison of outcomes would not notice another kind.
        EXPECT_EQ(error.kind(), DocumentError::Case::dataCorrupted);
        return outcome;
    }
    outcome.read = true;
    outcome.isObject = reading.isObject;
    // The outcome keeps only whether a name was found. Which one is reported may differ from the
    // name the walk stops at, so the reported name is checked by itself instead of being compared.
    if (reading.valueShapedName) {
        outcome.valueShaped = true;
        EXPECT_TRUE(ValueFreeDocument::isValueShapedName(*reading.valueShapedName)) << *reading.valueShapedName;
    }
    for (const BridgeJSONMembers::Member& member : members) outcome.members.emplace_back(member.kind, member.text);
    return outcome;
}

// Writes all openings, then all closings, with nothing between: nested(2, "[", "]") is [[]]. For
// objects that leaves the innermost key without a value, so the callers insert "{}" at depth * 5,
// the length of the openings, as {"a": is 5 bytes. With 63 openings the inserted object is the
// 64th level.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(BridgeJSONMembers, ReadsAndRefusesWhatTheTreeReaderDoes) {
    struct Case {
        std::string situation;
        std::string text;
        bool read;
    };
    using namespace std::string_literals;
    // Rows with a raw NUL need the s suffix, since a string built from a plain literal would end
    // at that byte and test a shorter text. The number rows sit around the largest double, about
    // 1.8e308: 300 nines fit, 309 nines do not, and 308 ones with a fraction do. Numbers too small
    // for a double are still read, unlike those too large.
    const std::vector<Case> cases = {
        {"a register line", R"({"kind":"opened","at":"2026-01-01T00:00:00Z","actor":"a"})", true},
        {"escapes decoded", R"({"kind":"a\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\u0000z"})", true},
        {"an escaped key", R"({"\u006bind":"opened"})", true},
        {"a repeated key: the last value counts", R"({"kind":"a","n":1,"kind":"b","n":"c"})", true},
        {"a repeated key whose last value is no text", R"({"kind":"a","kind":[1]})", true},
        {"null and other kinds", R"({"kind":null,"at":true,"n":-0.5e+3,"list":[{"x":[]},"y"]})", true},
        {"non-ASCII text", "{\"kind\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"}", true},
        {"every whitespace between tokens", " \t\r\n{ \"kind\" \n:\t\"x\" , \"n\" : 1 }\r\n", true},
        {"a byte order mark first", "\xEF\xBB\xBF{\"kind\":\"x\"}", true},
        {"a top that is no object", R"(["kind","x"])", true},
        {"a text at the top", R"("kind")", true},
        {"a number at the top", "12", true},
        {"an empty object", "{}", true},
        {"brackets inside texts do not nest", R"({"kind":")" + std::string(100, '[') + R"("})", true},
        {"64 levels of arrays", nested(64, "[", "]"), true},
        {"65 levels of arrays", nested(65, "[", "]"), false},
        {"65 levels under a member", "{\"list\":" + nested(64, "[", "]") + "}", false},
        {"64 levels of objects", nested(63, "{\"a\":", "}").insert(63 * 5, "{}"), true},
        {"65 levels of objects", nested(64, "{\"a\":", "}").insert(64 * 5, "{}"), false},
        {"the smallest double", "[4.9e-324, 1e-400, -1e-999999999999]", true},
        {"the largest double", "[1.7976931348623157e308]", true},
        {"a number past the largest double", "[1.7976931348623159e308]", false},
        {"an overflowing exponent", "[1e400]", false},
        {"a negative overflow", "[-1e400]", false},
        {"a huge exponent", "[1e99999999999999999999]", false},
        {"a 300-digit integer", "[" + std::string(300, '9') + "]", true},
        {"a 309-digit integer", "[" + std::string(309, '9') + "]", false},
        {"an integer past 64 bits", "[18446744073709551616, -9223372036854775809]", true},
        {"a long fraction", "[0." + std::string(400, '0') + "1]", true},
        {"a long integer with a fraction", "[" + std::string(308, '1') + ".5]", true},
        {"an empty text", "", false},
        {"only whitespace", "  \n", false},
        {"a trailing comma in an object", R"({"kind":"x",})", false},
        {"a trailing comma in an array", "[1,]", false},
        {"a missing comma", R"({"kind":"x" "n":1})", false},
        {"a missing colon", R"({"kind" "x"})", false},
        {"a key that is no text", R"({kind:"x"})", false},
        {"a number key", R"({1:"x"})", false},
        {"single quotes", "{'kind':'x'}", false},
        {"a second document", R"({"kind":"x"}{})", false},
        {"a NUL after the document", "{\"kind\":\"x\"}\0tail"s, false},
        {"a NUL in a text", "{\"kind\":\"a\0b\"}"s, false},
        {"a comment", R"({"kind":"x"} // note)", false},
        {"a form feed between tokens", "{\f\"kind\":\"x\"}", false},
        {"a leading zero", "[01]", false},
        {"a bare minus", "[-]", false},
        {"a fraction without digits", "[1.]", false},
        {"an exponent without digits", "[1e+]", false},
        {"a leading plus", "[+1]", false},
        {"a leading point", "[.5]", false},
        {"NaN", "[NaN]", false},
        {"Infinity", "[Infinity]", false},
        {"a hex number", "[0x10]", false},
        {"a literal cut short", "[tru]", false},
        {"a literal run on", "[nullx]", false},
        {"a literal in capitals", "[True]", false},
        {"an unterminated text", R"({"kind":"x)", false},
        {"an unterminated object", R"({"kind":"x")", false},
        {"a control byte in a text", "{\"kind\":\"a\tb\"}", false},
        {"DEL is no control", "{\"kind\":\"a\x7f\"}", true},
        {"an unknown escape", R"({"kind":"\x41"})", false},
        {"an escape cut short", R"({"kind":"\u12"})", false},
        {"an escape with a non-hex digit", R"({"kind":"\u12g4"})", false},
        {"a backslash at the end", "{\"kind\":\"\\", false},
        {"a lone high surrogate", R"({"kind":"\ud800"})", false},
        {"a high surrogate before a plain character", R"({"kind":"\ud800a"})", false},
        {"a high surrogate before another high one", R"({"kind":"\ud800\ud800"})", false},
        {"a lone low surrogate", R"({"kind":"\udc00"})", false},
        {"an overlong form", "{\"kind\":\"\xC0\x80\"}", false},
        {"an encoded surrogate", "{\"kind\":\"\xED\xA0\x80\"}", false},
        {"past U+10FFFF", "{\"kind\":\"\xF4\x90\x80\x80\"}", false},
        {"a sequence cut by the quote", "{\"kind\":\"\xE2\x82\"}", false},
        {"a lone continuation byte", "{\"kind\":\"\x80\"}", false},
        {"a byte from 0x80 outside a text", "{\"kind\":\"x\"}\xC3\xA9", false},
        {"a broken byte order mark", "\xEF\xBB{}", false},
        {"a byte order mark after whitespace", " \xEF\xBB\xBF{}", false},
        {"a second byte order mark", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
    };
    for (const Case& c : cases) {
        const Outcome expected = throughTree(c.text);
        // Checks the reference first. Without this, a row both readers got wrong in the same way
        // would pass the comparison below.
        EXPECT_EQ(expected.read, c.read) << c.situation << ": the table disagrees with the tree reader";
        EXPECT_EQ(throughMembers(c.text), expected) << c.situation;
    }
}

TEST(BridgeJSONMembers, FindsAValueShapedNameWhereTheTreeHoldsOne) {
    struct Case {
        std::string situation;
        std::string text;
        bool shaped;
    };
    // The names are judged on the final tree, where a repeated key's later value replaces the
    // earlier one. In {"a":{"b":{"value":1},"b":0}} the inner object is gone by the end, so
    // nothing is found; with "b":{"secret":1} beside a dropped "a", the other name must survive.
    // The Kelvin sign, U+212A, folds to k. Its literal is split because the E of "EN" would
    // otherwise be taken as another hex digit of \xAA.
    const std::vector<Case> cases = {
        {"at the top", R"({"kind":"x","secret":1})", true},
        {"in capitals", R"({"ApiKey":1})", true},
        {"escaped", R"({"t\u006fken":1})", true},
        {"with the Kelvin sign",
         "{\"TO\xE2\x84\xAA"
         "EN\":1}",
         true},
        {"in a nested object", R"({"list":{"a":{"password":"x"}}})", true},
        {"in an object in an array", R"({"list":[1,{"values":[]}]})", true},
        {"under a top that is no object", R"([{"credential":1}])", true},
        {"as a named member", R"({"n":{"plaintext":1}})", true},
        {"as a text, not a name", R"({"kind":"secret","list":["token"]})", false},
        {"a longer name", R"({"secretive":1,"tokens2":2})", false},
        {"dropped with a repeated key's earlier value", R"({"list":{"secret":1},"list":2})", false},
        {"dropped from a named member", R"({"n":{"secret":1},"n":"x"})", false},
        {"kept by the repeated key's later value", R"({"list":2,"list":{"secret":1}})", true},
        {"the repeated key itself", R"({"token":{"a":1},"token":2})", true},
        {"dropped deeper", R"({"a":{"b":{"value":1},"b":0}})", false},
        {"an earlier value dropped, another kept", R"({"a":{"value":1},"b":{"secret":1},"a":0})", true},
    };
    for (const Case& c : cases) {
        const Outcome expected = throughTree(c.text);
        // A refused text leaves valueShaped false, so without this stop a mistyped row expecting
        // false would pass while testing nothing.
        ASSERT_TRUE(expected.read) << c.situation;
        EXPECT_EQ(expected.valueShaped, c.shaped) << c.situation << ": the table disagrees with the walk";
        EXPECT_EQ(throughMembers(c.text), expected) << c.situation;
    }
}

// Lines a byte or a few away from real ones, where a reader's grammar and the tree reader's part
// most easily: every one read and refused alike, and read alike.
TEST(BridgeJSONMembers, MutatedLinesAreReadAndRefusedAsTheTreeReaderDoes) {
    // Between them the seeds hold escapes, a surrogate pair, raw multi-byte text, a repeated
    // value-shaped key, nested containers, whitespace and an integer above the signed 64-bit
    // range, so that small edits land near many rules of the grammar.
    const std::vector<std::string> lines = {
        R"({"actor":"bench","at":"2026-01-02T03:04:00Z","coordinate":"env:api\/TOKEN1","exposure":"agent-transcript","incidentId":"inc-20260101-00000001","kind":"opened","narrative":"Pasted into a transcript","schemaVersion":"vantle.credential-incident.v1"})",
        R"({"kind":"revoked","at":"caf\u00e9 \ud83d\ude00","n":[1.5e3,-0,true,false,null,{"x":"\"y\\"}],"list":{"secret":{"a":[]},"secret":0}})",
        "{\"kind\" : \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" ,\r\n\t\"n\":12345678901234567890, \"at\":null}",
    };
    // The second part starts with a NUL, so its length of 14 is given; without it the string would
    // be empty. It adds DEL and bytes from 0x80 up, which make or break UTF-8 sequences.
    const std::string alphabet = std::string("{}[]\":,\\/-+.0123456789eEtrufalsn \t\r\n\fxu") +
                                 std::string("\0\x7f\x80\xbf\xc0\xc3\xe2\xed\xef\xbb\xf0\xf4\x90\xff", 14);
    // The fixed seed repeats the same engine output on each run. The distribution's mapping is
    // left to the standard library, so another platform may see other lines.
    std::mt19937 random(20270101);
    // Gives an index from 0 to size - 1. The size must not be zero, as size - 1 would wrap to the
    // largest value; the loop below stops on an empty text for this reason.
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    std::size_t read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = lines[pick(lines.size())];
        for (std::size_t edits = 1 + pick(3); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = pick(text.size());
            switch (pick(5)) {
            case 0: text[at] = alphabet[pick(alphabet.size())]; break;
            case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
            case 2: text.erase(at, 1); break;
            // Repeats a run of 1 to 12 bytes in place, which can double a comma, a key or a
            // bracket. Near the end substr returns just what is left.
            case 3: text.insert(at, text.substr(at, pick(12) + 1)); break;
            // Cuts the line at a random point. At 0 the text becomes empty, which ends the edits
            // but is still compared.
            default: text.resize(at); break;
            }
        }
        const Outcome expected = throughTree(text);
        read += expected.read ? 1 : 0;
        // Stops at the first difference and prints the line, rather than flooding the output with
        // up to 20000 failures.
        ASSERT_EQ(throughMembers(text), expected) << "the line: " << text;
    }
    // Some of them must still be JSON for the comparison to mean anything.
    EXPECT_GT(read, 1000u);
}

}  // namespace
}  // namespace vantle
