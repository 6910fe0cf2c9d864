// The values-only paste, which takes whatever the person's clipboard holds. The first byte is the
// number of rows to fill, the rest the pasted text. A refusal is one of the parser's errors; an
// accepted paste gives exactly one non-empty value per row, none holding a tab or a line break,
// and the values joined by line feeds are the text with its CRLFs made LFs and one trailing line
// break taken off.

#include "FuzzCheck.h"

#include "Vantle/Projects/ValuesOnlyPaste.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int64_t rows = data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> values;
    try {
        values = ValuesOnlyPaste::values(text, rows);
    } catch (const ValuesOnlyPasteError& error) {
        require(std::string_view(error.what()).size() > 0, "a refusal says why");
        return 0;
    }
    require(static_cast<std::int64_t>(values.size()) == rows, "one value per row");
    std::string joined;
    for (const std::string& value : values) {
        require(!value.empty(), "no value is empty");
        require(value.find_first_of("\t\r\n") == std::string::npos, "no value holds a tab or a line break");
        if (&value != &values.front()) joined.push_back('\n');
        joined += value;
    }
    std::string expected;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
        expected.push_back(text[at]);
    }
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    require(joined == expected, "the values are the text, byte for byte");
    return 0;
}
