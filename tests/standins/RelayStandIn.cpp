/*
 * Runs a small HTTPS relay on the loopback address inside the test's own process. One thread
 * accepts connections and gives each its own worker thread, which reads requests off the TLS
 * stream and passes them to a single routing method that works on in-memory envelopes and tickets.
 * The test steers the relay and inspects it from its own thread while clients talk to it, so the
 * state they share is guarded by one mutex. A condition variable parks the requests the test wants
 * held, and shutdown wakes them too. Expired items are dropped when a later request arrives, not
 * by a timer.
 */
#include "standins/RelayStandIn.h"

#include "standins/StandInServer.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace vantle::standins {

namespace {

SSL_CTX* ctx(void* context) { return static_cast<SSL_CTX*>(context); }

// Turns "a%2Fb" into "a/b". An escape needs two characters after the percent sign, so a "%4" at
// the very end is copied as it stands. A plus sign stays a plus sign.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A forced or one-time failure status can be any number, so one not listed here still gets a
// reason text.
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    }
    return "Status";
}

// A 204 carries no body, so it gets neither a length nor a type, and a given body is dropped.
// Otherwise Content-Length tells a client on a kept connection where the answer ends: "{}" gives
// 2.
std::string response(bool keepOpen, int status, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (status != 204) out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Both branches end with the empty line that closes the head.
    out += keepOpen ? "\r\n" : "Connection: close\r\n\r\n";
    if (status != 204) out += body;
    return out;
}

}  // namespace

// The order matters: the TLS context needs the certificate files, and the accepting thread needs
// the context and the listener, so it starts last.
RelayStandIn::RelayStandIn(const std::filesystem::path& folder)
    : certificate_(folder / "relay-standin-cert.pem"), privateKey_(folder / "relay-standin-key.pem") {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        privateKey_.string() + "' -out '" + certificate_.string() + "' >/dev/null 2>&1";
    // Thrown before a socket or thread exists, so there is nothing to stop or join.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the stand-in certificate");

    context_ = makeStandInServerContext(certificate_, privateKey_, "the stand-in relay");
    const LoopbackListener listener = listenOnLoopback("the stand-in relay");
    listener_ = listener.descriptor;
    port_ = listener.port;
    acceptor_ = std::thread([this] { serve(); });
}

// Stops in stages: flag, wake the held requests, end the acceptor, cut the connections, join the
// workers, and only then free the context their TLS sessions were made from.
RelayStandIn::~RelayStandIn() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before the lists are walked: once the acceptor is gone, no connection or worker can
    // be added.
    acceptor_.join();
    {
        // A kept connection's reader would otherwise wait out its read limit.
        std::lock_guard lock(mutex_);
        // Only shut down here, not closed: the worker still owns the descriptor and closes it
        // itself.
        for (const int connection : openConnections_) ::shutdown(connection, SHUT_RDWR);
    }
    // Joined without the mutex, which a finishing worker needs to take its connection off the
    // list.
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
    SSL_CTX_free(ctx(context_));
}

std::string RelayStandIn::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

// No status brings normal routing back. While one is set, requests are still recorded and can
// still be held, but they do not reach the stored envelopes or tickets.
void RelayStandIn::forceAnswer(std::optional<int> status, std::string body) {
    std::lock_guard lock(mutex_);
    forced_ = status;
    forcedBody_ = std::move(body);
}

// Either document may be absent; its path then answers 404.
void RelayStandIn::publishRelease(std::optional<std::string> versionDocument, std::optional<std::string> artifact) {
    std::lock_guard lock(mutex_);
    versionDocument_ = std::move(versionDocument);
    artifact_ = std::move(artifact);
}

// Records no expiry for the ticket, unlike one posted by a client. A later post with the same id
// replaces it.
void RelayStandIn::putTicket(const std::string& lookupKey, std::string ticketJSON) {
    std::lock_guard lock(mutex_);
    tickets_.emplace_back(lookupKey, std::move(ticketJSON));
}

std::optional<std::string> RelayStandIn::ticket(const std::string& lookupKey) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, ticket] : tickets_)
        if (key == lookupKey) return ticket;
    return std::nullopt;
}

// The id, group and recipient given here decide matching and removal; the JSON is listed as given,
// without a check that it agrees. No posted body exists, so storedBodies() shows an empty string
// for it.
void RelayStandIn::putListed(const std::string& groupId, const std::string& recipientKeyId, const std::string& id,
                             std::string elementJSON) {
    std::lock_guard lock(mutex_);
    Stored item;
    item.id = id;
    item.groupId = groupId;
    item.recipientKeyId = recipientKeyId;
    item.json = std::move(elementJSON);
    item.expiresAt = std::chrono::steady_clock::now() + std::chrono::hours(1);
    stored_.push_back(std::move(item));
}

