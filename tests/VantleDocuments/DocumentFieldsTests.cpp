/*
 * Shows that a struct's declared field list is enough to write it as JSON and read it back, and
 * that a bad document is refused with the kind and key of the fault. Small structs declare
 * fields(), DocumentFields turns them into a bridge value or fills them from a decoded tree, and
 * BridgeJSON handles the bytes in between. Round trips rely on the defaulted comparisons, so a
 * member dropped on either side makes the result unequal. A separate test at the end covers how
 * error text is made fit for a terminal.
 */
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/ErrorDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace vantle {
namespace {

enum class Tone { low, high };
// The parameter has no name because its type alone picks this table. The texts are the written
// form: a value outside the table, such as "loud", is refused as dataCorrupted.
constexpr auto enumNames(Tone) { return std::to_array<EnumName<Tone>>({{Tone::low, "low"}, {Tone::high, "high"}}); }

// A nested document that offers toJSON and decode, both resting on its own field list. Sample
// holds it once as an optional and once as a list.
struct Inner {
    std::string name;
    static constexpr auto fields() { return std::make_tuple(DocumentFields::field("name", &Inner::name)); }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static Inner decode(const nlohmann::json& object) { return DocumentFields::decode<Inner>(object); }
    friend bool operator==(const Inner&, const Inner&) = default;
};

// Has one member for each kind of field under test. Required and optional members are told apart
// by std::optional in the member's type, not by a mark in the field list.
struct Sample {
    std::string id;
    std::optional<std::string> label;
    std::int64_t count = 0;
    bool enabled = false;
    Tone tone = Tone::low;
    BridgeDate at{};
    // The same type as an ordinary optional date, but declared with WrittenFormDate, so it accepts
    // only the form the encoder itself writes. An offset such as +01:00 is refused even when it
    // names a valid instant.
    std::optional<BridgeDate> strictAt;
    Bytes blob;
    std::optional<Inner> inner;
    std::vector<Inner> list;
    std::vector<std::string> names;

    static constexpr auto fields() {
        using DocumentFields::field;
        // The order of this list does not reach the output, which is sorted by key: "id" is
        // declared first, yet the written document begins with "at". A member left out here would
        // be neither written nor read.
        return std::make_tuple(field("id", &Sample::id), field("label", &Sample::label), field("count", &Sample::count),
                               field("enabled", &Sample::enabled), field("tone", &Sample::tone), field("at", &Sample::at),
                               field("strictAt", &Sample::strictAt, DocumentFields::WrittenFormDate{}), field("blob", &Sample::blob),
                               field("inner", &Sample::inner), field("list", &Sample::list), field("names", &Sample::names));
    }
    friend bool operator==(const Sample&, const Sample&) = default;
};

std::string encoded(const Sample& sample) {
    const Bytes bytes = BridgeJSON::encode(DocumentFields::encode(sample));
    return std::string(bytes.begin(), bytes.end());
}

// 1767225600 seconds after the epoch is 2026-01-01T00:00:00Z. It is a whole second because writing
// drops fractions, and a fraction would make the value read back unequal.
const BridgeDate when = BridgeDate(std::chrono::seconds(1767225600));

TEST(DocumentFields, WritesDeclaredMembersSortedLeavesOutEmptyOptionalsAndReadsThemBack) {
    // The three optionals stay empty, and their keys must be absent from the expected text, not
    // null. "AQID" is the base64 form of the bytes 1, 2, 3.
    Sample sample{.id = "a/b",
                  .count = -3,
                  .enabled = true,
                  .tone = Tone::high,
                  .at = when,
                  .blob = {1, 2, 3},
                  .list = {Inner{"x"}, Inner{"y"}},
                  .names = {"n1"}};
    EXPECT_EQ(
        encoded(sample),
        R"({"at":"2026-01-01T00:00:00Z","blob":"AQID","count":-3,"enabled":true,"id":"a\/b","list":[{"name":"x"},{"name":"y"}],"names":["n1"],"tone":"high"})");
    EXPECT_EQ(DocumentFields::decode<Sample>(BridgeJSON::decode(encoded(sample))), sample);

    // Filling the optionals runs the same round trip over the members skipped above. The strict
    // date is among them, so this also shows that the encoder's own form passes the strict reader.
    sample.label = "L";
    sample.strictAt = when;
    sample.inner = Inner{"i"};
    EXPECT_EQ(DocumentFields::decode<Sample>(BridgeJSON::decode(encoded(sample))), sample);
    // The id "a/b" puts a solidus in the document; without one this search would find nothing in
    // either form.
    const Bytes canonical = DocumentFields::canonicalData(sample);
    EXPECT_EQ(std::string(canonical.begin(), canonical.end()).find("\\/"), std::string::npos)
        << "the canonical form does not escape the solidus";
}

TEST(DocumentFields, ReadingRefusesAsTheBridgeReadersDoNamingTheFirstMemberAtFault) {
    // Everything required except "id", and without the opening brace, so that a row can put its
    // own members in front.
    const std::string good = R"("at":"2026-01-01T00:00:00Z","blob":"AQID","count":1,"enabled":false,"tone":"low","list":[],"names":[])";
    struct Row {
        std::string json;
        DocumentError::Case expected;
        std::string key;
    };
    // A later duplicate key would win, so the rows for "tone" and "blob" cut the good member out
    // instead of placing a bad one before it. "AQJ=" decodes to the bytes 1, 2 but leaves a set
    // bit unused at the end; the encoder would write "AQI=", and the other spelling is refused.
    // The "label" row shows that an optional member may be absent but not of another type.
    const Row rows[] = {
        {"{" + good + "}", DocumentError::Case::keyNotFound, "id"},
        {R"({"id":null,)" + good + "}", DocumentError::Case::valueNotFound, "id"},
        {R"({"id":7,)" + good + "}", DocumentError::Case::typeMismatch, "id"},
        {R"({"id":"a","tone":"loud",)" + good.substr(good.find("\"list\"")) +
             R"(,"at":"2026-01-01T00:00:00Z","blob":"AQID","count":1,"enabled":false})",
         DocumentError::Case::dataCorrupted, "tone"},
        {R"({"id":"a","strictAt":"2026-01-01T01:00:00+01:00",)" + good + "}", DocumentError::Case::dataCorrupted, "strictAt"},
        {R"({"id":"a",)" + good.substr(0, good.find("\"blob\"")) + R"("blob":"AQJ=",)" + good.substr(good.find("\"count\"")) + "}",
         DocumentError::Case::dataCorrupted, "blob"},
        {R"({"id":"a","label":5,)" + good + "}", DocumentError::Case::typeMismatch, "label"},
    };
    for (const Row& row : rows) {
        try {
            (void)DocumentFields::decode<Sample>(BridgeJSON::decode(row.json));
            ADD_FAILURE() << "accepted " << row.json;
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.json;
            EXPECT_EQ(error.key(), row.key) << row.json;
        }
    }
    // A null optional reads as an empty one, unlike the null "id" above. Writing this sample again
    // would leave both keys out.
    const Sample read = DocumentFields::decode<Sample>(BridgeJSON::decode(R"({"id":"a","label":null,"inner":null,)" + good + "}"));
    EXPECT_FALSE(read.label.has_value());
    EXPECT_FALSE(read.inner.has_value());
}

// A document read through fromJSON, nested in one that extends a shared part and holds a text map.
struct Legacy {
    std::string name;
    static constexpr auto fields() { return std::make_tuple(DocumentFields::field("name", &Legacy::name)); }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Inner offers decode where this type offers fromJSON. The optional member in Extended shows
    // that a nested document of this shape can be read as well.
    static Legacy fromJSON(const nlohmann::json& object) { return DocumentFields::decode<Legacy>(object); }
    friend bool operator==(const Legacy&, const Legacy&) = default;
};

// Has a field list but no toJSON or decode of its own, as it is only ever written and read as the
// base of Extended.
struct Part {
    std::string id;
    static constexpr auto fields() { return std::make_tuple(DocumentFields::field("id", &Part::id)); }
    friend bool operator==(const Part&, const Part&) = default;
};

struct Extended : Part {
    std::optional<Legacy> legacy;
    std::map<std::string, std::string> headers;
    // Part's fields point to members of Part, so inherited adapts them to Extended before the two
    // lists are joined. The output is flat: "id" stands beside "headers", not inside an object for
    // the base.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::tuple_cat(
            DocumentFields::inherited<Extended>(Part::fields()),
            std::make_tuple(field("legacy", &Extended::legacy), field("headers", &Extended::headers, DocumentFields::TextMap{})));
    }
    // A defaulted comparison includes the base, so a lost "id" would be noticed in the round trip.
    friend bool operator==(const Extended&, const Extended&) = default;
};

