#include "VantlePlatform/VantleHTTP.h"

#include "VantlePlatform/HTTPFacility.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/Unicode.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string.h>
#include <memory>
#include <mutex>
#include <vector>

namespace vantle {

namespace {

void initializeLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Header lines may carry a credential (a probe's Authorization header), so each one is wiped
// before the list is freed.
struct ListFree {
    void operator()(curl_slist* list) const {
        for (curl_slist* item = list; item != nullptr; item = item->next) {
            if (item->data != nullptr) explicit_bzero(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list);
    }
};

// Connections are kept between requests: a poll that asks the relay every few seconds pays for
// one TLS handshake, not one per request. Each easy handle keeps its own connection cache, and one
// handle serves one request at a time (libcurl does not share live connections between threads);
// TLS sessions and DNS answers are shared between the handles under their locks. Handles are
// taken newest first, so requests that follow each other ride one connection per host.
class KeptConnections {
public:
    // Never destroyed: a thread may still finish a request while the process exits.
    static KeptConnections& shared() {
        static KeptConnections* kept = new KeptConnections();
        return *kept;
    }

    // A handle with every option at its default and the shared caches attached.
    std::unique_ptr<CURL, EasyFree> take() {
        std::unique_ptr<CURL, EasyFree> easy;
        {
            std::lock_guard lock(idleMutex_);
            if (!idle_.empty()) {
                easy.reset(idle_.back());
                idle_.pop_back();
            }
        }
        if (easy) {
            curl_easy_reset(easy.get());
        } else {
            easy.reset(curl_easy_init());
            if (!easy) return easy;
        }
        if (share_ != nullptr) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_);
        return easy;
    }

    void give(std::unique_ptr<CURL, EasyFree> easy) {
        if (!easy) return;
        std::lock_guard lock(idleMutex_);
        if (idle_.size() < maximumIdle) idle_.push_back(easy.release());
    }

private:
    static constexpr std::size_t maximumIdle = 8;

    KeptConnections() {
        share_ = curl_share_init();
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShared);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShared);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* context) {
        static_cast<KeptConnections*>(context)->locks_[slot(data)].lock();
    }
    static void unlockShared(CURL*, curl_lock_data data, void* context) {
        static_cast<KeptConnections*>(context)->locks_[slot(data)].unlock();
    }
    static std::size_t slot(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return index < lockCount ? index : 0;
    }

    static constexpr std::size_t lockCount = static_cast<std::size_t>(CURL_LOCK_DATA_LAST);
    CURLSH* share_ = nullptr;
    std::array<std::mutex, lockCount> locks_;
    std::mutex idleMutex_;
    std::vector<CURL*> idle_;
};

// A handle of the kept connections for one request, handed back however the request ends.
class EasyLease {
public:
    EasyLease() : easy_(KeptConnections::shared().take()) {}
    ~EasyLease() { KeptConnections::shared().give(std::move(easy_)); }
    EasyLease(const EasyLease&) = delete;
    EasyLease& operator=(const EasyLease&) = delete;
    CURL* get() const noexcept { return easy_.get(); }

private:
    std::unique_ptr<CURL, EasyFree> easy_;
};

struct Collector {
    HTTPResponse* response;
    std::size_t limit;
    const std::function<bool(ByteView)>* sink = nullptr;
    std::size_t received = 0;
    bool overflowed = false;
    bool sinkRefused = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* collector = static_cast<Collector*>(context);
    const size_t bytes = size * count;
    if (collector->received + bytes > collector->limit) {
        collector->overflowed = true;
        return 0;  // ends the transfer
    }
    collector->received += bytes;
    if (collector->sink != nullptr && *collector->sink) {
        bool taken = false;
        try {
            taken = (*collector->sink)(ByteView(reinterpret_cast<const std::uint8_t*>(data), bytes));
        } catch (...) {
            // Nothing may unwind through libcurl.
        }
        if (!taken) {
            collector->sinkRefused = true;
            return 0;
        }
        return bytes;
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

#if defined(VANTLE_TEST_HOOKS)
// The test build's way to its loopback stand-ins: the transfer trusts their throw-away authority,
// and connects to the stand-in of each host that the HTTPS host map's entries starting with
// `prefix` name; the URL, the server name and the certificate check keep the host. The list
// lives in `connectTo`, which must outlast the transfer. False when the list could not be made.
bool reachTestStandIns(CURL* handle, std::unique_ptr<curl_slist, ListFree>& connectTo, std::string_view prefix) {
    const auto testAnchors = TestHooks::httpsTrustAnchorsOverride();
    if (testAnchors) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, testAnchors->c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    for (const std::string& entry : TestHooks::httpsHostMapOverride()) {
        if (!entry.starts_with(prefix)) continue;
        curl_slist* extended = curl_slist_append(connectTo.get(), entry.c_str());
        if (extended == nullptr) return false;
        connectTo.release();
        connectTo.reset(extended);
    }
    if (connectTo) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
    return true;
}
#endif

}  // namespace

HTTPSession::HTTPSession(VantleHTTP::Configuration configuration) : configuration_(std::move(configuration)) { initializeLibraryOnce(); }

HTTPResponse HTTPSession::perform(const HTTPRequest& request) const {
    const auto schemeEnd = request.url.find("://");
    if (schemeEnd == std::string::npos || Unicode::hasASCIIControl(request.url) || Unicode::hasASCIIControl(request.method) ||
        request.method.empty()) {
        throw HTTPError(HTTPError::Case::invalidRequest, "");
    }
    const std::string scheme = request.url.substr(0, schemeEnd);
    if (std::find(configuration_.allowedSchemes.begin(), configuration_.allowedSchemes.end(), scheme) ==
        configuration_.allowedSchemes.end()) {
        throw HTTPError(HTTPError::Case::invalidRequest, "the scheme " + scheme + " is not allowed");
    }

    const EasyLease easy;
    if (easy.get() == nullptr) throw HTTPError(HTTPError::Case::transportFailed, "");
    CURL* handle = easy.get();

    std::unique_ptr<curl_slist, ListFree> headers;
    // No "Expect: 100-continue" round trip and no implicit Accept header.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || Unicode::hasASCIIControl(name) || Unicode::hasASCIIControl(value) || name.find(':') != std::string::npos) {
            throw HTTPError(HTTPError::Case::invalidRequest, "");
        }
        std::string line = name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        explicit_bzero(line.data(), line.size());
        if (extended == nullptr) throw HTTPError(HTTPError::Case::transportFailed, "");
        headers.release();
        headers.reset(extended);
    }

