#include "VantleDocuments/StrictJSON.h"
#include "support/StrictJSONText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::kLimit;

using testing::canonicalText;

// The sentence that parse (or parseCanonical) refuses with, or "" when it accepts.
std::string parseFailure(std::string_view input, std::int64_t limit = kLimit) {
    try {
        StrictJSONValue::parse(input, limit);
        return "";
    } catch (const StrictJSONError& error) {
        EXPECT_EQ(error.what(), StrictJSONError::sentence(error.kind()));
        return error.what();
    }
}

std::string canonicalFailure(std::string_view input, std::int64_t limit = kLimit) {
    try {
        StrictJSONValue::parseCanonical(input, limit);
        return "";
    } catch (const StrictJSONError& error) {
        return error.what();
    }
}

TEST(StrictJSON, CanonicalDocumentsAreAcceptedAsTheyStand) {
    const std::vector<std::string> documents = {
        "{}",
        "[]",
        "\"\"",
        "0",
        "null",
        "true",
        "false",
        "-1",
        "9007199254740991",
        "-9007199254740991",
        R"({"a":[1,true,null,{"b":"c"}],"z":-5})",
        R"(["\"\\\b\f\n\r\t\u0000\u000b\u001f/"])",
        "\"caf\xC3\xA9 \xE2\x80\xA8 \x7F \xF0\x9F\x98\x80\"",
        // Non-ASCII keys stand in NFC scalar order: "f" < U+00E9 < U+FFFD < U+1F600.
        "{\"f\":1,\"\xC3\xA9\":2,\"\xEF\xBF\xBD\":3,\"\xF0\x9F\x98\x80\":4}",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        StrictJSONValue value = StrictJSONValue::parseCanonical(document, kLimit);
        EXPECT_EQ(canonicalText(value), document);
        EXPECT_EQ(StrictJSONValue::parse(document, kLimit), value);
    }
}

