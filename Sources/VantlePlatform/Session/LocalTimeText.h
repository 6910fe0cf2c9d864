#pragma once

// Instants as a person reads them in the activity and in answers: the local time zone's date in
// its abbreviated form and the time to the minute, such as "Dec 17, 2026 at 14:05".

#include <chrono>
#include <string>

namespace vantle::LocalTimeText {

std::string abbreviatedDateShortTime(std::chrono::system_clock::time_point instant);

// The instant as the person's own locale writes it (the first of the person's preferred languages
// that ICU knows, else ICU's default locale; ICU's default time zone): the abbreviated date style and the short time style, in that
// locale's words and order, such as "Dec 17, 2026, 2:05 PM" in American English or "17.12.2026, 14:05" in German. The form above when ICU
// cannot format it.
std::string inPersonsLocale(std::chrono::system_clock::time_point instant);

}  // namespace vantle::LocalTimeText
