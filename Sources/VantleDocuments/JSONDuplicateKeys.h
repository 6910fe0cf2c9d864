#pragma once

// The one reading of the documents still parsed with nlohmann::json, which refuses a key named
// twice within one object. nlohmann keeps the last of a repeated key silently, so two readers of
// the same bytes (or a shape check and the decoding after it) could settle on different members;
// refusing the repeat keeps one reading of the bytes. Keys are compared as the parser unescapes
// them, so "a" and "\u0061" are the same key.
//
// The caller instantiates `parse` with nlohmann::json.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VantlePlatform/Base/Bytes.h"

namespace vantle::JSONDuplicateKeys {

enum class Scope {
    // A repeat in any object at any depth, inside arrays too.
    everyObject,
    // A repeat among the members of the outermost object only (a document whose members are all
    // plain values, so that nothing deeper can hold an object).
    outermostObject,
};

enum class Fault {
    none,
    // Not a JSON text. A NUL byte counts as such: the parser takes it for the end of the text
    // and would read a document that stops short of the bytes given.
    notJSON,
    // Well-formed JSON with a key repeated within one object in the scope.
    repeatedKey,
};

template <class Json>
struct Reading {
    // The document read; discarded (or partial) whenever `fault` is not none.
    Json document;
    Fault fault = Fault::none;
};

template <class Json>
Reading<Json> parse(ByteView bytes, Scope scope = Scope::everyObject) {
    using Event = typename Json::parse_event_t;
    Reading<Json> reading;
    if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) {
        reading.fault = Fault::notJSON;
        return reading;
    }
    // The keys of each object still open, innermost last.
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    typename Json::parser_callback_t watch = [&](int depth, Event event, Json& parsed) {
        if (event == Event::object_start) {
            open.emplace_back();
        } else if (event == Event::object_end && !open.empty()) {
            open.pop_back();
        } else if (event == Event::key && !open.empty() && parsed.is_string() && (scope == Scope::everyObject || depth == 1)) {
            if (!open.back().insert(parsed.template get_ref<const std::string&>()).second) repeated = true;
        }
        return true;
    };
    reading.document = Json::parse(bytes.begin(), bytes.end(), watch, false);
    if (reading.document.is_discarded()) {
        reading.fault = Fault::notJSON;
    } else if (repeated) {
        reading.fault = Fault::repeatedKey;
    }
    return reading;
}

}  // namespace vantle::JSONDuplicateKeys
