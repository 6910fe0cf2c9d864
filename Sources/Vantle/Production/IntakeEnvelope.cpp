#include "Vantle/Production/IntakeEnvelope.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantlePlatform/Hex.h"
#include "VantlePlatform/Unicode.h"

#include <limits>
#include <string_view>

namespace vantle {

namespace {

// Writes the JSON string form of `text` in this tool's escape set. Runs that need no escape are
// written as they stand.
void writeString(SecretDocumentSink& sink, std::string_view text) {
    sink.put("\"");
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte != '"' && byte != '\\' && byte >= 0x20) continue;
        sink.put(text.substr(run, at - run));
        run = at + 1;
        switch (byte) {
        case '"': sink.put("\\\""); break;
        case '\\': sink.put("\\\\"); break;
        case '\n': sink.put("\\n"); break;
        case '\r': sink.put("\\r"); break;
        case '\t': sink.put("\\t"); break;
        default: {
            const char escaped[6] = {'\\', 'u', '0', '0', Hex::digit(byte >> 4), Hex::digit(byte & 0xF)};
            sink.put(std::string_view(escaped, 6));
        }
        }
    }
    sink.put(text.substr(run));
    sink.put("\"");
}

std::string_view asText(const SecretBytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

SecretBytes IntakeEnvelope::encode() const {
    const auto refuse = [] {
        return TollhouseClientError::failed("A value or field id is not UTF-8 text, so it cannot be sent to Tollhouse; nothing was written.");
    };
    if (!Unicode::isValidUTF8(project)) throw refuse();
    for (const auto& [id, value] : values) {
        if (!Unicode::isValidUTF8(id) || !Unicode::isValidUTF8(asText(value))) throw refuse();
    }
    // Measured, then written once into storage of its exact size: a growing buffer would leave
    // copies of the values behind in freed memory.
    return writeSecretDocument(
        [&](SecretDocumentSink& sink) {
            sink.put("{\"project\":");
            writeString(sink, project);
            sink.put(",\"values\":{");
            bool first = true;
            for (const auto& [id, value] : values) {
                if (!first) sink.put(",");
                first = false;
                writeString(sink, id);
                sink.put(":");
                writeString(sink, asText(value));
            }
            sink.put("},\"version\":1}");
        },
        std::numeric_limits<std::size_t>::max());
}

}  // namespace vantle
