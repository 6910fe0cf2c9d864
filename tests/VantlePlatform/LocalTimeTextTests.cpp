// Instants in the person's locale: whatever the locale, the text names the instant's year and
// moves with its minute, and never comes out empty.

#include "VantlePlatform/Session/LocalTimeText.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(LocalTimeText, ThePersonsLocaleFormNamesTheYearAndTheMinute) {
    // Mid-July 2027, far from a year's edge in every time zone.
    const std::chrono::system_clock::time_point instant{std::chrono::seconds(1'815'000'000)};
    const std::string text = LocalTimeText::inPersonsLocale(instant);
    EXPECT_NE(text.find("2027"), std::string::npos) << text;
    EXPECT_NE(LocalTimeText::inPersonsLocale(instant + std::chrono::minutes(1)), text);
    EXPECT_EQ(LocalTimeText::inPersonsLocale(instant + std::chrono::seconds(1)), text) << "to the minute";
}

}  // namespace
}  // namespace vantle
