#pragma once

// The canonical writer: no whitespace, keys ascending, the fixed escape set. It measures the
// exact length of a value's encoding first and then writes into a buffer of that length, so
// nothing is ever appended to a growing buffer; StrictJSONValue::canonicalData() and
// canonicalSecretData() are its entry points.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VantleDocuments/StrictJSONValue.h"

namespace vantle {

class StrictJSONWriter {
public:
    // The exact length of the canonical encoding. Refuses with StrictJSONError (invalidUTF8) a
    // text built in memory that is not well-formed UTF-8 (those the reader produced are known
    // to be).
    static std::size_t measure(const StrictJSONValue& value);

    // Writes the canonical encoding into `out`, which holds exactly measure(value) bytes.
    static void writeInto(const StrictJSONValue& value, std::uint8_t* out);

private:
    template <class Sink>
    static void write(const StrictJSONValue& value, Sink& sink);
    static std::size_t measureText(const StrictJSONText& text);
    template <class Sink>
    static void quote(std::string_view text, Sink& sink);
};

}  // namespace vantle
