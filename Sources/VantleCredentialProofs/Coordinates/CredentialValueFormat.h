#pragma once

// The shapes a pasted secret value may have before it is stored, for operator credentials and
// project keys alike: an opaque single line (a token or password: one printable line without
// white space) or a structured value (which may span lines only when it is a JSON, PEM or base64
// document); the normalisation of a value to its format, and a description of a value's shape
// that says nothing of the value. Nothing here fails: a refused value has no normal form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class CredentialValueFormat {
public:
    enum class Case { opaqueSingleLine, structured };

    static constexpr std::size_t minimumCharacters = 20;
    static constexpr std::size_t opaqueMaximumCharacters = 512;
    static constexpr std::size_t structuredMaximumBytes = 65536;

    static CredentialValueFormat opaqueSingleLine() noexcept { return CredentialValueFormat(Case::opaqueSingleLine); }
    static CredentialValueFormat structured() noexcept { return CredentialValueFormat(Case::structured); }

    Case kind() const noexcept { return kind_; }

    // The value trimmed of white space and line breaks at both ends, or nothing when it is not
    // UTF-8 or the trimmed text has fewer than 20 characters. Opaque: nothing above 512
    // characters or with a space, line break or control character inside. Structured: nothing
    // above 65536 bytes, with a control character other than tab, line feed and carriage return
    // (U+0000 to U+001F, U+007F), or spanning lines without being a structured document. The
    // caller wipes what it gets.
    std::optional<std::string> normalize(std::string_view value) const;

    // A JSON object or array; text holding both "-----BEGIN " and "-----END "; or text that, with
    // all white space removed, is base64 (padded, a multiple of four characters) and decodes.
    static bool isStructuredDocument(std::string_view text);
    // The trimmed text holds a line break and is no structured document.
    static bool spansLinesWithoutStructure(std::string_view text);
    // The trimmed value's lines and their lengths and whether it is a structured document ("2 lines
    // of 27 and 64 characters, a structured document"; "empty" when nothing is left): counts only,
    // never any of its characters.
    static std::string shapeDescription(std::string_view value);

    // Every scalar above U+0020 except U+007F.
    static bool isOpaqueScalar(char32_t c) noexcept { return c > 0x20 && c != 0x7F; }
    // Tab, line feed, carriage return and every scalar from U+0020 up except U+007F.
    static bool isStructuredScalar(char32_t c) noexcept { return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c != 0x7F); }
    static bool isLineBreak(char32_t c) noexcept { return c == 0x0A || c == 0x0D; }
    // The text without the white space and line breaks at both ends; nothing when it is not
    // UTF-8. The scalars decoded on the way are wiped.
    static std::optional<std::string_view> trimmed(std::string_view text);
    // The white space that trimming removes: tab, U+000A to U+000D, U+0085, U+2028, U+2029 and
    // the space separators.
    static bool isTrimmedWhiteSpace(char32_t c) noexcept;

    friend bool operator==(const CredentialValueFormat&, const CredentialValueFormat&) = default;

private:
    explicit CredentialValueFormat(Case kind) noexcept : kind_(kind) {}
    Case kind_;
};

}  // namespace vantle
