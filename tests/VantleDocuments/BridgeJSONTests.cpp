/*
 * Pins the byte form that the bridge encoder writes and what its lenient reader accepts, refuses
 * and reports. Values are built through BridgeJSONValue, encoded and compared with literal texts,
 * then texts are decoded and read member by member through the required and optional readers. The
 * canonical form is covered as a second, stricter output with its own size limit and its own error
 * type. Failures are checked by kind and sometimes by key, since callers can tell a missing member
 * from a malformed one.
 */
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentRuleError.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono;

// Takes the calendar fields as UTC, so the expected instants do not depend on the machine's time
// zone. The milliseconds exist for the tests that show a fraction being dropped.
BridgeDate at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return BridgeDate(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

TEST(BridgeJSON, TheEncoderWritesTheFixedByteForm) {
    std::optional<std::string> absent;
    // Members are set out of order on purpose, in the nested object too. The empty optional and
    // the nullptr look alike here but are written differently: "missing" leaves no trace, while
    // "a" becomes null.
    BridgeJSONValue document =
        BridgeJSONValue::object()
            .set("zeta", 1)
            .set("alpha", "a/b \"q\" \\ \n\t\x01 caf\u00e9")
            .set("createdAt", at(2026, 3, 1, 9, 30, 0, 750))
            .set("missing", absent)
            .set("present", std::optional<std::string>("yes"))
            .set("nested", BridgeJSONValue::object().set("b", true).set("a", nullptr))
            .set("list", BridgeJSONValue::array().append(-5).append(std::uint64_t{18446744073709551615u}).append(false))
            .set("Upper", 0);
    const std::string golden =
        "{\"Upper\":0,\"alpha\":\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 caf\u00e9\",\"createdAt\":\"2026-03-01T09:30:00Z\","
        "\"list\":[-5,18446744073709551615,false],\"nested\":{\"a\":null,\"b\":true},\"present\":\"yes\",\"zeta\":1}";
    EXPECT_EQ(BridgeJSON::encodeString(document), golden);
    EXPECT_EQ(BridgeJSON::encode(document), BridgeJSON::encode(document));
}

TEST(BridgeJSON, NumbersAndRefusedValues) {
    // A double with a whole value is written without a point, so 3.0 and the integer 3 give the
    // same bytes. The reader test further down accepts the reverse, 3.0 for an integer.
    EXPECT_EQ(BridgeJSON::encodeString(BridgeJSONValue::array().append(3.0).append(0.5).append(1e-7)), "[3,0.5,1e-07]");
    // JSON has no form for NaN, and the byte 0xFF occurs in no UTF-8 text. Both are refused while
    // encoding, so no output is produced that a reader would have to reject.
    EXPECT_THROW(BridgeJSON::encode(BridgeJSONValue(std::nan(""))), DocumentRuleError);
    EXPECT_THROW(BridgeJSON::encode(BridgeJSONValue("\xff")), DocumentRuleError);
}

TEST(BridgeJSON, DatesDropTheFractionAndReadBackWhole) {
    const BridgeDate noonAndAFraction = at(2026, 1, 2, 12, 0, 0, 750);
    const std::string text = BridgeJSON::formatDate(noonAndAFraction);
    EXPECT_EQ(text, "2026-01-02T12:00:00Z");
    EXPECT_EQ(BridgeJSON::parseDate(text), at(2026, 1, 2, 12, 0, 0));
    // Half a second before the epoch is -0.5 s. Rounding down gives -1 s, which is 23:59:59;
    // cutting toward zero would give 0 and print the first second of 1970.
    EXPECT_EQ(BridgeJSON::formatDate(at(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59Z");
    // An offset is accepted and taken off: 14:00 at +02:00 is 12:00 UTC. The refused texts below
    // each miss the form or the calendar in one way, such as a fraction, a missing offset, 30
    // February or hour 24.
    EXPECT_EQ(BridgeJSON::parseDate("2026-01-02T14:00:00+02:00"), at(2026, 1, 2, 12, 0, 0));
    for (const char* refused : {"2026-01-02T12:00:00.750Z", "2026-01-02 12:00:00Z", "2026-01-02T12:00:00", "2026-02-30T12:00:00Z",
                                "2026-01-02T24:00:00Z", "2026-01-02t12:00:00z", ""})
        EXPECT_FALSE(BridgeJSON::parseDate(refused).has_value()) << refused;
}

// A document may name any four-digit year, but the clock holds nanoseconds in 64 bits: a date
// outside its reach would wrap into another date (and a receipt dated so would pass its checks
// with a meaning nobody wrote). Such a date is refused, as a document that names it.
TEST(BridgeJSON, DatesTheClockCannotHoldAreRefused) {
    // Signed 64-bit nanoseconds reach from 1677-09-21T00:12:43.145 to 2262-04-11T23:47:16.854, so
    // these two midnights lie just inside.
    EXPECT_EQ(BridgeJSON::parseDate("1677-09-22T00:00:00Z"), at(1677, 9, 22, 0, 0, 0));
    EXPECT_EQ(BridgeJSON::parseDate("2262-04-11T00:00:00Z"), at(2262, 4, 11, 0, 0, 0));
    // The first two are the nearest whole seconds outside the range, each less than a second too
    // far. In the last two the offset also carries the instant out of the four-digit years, into
    // the year before 0000 and into 10000.
    for (const char* refused :
         {"1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z", "1013-05-28T20:26:40Z", "0000-01-01T00:00:00+01:00", "9999-12-31T23:59:59-01:00"})
        EXPECT_FALSE(BridgeJSON::parseDate(refused).has_value()) << refused;

    const std::string receipt =
        R"({"completedAt":"1013-05-29T20:26:40Z","createdAt":"1013-05-28T20:26:40Z","id":"00000000-0000-4000-8000-000000000001",)"
        R"("items":[],"kind":"secretIntake","project":"web","requester":"Claude","schemaVersion":"quillmark.agent-receipt.v1",)"
        R"("status":"rejected"})";
    try {
        // Decoding succeeds, as the date is still plain text to it; the refusal comes from
        // requiredDate. The other date is out of reach too, but the key shows that the error names
        // the member asked for.
        BridgeJSON::requiredDate(BridgeJSON::decode(viewOf(receipt)), "createdAt");
        ADD_FAILURE() << "a date out of the clock's reach was read";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.kind(), DocumentError::Case::dataCorrupted);
        EXPECT_EQ(error.key(), "createdAt");
    }
}

TEST(BridgeJSON, CanonicalDataUnescapesTheSolidusAndHoldsTheLimit) {
    auto document = BridgeJSONValue::object().set("path", "a/b");
    // The same value has two written forms: encode escapes the solidus and canonicalData does not.
    // Bytes of one cannot stand in for the other where they are compared.
    EXPECT_EQ(BridgeJSON::encodeString(document), "{\"path\":\"a\\/b\"}");
    EXPECT_EQ(stringOf(BridgeJSON::canonicalData(document)), "{\"path\":\"a/b\"}");

    // {"v":"…"} is 8 bytes around the text.
    auto ofSize = [](std::size_t total) { return BridgeJSONValue::object().set("v", std::string(total - 8, 'x')); };
    // Confirms the helper's arithmetic before the limit is tried: 262136 letters and 8 bytes
    // around them make 262144. The text has nothing to escape, so the canonical form has the same
    // length. The limit itself is allowed, and one byte more is refused.
    EXPECT_EQ(BridgeJSON::encode(ofSize(262144)).size(), 262144u);
    EXPECT_NO_THROW(BridgeJSON::canonicalData(ofSize(262144)));
    EXPECT_THROW(BridgeJSON::canonicalData(ofSize(262145)), StrictJSONError);
}

TEST(BridgeJSON, RequireCanonicalRefusesEveryOtherForm) {
    // Set as b then a, this comes out as {"a":"x/y","b":1}. The refused texts hold the same data
    // with a space, with the other order, and with a newline at the end.
    auto canonical = BridgeJSON::canonicalData(BridgeJSONValue::object().set("b", 1).set("a", "x/y"));
    EXPECT_NO_THROW(BridgeJSON::requireCanonical(canonical));
    for (const char* refused : {"{\"a\":\"x/y\", \"b\":1}", "{\"b\":1,\"a\":\"x/y\"}", "{\"a\":\"x/y\",\"b\":1}\n"}) {
        try {
            BridgeJSON::requireCanonical(viewOf(refused));
            ADD_FAILURE() << refused;
        } catch (const StrictJSONError& error) {
            // All three are valid JSON, so the message matters: it shows they were refused for
            // their form and not for a syntax error.
            EXPECT_STREQ(error.what(), "The strict JSON document is not in canonical form") << refused;
        }
    }
}

TEST(BridgeJSON, TheLenientReadersFailAsADecoderDoes) {
    auto document =
        BridgeJSON::decode(viewOf(R"({"s":"text","n":3,"f":3.0,"h":1.5,"b":true,"nul":null,"d":"2026-03-01T09:30:00Z","extra":[1]})"));
    EXPECT_EQ(BridgeJSON::requiredString(document, "s"), "text");
    EXPECT_EQ(BridgeJSON::requiredInteger(document, "n"), 3);
    // A number with a zero fraction counts as an integer. 1.5 is refused below as dataCorrupted
    // and not typeMismatch, because it is a number but no whole one.
    EXPECT_EQ(BridgeJSON::requiredInteger(document, "f"), 3);
    EXPECT_TRUE(BridgeJSON::requiredBool(document, "b"));
    EXPECT_EQ(BridgeJSON::requiredDate(document, "d"), at(2026, 3, 1, 9, 30, 0));
    // For an optional member null and absence both mean no value. The required reader keeps them
    // apart, as valueNotFound and keyNotFound.
    EXPECT_FALSE(BridgeJSON::optionalString(document, "nul").has_value());
    EXPECT_FALSE(BridgeJSON::optionalString(document, "absent").has_value());

    using Case = DocumentError::Case;
    // Each call is stored unrun and invoked in the loop, so its exception is caught there. An
    // optional member of the wrong type still fails, a text that is no date is dataCorrupted since
    // its type was right, and a member looked up in an array is a typeMismatch.
    const std::pair<std::function<void()>, Case> failures[] = {
        {[&] { BridgeJSON::requiredString(document, "absent"); }, Case::keyNotFound},
        {[&] { BridgeJSON::requiredString(document, "nul"); }, Case::valueNotFound},
        {[&] { BridgeJSON::requiredString(document, "n"); }, Case::typeMismatch},
        {[&] { BridgeJSON::optionalBool(document, "s"); }, Case::typeMismatch},
        {[&] { BridgeJSON::requiredInteger(document, "h"); }, Case::dataCorrupted},
        {[&] { BridgeJSON::requiredDate(document, "s"); }, Case::dataCorrupted},
        {[&] { BridgeJSON::requiredString(document["extra"], "x"); }, Case::typeMismatch},
        {[&] { BridgeJSON::decode(viewOf("{\"a\":")); }, Case::dataCorrupted},
    };
    for (const auto& [call, expected] : failures) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), expected);
        }
    }
}

