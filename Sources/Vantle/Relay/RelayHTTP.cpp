#include "Vantle/Relay/RelayHTTP.h"

#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <utility>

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

namespace {

// A request to the relay, bounded by the relay's own time limit.
HTTPRequest relayRequest(std::string method, std::string url) {
    HTTPRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = requestTimeLimit;
    return request;
}

// A JSON document posted to the relay. Each caller makes the body before the URL: a document that
// cannot be written sends nothing.
HTTPRequest jsonPost(Bytes body, std::string url) {
    HTTPRequest request = relayRequest("POST", std::move(url));
    request.body = std::move(body);
    request.headers = {{"content-type", "application/json"}};
    return request;
}

}  // namespace

HTTPRequest submit(std::string_view baseURL, std::string_view path, const RelayEnvelope& envelope) {
    // Encoding runs first: an envelope that cannot be written sends nothing.
    Bytes body = envelope.encode();
    return jsonPost(std::move(body), join(baseURL, path));
}

HTTPRequest list(std::string_view baseURL, std::string_view groupId, std::string_view recipientKeyId) {
    return relayRequest("GET", join(baseURL, "v1/groups/" + percentEncoded(groupId) + "/envelopes") +
                                   "?recipient_key_id=" + percentEncoded(recipientKeyId));
}

HTTPRequest acknowledge(std::string_view baseURL, std::string_view relayId) {
    return relayRequest("DELETE", join(baseURL, "v1/envelopes/" + percentEncoded(relayId)));
}

HTTPRequest enrollmentUpload(std::string_view baseURL, const EnrollmentTicket& ticket) {
    Bytes body = BridgeJSON::encode(ticket.toJSON());
    return jsonPost(std::move(body), join(baseURL, "v1/enroll"));
}

HTTPRequest enrollmentLookup(std::string_view baseURL, std::string_view lookupKey) {
    return relayRequest("GET", join(baseURL, "v1/enroll/" + percentEncoded(lookupKey)));
}

}  // namespace vantle::RelayHTTP
