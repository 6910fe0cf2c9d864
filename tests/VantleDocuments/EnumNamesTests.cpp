#include "VantleDocuments/EnumNames.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/UseProfile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vantle {
namespace {

enum class Shade { light, dark, system };

constexpr auto enumNames(Shade) {
    return std::to_array<EnumName<Shade>>({
        {Shade::light, "light"},
        {Shade::dark, "dark"},
        {Shade::system, "follow-system"},
    });
}

// Tables that spell a name twice, or list a value twice, are refused as the code compiles.
enum class SameName { first, second };
constexpr auto enumNames(SameName) { return std::to_array<EnumName<SameName>>({{SameName::first, "one"}, {SameName::second, "one"}}); }
enum class SameValue { only };
constexpr auto enumNames(SameValue) { return std::to_array<EnumName<SameValue>>({{SameValue::only, "one"}, {SameValue::only, "two"}}); }
static_assert(!namesAreDistinct<SameName>());
static_assert(!namesAreDistinct<SameValue>());
static_assert(namesAreDistinct<Shade>());

static_assert(NamedEnum<Shade>);
static_assert(rawValue(Shade::system) == "follow-system");
static_assert(fromRawValue<Shade>("dark") == Shade::dark);

// Every value, in the table's order (not the enum's).
enum class Listed { early, late };
constexpr auto enumNames(Listed) { return std::to_array<EnumName<Listed>>({{Listed::late, "late"}, {Listed::early, "early"}}); }
static_assert(allValues<Shade>() == std::array{Shade::light, Shade::dark, Shade::system});
static_assert(allValues<Listed>() == std::array{Listed::late, Listed::early});

template <class E>
void expectEveryRowRoundTrips() {
    for (const auto& row : enumNames(E{})) {
        SCOPED_TRACE(std::string(row.raw));
        EXPECT_EQ(rawValue(row.value), row.raw);
        // A name listed twice would read back as the first of its values.
        EXPECT_EQ(fromRawValue<E>(row.raw), row.value);
    }
}

TEST(EnumNames, EveryRowReadsBackAsItsValue) {
    expectEveryRowRoundTrips<Shade>();
    expectEveryRowRoundTrips<UseCapability>();
    EXPECT_EQ(rawValue(UseCapability::grantAccess), "grant-access");
}

TEST(EnumNames, OnlyTheExactNameIsAValue) {
    for (const std::string& text : std::initializer_list<std::string>{"", "Light", "LIGHT", "light ", " light", "system", "follow_system",
                                                                      std::string("dark\0", 5)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fromRawValue<Shade>(text).has_value());
    }
    // A value outside the table (only a cast makes one) is written as a name the reader accepts.
    EXPECT_EQ(rawValue(static_cast<Shade>(7)), "light");
}

// What a reader of a bridge document gets: the member readers' own errors, and for a text
// that names no value the refusal the hand-written readers gave, with its sentence and key.
TEST(EnumNames, TheRequiredReaderFailsAsTheBridgeMemberReadersDo) {
    using Case = DocumentError::Case;
    const std::string notCorrectFormat = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    const std::string missing = "The data couldn\u2019t be read because it is missing.";
    struct Row {
        const char* document;
        Case kind;
        std::string sentence;
    };
    const Row rows[] = {
        {R"({"shade":"Dark"})", Case::dataCorrupted, notCorrectFormat},
        {R"({"shade":""})", Case::dataCorrupted, notCorrectFormat},
        {R"({"shade":1})", Case::typeMismatch, notCorrectFormat},
        {R"({"shade":["dark"]})", Case::typeMismatch, notCorrectFormat},
        {R"({"shade":null})", Case::valueNotFound, missing},
        {R"({"colour":"dark"})", Case::keyNotFound, missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.document);
        const nlohmann::json document = nlohmann::json::parse(row.document);
        try {
            (void)requiredEnum<Shade>(document, "shade");
            ADD_FAILURE() << "no error";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.what(), row.sentence);
            EXPECT_EQ(error.key(), "shade");
        }
    }
    EXPECT_EQ(requiredEnum<Shade>(nlohmann::json::parse(R"({"shade":"follow-system"})"), "shade"), Shade::system);
}

TEST(EnumNames, TheOptionalReaderTakesAbsenceButNotAnUnknownName) {
    EXPECT_FALSE(optionalEnum<Shade>(nlohmann::json::parse(R"({})"), "shade").has_value());
    EXPECT_FALSE(optionalEnum<Shade>(nlohmann::json::parse(R"({"shade":null})"), "shade").has_value());
    EXPECT_EQ(optionalEnum<Shade>(nlohmann::json::parse(R"({"shade":"light"})"), "shade"), Shade::light);
    try {
        (void)optionalEnum<Shade>(nlohmann::json::parse(R"({"shade":"dim"})"), "shade");
        ADD_FAILURE() << "no error";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.kind(), DocumentError::Case::dataCorrupted);
        EXPECT_EQ(error.key(), "shade");
    }
}

}  // namespace
}  // namespace vantle
