#pragma once

// Instants as a person reads them in the activity and in answers: the local time zone's date in
// its abbreviated form and the time to the minute, such as "Dec 17, 2026 at 14:05".

#include <chrono>
#include <string>

namespace vantle::LocalTimeText {

std::string abbreviatedDateShortTime(std::chrono::system_clock::time_point instant);

}  // namespace vantle::LocalTimeText
