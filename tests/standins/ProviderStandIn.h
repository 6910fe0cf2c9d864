#pragma once

// A stand-in credential provider for tests: HTTPS on a loopback port, with a certificate for the
// provider host names the test gives, signed by an authority of its own that it makes in a
// folder the test gives (openssl CLI, P-256, valid for a day). The test build's host map
// (TestHooks::setHTTPSHostMapOverride with hostMap()) connects requests for those hosts to it,
// and its authority must be the test's trust anchors: a client that trusts another authority
// fails the handshake, as against a provider whose certificate it does not trust.
//
// It answers each request by the credential the request carries (a request for a target given
// its own answer excepted): the answer set for the first
// registered credential found in a header value or in the (form-decoded) body, else the default
// answer. An answer body may hold "{credential}", replaced by the credential it was chosen for,
// to play a provider that echoes what it was sent. An answer may stall: the request is read and
// never answered until the stand-in ends. Every request is recorded whole. It is test code only
// and never installed.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::standins {

class ProviderStandIn {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool stall = false;
    };
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
        std::string body;
        // The first value of the header, or nothing.
        std::optional<std::string> header(const std::string& lowerCaseName) const;
    };

    ProviderStandIn(const std::filesystem::path& folder, std::vector<std::string> hosts);
    ~ProviderStandIn();
    ProviderStandIn(const ProviderStandIn&) = delete;
    ProviderStandIn& operator=(const ProviderStandIn&) = delete;

    int port() const noexcept { return port_; }
    // The authority (PEM) a client must trust.
    const std::filesystem::path& authority() const noexcept { return authority_; }
    // "<host>:443:127.0.0.1:<port>" for each host.
    std::vector<std::string> hostMap() const;

    void answerFor(const std::string& credential, Answer answer);
    // Requests for exactly this target get this answer, whatever credential they carry.
    void answerAt(const std::string& target, Answer answer);
    void answerOtherwise(Answer answer);
    std::vector<Request> requests() const;

private:
    void serve();
    void handle(int connection);
    Answer choose(const Request& request, std::string& credential) const;

    std::vector<std::string> hosts_;
    std::filesystem::path authority_;
    std::filesystem::path certificate_;
    std::filesystem::path privateKey_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::vector<std::pair<std::string, Answer>> answers_;
    std::vector<std::pair<std::string, Answer>> targetAnswers_;
    Answer otherwise_{404, "{}", {}, false};
    std::vector<Request> requests_;
    std::vector<int> openConnections_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace vantle::standins