// Ending the stall does not answer the held requests: their workers wake and close the connections
// without a reply.
void RelayStandIn::stall(bool stalled) {
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
    }
    released_.notify_all();
}

// Holds only posts whose body contains the text; an empty text matches every post. Passing nothing
// lifts this hold.
void RelayStandIn::stallPostsHolding(std::optional<std::string> text) {
    {
        std::lock_guard lock(mutex_);
        stalledPostText_ = std::move(text);
    }
    released_.notify_all();
}

// Works once, for the first matching post that is neither held nor answered by a forced status. A
// second call before that replaces the first.
void RelayStandIn::failNextPostHolding(std::string text, int status) {
    std::lock_guard lock(mutex_);
    failNextPost_.emplace(std::move(text), status);
}

std::size_t RelayStandIn::failedPosts() const {
    std::lock_guard lock(mutex_);
    return failedPosts_;
}

// Takes no lock itself: answer() and the wait in handle() both call it with the mutex held.
bool RelayStandIn::holds(const std::string& method, const std::string& body) const {
    return stalled_ || (method == "POST" && stalledPostText_ && body.find(*stalledPostText_) != std::string::npos);
}

void RelayStandIn::keepConnections(bool keep) {
    std::lock_guard lock(mutex_);
    keepConnections_ = keep;
}

// Counts accepted sockets, including those whose TLS handshake fails or never finishes, so it can
// be above tlsHandshakes().
std::size_t RelayStandIn::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t RelayStandIn::tlsHandshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

void RelayStandIn::keepAcknowledged(bool keep) {
    std::lock_guard lock(mutex_);
    keepAcknowledged_ = keep;
}

void RelayStandIn::reverseListings(bool reverse) {
    std::lock_guard lock(mutex_);
    reverseListings_ = reverse;
}

std::vector<std::string> RelayStandIn::requestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
}

// Lines are the method, a space and the undecoded target, so "GET /v1/groups/" counts the
// listings.
std::size_t RelayStandIn::requestsStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const std::string& line : requestLines_) count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

// Includes envelopes past their expiry until the next request that reaches the sweep in answer().
std::vector<std::string> RelayStandIn::storedBodies() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> bodies;
    for (const auto& item : stored_) bodies.push_back(item.body);
    return bodies;
}

// Holds each post that was read in full, also those held, refused or made to fail, so it can be
// longer than storedBodies().
std::vector<std::string> RelayStandIn::postedBodies() const {
    std::lock_guard lock(mutex_);
    return postedBodies_;
}

std::size_t RelayStandIn::storedCount() const {
    std::lock_guard lock(mutex_);
    return stored_.size();
}

void RelayStandIn::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop flag even when no client connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        ++connections_;
        // Listed before its worker starts, so the worker's own removal at the end finds it.
        openConnections_.push_back(connection);
        workers_.emplace_back([this, connection] { handle(connection); });
    }
}

