// The bundle property-list reader. Whatever text it reads under a key, written into a plain
// property list with the XML escapes, reads back the same; and a document reads the same after an
// XML declaration and a document type are put in front of it (for a document that does not begin
// with a byte-order mark, which only the very start may hold).

#include "FuzzCheck.h"

#include "VantlePlatform/Files/PropertyList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace vantle;
using vantle::fuzz::require;

namespace {

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The raw text of the document's first key, when it holds no markup or entity to decode.
std::optional<std::string> firstKey(std::string_view document) {
    const auto open = document.find("<key>");
    if (open == std::string_view::npos) return std::nullopt;
    const auto start = open + 5;
    const auto close = document.find("</key>", start);
    if (close == std::string_view::npos) return std::nullopt;
    const auto key = document.substr(start, close - start);
    if (key.find_first_of("<&") != std::string_view::npos) return std::nullopt;
    return std::string(key);
}

constexpr std::string_view prolog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

void check(std::string_view document, const std::string& key) {
    const auto value = PropertyList::topLevelString(document, key);
    if (!document.starts_with("\xEF\xBB\xBF")) {
        require(PropertyList::topLevelString(std::string(prolog) + std::string(document), key) == value,
                "a declaration and a document type in front change nothing");
    }
    if (!value) return;
    const std::string plain = std::string(prolog) + "<plist version=\"1.0\">\n<dict>\n\t<key>" + escaped(key) + "</key>\n\t<string>" +
                              escaped(*value) + "</string>\n</dict>\n</plist>\n";
    require(PropertyList::topLevelString(plain, key) == value, "a text read, written back escaped, reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    static const std::array<std::string, 3> keys = {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion"};
    for (const auto& key : keys) check(document, key);
    if (const auto key = firstKey(document)) check(document, *key);
    return 0;
}
