#include "VantleDocuments/TypedWords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantle {
namespace {

// The word must be the whole number: the cases strtod alone would take in part, or take at all.
TEST(TypedWords, ARealNumberIsTheWholeWordFiniteAndInRange) {
    const struct {
        std::string word;
        std::optional<double> expected;
    } rows[] = {
        {"30", 30},
        {"0.5", 0.5},
        {"-3", -3},
        {"1e5", 1e5},
        {"0x10", 16},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"\t5", std::nullopt},
        {"5 ", std::nullopt},
        {"5s", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"1e-400", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(TypedWords::realNumber(row.word), row.expected) << '"' << row.word << '"';
}

TEST(TypedWords, LowersOnlyTheAsciiCapitals) {
    EXPECT_EQ(TypedWords::lowercasedASCII("AbC-09_Z"), "abc-09_z");
    EXPECT_EQ(TypedWords::lowercasedASCII("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89") << "É stays as its bytes";
}

}  // namespace
}  // namespace vantle
