#include "Vantle/Production/IntakeEnvelope.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantleDocuments/StrictJSONWriter.h"
#include "VantlePlatform/Text/Unicode.h"

#include <limits>
#include <string_view>

namespace vantle {

namespace {

// Writes the JSON string form of `text` in this tool's escape set.
void writeString(SecretDocumentSink& sink, std::string_view text) {
    StrictJSONWriter::quote(text, JSONEscapeSet::lineBreaks, [&sink](std::string_view piece) { sink.put(piece); });
}

std::string_view asText(const SecretBytes& bytes) { return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

}  // namespace

SecretBytes IntakeEnvelope::encode() const {
    const auto refuse = [] {
        return TollhouseClientError::failed(
            "A value or field id is not UTF-8 text, so it cannot be sent to Tollhouse; nothing was written.");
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
