/*
 * Turns pasted text in the style of an environment file or a two-column table into key and value
 * rows, plus a list of what could not be used. The text is cut into lines, each line is split at
 * its first tab or else its first equals sign, and the value part goes through quote and comment
 * handling. The helpers pass views into the caller's bytes, which must stay alive and unchanged
 * during the call. Values are copied only once, into SecretBytes. Malformed UTF-8 does not stop
 * the parse: such bytes simply never count as whitespace.
 */
#include "Vantle/Requests/ClipboardSecretRows.h"

#include "VantlePlatform/Text/UnicodeProperties.h"

#include <optional>
#include <string_view>

namespace vantle {

namespace {

// The pasted text is viewed in place; nothing below copies a value into a plain string.
using Text = std::string_view;

Text textOf(ByteView bytes) { return Text(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

SecretBytes secretOf(Text text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// A continuation byte or an impossible lead also gives 1; scalarAt then rejects it because it is
// not below 0x80.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The scalar that starts at `at`, or nothing for a byte that starts no well-formed sequence.
std::optional<char32_t> scalarAt(Text text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = sequenceLength(lead);
    // A sequence cut off by the end of the text counts as one bad byte, so `length` never reaches
    // past the end.
    if (at + length > text.size()) {
        length = 1;
        return std::nullopt;
    }
    if (length == 1) return lead < 0x80 ? std::optional<char32_t>(lead) : std::nullopt;
    // The shift leaves just the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C2 A0 that gives 2, then (2 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t scalar = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return std::nullopt;
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return scalar;
}

// The start of the scalar that ends just before `end`.
std::size_t previousScalarStart(Text text, std::size_t end) {
    // `end` must be at least 1. The walk back covers four bytes at most, the longest UTF-8
    // sequence.
    std::size_t at = end - 1;
    while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

bool isWhitespaceAt(Text text, std::size_t at, std::size_t& length) {
    auto scalar = scalarAt(text, at, length);
    return scalar && Unicode::isWhitespaceOrNewline(*scalar);
}

Text trimmingWhitespaceAndNewlines(Text text) {
    std::size_t length = 0;
    while (!text.empty() && isWhitespaceAt(text, 0, length)) text.remove_prefix(length);
    while (!text.empty()) {
        const std::size_t start = previousScalarStart(text, text.size());
        // The scalar must reach exactly to the end. For a space followed by a stray 0x80, the step
        // back lands on the space with length 1, and without this test the stray byte would be cut
        // off along with it.
        if (!isWhitespaceAt(text, start, length) || start + length != text.size()) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

Text trimmingSpacesAndTabs(Text text) {
    while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceOrTab(text.back())) text.remove_suffix(1);
    return text;
}

// The length of the line separator at `at`, or 0.
std::size_t separatorLength(Text text, std::size_t at) {
    const char c = text[at];
    // A CR LF pair is one separator, so it does not produce an empty line in between.
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    const Text rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;                                          // U+0085
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
    return 0;
}

// Gives at least one line, even for empty text. Splitting comes before any quote handling, so a
// quoted value cannot span lines.
std::vector<Text> lines(Text text) {
    std::vector<Text> result;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = separatorLength(text, at)) {
            result.push_back(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    result.push_back(text.substr(start));
    return result;
}

// Expects text that starts with the quote. Between double quotes a backslash toggles the escape:
// in "a\"b" the inner quote is passed over, while in "a\\" the last quote closes. Single quotes
// know no escapes.
std::optional<Text> quotedValue(Text text) {
    const char quote = text.front();
    std::optional<std::size_t> closing;
    bool escaped = false;
    for (std::size_t at = 1; at < text.size(); ++at) {
        const char c = text[at];
        if (quote == '"') {
            if (c == '\\') {
                escaped = !escaped;
                continue;
            }
            if (c == '"' && !escaped) {
                closing = at;
                break;
            }
            escaped = false;
        } else if (c == '\'') {
            closing = at;
            break;
        }
    }
    if (!closing) return std::nullopt;
    Text after = text.substr(*closing + 1);
    while (!after.empty() && isSpaceOrTab(after.front())) after.remove_prefix(1);
    // Only blanks or a comment may follow the closing quote: "abc" # note gives abc, but "abc"def
    // gives nothing.
    if (!after.empty() && after.front() != '#') return std::nullopt;
    Text value = text.substr(1, *closing - 1);  // escapes are kept as written
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<Text> unquotedValue(Text text) {
    std::size_t length = 0;
    // Starts at 1, so a leading # belongs to the value. Later ones start a comment only after
    // whitespace: pa#ss # old gives pa#ss.
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (text[at] != '#') continue;
        if (isWhitespaceAt(text, previousScalarStart(text, at), length)) {
            text = text.substr(0, at);
            break;
        }
    }
    text = trimmingSpacesAndTabs(text);
    if (text.empty()) return std::nullopt;
    return text;
}

// The first character decides the form. A quoted value that fails is not tried again as an
// unquoted one.
std::optional<Text> parseClipboardSecretValue(Text raw) {
    Text text = trimmingWhitespaceAndNewlines(raw);
    if (text.empty()) return std::nullopt;
    if (text.front() == '"' || text.front() == '\'') return quotedValue(text);
    return unquotedValue(text);
}

}  // namespace

ClipboardSecretRows parseClipboardSecretRows(ByteView bytes) {
    ClipboardSecretRows result;
    for (Text line : lines(textOf(bytes))) {
        line = trimmingSpacesAndTabs(line);
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte-order mark, on any line
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trimmingSpacesAndTabs(line.substr(7));

        // A tab wins over an equals sign even when it comes later, so a table cell may contain
        // one. Only the first separator splits: URL=a=b gives the value a=b.
        std::size_t separator = line.find('\t');
        if (separator == Text::npos) separator = line.find('=');
        if (separator == Text::npos) {
            // Without a separator the whole line may be a value, so it is kept as SecretBytes.
            result.skipped.push_back(secretOf(line));
            continue;
        }
        const Text keyText = trimmingWhitespaceAndNewlines(line.substr(0, separator));
        if (keyText.empty()) {
            result.skipped.push_back(secretOf(line));
            continue;
        }
        // Keys that differ only in case become equal here. Duplicates are not merged: every usable
        // line adds its own row, in pasted order.
        std::string key = Unicode::uppercased(keyText);
        if (auto value = parseClipboardSecretValue(line.substr(separator + 1))) {
            result.rows.push_back(ClipboardSecretRow{std::move(key), secretOf(*value)});
        } else {
            // Only the key is reported when the value is empty or badly quoted; the rejected value
            // text is left out.
            result.skipped.push_back(secretOf(key));
        }
    }
    return result;
}

}  // namespace vantle
