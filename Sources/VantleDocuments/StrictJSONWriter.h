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

// The escape sets of the string forms this system writes. Each writes the quotation mark and the
// backslash as \" and \\, and a control character it has no name for as \u00xx (lower-case hex
// digits); every other byte, text beyond ASCII included, as it stands.
enum class JSONEscapeSet {
    canonical,   // \b \t \n \f \r by name: the strict writer's set
    bridge,      // the canonical set, and "/" as "\/": the bridge encoder's set
    lineBreaks,  // \t \n \r by name: the production tool's input
    quotesOnly,  // no control character by name: the custody channel
};

class StrictJSONWriter {
public:
    // Writes the quoted string form of `text` in the escape set, handing `put` its pieces in
    // order (each a std::string_view), so that a value can go straight into wiped storage.
    // Checks nothing: the caller has made sure the text is well-formed UTF-8.
    template <class Put>
    static void quote(std::string_view text, JSONEscapeSet set, Put&& put) {
        put(std::string_view("\"", 1));
        char buffer[6];
        std::size_t at = 0;
        for (;;) {
            const std::size_t stop = plainRun(text, at, set);
            if (stop > at) put(text.substr(at, stop - at));
            if (stop == text.size()) break;
            put(escape(static_cast<unsigned char>(text[stop]), set, buffer));
            at = stop + 1;
        }
        put(std::string_view("\"", 1));
    }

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
    // The end of the run from `from` of bytes the set writes as they stand.
    static std::size_t plainRun(std::string_view text, std::size_t from, JSONEscapeSet set) noexcept;
    // The escape of one byte that ends a run, written into `buffer` when it has no name.
    static std::string_view escape(unsigned char byte, JSONEscapeSet set, char (&buffer)[6]) noexcept;
};

}  // namespace vantle
