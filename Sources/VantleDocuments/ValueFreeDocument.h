#pragma once

// The check that keeps values out of the documents agents write (plans, manifests, receipts):
// such a document describes credentials by destinations and facts, so a member whose name
// announces a value means someone tried to pass a value around the app's masked field.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vantle::ValueFreeDocument {

// The twelve lower-case member names that announce a value.
const std::unordered_set<std::string>& forbiddenPropertyNames();

// Whether a member name's full Unicode lower-cased form is one of them.
bool isValueShapedName(std::string_view name);

// Throws the walk's refusal (DocumentRuleError::invalid) for the member `name` of the document.
[[noreturn]] void refuseValueShapedName(std::string_view name, std::string_view subject);

// Walks every object and array of a leniently parsed document, at any depth, and throws
// DocumentRuleError::invalid for the first member whose full Unicode lower-cased name is
// forbidden, naming the member as written. String values are not examined. The subject is a
// short lower-case noun phrase naming the document ("project key plan").
// (`assert` is the standard library's macro, so the check is spelled `assertValueFree`.)
void assertValueFree(const nlohmann::json& document, std::string_view subject = "document");

// A manifest's object, read leniently and checked in this order, each refusal of its own thrown as
// Error::invalid: "The <subject> is not valid JSON" (bytes that are not JSON, or a top that is
// neither an object nor an array), the value-free walk (its refusal passes unchanged), "The
// <subject> must be a JSON object", then "The <subject> declares an unknown property '<name>'"
// for the first member outside `members`. The size is the caller's to check.
template <class Error>
nlohmann::json readObject(ByteView bytes, std::string_view subject, std::span<const std::string_view> members) {
    const std::string name(subject);
    nlohmann::json document;
    try {
        document = BridgeJSON::decode(bytes);
    } catch (const DocumentError&) {
        throw Error::invalid("The " + name + " is not valid JSON");
    }
    if (!document.is_object() && !document.is_array()) throw Error::invalid("The " + name + " is not valid JSON");
    assertValueFree(document, subject);
    if (!document.is_object()) throw Error::invalid("The " + name + " must be a JSON object");
    if (const std::optional<std::string> unknown = BridgeJSON::firstUnknownMember(document, members))
        throw Error::invalid("The " + name + " declares an unknown property '" + *unknown + "'");
    return document;
}

}  // namespace vantle::ValueFreeDocument
