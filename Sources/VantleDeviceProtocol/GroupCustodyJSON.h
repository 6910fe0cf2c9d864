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
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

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