// Nesting is refused past 64 levels before a tree is built: a 12 MB document of brackets would
// otherwise cost hundreds of megabytes and seconds on every poll that read it.
TEST(BridgeJSON, TheLenientReaderRefusesNestingPastSixtyFourLevels) {
    // Alternates arrays and objects so that both count toward the depth; nested(3) is [{"k":[1]}].
    // Closing runs from the innermost level outward to match each bracket with its opening.
    const auto nested = [](std::size_t depth, std::string inner = "1") {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
        text += inner;
        for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
        return text;
    };
    // True only for a DocumentError of kind dataCorrupted. Another kind gives false, so it cannot
    // pass for the expected refusal.
    const auto refused = [](const std::string& text) {
        try {
            (void)BridgeJSON::decode(viewOf(text));
            return false;
        } catch (const DocumentError& error) {
            return error.kind() == DocumentError::Case::dataCorrupted;
        }
    };
    // The depths below are written as plain numbers. If the constant changes, the test stops here
    // instead of failing at rows that no longer sit on the limit.
    ASSERT_EQ(BridgeJSON::maximumNestingDepth, 64u);
    EXPECT_FALSE(refused(nested(64)));
    EXPECT_TRUE(refused(nested(65)));
    EXPECT_TRUE(refused(std::string(1'000'000, '[') + std::string(1'000'000, ']')));
    // Brackets inside strings, escaped quotes included, are text, not structure.
    EXPECT_FALSE(refused(nested(64, "\"[[[{{{\\\"[[[\"")));
    EXPECT_FALSE(refused(R"({"a":")" + std::string(1000, '[') + R"("})"));
}