TEST(DocumentFields, InheritedFieldsFromJSONDocumentsAndTextMapsRoundTripAndRefuseOtherShapes) {
    Extended extended;
    extended.id = "e";
    extended.legacy = Legacy{"l"};
    extended.headers = {{"b", "2"}, {"a", "1"}};
    const Bytes bytes = BridgeJSON::encode(DocumentFields::encode(extended));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"headers":{"a":"1","b":"2"},"id":"e","legacy":{"name":"l"}})");
    EXPECT_EQ(DocumentFields::decode<Extended>(BridgeJSON::decode(bytes)), extended);

    struct Row {
        std::string json;
        DocumentError::Case expected;
        std::string key;
    };
    // An error inside the nested document names the inner member, "name", and not "legacy". The
    // map has no optional around it, so its key is required even when it would be empty.
    const Row rows[] = {
        {R"({"headers":{}})", DocumentError::Case::keyNotFound, "id"},
        {R"({"id":"e","legacy":{},"headers":{}})", DocumentError::Case::keyNotFound, "name"},
        {R"({"id":"e"})", DocumentError::Case::keyNotFound, "headers"},
        {R"({"id":"e","headers":["a"]})", DocumentError::Case::typeMismatch, "headers"},
        {R"({"id":"e","headers":{"a":1}})", DocumentError::Case::typeMismatch, ""},
    };
    for (const Row& row : rows) {
        try {
            (void)DocumentFields::decode<Extended>(BridgeJSON::decode(row.json));
            ADD_FAILURE() << "accepted " << row.json;
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.json;
            // An empty key in a row means that the error's key is not checked; it does not say
            // that the key is empty.
            if (!row.key.empty()) {
                EXPECT_EQ(error.key(), row.key) << row.json;
            }
        }
    }
}

