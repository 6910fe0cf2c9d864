#include "VantlePlatform/VantleHTTP.h"

#include "VantlePlatform/TestHooks.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace vantle {

namespace {

void initializeLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Collector {
    HTTPResponse* response;
    std::size_t limit;
    bool overflowed = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* collector = static_cast<Collector*>(context);
    const size_t bytes = size * count;
    if (collector->response->body.size() + bytes > collector->limit) {
        collector->overflowed = true;
        return 0;  // ends the transfer
    }
    collector->response->body.insert(collector->response->body.end(), data, data + bytes);
    return bytes;
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

size_t writeHeader(char* data, size_t size, size_t count, void* context) {
    auto* collector = static_cast<Collector*>(context);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    // A new status line (after an interim 1xx answer) starts the header list again.
    if (line.rfind("HTTP/", 0) == 0) {
        collector->response->headers.clear();
        return bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    collector->response->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
    return bytes;
}

// "15 s", or "300 ms" for a limit that is not whole seconds.
std::string describeLimit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

namespace VantleHTTP {

Configuration configuration() { return Configuration{}; }

HTTPSession& session() {
    // Function-local statics are built once, even under concurrent first use.
    static HTTPSession shared(configuration());
    return shared;
}

}  // namespace VantleHTTP

HTTPSession::HTTPSession(VantleHTTP::Configuration configuration) : configuration_(std::move(configuration)) {
    initializeLibraryOnce();
}

HTTPResponse HTTPSession::perform(const HTTPRequest& request) const {
    const auto schemeEnd = request.url.find("://");
    if (schemeEnd == std::string::npos || hasControlCharacter(request.url) || hasControlCharacter(request.method) ||
        request.method.empty()) {
        throw HTTPError(HTTPError::Case::invalidRequest, "");
    }
    const std::string scheme = request.url.substr(0, schemeEnd);
    if (std::find(configuration_.allowedSchemes.begin(), configuration_.allowedSchemes.end(), scheme) ==
        configuration_.allowedSchemes.end()) {
        throw HTTPError(HTTPError::Case::invalidRequest, "the scheme " + scheme + " is not allowed");
    }

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) throw HTTPError(HTTPError::Case::transportFailed, "");
    CURL* handle = easy.get();

    std::unique_ptr<curl_slist, ListFree> headers;
    // No "Expect: 100-continue" round trip and no implicit Accept header.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || hasControlCharacter(name) || hasControlCharacter(value) || name.find(':') != std::string::npos) {
            throw HTTPError(HTTPError::Case::invalidRequest, "");
        }
        const std::string line = name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended == nullptr) throw HTTPError(HTTPError::Case::transportFailed, "");
        headers.release();
        headers.reset(extended);
    }

    HTTPResponse response;
    Collector collector{&response, configuration_.maximumResponseBytes};
    const std::string protocols = [&] {
        std::string list;
        for (const auto& s : configuration_.allowedSchemes) list += (list.empty() ? "" : ",") + s;
        return list;
    }();

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, configuration_.followRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(configuration_.connectTimeout.count()));
    std::chrono::milliseconds limit = configuration_.requestTimeout;
    if (request.timeout && *request.timeout > std::chrono::milliseconds::zero() && *request.timeout < limit)
        limit = *request.timeout;
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(VANTLE_TEST_HOOKS)
    // Loopback stand-ins serve a throw-away certificate that only the test build may trust.
    const auto testAnchors = TestHooks::httpsTrustAnchorsOverride();
    if (testAnchors) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, testAnchors->c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
#endif
    // Ephemeral: no cookie engine, no connection reuse across requests, nothing written to disk.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method == "HEAD") curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collector);

    const CURLcode result = curl_easy_perform(handle);
    if (collector.overflowed) throw HTTPError(HTTPError::Case::responseTooLarge, "");
    if (result == CURLE_OPERATION_TIMEDOUT)
        throw HTTPError(HTTPError::Case::timedOut, "no complete answer within " + describeLimit(limit));
    if (result != CURLE_OK) throw HTTPError(HTTPError::Case::transportFailed, curl_easy_strerror(result));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace vantle
