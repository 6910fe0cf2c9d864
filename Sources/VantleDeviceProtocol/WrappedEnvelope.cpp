#include "VantleDeviceProtocol/WrappedEnvelope.h"

#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

Bytes WrappedEnvelope::binding(std::string_view senderKeyID, std::string_view recipientKeyID) {
    std::string text = "quillmark.wrap.v1|";
    text.append(senderKeyID);
    text.push_back('|');
    text.append(recipientKeyID);
    return bytesOf(text);
}

}  // namespace vantle