TEST(StrictJSON, NonCanonicalDocumentsParseButAreRefusedAsNonCanonical) {
    struct Case {
        const char* situation;
        std::string input;
        std::string canonical;
    };
    const std::vector<Case> cases = {
        {"space before", " {}", "{}"},
        {"space after", "{} ", "{}"},
        {"whitespace inside", "{ \"a\" :\t[ 1 ,\r\n2 ] }", R"({"a":[1,2]})"},
        {"keys out of order", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {"minus zero", "-0", "0"},
        {"escaped slash", R"("\/")", R"("/")"},
        {"escaped printable ASCII", R"("\u0041")", R"("A")"},
        {"escaped non-ASCII scalar", R"("\u00e9")", "\"\xC3\xA9\""},
        {"upper-case hex escape", R"("\u001F")", R"("\u001f")"},
        {"escaped control that has a short form", R"("\u000a")", R"("\n")"},
        {"surrogate pair escape", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {"upper-case surrogate pair", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
        {"escaped U+007F", R"("\u007f")", "\"\x7F\""},
        {"escaped U+2028", R"("\u2028")", "\"\xE2\x80\xA8\""},
        // Sorted by raw bytes "e"+U+0301 < "f", but its NFC form U+00E9 sorts after "f".
        {"non-ASCII keys in raw byte order", "{\"e\xCC\x81\":1,\"f\":2}", "{\"f\":2,\"e\xCC\x81\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        StrictJSONValue value = StrictJSONValue::parse(c.input, kLimit);
        EXPECT_EQ(canonicalText(value), c.canonical);
        EXPECT_EQ(canonicalFailure(c.input), "The strict JSON document is not in canonical form");
        EXPECT_EQ(StrictJSONValue::parseCanonical(c.canonical, kLimit), value);
    }
}

TEST(StrictJSON, RefusalsCarryTheSentenceOfTheFirstFault) {
    struct Case {
        std::string input;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"", "The strict JSON document is empty or oversized"},
        {"{}x", "Trailing bytes after the JSON document"},
        {"1 2", "Trailing bytes after the JSON document"},
        {"truex", "Trailing bytes after the JSON document"},
        {" ", "Unexpected end of JSON"},
        {"[", "Unexpected end of JSON"},
        {"[1,", "Unexpected end of JSON"},
        {R"({"a":)", "Unexpected end of JSON"},
        {"+1", "Unsupported JSON token"},
        {".5", "Unsupported JSON token"},
        {"\xEF\xBB\xBF{}", "Unsupported JSON token"},
        {"[1,]", "Unsupported JSON token"},
        {"'a'", "Unsupported JSON token"},
        {"tru", "Invalid JSON literal"},
        {"nul", "Invalid JSON literal"},
        {"fals3", "Invalid JSON literal"},
        {"True", "Unsupported JSON token"},
        {"{", "JSON object keys must be strings"},
        {R"({"a":1,})", "JSON object keys must be strings"},
        {"{a:1}", "JSON object keys must be strings"},
        {R"({"a":1,"a":2})", "The JSON document contains a duplicate object key"},
        {R"({"b":1,"a":2,"b":3})", "The JSON document contains a duplicate object key"},
        // The duplicate is found before its value is read.
        {R"({"a":1,"a":x})", "The JSON document contains a duplicate object key"},
        {"{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", "The JSON document contains a duplicate object key"},
        {R"({"a"1})", "JSON object key is missing ':'"},
        {R"({"a")", "JSON object key is missing ':'"},
        {R"({"a":1)", "JSON object is missing ','"},
        {R"({"a":1 "b":2})", "JSON object is missing ','"},
        {"[1", "JSON array is missing ','"},
        {"[1 2]", "JSON array is missing ','"},
        {"[truex]", "JSON array is missing ','"},
        {"\"abc", "Unterminated JSON string"},
        {"\"\\u0041", "Unterminated JSON string"},
        {"\"a\x01\"", "Unescaped JSON control character"},
        {"\"a\nb\"", "Unescaped JSON control character"},
        {"\"\\", "Incomplete JSON escape"},
        {R"("\x")", "Unsupported JSON escape"},
        {R"("\U0041")", "Unsupported JSON escape"},
        {R"("\'")", "Unsupported JSON escape"},
        {"\"\\u12", "Incomplete Unicode escape"},
        {R"("\u12g4")", "Invalid Unicode escape"},
        {R"("\u-123")", "Invalid Unicode escape"},
        {R"("\ud800")", "High surrogate is missing its low surrogate"},
        {R"("\ud800x")", "High surrogate is missing its low surrogate"},
        {"\"\\ud800", "High surrogate is missing its low surrogate"},
        {R"("\ud800\n")", "High surrogate is missing its low surrogate"},
        {R"("\ud800\u0041")", "Invalid low surrogate"},
        {R"("\ud800\ud800")", "Invalid low surrogate"},
        {"\"\\ud800\\u00", "Incomplete Unicode escape"},
        {R"("\udc00")", "Unexpected low surrogate"},
        {R"("\ude00\ud83d")", "Unexpected low surrogate"},
        {"\"\xC3\x28\"", "JSON string is not valid UTF-8"},
        {"\"\xC0\xAF\"", "JSON string is not valid UTF-8"},          // overlong '/'
        {"\"\xED\xA0\x80\"", "JSON string is not valid UTF-8"},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "JSON string is not valid UTF-8"},  // above U+10FFFF
        {"\"\xC3\\u00a9\"", "JSON string is not valid UTF-8"},       // raw lead byte, escaped tail
        {"\"\xFF\"", "JSON string is not valid UTF-8"},
        {"{\"\xFF\":1}", "JSON string is not valid UTF-8"},
        {"-", "Invalid JSON number"},
        {"-a", "Invalid JSON integer"},
        {"[-]", "Invalid JSON integer"},
        {"01", "JSON integer has a leading zero"},
        {"-00", "JSON integer has a leading zero"},
        {"1.0", "Strict JSON numbers must be integers"},
        {"1e5", "Strict JSON numbers must be integers"},
        {"1E5", "Strict JSON numbers must be integers"},
        {"0.5", "Strict JSON numbers must be integers"},
        {"-0e1", "Strict JSON numbers must be integers"},
        // The fraction check comes before the range check.
        {"99999999999999999999.5", "Strict JSON numbers must be integers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parseFailure(c.input), c.sentence);
        EXPECT_EQ(canonicalFailure(c.input), c.sentence);
    }
}

TEST(StrictJSON, IntegersMustLieWithinTheInteroperableRange) {
    struct Case {
        const char* input;
        std::int64_t value;    // when accepted
        const char* sentence;  // "" when accepted
    };
    const std::vector<Case> cases = {
        {"9007199254740991", 9007199254740991, ""},
        {"-9007199254740991", -9007199254740991, ""},
        {"-0", 0, ""},
        {"9007199254740992", 0, "Strict JSON integer exceeds the interoperable range"},
        {"-9007199254740992", 0, "Strict JSON integer exceeds the interoperable range"},
        {"9223372036854775807", 0, "Strict JSON integer exceeds the interoperable range"},
        {"-9223372036854775808", 0, "Strict JSON integer exceeds the interoperable range"},
        {"9223372036854775808", 0, "Strict JSON integer is out of range"},
        {"-9223372036854775809", 0, "Strict JSON integer is out of range"},
        {"18446744073709551616", 0, "Strict JSON integer is out of range"},
        {"99999999999999999999999999999", 0, "Strict JSON integer is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parseFailure(c.input), c.sentence);
        if (std::string(c.sentence).empty()) {
            EXPECT_EQ(StrictJSONValue::parse(c.input, kLimit).integer(), c.value);
        }
    }
    // Values built in memory beyond the range are written unchanged; reading them back refuses.
    EXPECT_EQ(canonicalText(StrictJSONValue(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(canonicalText(StrictJSONValue(9007199254740992LL)), "9007199254740992");
    EXPECT_EQ(canonicalText(StrictJSONValue(-42)), "-42");
}

TEST(StrictJSON, SizeLimitIsInclusive) {
    const std::string document = R"({"key":"value"})";
    const auto n = static_cast<std::int64_t>(document.size());
    EXPECT_NO_THROW(StrictJSONValue::parseCanonical(document, n));
    EXPECT_EQ(canonicalFailure(document, n - 1), "The strict JSON document is empty or oversized");
    EXPECT_EQ(parseFailure(document + " ", n), "The strict JSON document is empty or oversized");
    EXPECT_EQ(parseFailure("0", 0), "The strict JSON document is empty or oversized");
    EXPECT_EQ(parseFailure("0", -1), "The strict JSON document is empty or oversized");
    EXPECT_NO_THROW(StrictJSONValue::parse("0", 1));
}

TEST(StrictJSON, UnicodeEscapesDecodeToScalars) {
    struct Case {
        const char* input;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {R"("\ud800\udc00")", "\xF0\x90\x80\x80"},
        {R"("\uffff")", "\xEF\xBF\xBF"},
        {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", "a\"b\\c/d\be\ff\ng\rh\ti"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        StrictJSONValue value = StrictJSONValue::parse(c.input, kLimit);
        ASSERT_NE(value.string(), nullptr);
        EXPECT_EQ(*value.string(), c.text);
    }
}

TEST(StrictJSON, WriterUsesTheFixedEscapeSet) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"\x1F", R"("\u001f")"},
        {"\x0B", R"("\u000b")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x7F", "\"\x7F\""},
        {"/", R"("/")"},
        {"\"\\", R"("\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
        // Texts are written as stored, never normalized.
        {"e\xCC\x81", "\"e\xCC\x81\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        StrictJSONValue value(c.text);
        EXPECT_EQ(canonicalText(value), c.encoded);
        EXPECT_EQ(canonicalText(StrictJSONValue(StrictJSONValue::Object{{c.text, 1}})), "{" + c.encoded + ":1}");
    }
}

TEST(StrictJSON, WriterRefusesTextsThatAreNotUTF8) {
    for (const std::string& bad : {std::string("\xFF"), std::string("a\xC3"), std::string("\xED\xA0\x80")}) {
        try {
            StrictJSONValue(StrictJSONValue::Array{StrictJSONValue(bad)}).canonicalData();
            ADD_FAILURE() << "accepted an ill-formed text";
        } catch (const StrictJSONError& error) {
            EXPECT_STREQ(error.what(), "JSON string is not valid UTF-8");
        }
        EXPECT_THROW(StrictJSONValue(StrictJSONValue::Object{{bad, nullptr}}).canonicalData(), StrictJSONError);
    }
}

TEST(StrictJSON, BuiltValuesEncodeInCanonicalOrder) {
    StrictJSONValue value(StrictJSONValue::Object{
        {"b", StrictJSONValue::Array{1, "two", true, false, nullptr}},
        {"a", StrictJSONValue::Object{}},
        {"\xC3\xA9", 3},
        {"f", StrictJSONValue::Array{}},
    });
    EXPECT_EQ(canonicalText(value), "{\"a\":{},\"b\":[1,\"two\",true,false,null],\"f\":[],\"\xC3\xA9\":3}");
    EXPECT_EQ(StrictJSONValue::parseCanonical(canonicalText(value), kLimit), value);
}

TEST(StrictJSON, EqualityFollowsCanonicalEquivalence) {
    const std::string composed = "\"\xC3\xA9\"";
    const std::string decomposed = "\"e\xCC\x81\"";
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {composed, decomposed, true},
        {"{" + composed + ":1}", "{" + decomposed + ":1}", true},
        {"{" + composed + ":1}", "{" + decomposed + ":2}", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {"1", "true", false},
        {"0", "-0", true},
        {"0", "false", false},
        {"null", "null", true},
        {"null", "[]", false},
        {"{}", "[]", false},
        {R"("a")", R"("A")", false},
        {R"("\u00e9")", composed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        StrictJSONValue a = StrictJSONValue::parse(c.a, kLimit);
        StrictJSONValue b = StrictJSONValue::parse(c.b, kLimit);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
    }
}

TEST(StrictJSON, ObjectLookupUsesCanonicalEquivalence) {
    StrictJSONValue value = StrictJSONValue::parse("{\"e\xCC\x81\":1,\"plain\":2}", kLimit);
    const auto* object = value.object();
    ASSERT_NE(object, nullptr);
    auto found = object->find(std::string_view("\xC3\xA9"));
    ASSERT_NE(found, object->end());
    EXPECT_EQ(found->first, "e\xCC\x81");  // stored as read
    EXPECT_EQ(found->second.integer(), 1);
    EXPECT_EQ(object->count("plain"), 1u);
}

TEST(StrictJSON, AccessorsAnswerOnlyForTheirOwnCase) {
    const std::vector<std::pair<std::string, StrictJSONValue::Kind>> cases = {
        {"{}", StrictJSONValue::Kind::object}, {"[]", StrictJSONValue::Kind::array},     {"\"s\"", StrictJSONValue::Kind::string},
        {"7", StrictJSONValue::Kind::integer}, {"true", StrictJSONValue::Kind::boolean}, {"null", StrictJSONValue::Kind::null},
    };
    for (const auto& [input, kind] : cases) {
        SCOPED_TRACE(input);
        StrictJSONValue value = StrictJSONValue::parse(input, kLimit);
        EXPECT_EQ(value.kind(), kind);
        EXPECT_EQ(value.object() != nullptr, kind == StrictJSONValue::Kind::object);
        EXPECT_EQ(value.array() != nullptr, kind == StrictJSONValue::Kind::array);
        EXPECT_EQ(value.string() != nullptr, kind == StrictJSONValue::Kind::string);
        EXPECT_EQ(value.integer().has_value(), kind == StrictJSONValue::Kind::integer);
        EXPECT_EQ(value.boolean().has_value(), kind == StrictJSONValue::Kind::boolean);
        EXPECT_EQ(value.isNull(), kind == StrictJSONValue::Kind::null);
    }
    EXPECT_EQ(StrictJSONValue::parse("false", kLimit).boolean(), false);
}

std::string nestedArrays(std::size_t depth, bool closed) {
    std::string document(depth, '[');
    if (closed) document.append(depth, ']');
    return document;
}

TEST(StrictJSON, NestingIsBoundedWithoutCrashing) {
    const auto limit = static_cast<std::size_t>(StrictJSONValue::maximumNestingDepth);
    const std::string deepest = nestedArrays(limit, true);
    StrictJSONValue value = StrictJSONValue::parseCanonical(deepest, kLimit);
    EXPECT_EQ(canonicalText(value), deepest);
    EXPECT_TRUE(value == StrictJSONValue::parse(deepest, kLimit));

    std::string deepObjects;
    for (std::size_t i = 0; i < limit; ++i) deepObjects += "{\"a\":";
    deepObjects += "0" + std::string(limit, '}');
    EXPECT_EQ(canonicalFailure(deepObjects), "");

    const char* tooDeep = "The JSON document is nested too deeply";
    EXPECT_EQ(parseFailure(nestedArrays(limit + 1, true)), tooDeep);
    EXPECT_EQ(parseFailure("{\"a\":" + deepObjects + "}"), tooDeep);
    constexpr std::size_t million = 1'000'000;
    EXPECT_EQ(parseFailure(nestedArrays(million, false), 2 * million), tooDeep);
    EXPECT_EQ(parseFailure(nestedArrays(million, true), 2 * million), tooDeep);
    std::string millionObjects;
    for (std::size_t i = 0; i < million; ++i) millionObjects += "{\"a\":";
    EXPECT_EQ(parseFailure(millionObjects, 10 * million), tooDeep);
}

TEST(StrictJSON, CopiesShareImmutableContainers) {
    StrictJSONValue original = StrictJSONValue::parse(R"({"a":[1,2,3]})", kLimit);
    StrictJSONValue copy = original;
    EXPECT_EQ(copy.object(), original.object());
    EXPECT_EQ(copy, original);
}

}  // namespace
}  // namespace vantle
