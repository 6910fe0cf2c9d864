// The custody channel's writer keeps its bytes: its own escape set (only the quotation mark and
// the backslash by name, the slash plain) and its byte strings.

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(CustodyDocumentCorpus, TheWriterKeepsItsEscapesAndByteStrings) {
    std::string text;
    for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    text += "é ✓ 😀";
    const Bytes document = CustodyCanonicalJSON::document(
        [&](CustodyCanonicalJSON::Writer& writer) {
            writer.beginObject();
            writer.key("bytes");
            writer.bytes(viewOf("any carnal pleas"));
            writer.key("list");
            writer.beginArray();
            writer.integer(-7);
            writer.text("a/b");
            writer.endArray();
            writer.key("text");
            writer.text(text);
            writer.endObject();
        },
        65536);
    testing::expectGoldenBytes("VantleCustodyProtocol/CustodyCanonicalJSON-escapes", stringOf(document));
}

}  // namespace
}  // namespace vantle
