#include "VantleRelayProtocol/RelayEnvelopeListing.h"

#include "VantleDocuments/BridgeJSON.h"

#include <optional>
#include <string_view>

namespace vantle {

namespace {

[[noreturn]] void unreadable() { throw DocumentError(DocumentError::Case::dataCorrupted); }

// A cursor over JSON text that finds where values begin and end without building them: enough
// to cut the listing into its elements, each then read on its own.
class Spans {
public:
    explicit Spans(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }
    // Consumes `c` after white space; false (consuming nothing more) when another byte is next.
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // The text of the next value: a string with its quotes, an array or object to its matching
    // bracket (strings inside skipped whole), or a bare word up to the next delimiter. Nothing
    // when the text ends first.
    std::optional<std::string_view> value() {
        skipSpace();
        const std::size_t start = at_;
        if (at_ == text_.size()) return std::nullopt;
        const char first = text_[at_];
        if (first == '"') {
            if (!skipString()) return std::nullopt;
        } else if (first == '[' || first == '{') {
            std::size_t depth = 0;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (!skipString()) return std::nullopt;
                    continue;
                }
                ++at_;
                if (c == '[' || c == '{')
                    ++depth;
                else if ((c == ']' || c == '}') && --depth == 0)
                    break;
            }
            if (depth != 0) return std::nullopt;
        } else {
            while (at_ < text_.size() && !isDelimiter(text_[at_])) ++at_;
            if (at_ == start) return std::nullopt;
        }
        return text_.substr(start, at_ - start);
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isDelimiter(char c) {
        return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"';
    }
    void skipSpace() {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }
    // From an opening quote past its closing quote; false when the text ends first.
    bool skipString() {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\\')
                ++at_;
            else if (c == '"')
                return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The members of an object's text, each handed to `visit` as (decoded key, value text); false
// when the text is not an object of that shape or a key does not decode.
template <class Visit>
bool forEachMember(std::string_view object, Visit visit) {
    Spans spans(object);
    if (!spans.take('{')) return false;
    if (spans.take('}')) return spans.atEnd();
    do {
        const auto key = spans.value();
        if (!key || key->front() != '"' || !spans.take(':')) return false;
        const auto value = spans.value();
        if (!value) return false;
        std::string name;
        try {
            name = BridgeJSON::decode(*key).get<std::string>();
        } catch (const std::exception&) {
            return false;
        }
        visit(name, *value);
    } while (spans.take(','));
    return spans.take('}') && spans.atEnd();
}

// The relay id of an element that did not read as a stored envelope: its "id" member, when the
// element is an object and that member is a non-empty text that decodes.
std::optional<std::string> idOf(std::string_view element) {
    std::optional<std::string> id;
    const bool object = forEachMember(element, [&](const std::string& key, std::string_view value) {
        if (key != "id") return;
        id.reset();
        try {
            const nlohmann::json decoded = BridgeJSON::decode(value);
            if (decoded.is_string() && !decoded.get_ref<const std::string&>().empty()) id = decoded.get<std::string>();
        } catch (const std::exception&) {
        }
    });
    if (!object) return std::nullopt;
    return id;
}

}  // namespace

RelayEnvelopeListing RelayEnvelopeListing::read(ByteView body) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    std::optional<std::string_view> list;
    // As the lenient reader does, a repeated "envelopes" member counts in its last place.
    if (!forEachMember(text, [&](const std::string& key, std::string_view value) {
            if (key == "envelopes") list = value;
        }))
        unreadable();
    if (!list) throw DocumentError(DocumentError::Case::keyNotFound, "envelopes");

    RelayEnvelopeListing listing;
    Spans elements(*list);
    if (!elements.take('[')) throw DocumentError(DocumentError::Case::typeMismatch, "envelopes");
    if (elements.take(']')) return listing;
    do {
        const auto element = elements.value();
        if (!element) unreadable();
        try {
            listing.envelopes.push_back(StoredRelayEnvelope::decode(BridgeJSON::decode(*element)));
        } catch (const std::exception&) {
            if (auto id = idOf(*element)) listing.unreadableIds.push_back(std::move(*id));
        }
    } while (elements.take(','));
    if (!elements.take(']') || !elements.atEnd()) unreadable();
    return listing;
}

std::size_t RelayEnvelopeListing::acknowledgeUnreadable(const std::function<bool(std::string_view id)>& acknowledge) const noexcept {
    std::size_t confirmed = 0;
    for (const std::string& id : unreadableIds) {
        if (confirmed == unreadableAcknowledgedPerListing) break;
        bool done = false;
        try {
            done = acknowledge(id);
        } catch (...) {
        }
        if (!done) break;
        ++confirmed;
    }
    return confirmed;
}

}  // namespace vantle
