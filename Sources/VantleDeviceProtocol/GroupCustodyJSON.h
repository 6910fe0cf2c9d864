#pragma once

// The one writer of custody canonical JSON, and the member readers of group custody documents.
//
// Custody canonical JSON is compact (no white space), object keys in ascending order at every
// level, the solidus written as it stands (unlike the bridge encoder), dates as JSON numbers of
// seconds since 2001-01-01T00:00:00Z and byte fields as standard base64 with "=" padding. Every
// hash, id, signature and sealed payload of group custody is taken over it.
//
// A date is written in the shortest decimal form that reads back to the same binary64 value
// (std::to_chars); an integral value below 2^53 as plain digits with no fraction or exponent
// ("790000000", "790000000.25", "1e-07"); a negative zero is written "0". Readers take any JSON number as binary64, so that
// encode, decode and encode give the same bytes.
//
// Documents build an nlohmann::json tree (dates as floating-point numbers, integers as integers)
// and hand it to canonical(); the keys of this family are ASCII, so byte order is their order.

#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::GroupCustodyJSON {

// The canonical bytes of a tree. Throws DeviceProtocolError::invalid, as the bridge encoder does,
// for a number that JSON cannot hold (not finite) or text that is not well-formed UTF-8.
Bytes canonical(const nlohmann::json& value);
// Appends the canonical form of a tree to `out`.
void appendCanonical(std::string& out, const nlohmann::json& value);

// A date as the tree holds it.
inline nlohmann::json dateValue(GroupCustodyDate date) { return nlohmann::json(date.secondsSinceReferenceDate); }

// A date member: any JSON number, as binary64. Throws DocumentError (keyNotFound,
// valueNotFound, typeMismatch).
GroupCustodyDate requiredDate(const nlohmann::json& object, std::string_view key);
// A byte member in canonical standard base64 with padding; dataCorrupted for any other text.
Bytes requiredBytes(const nlohmann::json& object, std::string_view key);
// An array member of texts.
std::vector<std::string> requiredTexts(const nlohmann::json& object, std::string_view key);
// An object member (typeMismatch for any other value).
const nlohmann::json& requiredObject(const nlohmann::json& object, std::string_view key);

// Codecs for reading custody documents through the field-list kit (DocumentFields): a custody
// date; a nested document, refused under its own member's name when it is no object; a list of
// them, refused under the list's name when an element is no object.
struct Date {
    static GroupCustodyDate read(const nlohmann::json& object, std::string_view key) { return requiredDate(object, key); }
};
template <class Document>
struct Object {
    static Document read(const nlohmann::json& object, std::string_view key) { return Document::fromJSON(requiredObject(object, key)); }
};
template <class Document>
struct Objects {
    static std::vector<Document> read(const nlohmann::json& object, std::string_view key) {
        std::vector<Document> documents;
        for (const nlohmann::json& element : BridgeJSON::requiredArray(object, key)) {
            if (!element.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
            documents.push_back(Document::fromJSON(element));
        }
        return documents;
    }
};
// A list of nested documents each read as it stands: an element that is no object is refused by
// the element's own first member.
template <class Document>
struct Elements {
    static std::vector<Document> read(const nlohmann::json& object, std::string_view key) {
        std::vector<Document> documents;
        for (const nlohmann::json& element : BridgeJSON::requiredArray(object, key)) documents.push_back(Document::fromJSON(element));
        return documents;
    }
};

// The members as the tree holds them: texts, integers and bools as they are, bytes as standard
// base64 with padding, a custody date as its number, a nested document as its own tree, a list as
// an array of its elements.
inline nlohmann::json treeValue(const std::string& text) { return text; }
inline nlohmann::json treeValue(std::int64_t value) { return value; }
inline nlohmann::json treeValue(bool value) { return value; }
nlohmann::json treeValue(const Bytes& bytes);
inline nlohmann::json treeValue(GroupCustodyDate date) { return dateValue(date); }
template <class Document>
requires requires(const Document& document) {
    { document.toJSON() } -> std::same_as<nlohmann::json>;
}
nlohmann::json treeValue(const Document& document) { return document.toJSON(); }
template <class Element>
nlohmann::json treeValue(const std::vector<Element>& elements) {
    nlohmann::json list = nlohmann::json::array();
    for (const Element& element : elements) list.push_back(treeValue(element));
    return list;
}

template <class Document, class Member, class Codec>
void treeMember(nlohmann::json& object, const Document& document, const DocumentFields::Field<Document, Member, Codec>& field) {
    const Member& value = document.*(field.member);
    if constexpr (requires { Codec::tree(value); }) {
        object[std::string(field.name)] = Codec::tree(value);
    } else {
        object[std::string(field.name)] = treeValue(value);
    }
}

// The tree of a document that declares its fields (DocumentFields): every member, each as
// treeValue gives it unless its field's codec has a static tree(value) of its own. Reading goes
// through DocumentFields::decode with the codecs above.
template <class Document>
nlohmann::json tree(const Document& document) {
    nlohmann::json object = nlohmann::json::object();
    std::apply([&](const auto&... fields) { (treeMember(object, document, fields), ...); }, DocumentFields::FieldList<Document>::get());
    return object;
}

// The byte form of a document with toJSON and fromJSON: encode gives its custody canonical JSON,
// decode reads it back (the bridge reader's errors, then fromJSON's).
template <class Document>
struct CanonicalDocument {
    Bytes encode() const { return canonical(static_cast<const Document&>(*this).toJSON()); }
    static Document decode(ByteView bytes) { return Document::fromJSON(BridgeJSON::decode(bytes)); }
};

// Whole texts compared as Unicode: canonically equivalent texts are equal.
bool sameText(std::string_view a, std::string_view b);
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace vantle::GroupCustodyJSON
