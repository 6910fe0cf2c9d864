/*
 * Turns a passed signature check into a cache key and a short text, and back. The validity window
 * is written as two decimals and parsed strictly on return, so a damaged entry reads as no verdict
 * and the caller checks again. CheckCache does the storing; this code decides which texts count
 * and when old ones go.
 */
#include "VantlePlatform/CodeIdentity/CheckedSignatures.h"

#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/CodeIdentity/CheckCache.h"

#include <charconv>

namespace vantle::CheckedSignatures {

namespace {

// Kept verdicts beyond this many are swept when a new one is written: an install checks one
// manifest, and each update leaves the old one's verdict behind.
constexpr std::size_t maximumKeptVerdicts = 8;

std::optional<std::int64_t> decimal(std::string_view text) {
    // Only the form textOf writes: no sign but a minus, no leading zero.
    std::int64_t value = 0;
    const bool negative = text.starts_with('-');
    const std::string_view digits = negative ? text.substr(1) : text;
    // Refuses "", "-", "007" and "-0", so each number has one spelling.
    if (digits.empty() || (digits.front() == '0' && (digits.size() > 1 || negative))) return std::nullopt;
    // from_chars takes no plus sign and reports overflow as an error; the end test refuses
    // trailing characters, as in "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string keyOf(std::string_view manifestSHA256, std::string_view signatureSHA256, std::string_view leafSHA256,
                  std::string_view rootSHA256) {
    std::string joined;
    for (std::string_view digest : {manifestSHA256, signatureSHA256, leafSHA256, rootSHA256}) {
        // The newline after each digest marks where it ends, and the order is part of the key:
        // swapping two differing digests gives another key.
        joined += digest;
        joined += '\n';
    }
    return sha256Hex(viewOf(joined));
}

std::optional<Window> recalled(const std::string& key) {
    auto text = CheckCache::read(checkService, key, [](std::string_view kept) { return windowOfText(kept).has_value(); });
    if (!text) return std::nullopt;
    return windowOfText(*text);
}

void remember(const std::string& key, Window window) {
    if (window.from >= window.until) return;
    // Ignores the account name: once a ninth verdict is written, every other one is removed and
    // only the new one stays.
    CheckCache::keep(checkService, key, textOf(window), maximumKeptVerdicts, [](const std::string&, bool overFull) { return overFull; });
}

std::string textOf(Window window) { return std::to_string(window.from) + " " + std::to_string(window.until); }

std::optional<Window> windowOfText(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto from = decimal(text.substr(0, space));
    // Splits at the first space only, so in "100 200 300" the second part is "200 300", which
    // decimal refuses.
    const auto until = decimal(text.substr(space + 1));
    if (!from || !until || *from >= *until) return std::nullopt;
    return Window{*from, *until};
}

}  // namespace vantle::CheckedSignatures