void RelayStandIn::handle(int connection) {
    // A client may close a kept connection at any moment: a write to it then fails with EPIPE
    // instead of ending the test program (the signal stays pending on this thread and goes with it).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Five seconds for a single read or write, which also bounds the handshake and how long a
    // silent kept connection lives.
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx(context_));
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
        {
            std::lock_guard lock(mutex_);
            ++handshakes_;
        }
        // Lives across the requests of a connection, because one read may bring the end of one
        // request and the start of the next.
        std::string request;
        char buffer[4096];
        // One request per connection, or while connections are kept, each request in turn until
        // the client closes or stays silent past the read limit.
        for (bool open = true; open;) {
            std::size_t headEnd = std::string::npos;
            std::size_t wanted = 0;
            // The buffer is checked before reading: if the next request is already there in full,
            // a read would wait for bytes the client has no reason to send.
            for (;;) {
                if (headEnd == std::string::npos) {
                    headEnd = request.find("\r\n\r\n");
                    if (headEnd != std::string::npos) {
                        std::string head = request.substr(0, headEnd);
                        // Header names may come in any case, so the search runs on a lowered copy;
                        // the target and body are cut from the untouched request.
                        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        const auto at = head.find("content-length:");
                        // 15 is the length of "content-length:". The number parser skips the space
                        // after it and stops at the line end. Without the header the body counts
                        // as empty.
                        if (at != std::string::npos) wanted = std::stoul(head.substr(at + 15));
                    }
                }
                // With the head ending at 100 and a body of 12, the request is complete at 116
                // bytes; the 4 is the blank line's "\r\n\r\n".
                if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted) break;
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // A close, a timeout or an error in the middle of a request ends here, with nothing
            // recorded or answered.
            if (headEnd == std::string::npos || request.size() < headEnd + 4 + wanted) break;
            const std::string line = request.substr(0, request.find("\r\n"));
            const auto firstSpace = line.find(' ');
            const auto secondSpace = line.find(' ', firstSpace + 1);
            const std::string method = line.substr(0, firstSpace);
            // For "GET /version HTTP/1.1" the spaces are at 3 and 12, so the target is the 8
            // characters from 4.
            const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            const std::string body = request.substr(headEnd + 4, wanted);
            // Removes just this request, keeping what has already arrived of the next one.
            request.erase(0, headEnd + 4 + wanted);
            bool stallThis = false;
            bool keepOpen = false;
            const std::string reply = answer(method, target, body, stallThis, keepOpen);
            if (stallThis) {
                std::unique_lock lock(mutex_);
                // answer() has released the mutex by now, so the hold may already be lifted; the
                // condition is tested before sleeping, and no wake-up is lost.
                released_.wait(lock, [&] { return stopping_ || !holds(method, body); });
                break;
            }
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            open = keepOpen;
            if (!open) SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    {
        std::lock_guard lock(mutex_);
        // Taken off the list before the close: afterwards the system may reuse the number, and the
        // destructor would shut down a different socket.
        std::erase(openConnections_, connection);
    }
    ::close(connection);
}

