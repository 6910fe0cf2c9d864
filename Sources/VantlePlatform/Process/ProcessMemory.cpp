/*
 * Turns the kernel's status text into one byte count: the overload without arguments reads the
 * file and passes its text to the parsing one, which scans it once per field and needs both
 * figures.
 */
#include "VantlePlatform/Process/ProcessMemory.h"

#include <charconv>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace vantle::ProcessMemory {

namespace {

// The kB figure of a line "<name>:   <digits> kB".
std::optional<std::uint64_t> kilobytes(std::string_view statusText, std::string_view name) {
    std::size_t start = 0;
    while (start < statusText.size()) {
        std::size_t end = statusText.find('\n', start);
        if (end == std::string_view::npos) end = statusText.size();
        std::string_view line = statusText.substr(start, end - start);
        start = end + 1;
        // The size test keeps the index at the colon in range; the colon test rejects longer field
        // names that merely start with `name`.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t value = 0;
        auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc() || stop == line.data()) return std::nullopt;
        // The first matching line decides: "1204 kB" gives 1204, while another unit or trailing
        // text gives nothing.
        if (std::string_view(stop, line.data() + line.size() - stop) != " kB") return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> footprintBytes(std::string_view statusText) noexcept {
    auto anonymous = kilobytes(statusText, "RssAnon");
    auto shared = kilobytes(statusText, "RssShmem");
    if (!anonymous || !shared) return std::nullopt;
    // For example, 1200 kB and 34 kB give 1234 * 1024 = 1263616 bytes.
    return (*anonymous + *shared) * 1024;
}

std::optional<std::uint64_t> footprintBytes() noexcept {
    try {
        std::ifstream status("/proc/self/status");
        if (!status) return std::nullopt;
        std::ostringstream text;
        text << status.rdbuf();
        // The temporary string outlives the call, and the result keeps no view into it.
        return footprintBytes(text.str());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::ProcessMemory
