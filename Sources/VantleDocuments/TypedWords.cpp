#include "VantleDocuments/TypedWords.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vantle::TypedWords {

std::optional<double> realNumber(std::string_view word) {
    // strtod alone would skip white space before the number and stop at the first other byte.
    if (word.empty() || std::isspace(static_cast<unsigned char>(word.front()))) return std::nullopt;
    const std::string text(word);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string lowercasedASCII(std::string word) {
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word;
}

}  // namespace vantle::TypedWords