    HTTPResponse response;
    Collector collector{&response, configuration_.maximumResponseBytes, &request.bodySink};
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
    // Nothing of a request is ever written out: headers and bodies may carry credentials.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(configuration_.connectTimeout.count()));
    std::chrono::milliseconds limit = configuration_.requestTimeout;
    if (request.timeout && *request.timeout > std::chrono::milliseconds::zero() && *request.timeout < limit) limit = *request.timeout;
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(VANTLE_TEST_HOOKS)
    // Loopback stand-ins serve a throw-away certificate that only the test build may trust.
    // Requests to a fixed host (a provider's API) connect to the loopback stand-in that the test
    // maps it to.
    std::unique_ptr<curl_slist, ListFree> connectTo;
    if (!reachTestStandIns(handle, connectTo, "")) throw HTTPError(HTTPError::Case::transportFailed, "");
#endif
    // Ephemeral: no cookie engine and nothing written to disk. The connection stays open for the
    // next request to the same host (HTTP/2 where the server offers it), with TCP keep-alive.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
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
    if (collector.sinkRefused) throw HTTPError(HTTPError::Case::transportFailed, "the answer could not be kept");
    if (result == CURLE_OPERATION_TIMEDOUT) throw HTTPError(HTTPError::Case::timedOut, "no complete answer within " + describeLimit(limit));
    if (result != CURLE_OK) throw HTTPError(HTTPError::Case::transportFailed, curl_easy_strerror(result));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (!configuration_.followRedirects && response.status >= 300 && response.status < 400) {
        char* location = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
            response.redirectURL = std::string(location);
    }
    return response;
}

namespace {

// What the server says after the login (the NOOP's untagged answers) is not kept.
size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

IMAPLogin::Outcome HTTPFacility::loginWithLibcurl(const std::string& host, const std::string& user, const char* password) {
    using Outcome = IMAPLogin::Outcome;
    initializeLibraryOnce();
    // A handle of its own, outside the kept connections: the logged-in connection is closed at the
    // end and never serves another login or request.
    const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return Outcome::unreachable;
    CURL* handle = easy.get();
    const std::string url = "imaps://" + host + "/";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "imaps");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Nothing of the exchange is ever written out: it carries the password.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(IMAPLogin::connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(IMAPLogin::timeLimit.count()));
    curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // No configuration of the user's: no .netrc, and no proxy named by the environment.
    curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardAnswer);
#if defined(VANTLE_TEST_HOOKS)
    // The test build reaches a loopback stand-in for the host by the HTTPS host map's entries for
    // its IMAPS port.
    std::unique_ptr<curl_slist, ListFree> connectTo;
    if (!reachTestStandIns(handle, connectTo, host + ":993:")) return Outcome::unreachable;
#endif
    const CURLcode result = curl_easy_perform(handle);
    // libcurl's own copy of the password goes with the handle.
    curl_easy_setopt(handle, CURLOPT_PASSWORD, nullptr);
    if (result == CURLE_OK) return Outcome::loggedIn;
    if (result == CURLE_LOGIN_DENIED) return Outcome::refused;
    return Outcome::unreachable;
}

}  // namespace vantle
