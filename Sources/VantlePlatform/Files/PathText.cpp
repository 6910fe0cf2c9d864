/*
 * Judges a path by its spelling alone in one function and asks the file system through realpath in
 * the other.
 */
#include "VantlePlatform/Files/PathText.h"

#include <cstdlib>
#include <memory>

namespace vantle::PathText {

bool isNormalizedAbsolute(std::string_view path) noexcept {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    std::size_t start = 1;
    // In "/a/b" the parts are "a" and "b"; start then becomes 5, past the size of 4, and the loop
    // ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> resolved(const std::filesystem::path& path) {
    const std::unique_ptr<char, decltype(&std::free)> text(::realpath(path.c_str(), nullptr), &std::free);
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace vantle::PathText
