/*
 * Appends text, integers and base64 to a sink, or only counts their bytes when it has no buffer.
 * Both passes add the same lengths, which is what lets the first one size the buffer.
 */
#include "VantleDocuments/SecretDocumentWriter.h"

#include <cstring>

#include "VantleDocuments/StrictJSONScan.h"

namespace vantle {

void SecretDocumentSink::put(std::string_view text) noexcept {
    // An empty view may carry no pointer at all, which memcpy must not be handed.
    if (!text.empty() && fits(text.size())) std::memcpy(out_ + size_, text.data(), text.size());
    size_ += text.size();
}

void SecretDocumentSink::integer(std::int64_t value) noexcept {
    // The longest value, -9223372036854775808, takes 20 characters.
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* const start = strict_json_detail::formatInteger(value, end);
    put(std::string_view(start, static_cast<std::size_t>(end - start)));
}

void SecretDocumentSink::base64(ByteView bytes, Base64::Rules rules) noexcept {
    const std::size_t length = Base64::encodedLength(bytes.size(), rules);
    // Encoded straight into the buffer, so no temporary text holds the value.
    if (fits(length)) Base64::encodeInto(bytes, reinterpret_cast<char*>(out_ + size_), rules);
    size_ += length;
}

}  // namespace vantle