// Holds the mutex for the whole request, so requests take effect one at a time. The order is
// record, hold, forced answer, one-time failure, sweep, then routing; a request stopped at an
// early step leaves the later ones untouched.
std::string RelayStandIn::answer(const std::string& method, const std::string& target, const std::string& body, bool& stallThis,
                                 bool& keepOpen) {
    std::lock_guard lock(mutex_);
    keepOpen = keepConnections_ && !stopping_;
    requestLines_.push_back(method + " " + target);
    if (method == "POST") postedBodies_.push_back(body);
    if (holds(method, body)) {
        stallThis = true;
        return {};
    }
    if (forced_) return response(keepOpen, *forced_, forcedBody_);
    if (method == "POST" && failNextPost_ && body.find(failNextPost_->first) != std::string::npos) {
        const int status = failNextPost_->second;
        // Cleared before answering, so the client's retry of the same post goes through.
        failNextPost_.reset();
        ++failedPosts_;
        return response(keepOpen, status, "{}");
    }

    const auto now = std::chrono::steady_clock::now();
    // Lifetimes run on the steady clock, so a change of the system time does not move them. An
    // item is gone at the very instant it expires.
    std::erase_if(stored_, [&](const Stored& item) { return item.expiresAt <= now; });

    const auto query = target.find('?');
    const std::string path = target.substr(0, query);
    if (method == "POST" && path == "/v1/envelopes") {
        try {
            const auto envelope = nlohmann::json::parse(body);
            Stored item;
            item.id = "env-" + std::to_string(nextId_++);
            nlohmann::json stored = {{"id", item.id}};
            // A field that is absent or not a string throws, which ends in a 400. Nothing is
            // stored by then, since the item is added last; only the id number is used up.
            for (const char* key : {"group_id", "message_id", "sender_key_id", "recipient_key_id", "nonce", "ciphertext", "signature"})
                stored[key] = envelope.at(key).get<std::string>();
            // Read only to insist that it is there and is a string; neither it nor the lifetime
            // appears in the listed envelope.
            envelope.at("schema_version").get<std::string>();
            const auto ttl = envelope.at("ttl_seconds").get<std::int64_t>();
            item.groupId = stored["group_id"];
            item.recipientKeyId = stored["recipient_key_id"];
            item.json = stored.dump();
            item.body = body;
            // A lifetime of 0 is accepted with 202, but the envelope is swept before any listing
            // can show it.
            item.expiresAt = now + std::chrono::seconds(ttl);
            stored_.push_back(item);
            return response(keepOpen, 202, nlohmann::json{{"id", item.id}}.dump());
        } catch (const std::exception&) {
            return response(keepOpen, 400, "{}");
        }
    }
    const std::string groups = "/v1/groups/";
    const std::string suffix = "/envelopes";
    // The length test demands a non-empty group id and keeps prefix and suffix from sharing a
    // slash: "/v1/groups/envelopes" has 20 characters, not more than 11 + 10, so it is no listing.
    if (method == "GET" && path.rfind(groups, 0) == 0 && path.size() > groups.size() + suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string groupId = percentDecoded(path.substr(groups.size(), path.size() - groups.size() - suffix.size()));
        const std::string parameter = "recipient_key_id=";
        const std::string queryText = query == std::string::npos ? "" : target.substr(query + 1);
        // The recipient must open the query, and everything after the equals sign is taken as its
        // id.
        if (queryText.rfind(parameter, 0) != 0) return response(keepOpen, 400, "{}");
        const std::string recipient = percentDecoded(queryText.substr(parameter.size()));
        std::string list = "{\"envelopes\":[";
        bool first = true;
        // Reverses a copy, so the stored order survives and switching the option off restores it.
        std::vector<Stored> listed = stored_;
        if (reverseListings_) std::reverse(listed.begin(), listed.end());
        for (const auto& item : listed) {
            if (item.groupId != groupId || item.recipientKeyId != recipient) continue;
            list += (first ? "" : ",") + item.json;
            first = false;
        }
        return response(keepOpen, 200, list + "]}");
    }
    // Posted tickets are served until their own expiry.
    const auto wallNow = std::chrono::system_clock::now();
    // Tickets go first, while their expiry entries still name them. Those put in by the test have
    // no entry of their own.
    for (const auto& [lookupKey, expiry] : ticketExpiries_)
        if (expiry <= wallNow) std::erase_if(tickets_, [&](const auto& ticket) { return ticket.first == lookupKey; });
    std::erase_if(ticketExpiries_, [&](const auto& item) { return item.second <= wallNow; });
    if (method == "POST" && path == "/v1/enroll") {
        try {
            const auto ticket = nlohmann::json::parse(body);
            const std::string id = ticket.at("id").get<std::string>();
            std::tm parts{};
            std::istringstream when(ticket.at("expiresAt").get<std::string>());
            when >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
            if (when.fail() || id.empty()) return response(keepOpen, 400, "{}");
            // The trailing Z means UTC, so the parts are converted with timegm; mktime would shift
            // the expiry by the machine's time zone.
            const auto expiry = std::chrono::system_clock::from_time_t(timegm(&parts));
            std::erase_if(tickets_, [&](const auto& item) { return item.first == id; });
            // Keeps the posted text itself, so a later GET returns it byte for byte.
            tickets_.emplace_back(id, body);
            ticketExpiries_.emplace_back(id, expiry);
            return response(keepOpen, 202, "{}");
        } catch (const std::exception&) {
            return response(keepOpen, 400, "{}");
        }
    }
    const std::string enroll = "/v1/enroll/";
    if (method == "GET" && path.rfind(enroll, 0) == 0) {
        const std::string key = percentDecoded(path.substr(enroll.size()));
        for (const auto& [lookupKey, ticket] : tickets_)
            if (lookupKey == key) return response(keepOpen, 200, ticket);
        return response(keepOpen, 404, "{}");
    }
    if (method == "GET" && path == "/version") {
        // The query must be exactly this text; another platform or an extra parameter gets 404.
        const bool forThisPlatform = query != std::string::npos && target.substr(query + 1) == "platform=linux";
        if (!forThisPlatform || !versionDocument_) return response(keepOpen, 404, "{}");
        return response(keepOpen, 200, *versionDocument_);
    }
    if (method == "GET" && path == "/download") {
        if (!artifact_) return response(keepOpen, 404, "<html><body>Not Found</body></html>");
        return response(keepOpen, 200, *artifact_);
    }
    const std::string envelopes = "/v1/envelopes/";
    if (method == "DELETE" && path.rfind(envelopes, 0) == 0) {
        const std::string id = percentDecoded(path.substr(envelopes.size()));
        // Answers as if the envelope were removed but leaves it stored, so the client is shown it
        // again in its next listing.
        if (keepAcknowledged_)
            return response(keepOpen,
                            std::any_of(stored_.begin(), stored_.end(), [&](const Stored& item) { return item.id == id; }) ? 204 : 404, "");
        const auto removed = std::erase_if(stored_, [&](const Stored& item) { return item.id == id; });
        // The first delete of an id gives 204, a repeat gives 404.
        return response(keepOpen, removed ? 204 : 404, "");
    }
    return response(keepOpen, 404, "{}");
}

}  // namespace vantle::standins
