/*
 * Walks the message once by bytes; each step adds at most one byte, so the reserved size suffices.
 */
#include "VantleDocuments/ErrorDocument.h"

namespace vantle {

std::string ErrorDocument::terminalCopy(std::string_view message) {
    std::string text;
    text.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        if (byte == '\n' || byte == '\t') {
            text.push_back(message[i]);
        } else if (byte < 0x20 || byte == 0x7f) {
            text.push_back('?');
        } else if (byte == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
            text.push_back('?');
            // The bytes C2 9B become one "?"; without this skip, 9B would be copied on the next
            // turn.
            ++i;
        } else {
            text.push_back(message[i]);
        }
    }
    return text;
}

}  // namespace vantle
