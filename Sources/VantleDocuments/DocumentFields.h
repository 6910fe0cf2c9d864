#pragma once

// Documents that declare their fields.
//
// A document lists its members once, in order, in a static `fields()`:
//
//     struct Party {
//         std::string id;
//         std::optional<std::string> label;
//         PartyRole role = PartyRole::owner;
//         std::vector<DeviceKeyReference> devices;
//         BridgeDate addedAt{};
//
//         static constexpr auto fields() {
//             return std::make_tuple(DocumentFields::field("id", &Party::id),
//                                    DocumentFields::field("label", &Party::label),
//                                    DocumentFields::field("role", &Party::role),
//                                    DocumentFields::field("devices", &Party::devices),
//                                    DocumentFields::field("addedAt", &Party::addedAt, DeviceDocumentJSON::Date{}));
//         }
//         BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
//         static Party decode(const nlohmann::json& object) { return DocumentFields::decode<Party>(object); }
//     };
//
// The walker gives the bridge form (toJSON), the lenient reading (decode) and the canonical bytes
// (canonicalData, through the strict writer). A member of type std::optional<T> is optional: left
// out when empty, and read as empty when missing or null. Any other member is required. The kind
// of a member follows from its type — text, bool, 64-bit integer, date, an enum with a names
// table, a nested document (one with toJSON() and a static decode(json) or fromJSON(json)), a vector
// of any of these — unless its field names a codec of its own (a type with the static members `write`,
// `read`, `readOptional` and, for vector elements, `readElement`, which may take the list's key
// as well to name it in its refusals; only those a field uses need exist; a codec with a static
// `omits(value)` leaves the member out when it answers true).
// Members are read in the order they are listed, so the first one missing is the one a reader's
// error names. Rules beyond the shape stay in the document's own validate().

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/BridgeJSONMembers.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vantle::DocumentFields {

// A type the walker can nest: it writes its own object and reads one back.
template <class T>
concept NestedDocument = requires(const T& document, const nlohmann::json& object) {
    { document.toJSON() } -> std::convertible_to<BridgeJSONValue>;
    { T::decode(object) } -> std::same_as<T>;
};

// The codec a member of type T gets when its field names none.
template <class T>
struct DefaultCodec;

template <>
struct DefaultCodec<std::string> {
    static BridgeJSONValue write(const std::string& text) { return BridgeJSONValue(text); }
    static std::string read(const nlohmann::json& object, std::string_view key) { return BridgeJSON::requiredString(object, key); }
    static std::optional<std::string> readOptional(const nlohmann::json& object, std::string_view key) {
        return BridgeJSON::optionalString(object, key);
    }
    static std::string readElement(const nlohmann::json& value) { return BridgeJSON::stringValue(value); }
    static std::string fromText(std::string text, std::string_view) { return text; }
};

template <>
struct DefaultCodec<bool> {
    static BridgeJSONValue write(bool value) { return BridgeJSONValue(value); }
    static bool read(const nlohmann::json& object, std::string_view key) { return BridgeJSON::requiredBool(object, key); }
    static std::optional<bool> readOptional(const nlohmann::json& object, std::string_view key) {
        return BridgeJSON::optionalBool(object, key);
    }
};

template <>
struct DefaultCodec<std::int64_t> {
    static BridgeJSONValue write(std::int64_t value) { return BridgeJSONValue(value); }
    static std::int64_t read(const nlohmann::json& object, std::string_view key) { return BridgeJSON::requiredInteger(object, key); }
    static std::optional<std::int64_t> readOptional(const nlohmann::json& object, std::string_view key) {
        return BridgeJSON::optionalInteger(object, key);
    }
    static std::int64_t readElement(const nlohmann::json& value) { return BridgeJSON::integerValue(value); }
};

// Dates in the bridge's own form, read as the bridge's date readers read them.
template <>
struct DefaultCodec<BridgeDate> {
    static BridgeJSONValue write(BridgeDate date) { return BridgeJSONValue(date); }
    static BridgeDate read(const nlohmann::json& object, std::string_view key) { return BridgeJSON::requiredDate(object, key); }
    static std::optional<BridgeDate> readOptional(const nlohmann::json& object, std::string_view key) {
        return BridgeJSON::optionalDate(object, key);
    }
    static BridgeDate readElement(const nlohmann::json& value) { return BridgeJSON::dateValue(value); }
};

// Dates that must be in exactly the form the bridge writes ("2026-01-31T09:15:00Z"): an offset
// other than "Z" names the same instant but is refused (dataCorrupted naming the member), so a
// document that was not written by the bridge encoder does not pass.
struct WrittenFormDate {
    static BridgeJSONValue write(BridgeDate date) { return BridgeJSONValue(date); }
    static BridgeDate read(const nlohmann::json& object, std::string_view key);
    static std::optional<BridgeDate> readOptional(const nlohmann::json& object, std::string_view key);
    static BridgeDate fromText(const std::string& text, std::string_view key);
};

// Bytes as canonical standard base64 text; any other text is refused (dataCorrupted naming the
// member).
struct Base64Bytes {
    static BridgeJSONValue write(ByteView bytes);
    static Bytes read(const nlohmann::json& object, std::string_view key);
    static std::optional<Bytes> readOptional(const nlohmann::json& object, std::string_view key);
    // An element of the list `listKey`; other text is refused naming the list.
    static Bytes readElement(const nlohmann::json& value, std::string_view listKey);
};

template <>
struct DefaultCodec<Bytes> : Base64Bytes {};

// Texts keyed by text: an object whose members are all strings. A member that is no object is
// refused (typeMismatch naming it), as is a member value that is no string.
struct TextMap {
    using Map = std::map<std::string, std::string>;
    static BridgeJSONValue write(const Map& map);
    static Map read(const nlohmann::json& object, std::string_view key);
    static std::optional<Map> readOptional(const nlohmann::json& object, std::string_view key);
};

// An enum is written as its raw name and read through its names table.
template <NamedEnum E>
struct DefaultCodec<E> {
    static BridgeJSONValue write(E value) { return BridgeJSONValue(rawValue(value)); }
    static E read(const nlohmann::json& object, std::string_view key) { return requiredEnum<E>(object, key); }
    static std::optional<E> readOptional(const nlohmann::json& object, std::string_view key) { return optionalEnum<E>(object, key); }
    // An element of the list `listKey`; a text that is no name of E is refused naming the list.
    static E readElement(const nlohmann::json& value, std::string_view listKey) {
        if (auto named = fromRawValue<E>(BridgeJSON::stringValue(value))) return *named;
        EnumNameReading::refuseUnknownName(listKey);
    }
    static E fromText(const std::string& text, std::string_view key) {
        if (auto named = fromRawValue<E>(text)) return *named;
        EnumNameReading::refuseUnknownName(key);
    }
};

template <NestedDocument D>
struct DefaultCodec<D> {
    static BridgeJSONValue write(const D& document) { return document.toJSON(); }
    static D read(const nlohmann::json& object, std::string_view key) { return D::decode(BridgeJSON::requiredMember(object, key)); }
    static std::optional<D> readOptional(const nlohmann::json& object, std::string_view key) {
        if (const nlohmann::json* member = BridgeJSON::optionalMember(object, key)) return D::decode(*member);
        return std::nullopt;
    }
    static D readElement(const nlohmann::json& value) { return D::decode(value); }
};

// A nested document whose reader is named fromJSON(json) rather than decode(json).
template <class T>
concept FromJSONDocument = !NestedDocument<T> && requires(const T& document, const nlohmann::json& object) {
    { document.toJSON() } -> std::convertible_to<BridgeJSONValue>;
    { T::fromJSON(object) } -> std::same_as<T>;
};

template <FromJSONDocument D>
struct DefaultCodec<D> {
    static BridgeJSONValue write(const D& document) { return document.toJSON(); }
    static D read(const nlohmann::json& object, std::string_view key) { return D::fromJSON(BridgeJSON::requiredMember(object, key)); }
    static std::optional<D> readOptional(const nlohmann::json& object, std::string_view key) {
        if (const nlohmann::json* member = BridgeJSON::optionalMember(object, key)) return D::fromJSON(*member);
        return std::nullopt;
    }
    static D readElement(const nlohmann::json& value) { return D::fromJSON(value); }
};

// A list: an array of its elements' forms, in order.
template <class Element, class ElementCodec = DefaultCodec<Element>>
struct ListCodec {
    static BridgeJSONValue write(const std::vector<Element>& elements) {
        BridgeJSONValue list = BridgeJSONValue::array();
        for (const Element& element : elements) list.append(ElementCodec::write(element));
        return list;
    }
    static std::vector<Element> read(const nlohmann::json& object, std::string_view key) {
        return readAll(BridgeJSON::requiredArray(object, key), key);
    }
    static std::optional<std::vector<Element>> readOptional(const nlohmann::json& object, std::string_view key) {
        if (const nlohmann::json* array = BridgeJSON::optionalArray(object, key)) return readAll(*array, key);
        return std::nullopt;
    }

private:
    static Element readElement(const nlohmann::json& element, std::string_view key) {
        if constexpr (requires { ElementCodec::readElement(element, key); }) {
            return ElementCodec::readElement(element, key);
        } else {
            return ElementCodec::readElement(element);
        }
    }
    static std::vector<Element> readAll(const nlohmann::json& array, std::string_view key) {
        std::vector<Element> elements;
        elements.reserve(array.size());
        for (const nlohmann::json& element : array) elements.push_back(readElement(element, key));
        return elements;
    }
};

template <class Element>
struct DefaultCodec<std::vector<Element>> : ListCodec<Element> {};

// A member every document has, though older writers left it out: read as `fallback` when it is
// missing or null, written as always.
template <auto fallback, class Codec = DefaultCodec<decltype(fallback)>>
struct OrWhenAbsent {
    using Value = decltype(fallback);
    static BridgeJSONValue write(const Value& value) { return Codec::write(value); }
    static Value read(const nlohmann::json& object, std::string_view key) { return Codec::readOptional(object, key).value_or(fallback); }
};

// A nested document that goes one way only: a report that is only written (toJSON) or another
// program's answer that is only read (a static decode(json)). Only the side a field uses needs
// to exist.
template <class D>
struct OneWayDocument {
    static BridgeJSONValue write(const D& document) { return document.toJSON(); }
    static D read(const nlohmann::json& object, std::string_view key) { return D::decode(BridgeJSON::requiredMember(object, key)); }
    static D readElement(const nlohmann::json& value) { return D::decode(value); }
};

template <class D>
using OneWayList = ListCodec<D, OneWayDocument<D>>;

// A member that older writers left out: written always, read as its empty value when missing or
// null.
template <class T, class Codec = DefaultCodec<T>>
struct ReadsMissingAsEmpty {
    static BridgeJSONValue write(const T& value) { return Codec::write(value); }
    static T read(const nlohmann::json& object, std::string_view key) { return Codec::readOptional(object, key).value_or(T{}); }
};

// A member left out while it is empty, and read as empty when missing or null.
template <class T, class Codec = DefaultCodec<T>>
struct OmittedWhenEmpty : ReadsMissingAsEmpty<T, Codec> {
    static bool omits(const T& value) { return value.empty(); }
};

template <class T>
struct IsOptional : std::false_type {
    using Value = T;
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Value = T;
};

// One member of a document: its name in the document, where it lives, and how it is written.
template <class Document, class Member, class Codec>
struct Field {
    std::string_view name;
    Member Document::*member;
};

// A field whose codec follows from the member's type.
template <class Document, class Member>
constexpr auto field(std::string_view name, Member Document::*member) {
    return Field<Document, Member, DefaultCodec<typename IsOptional<Member>::Value>>{name, member};
}

// A field with a codec of its own (for an optional member, the codec of the value inside).
template <class Document, class Member, class Codec>
constexpr auto field(std::string_view name, Member Document::*member, Codec) {
    return Field<Document, Member, Codec>{name, member};
}

// The fields of a document that another one extends, as fields of the one that extends it: a
// document made of a shared part and members of its own lists
// std::tuple_cat(DocumentFields::inherited<Self>(Part::fields()), std::make_tuple(...)).
template <class Document, class Base, class Member, class Codec>
requires std::derived_from<Document, Base>
constexpr auto inheritedField(const Field<Base, Member, Codec>& field) { return Field<Document, Member, Codec>{field.name, field.member}; }

template <class Document, class... Fields>
constexpr auto inherited(const std::tuple<Fields...>& fields) {
    return std::apply([](const auto&... each) { return std::make_tuple(inheritedField<Document>(each)...); }, fields);
}

template <class Document, class Member, class Codec>
void writeField(BridgeJSONValue& object, const Document& document, const Field<Document, Member, Codec>& field) {
    const Member& value = document.*(field.member);
    if constexpr (IsOptional<Member>::value) {
        if (value) object.set(std::string(field.name), Codec::write(*value));
    } else {
        if constexpr (requires { Codec::omits(value); }) {
            if (Codec::omits(value)) return;
        }
        object.set(std::string(field.name), Codec::write(value));
    }
}

template <class Document, class Member, class Codec>
void readField(const nlohmann::json& object, Document& document, const Field<Document, Member, Codec>& field) {
    if constexpr (IsOptional<Member>::value) {
        document.*(field.member) = Codec::readOptional(object, field.name);
    } else {
        document.*(field.member) = Codec::read(object, field.name);
    }
}

// Where the walker finds a document's fields: its static fields(), unless the document has a
// member of its own named `fields` and declares its list by specializing this after its type.
template <class Document>
struct FieldList {
    static constexpr auto get() { return Document::fields(); }
};

// The document's bridge form: an object of its declared members.
template <class Document>
BridgeJSONValue encode(const Document& document) {
    BridgeJSONValue object = BridgeJSONValue::object();
    std::apply([&](const auto&... fields) { (writeField(object, document, fields), ...); }, FieldList<Document>::get());
    return object;
}

// Reads the declared members, in order. Throws DocumentError as the bridge's member readers do;
// checks no rule beyond the shape.
template <class Document>
Document decode(const nlohmann::json& object) {
    Document document{};
    std::apply([&](const auto&... fields) { (readField(object, document, fields), ...); }, FieldList<Document>::get());
    return document;
}

// Reading a document whose members are all texts from its members as BridgeJSONMembers read them,
// rather than from a tree: each field's codec takes the member's text by `fromText(text, key)`.
// A member missing, null or of another type fails as the tree's member readers fail, and a
// document that is no object fails at its first field, so the same documents are read and refused
// as by decode(BridgeJSON::decode(text)).
template <class Document>
struct TextMembers {
    static constexpr auto names = std::apply(
        [](const auto&... fields) { return std::array<std::string_view, sizeof...(fields)>{fields.name...}; }, FieldList<Document>::get());
    using Members = std::array<BridgeJSONMembers::Member, names.size()>;
};

template <class Document, class Member, class Codec>
void readTextField(BridgeJSONMembers::Member& text, Document& document, const Field<Document, Member, Codec>& field) {
    using BridgeJSONMembers::Kind;
    const auto refuse = [&](DocumentError::Case failure) { throw DocumentError(failure, std::string(field.name)); };
    if constexpr (IsOptional<Member>::value) {
        if (text.kind == Kind::missing || text.kind == Kind::null) {
            document.*(field.member) = std::nullopt;
            return;
        }
    } else {
        if (text.kind == Kind::missing) refuse(DocumentError::Case::keyNotFound);
        if (text.kind == Kind::null) refuse(DocumentError::Case::valueNotFound);
    }
    if (text.kind != Kind::text) refuse(DocumentError::Case::typeMismatch);
    document.*(field.member) = Codec::fromText(std::move(text.text), field.name);
}

template <class Document>
Document decodeTexts(const BridgeJSONMembers::Reading& reading, typename TextMembers<Document>::Members& members) {
    constexpr auto& names = TextMembers<Document>::names;
    if (!reading.isObject) throw DocumentError(DocumentError::Case::typeMismatch, std::string(names.front()));
    Document document{};
    std::size_t index = 0;
    std::apply([&](const auto&... fields) { (readTextField(members[index++], document, fields), ...); }, FieldList<Document>::get());
    return document;
}

// The canonical bytes of the document's bridge form (see BridgeJSON::canonicalData).
template <class Document>
Bytes canonicalData(const Document& document) {
    return BridgeJSON::canonicalData(encode(document));
}

}  // namespace vantle::DocumentFields
