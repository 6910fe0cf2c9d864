#pragma once

// The golden corpus for a document that reads back equal to what was written: its bytes, and the
// document its stored bytes decode to.

#include "support/GoldenCorpus.h"

#include <string>
#include <string_view>

namespace vantle::testing {

// Like expectGoldenDocument; also for a document whose writer is named `writer`.
template <class Document, class Write>
void expectGoldenWrittenDocument(std::string_view name, const Document& document, Write writer) {
    const Bytes encoded = BridgeJSON::encode(writer(document));
    const std::string bytes(encoded.begin(), encoded.end());
    const std::string stored = expectGoldenBytes(name, bytes);
    if (stored.empty()) return;
    const Document read = Document::decode(BridgeJSON::decode(std::string_view(stored)));
    EXPECT_EQ(read, document) << name << " read back is not the document that was written";
    const Bytes again = BridgeJSON::encode(writer(read));
    EXPECT_EQ(std::string(again.begin(), again.end()), stored) << name << " read back does not write the same bytes";
}

template <class Document>
void expectGolden(std::string_view name, const Document& document) {
    expectGoldenWrittenDocument(name, document, [](const Document& d) { return d.toJSON(); });
}

inline void expectGoldenPayload(std::string_view name, ByteView bytes) { expectGoldenBytes(name, std::string(bytes.begin(), bytes.end())); }

}  // namespace vantle::testing
