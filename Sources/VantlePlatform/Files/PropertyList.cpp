/*
 * Looks up one string in the top-level dictionary of an XML property list. The file variant reads
 * the bytes and passes them to topLevelString, which has a Reader parse the whole document before
 * the key is searched. Reader descends recursively with one cursor, position_, which moves only
 * forward and is left just past what was consumed. Bad syntax anywhere throws ParseFailure and
 * ends as an empty answer, even if the key came earlier, so callers cannot tell a broken document
 * from a missing key.
 */
#include "VantlePlatform/Files/PropertyList.h"

#include "VantlePlatform/Files/PrivateFiles.h"

#include <cstdint>
#include <exception>
#include <map>

namespace vantle::PropertyList {

namespace {

constexpr std::size_t maximumDocumentBytes = 1024 * 1024;
// Bounds the recursion of readValue, so nested arrays cannot exhaust the stack. A top-level value
// has depth 1, so depth 64 passes and 65 throws.
constexpr int maximumDepth = 64;

// Not a std::exception, so a handler for that type does not catch it; topLevelString catches it by
// its own type.
struct ParseFailure {};

// At most one flag is set: "<a>" has neither, "</a>" is closing, "<a/>" is selfClosing, and
// nextTag refuses "</a/>".
struct Tag {
    std::string name;
    bool closing = false;
    bool selfClosing = false;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The top-level dictionary's string members, by key.
    std::map<std::string, std::optional<std::string>> readTopLevel() {
        skipProlog();
        Tag tag = nextTag();
        // The plist element is optional: a document whose root is a bare dict is read too.
        if (tag.name == "plist" && !tag.closing && !tag.selfClosing) {
            Tag root = nextTag();
            auto members = readRootDictionary(root);
            Tag end = nextTag();
            if (end.name != "plist" || !end.closing) throw ParseFailure{};
            skipMisc();
            if (position_ != text_.size()) throw ParseFailure{};
            return members;
        }
        auto members = readRootDictionary(tag);
        skipMisc();
        if (position_ != text_.size()) throw ParseFailure{};
        return members;
    }

private:
    std::map<std::string, std::optional<std::string>> readRootDictionary(const Tag& open) {
        if (open.name != "dict" || open.closing) throw ParseFailure{};
        // A key whose value is not a string maps to nothing, so looking it up answers the same as
        // an absent key.
        std::map<std::string, std::optional<std::string>> members;
        if (open.selfClosing) return members;
        for (;;) {
            Tag tag = nextTag();
            if (tag.name == "dict" && tag.closing) return members;
            if (tag.name != "key" || tag.closing) throw ParseFailure{};
            std::string key = tag.selfClosing ? std::string() : readTextUntilClose("key");
            Tag valueTag = nextTag();
            std::optional<std::string> text = readValue(valueTag, 1);
            // When a key occurs twice, the last value wins, even if it is not a string and
            // replaces one that was.
            members.insert_or_assign(std::move(key), std::move(text));
        }
    }

    // Reads one value; answers its text when it is a <string>.
    std::optional<std::string> readValue(const Tag& open, int depth) {
        // A closing tag where a value is due, as in "<key>a</key></dict>", fails here.
        if (depth > maximumDepth || open.closing) throw ParseFailure{};
        const std::string& name = open.name;
        // An empty element is an empty string, not a missing one.
        if (name == "string") return open.selfClosing ? std::string() : readTextUntilClose("string");
        if (name == "true" || name == "false") {
            if (!open.selfClosing) throw ParseFailure{};
            return std::nullopt;
        }
        if (name == "integer" || name == "real" || name == "date" || name == "data") {
            // The text is read only to move past it; its form is not checked, so an integer
            // holding letters passes.
            if (!open.selfClosing) readTextUntilClose(name);
            return std::nullopt;
        }
        if (name == "array" || name == "dict") {
            if (open.selfClosing) return std::nullopt;
            for (;;) {
                Tag tag = nextTag();
                if (tag.name == name && tag.closing) return std::nullopt;
                if (name == "dict") {
                    if (tag.name != "key" || tag.closing) throw ParseFailure{};
                    if (!tag.selfClosing) readTextUntilClose("key");
                    // In a dict the tag just read was the key's, so the value's tag takes its
                    // place; in an array the first tag is already the value's.
                    tag = nextTag();
                }
                readValue(tag, depth + 1);
            }
        }
        throw ParseFailure{};
    }

    // Character data up to the closing tag of `name`, entities decoded.
    std::string readTextUntilClose(const std::string& name) {
        std::string text;
        while (position_ < text_.size() && text_[position_] != '<') {
            char c = text_[position_];
            if (c == '&') {
                text += readEntity();
                continue;
            }
            text += c;
            ++position_;
        }
        // nextTag skips a comment standing right before the closing tag. More text after that
        // comment, a nested element or a CDATA section fails.
        Tag close = nextTag();
        if (close.name != name || !close.closing) throw ParseFailure{};
        return text;
    }

