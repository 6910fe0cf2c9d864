#include "VantlePlatform/Text/UnicodeSearch.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(UnicodeSearch, IgnoresCaseAndDiacriticsWithoutALocale) {
    const struct {
        const char* situation;
        const char* text;
        const char* query;
        bool contained;
    } rows[] = {
        {"capitals without the accent", "café", "CAFE", true},
        {"accent in the query only", "cafe", "CAFÉ", true},
        {"decomposed accent in the text", "cafe\xCC\x81", "café", true},
        {"umlaut finds the plain letter", "Zurich", "ü", true},
        {"sharp s folds to ss", "Straße", "STRASSE", true},
        {"dotted capital I is a plain i", "İstanbul", "istanbul", true},
        {"Greek final sigma folds like sigma", "ΟΔΟΣ", "οδος", true},
        {"empty query is everywhere", "anything", "", true},
        {"different letters stay different", "cafe", "cafa", false},
        {"a stroke is a letter of its own, not a mark", "Øresund", "oresund", false},
        {"longer than the text", "ab", "abc", false},
    };
    for (const auto& row : rows) EXPECT_EQ(Unicode::containsIgnoringCaseAndDiacritics(row.text, row.query), row.contained) << row.situation;
}

TEST(UnicodeSearch, FoldedFormIsStableAndComposed) {
    EXPECT_EQ(Unicode::foldedForSearch("Café"), "cafe");
    EXPECT_EQ(Unicode::foldedForSearch("ABC_def-1"), "abc_def-1");
    // Hangul stays composed, so a query never matches a split syllable.
    EXPECT_EQ(Unicode::foldedForSearch("\xED\x95\x9C"), "\xED\x95\x9C");
    EXPECT_EQ(Unicode::foldedForSearch(Unicode::foldedForSearch("Ünïcödé")), Unicode::foldedForSearch("Ünïcödé"));
}

}  // namespace
}  // namespace vantle
