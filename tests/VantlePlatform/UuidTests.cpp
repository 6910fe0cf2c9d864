/*
 * Checks the generated UUIDs in their three spellings and the test that accepts the dashed
 * lower-case form alone. One loop runs the same checks over a table of generators, so a new
 * spelling needs one row with its pattern and two digit positions. The second test feeds fixed
 * texts to the checker, then joins the two halves by passing it generated ids.
 */
#include "VantlePlatform/Crypto/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace vantle {
namespace {

// Each spelling: its form, and where the version and variant digits sit in it.
struct Spelling {
    const char* name;
    std::string (*make)();
    std::regex form;
    // Positions count from zero and include dashes: 8 digits, a dash, 4 digits and a dash put the
    // version at 14, and without dashes it sits at 12.
    std::size_t versionAt;
    std::size_t variantAt;
    std::string variantDigits;
};

TEST(Uuid, EachSpellingIsARandomVersion4UuidOfItsOwnForm) {
    const Spelling spellings[] = {
        {"lower case", &Uuid::random, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"), 14, 19, "89ab"},
        {"upper case", &Uuid::randomUppercase, std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"), 14, 19,
         "89AB"},
        {"digits", &Uuid::randomDigits, std::regex("^[0-9a-f]{32}$"), 12, 16, "89ab"},
    };
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(spelling.name);
        std::set<std::string> seen;
        std::set<char> variants;
        constexpr int count = 4000;
        for (int i = 0; i < count; ++i) {
            const std::string id = spelling.make();
            // This has to be fatal and come first: a full match fixes the length, which keeps the
            // two index reads below inside the string.
            ASSERT_TRUE(std::regex_match(id, spelling.form)) << id;
            ASSERT_EQ(id[spelling.versionAt], '4') << id;
            ASSERT_NE(spelling.variantDigits.find(id[spelling.variantAt]), std::string::npos) << id;
            variants.insert(id[spelling.variantAt]);
            seen.insert(id);
        }
        // A set drops duplicates, so one repeated id among the 4000 makes the size fall short.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
        // The two free bits of the variant digit stay random: all four digits turn up.
        EXPECT_EQ(variants.size(), 4u);
    }
}

TEST(Uuid, CanonicalLowercaseCheck) {
    const struct {
        const char* text;
        bool canonical;
    } rows[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950E", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5b-d9cb-469fa-165-70867728950e", false},
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(Uuid::isCanonicalLowercase(row.text), row.canonical) << row.text;
    EXPECT_TRUE(Uuid::isCanonicalLowercase(Uuid::random()));
    EXPECT_FALSE(Uuid::isCanonicalLowercase(Uuid::randomUppercase()));
}

}  // namespace
}  // namespace vantle
