#pragma once

// The lines of an append-only log of one JSON document a line (the incident register, the operator
// audit log, the bulk journal, the authorization receipts): split at line feeds, the last line
// read whether or not a line feed ends it, empty lines passed over. What a line holds is the
// reader's to decide; a torn last line reaches it as it is.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantle::JSONLines {

// Calls `each` with every non-empty line, in file order, without its line feed.
template <class Each>
void forEachLine(ByteView bytes, Each&& each) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty()) each(line);
    }
}

// Whether `decodes` takes every whole line (each ended by a line feed); a last line a crash cut
// short is passed over, as it is neither a record nor a refusal. For the one-time moves of a log
// from the home, which take a file only when it is that store's own.
template <class Decodes>
bool everyWholeLineDecodes(ByteView bytes, Decodes&& decodes) {
    std::size_t whole = bytes.size();
    while (whole > 0 && bytes[whole - 1] != '\n') --whole;
    bool every = true;
    forEachLine(bytes.first(whole), [&](std::string_view line) { every = every && decodes(line); });
    return every;
}

// The documents `decode` reads from the lines, newest first (the reverse of file order); a line
// it answers nothing for (torn, or no document of the log) is passed over.
template <class Decode>
auto newestFirst(ByteView bytes, Decode&& decode) {
    using Document = typename std::invoke_result_t<Decode&, std::string_view>::value_type;
    std::vector<Document> documents;
    forEachLine(bytes, [&](std::string_view line) {
        if (auto document = decode(line)) documents.push_back(std::move(*document));
    });
    std::reverse(documents.begin(), documents.end());
    return documents;
}

// The content of a log rewritten to `newestFirst` (as newestFirst gives them): each document's
// bridge form on a line of its own, oldest first.
template <class Document>
Bytes oldestFirstLines(const std::vector<Document>& newestFirst) {
    Bytes content;
    for (auto kept = newestFirst.rbegin(); kept != newestFirst.rend(); ++kept) {
        const Bytes encoded = BridgeJSON::encode(kept->toJSON());
        content.insert(content.end(), encoded.begin(), encoded.end());
        content.push_back('\n');
    }
    return content;
}

}  // namespace vantle::JSONLines
