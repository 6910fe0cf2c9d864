/*
 * Parses requirement text from left to right with a small cursor and keeps the identifier and leaf
 * hashes for later matching. Each step either consumes exactly what it expects or ends the compile
 * with nothing, so no partly read requirement gets out. Spacing and keywords must match character
 * for character.
 */
#include "VantlePlatform/CodeIdentity/CodeRequirement.h"

#include "VantlePlatform/Crypto/Hex.h"

namespace vantle {

namespace {

// Holds a view, so the text must outlive the reader. at_ never passes the end of the text, which
// keeps substr from throwing.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    // Moves the cursor only on a match, so a caller can try one form and then another from the
    // same place.
    bool literal(std::string_view expected) {
        if (text_.substr(at_).starts_with(expected)) {
            at_ += expected.size();
            return true;
        }
        return false;
    }
    // The characters up to the next double quote, which is consumed.
    std::optional<std::string> quotedBody() {
        const auto end = text_.find('"', at_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string body(text_.substr(at_, end - at_));
        at_ = end + 1;
        return body;
    }
    bool atEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<std::string> leafClause(Reader& reader) {
    if (!reader.literal("certificate leaf = H\"")) return std::nullopt;
    auto hash = reader.quotedBody();
    if (!hash || hash->size() != 40) return std::nullopt;
    // Folds A-F to lower case, so "AB" is kept as "ab"; the later match is an exact string
    // comparison.
    for (char& c : *hash) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!Hex::isLowerDigit(c)) return std::nullopt;
    }
    return hash;
}

}  // namespace

std::optional<CodeRequirement> CodeRequirement::compile(std::string_view text) {
    Reader reader(text);
    CodeRequirement requirement;
    if (!reader.literal("identifier \"")) return std::nullopt;
    auto identifier = reader.quotedBody();
    if (!identifier || identifier->empty()) return std::nullopt;
    requirement.identifier_ = *identifier;
    if (!reader.literal(" and ")) return std::nullopt;
    if (reader.literal("(")) {
        // At least one clause is needed, so "()" is refused, while a single clause in parentheses
        // is accepted.
        do {
            auto hash = leafClause(reader);
            if (!hash) return std::nullopt;
            requirement.leafSHA1s_.push_back(*hash);
        } while (reader.literal(" or "));
        if (!reader.literal(")")) return std::nullopt;
    } else {
        auto hash = leafClause(reader);
        if (!hash) return std::nullopt;
        requirement.leafSHA1s_.push_back(*hash);
    }
    // Text left over, even one trailing space, refuses the whole requirement.
    if (!reader.atEnd()) return std::nullopt;
    return requirement;
}

// Any one listed leaf is enough. The caller must pass the hash in lower-case hex, since an
// upper-case one matches nothing.
bool CodeRequirement::isSatisfiedBy(std::string_view codeIdentifier, std::string_view signingLeafSHA1) const {
    if (codeIdentifier != identifier_) return false;
    for (const auto& hash : leafSHA1s_) {
        if (hash == signingLeafSHA1) return true;
    }
    return false;
}

}  // namespace vantle