// A NUL byte is never part of a JSON text, but the parser underneath takes it for the end of the
// input: without the check, whatever follows one would be dropped unread, and a document would
// read as one thing here and as another to a reader that sees all of its bytes.
TEST(BridgeJSON, TheLenientReaderRefusesANulByteAnywhere) {
    using namespace std::string_literals;
    // The NUL stands at the end, between two documents, at the start and between two members. The
    // s suffix keeps it and what follows in the string.
    for (const std::string& text : {"{\"a\":1}\0"s, "{\"a\":1}\0{\"a\":2}"s, "\0{\"a\":1}"s, "{\"a\":1,\0\"b\":2}"s}) {
        try {
            (void)BridgeJSON::decode(viewOf(text));
            ADD_FAILURE() << "accepted a document with a NUL byte at " << text.find('\0');
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), DocumentError::Case::dataCorrupted);
        }
    }
    // An escaped NUL inside a string is text, and still reads.
    EXPECT_EQ(BridgeJSON::requiredString(BridgeJSON::decode(viewOf(R"({"a":"x\u0000y"})")), "a"), "x\0y"s);
}

TEST(BridgeJSON, TheFirstUnknownMemberIsTheUndeclaredNameFirstInByteOrder) {
    const nlohmann::json document = BridgeJSON::decode(std::string_view(R"({"rows":[],"zeta":1,"Zulu":2,"\u00e9t\u00e9":3,"alpha":4})"));
    // Three names are undeclared here. By bytes Z is 0x5A and z is 0x7A, so "Zulu" comes first
    // although "zeta" stands earlier in the text. Each later call declares the name just found,
    // which brings up the next one.
    EXPECT_EQ(BridgeJSON::firstUnknownMember(document, {"rows", "alpha"}), "Zulu");
    EXPECT_EQ(BridgeJSON::firstUnknownMember(document, {"rows", "alpha", "Zulu"}), "zeta");
    // A name beyond ASCII sorts after every ASCII name, its bytes being 0x80 and above.
    EXPECT_EQ(BridgeJSON::firstUnknownMember(document, {"rows", "alpha", "Zulu", "zeta"}), "\u00e9t\u00e9");
    // The declared names need not be sorted: "zeta" stands before "Zulu" here. The last check
    // shows that a declared name absent from the document is no finding.
    const std::array<std::string_view, 5> every = {"alpha", "rows", "zeta", "Zulu", "\u00e9t\u00e9"};
    EXPECT_EQ(BridgeJSON::firstUnknownMember(document, every), std::nullopt);
    EXPECT_EQ(BridgeJSON::firstUnknownMember(nlohmann::json::object(), {"rows"}), std::nullopt);
}

TEST(DocumentRuleError, TheDescriptionIsTheMessageForBothCases) {
    const auto io = DocumentRuleError::io("Could not lock the group registry");
    const auto invalid = DocumentRuleError::invalid("Could not lock the group registry");
    EXPECT_EQ(io.errorDescription(), invalid.errorDescription());
    EXPECT_STREQ(io.what(), "Could not lock the group registry");
    EXPECT_EQ(io.kind(), DocumentRuleError::Case::io);
    EXPECT_EQ(invalid.kind(), DocumentRuleError::Case::invalid);
    // The text is the same, so the difference must come from the kind. Callers that show only the
    // message cannot tell the two cases apart.
    EXPECT_FALSE(io == invalid);
}

}  // namespace
}  // namespace vantle
