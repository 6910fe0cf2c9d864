#include "Vantle/Relay/RelayHTTP.h"

#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Hex.h"

namespace vantle::RelayHTTP {

std::string join(std::string_view baseURL, std::string_view path) {
    // No relay setting reaches here as an empty base: the person reads why, not a malformed request.
    if (baseURL.empty()) throw RelayNotSetError();
    std::string url(baseURL);
    while (!url.empty() && url.back() == '/') url.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url += '/';
    url += path;
    return url;
}

// decision REL-02
std::string percentEncoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(Hex::upperDigit(c >> 4));
            out.push_back(Hex::upperDigit(c & 0x0f));
        }
    }
    return out;
}

HTTPRequest submit(std::string_view baseURL, std::string_view path, const RelayEnvelope& envelope) {
    HTTPRequest request;
    request.method = "POST";
    // Encoding runs first: an envelope that cannot be written sends nothing.
    request.body = envelope.encode();
    request.url = join(baseURL, path);
    request.headers = {{"content-type", "application/json"}};
    request.timeout = requestTimeLimit;
    return request;
}

HTTPRequest list(std::string_view baseURL, std::string_view groupId, std::string_view recipientKeyId) {
    HTTPRequest request;
    request.method = "GET";
    request.url =
        join(baseURL, "v1/groups/" + percentEncoded(groupId) + "/envelopes") + "?recipient_key_id=" + percentEncoded(recipientKeyId);
    request.timeout = requestTimeLimit;
    return request;
}

HTTPRequest acknowledge(std::string_view baseURL, std::string_view relayId) {
    HTTPRequest request;
    request.method = "DELETE";
    request.url = join(baseURL, "v1/envelopes/" + percentEncoded(relayId));
    request.timeout = requestTimeLimit;
    return request;
}

HTTPRequest enrollmentUpload(std::string_view baseURL, const EnrollmentTicket& ticket) {
    HTTPRequest request;
    request.method = "POST";
    request.body = BridgeJSON::encode(ticket.toJSON());
    request.url = join(baseURL, "v1/enroll");
    request.headers = {{"content-type", "application/json"}};
    request.timeout = requestTimeLimit;
    return request;
}

HTTPRequest enrollmentLookup(std::string_view baseURL, std::string_view lookupKey) {
    HTTPRequest request;
    request.method = "GET";
    request.url = join(baseURL, "v1/enroll/" + percentEncoded(lookupKey));
    request.timeout = requestTimeLimit;
    return request;
}

}  // namespace vantle::RelayHTTP
