#pragma once

// The one HTTP session of the process. Every HTTP caller (relay, release server, invites,
// presence, probes) goes through it. It stores nothing: no cookies, no credentials, no response
// cache; every request goes to the origin.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

enum class HTTPErrorCase { invalidRequest, transportFailed, timedOut, responseTooLarge };

class HTTPError : public CaseError<HTTPErrorCase> {
public:
    HTTPError(Case c, std::string detail);
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    // This request's own limit on the whole exchange, in place of the session's request time
    // limit; it may only shorten it (the session's limit is the ceiling of every request).
    std::optional<std::chrono::milliseconds> timeout;
    // Where the answer's body goes as it arrives, a piece at a time, in place of the response's
    // body, which then stays empty: an answer of any size is never held whole. The session's
    // limit on the answer's size still holds. False ends the transfer with
    // HTTPError(transportFailed); it must not throw.
    std::function<bool(ByteView)> bodySink;
};

struct HTTPResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    Bytes body;
    // Where a redirect answer (3xx with a Location) points, as an absolute URL, when the session
    // did not follow it: the caller decides whether the next request may go there.
    std::optional<std::string> redirectURL;
};

class HTTPSession;

namespace VantleHTTP {

struct Configuration {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds requestTimeout{30000};
    std::size_t maximumResponseBytes = 16 * 1024 * 1024;
    bool followRedirects = false;
    // Only https is spoken outside the test build's loopback stand-ins.
    std::vector<std::string> allowedSchemes{"https"};
};

// A fresh configuration: ephemeral, nothing cached, explicit time limits.
Configuration configuration();
// The shared session, built once on first use; safe under concurrent first use.
HTTPSession& session();

}  // namespace VantleHTTP

class HTTPSession {
public:
    explicit HTTPSession(VantleHTTP::Configuration configuration);
    const VantleHTTP::Configuration& configuration() const noexcept { return configuration_; }
    // Sends the request and returns whatever status the server answered. Nothing of the request
    // is logged (libcurl's verbose output and debug callback stay off), and the copies of the
    // header lines this side makes are wiped before they are freed, since a header may carry a
    // credential; throws HTTPError when
    // no answer arrives (transport failure, time limit, oversized answer, refused scheme). The
    // time limit is the request's own when it sets a shorter one, else the session's; a timed-out
    // request's error names the limit.
    HTTPResponse perform(const HTTPRequest& request) const;

private:
    VantleHTTP::Configuration configuration_;
};

}  // namespace vantle