// Lists of enums and of bytes: each element in its member's form, a bad element refused naming the
// list.
struct Lists {
    std::vector<Tone> tones;
    // The optional wraps the list as a whole. Its elements are not optional, so a null inside the
    // list is refused, while an absent list reads as empty.
    std::optional<std::vector<Bytes>> blobs;
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("tones", &Lists::tones), field("blobs", &Lists::blobs));
    }
    friend bool operator==(const Lists&, const Lists&) = default;
};

TEST(DocumentFields, ListsOfEnumsAndBytesRoundTripAndRefuseABadElementNamingTheList) {
    // The tones go against the order of their declaration, which would expose a writer or reader
    // that sorted them. The single byte 9 becomes "CQ==", covering double padding.
    const Lists lists{.tones = {Tone::high, Tone::low}, .blobs = std::vector<Bytes>{{1, 2, 3}, {9}}};
    const Bytes bytes = BridgeJSON::encode(DocumentFields::encode(lists));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"blobs":["AQID","CQ=="],"tones":["high","low"]})");
    EXPECT_EQ(DocumentFields::decode<Lists>(BridgeJSON::decode(bytes)), lists);

    struct Row {
        std::string json;
        DocumentError::Case expected;
        std::string key;
    };
    // One bad element refuses the whole list: in the first row "low" is fine and "loud" is not.
    // The error names the list's key and carries no position. A null element is a typeMismatch,
    // where a null required member was valueNotFound.
    const Row rows[] = {
        {R"({"tones":["low","loud"]})", DocumentError::Case::dataCorrupted, "tones"},
        {R"({"tones":"low"})", DocumentError::Case::typeMismatch, "tones"},
        {R"({"tones":[],"blobs":["AQJ="]})", DocumentError::Case::dataCorrupted, "blobs"},
        {R"({"tones":[1]})", DocumentError::Case::typeMismatch, ""},
        {R"({"tones":[],"blobs":[null]})", DocumentError::Case::typeMismatch, ""},
    };
    for (const Row& row : rows) {
        try {
            (void)DocumentFields::decode<Lists>(BridgeJSON::decode(row.json));
            ADD_FAILURE() << "accepted " << row.json;
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.json;
            if (!row.key.empty()) {
                EXPECT_EQ(error.key(), row.key) << row.json;
            }
        }
    }
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// The plain copy of a refusal keeps its lines and tabs, and shows every other control character
// (C0, DEL, C1), which a terminal would take as its instruction, as "?".
TEST(ErrorDocument, TheTerminalCopyKeepsItsLinesAndShowsControlCharactersAsQuestionMarks) {
    // The C1 character U+009B takes two bytes, C2 9B, and becomes a single "?". The curly quotes
    // contain the bytes 80 and 9C yet must survive, so the check has to work on characters, not
    // bytes. U+00A0 is the first character past C1 and is kept. The literal is split before "31m"
    // because those digits would otherwise join the \x9b escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Usage:\n  vantle keys read <project> <FIELD>", "Usage:\n  vantle keys read <project> <FIELD>"},
        {"a\tb", "a\tb"},
        {"red \x1b[31m here\r", "red ?[31m here?"},
        {"bell\x07 del\x7f", "bell? del?"},
        {"csi \xc2\x9b"
         "31m",
         "csi ?31m"},
        {"\xe2\x80\x9cquoted\xe2\x80\x9d \xc2\xa0", "\xe2\x80\x9cquoted\xe2\x80\x9d \xc2\xa0"},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorDocument::terminalCopy(message), shown) << message;
}

}  // namespace
}  // namespace vantle
