#pragma once

// A stand-in relay server for tests, which also plays the release server that shares its base URL: HTTPS on a loopback port with a
// throw-away certificate that it makes in a folder the test gives (openssl CLI, P-256, valid for 127.0.0.1 only). It keeps envelopes in
// memory as the relay protocol expects:
//
//   POST   /v1/envelopes                         202 {"id": "<relay id>"}; 400 for a body that is
//                                                not a complete envelope
//   GET    /v1/groups/<group>/envelopes?recipient_key_id=<key>
//                                                200 {"envelopes": [...]}, stored order, expired
//                                                ones (ttl_seconds passed) left out
//   DELETE /v1/envelopes/<relay id>              204, or 404 for an unknown id (see keepAcknowledged)
//   POST   /v1/enroll                            202; the ticket kept under its "id" until its
//                                                "expiresAt"; 400 for a body without them
//   GET    /v1/enroll/<lookup key>               200 with the ticket posted or put there, or 404
//   GET    /version?platform=linux               200 with the published release document, or 404
//   GET    /download                             200 with the published artifact's bytes, or 404
//   anything else                                404
//
// A test can force every answer to one status and body, or make it
// stall: read the request and answer nothing until the test lets go or the stand-in ends. It is
// test code only and never installed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::standins {

class RelayStandIn {
public:
    explicit RelayStandIn(const std::filesystem::path& folder);
    ~RelayStandIn();
    RelayStandIn(const RelayStandIn&) = delete;
    RelayStandIn& operator=(const RelayStandIn&) = delete;

    // "https://127.0.0.1:<port>/".
    std::string baseURL() const;
    // The certificate (PEM) a client must trust to reach it.
    const std::filesystem::path& certificate() const noexcept { return certificate_; }

    // Serves `ticketJSON` under the lookup key.
    void putTicket(const std::string& lookupKey, std::string ticketJSON);
    // The ticket JSON kept under the lookup key (posted and not expired, or put), if any.
    std::optional<std::string> ticket(const std::string& lookupKey) const;
    // Lists `elementJSON` verbatim, under the relay id `id`, among the group's envelopes for the
    // recipient (as a relay that stored whatever a sender posted would), until it is deleted.
    void putListed(const std::string& groupId, const std::string& recipientKeyId, const std::string& id, std::string elementJSON);
    // The release server's answers: the version document (nothing: 404) and the artifact behind
    // /download (nothing: 404).
    void publishRelease(std::optional<std::string> versionDocument, std::optional<std::string> artifact = std::nullopt);

    // Every answer gets this status and body from now on (nothing: behave as the relay).
    void forceAnswer(std::optional<int> status, std::string body = R"({"id":"forced","envelopes":[]})");
    // While stalled, requests are read and never answered.
    void stall(bool stalled);
    // While set, the POSTs whose body holds this text are read and never answered (nor stored);
    // other requests are served. Nothing: serve them again.
    void stallPostsHolding(std::optional<std::string> text);
    // The next POST whose body holds this text is answered `status` with an empty object and not
    // stored, as a relay that lost it would answer; later ones are served.
    void failNextPostHolding(std::string text, int status);
    // How many POSTs failNextPostHolding has answered so far.
    std::size_t failedPosts() const;

    // While set, a DELETE of a stored envelope answers 204 and leaves it listed, as a relay whose
    // deletion was lost would: a receiver then meets what it acknowledged again.
    void keepAcknowledged(bool keep);
    // While set, listings hand the envelopes back newest first instead of in stored order.
    void reverseListings(bool reverse);

    // While set, connections stay open for the client's next request (HTTP/1.1 keep-alive), as a
    // relay behind an ordinary web server does; otherwise each answer closes its connection.
    void keepConnections(bool keep);
    // How many TCP connections were accepted, and how many of them completed a TLS handshake.
    std::size_t acceptedConnections() const;
    std::size_t tlsHandshakes() const;

    // "METHOD target" of each request received, in order.
    std::vector<std::string> requestLines() const;
    // How many of them begin with `prefix` ("POST ", "GET /v1/enroll/").
    std::size_t requestsStartingWith(const std::string& prefix) const;
    // The bodies of the POSTs that were stored, in order.
    std::vector<std::string> storedBodies() const;
    // The body of every POST received, in order: stored, refused or failed, and kept after the
    // envelope is deleted.
    std::vector<std::string> postedBodies() const;
    std::size_t storedCount() const;

private:
    struct Stored {
        std::string id;
        std::string groupId;
        std::string recipientKeyId;
        std::string json;  // the stored-envelope JSON handed back in listings
        std::string body;  // the submitted body
        std::chrono::steady_clock::time_point expiresAt;
    };

    void serve();
    void handle(int connection);
    std::string answer(const std::string& method, const std::string& target, const std::string& body, bool& stallThis, bool& keepOpen);
    bool holds(const std::string& method, const std::string& body) const;

    std::filesystem::path certificate_;
    std::filesystem::path privateKey_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    bool stalled_ = false;
    bool keepAcknowledged_ = false;
    bool reverseListings_ = false;
    bool keepConnections_ = false;
    std::size_t connections_ = 0;
    std::size_t handshakes_ = 0;
    std::vector<int> openConnections_;
    std::optional<std::string> stalledPostText_;
    std::optional<std::pair<std::string, int>> failNextPost_;
    std::size_t failedPosts_ = 0;
    std::optional<std::string> versionDocument_;
    std::optional<std::string> artifact_;
    std::optional<int> forced_;
    std::string forcedBody_;
    std::uint64_t nextId_ = 1;
    std::vector<Stored> stored_;
    std::vector<std::pair<std::string, std::string>> tickets_;
    // Posted tickets: their lookup key and expiry.
    std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> ticketExpiries_;
    std::vector<std::string> requestLines_;
    std::vector<std::string> postedBodies_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace vantle::standins