    std::string readEntity() {
        std::size_t end = text_.find(';', position_);
        // In "&#x10FFFF;" the semicolon stands 9 places after the ampersand, so 12 leaves room for
        // a few leading zeros and keeps a stray ampersand from reaching for a distant semicolon.
        if (end == std::string_view::npos || end - position_ > 12) throw ParseFailure{};
        std::string_view entity = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        if (entity == "lt") return "<";
        if (entity == "gt") return ">";
        if (entity == "amp") return "&";
        if (entity == "quot") return "\"";
        if (entity == "apos") return "'";
        if (entity.size() >= 2 && entity[0] == '#') {
            std::uint32_t scalar = 0;
            // XML knows only the lower-case x, so "&#X41;" is taken as decimal and fails at the X.
            bool hex = entity[1] == 'x';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            if (digits.empty()) throw ParseFailure{};
            for (char c : digits) {
                int value;
                if (c >= '0' && c <= '9')
                    value = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    value = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    value = c - 'A' + 10;
                else
                    throw ParseFailure{};
                scalar = scalar * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
                // Checked after each digit, so the next step is at most 0x10FFFF * 16 + 15, which
                // cannot overflow 32 bits.
                if (scalar > 0x10FFFF) throw ParseFailure{};
            }
            // Zero is no XML character, and surrogates have no valid UTF-8 form.
            if (scalar == 0 || (scalar >= 0xD800 && scalar <= 0xDFFF)) throw ParseFailure{};
            return encode(scalar);
        }
        throw ParseFailure{};
    }

    // Writes the scalar as UTF-8, six bits to each continuation byte: 0x20AC takes the three-byte
    // branch and gives E2 82 AC.
    static std::string encode(std::uint32_t scalar) {
        std::string out;
        if (scalar < 0x80) {
            out += static_cast<char>(scalar);
        } else if (scalar < 0x800) {
            out += static_cast<char>(0xC0 | (scalar >> 6));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            out += static_cast<char>(0xE0 | (scalar >> 12));
            out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (scalar >> 18));
            out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        }
        return out;
    }

    // The next element tag, white space and comments before it skipped.
    Tag nextTag() {
        skipMisc();
        if (position_ >= text_.size() || text_[position_] != '<') throw ParseFailure{};
        // The first '>' ends the tag, even one inside a quoted attribute value.
        std::size_t end = text_.find('>', position_);
        if (end == std::string_view::npos) throw ParseFailure{};
        std::string_view inside = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        Tag tag;
        if (!inside.empty() && inside.front() == '/') {
            tag.closing = true;
            inside.remove_prefix(1);
        }
        if (!inside.empty() && inside.back() == '/') {
            if (tag.closing) throw ParseFailure{};
            tag.selfClosing = true;
            inside.remove_suffix(1);
        }
        std::size_t nameEnd = 0;
        while (nameEnd < inside.size() && inside[nameEnd] != ' ' && inside[nameEnd] != '\t' && inside[nameEnd] != '\n' &&
               inside[nameEnd] != '\r')
            ++nameEnd;
        tag.name = std::string(inside.substr(0, nameEnd));
        if (tag.name.empty()) throw ParseFailure{};
        // Attributes are allowed on the plist element only.
        if (nameEnd != inside.size() && tag.name != "plist") {
            for (char c : inside.substr(nameEnd))
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') throw ParseFailure{};
        }
        return tag;
    }

    void skipWhiteSpace() {
        while (position_ < text_.size() &&
               (text_[position_] == ' ' || text_[position_] == '\t' || text_[position_] == '\n' || text_[position_] == '\r'))
            ++position_;
    }

    // White space and comments.
    void skipMisc() {
        for (;;) {
            skipWhiteSpace();
            // position_ never passes the size, so substr cannot throw; near the end it gives a
            // shorter view that does not match.
            if (text_.substr(position_, 4) != "<!--") return;
            std::size_t end = text_.find("-->", position_ + 4);
            if (end == std::string_view::npos) throw ParseFailure{};
            position_ = end + 3;
        }
    }

    // The XML declaration, the document type, white space and comments.
    void skipProlog() {
        // A UTF-8 byte order mark is stepped over, as nextTag would refuse it as stray text.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") position_ = 3;
        for (;;) {
            skipMisc();
            if (text_.substr(position_, 2) == "<?" || text_.substr(position_, 9) == "<!DOCTYPE") {
                // The first '>' ends this as well, so a document type that declares entities
                // leaves "]>" or a further declaration behind, which nextTag refuses.
                std::size_t end = text_.find('>', position_);
                if (end == std::string_view::npos) throw ParseFailure{};
                position_ = end + 1;
                continue;
            }
            return;
        }
    }

    // A view, not a copy: the text must outlive the Reader.
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::optional<std::string> topLevelString(std::string_view document, std::string_view key) {
    try {
        auto members = Reader(document).readTopLevel();
        auto found = members.find(std::string(key));
        if (found == members.end()) return std::nullopt;
        return found->second;
    } catch (const ParseFailure&) {
        return std::nullopt;
    }
}

std::optional<std::string> topLevelStringOfFile(const std::filesystem::path& file, std::string_view key) {
    try {
        auto bytes = PrivateFiles::readIfExists(file, maximumDocumentBytes);
        if (!bytes) return std::nullopt;
        // The view points into bytes, which lives until the call has returned; the answer is a
        // string of its own.
        return topLevelString(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::PropertyList
