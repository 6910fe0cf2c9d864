#include "VantlePlatform/LocalTimeText.h"

#include <time.h>

#include <array>

namespace vantle::LocalTimeText {

std::string abbreviatedDateShortTime(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    std::array<char, 64> buffer{};
    // The C library's month names, not the locale's: the process runs in the C locale.
    const std::size_t written = std::strftime(buffer.data(), buffer.size(), "%b %-d, %Y at %H:%M", &local);
    return std::string(buffer.data(), written);
}

}  // namespace vantle::LocalTimeText
