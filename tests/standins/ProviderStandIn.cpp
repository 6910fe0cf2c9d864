#include "standins/ProviderStandIn.h"

#include "standins/StandInServer.h"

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
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantle::standins {

namespace {

SSL_CTX* providerContext(void* context) { return static_cast<SSL_CTX*>(context); }

std::string formDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

std::string lowerCased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<std::string> ProviderStandIn::Request::header(const std::string& lowerCaseName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerCaseName) return value;
    return std::nullopt;
}

ProviderStandIn::ProviderStandIn(const std::filesystem::path& folder, std::vector<std::string> hosts)
    : hosts_(std::move(hosts)), authority_(folder / "provider-authority.pem"), certificate_(folder / "provider-cert.pem"),
      privateKey_(folder / "provider-key.pem") {
    (void)makeStandInCertificates(folder, "provider", "Vantle test provider", hosts_, "the provider stand-in");
    context_ = makeStandInServerContext(certificate_, privateKey_, "the provider stand-in");
    const LoopbackListener listener = listenOnLoopback("the provider stand-in");
    listener_ = listener.descriptor;
    port_ = listener.port;
    acceptor_ = std::thread([this] { serve(); });
}

ProviderStandIn::~ProviderStandIn() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (const int connection : openConnections_) ::shutdown(connection, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
    SSL_CTX_free(providerContext(context_));
}

std::vector<std::string> ProviderStandIn::hostMap() const {
    std::vector<std::string> entries;
    for (const auto& host : hosts_) entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
    return entries;
}

void ProviderStandIn::answerFor(const std::string& credential, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.emplace_back(credential, std::move(answer));
}

void ProviderStandIn::answerAt(const std::string& target, Answer answer) {
    std::lock_guard lock(mutex_);
    targetAnswers_.emplace_back(target, std::move(answer));
}

void ProviderStandIn::answerOtherwise(Answer answer) {
    std::lock_guard lock(mutex_);
    otherwise_ = std::move(answer);
}

std::vector<ProviderStandIn::Request> ProviderStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ProviderStandIn::Answer ProviderStandIn::choose(const Request& request, std::string& credential) const {
    for (const auto& [target, answer] : targetAnswers_) {
        if (target == request.target) return answer;
    }
    const std::string body = formDecoded(request.body);
    for (const auto& [known, answer] : answers_) {
        const bool inHeader = std::any_of(request.headers.begin(), request.headers.end(),
                                          [&](const auto& header) { return header.second.find(known) != std::string::npos; });
        if (inHeader || body.find(known) != std::string::npos) {
            credential = known;
            return answer;
        }
    }
    return otherwise_;
}

void ProviderStandIn::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        openConnections_.push_back(connection);
        workers_.emplace_back([this, connection] { handle(connection); });
    }
}

void ProviderStandIn::handle(int connection) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(providerContext(context_));
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
        // One request per connection: every answer closes it.
        std::string raw;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = raw.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    const std::string head = lowerCased(raw.substr(0, headEnd));
                    const auto at = head.find("\r\ncontent-length:");
                    if (at != std::string::npos) wanted = std::stoul(head.substr(at + 17));
                }
            }
            if (headEnd != std::string::npos && raw.size() >= headEnd + 4 + wanted) break;
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(got));
        }
        if (headEnd != std::string::npos && raw.size() >= headEnd + 4 + wanted) {
            Request request;
            const std::string head = raw.substr(0, headEnd);
            const std::string line = head.substr(0, head.find("\r\n"));
            const auto firstSpace = line.find(' ');
            const auto secondSpace = line.find(' ', firstSpace + 1);
            request.method = line.substr(0, firstSpace);
            request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            std::size_t at = head.find("\r\n");
            while (at != std::string::npos) {
                const std::size_t next = head.find("\r\n", at + 2);
                const std::string header = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                const auto colon = header.find(':');
                if (colon != std::string::npos) {
                    std::string value = header.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    request.headers.emplace_back(lowerCased(header.substr(0, colon)), value);
                }
                at = next;
            }
            request.body = raw.substr(headEnd + 4, wanted);
            std::string credential;
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                answer = choose(request, credential);
            }
            if (answer.stall) {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return stopping_; });
            } else {
                std::string body = answer.body;
                for (auto found = body.find("{credential}"); found != std::string::npos; found = body.find("{credential}"))
                    body.replace(found, 12, credential);
                std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Type: application/json\r\n";
                for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
                reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                SSL_shutdown(ssl);
            }
        }
    }
    SSL_free(ssl);
    {
        std::lock_guard lock(mutex_);
        std::erase(openConnections_, connection);
    }
    ::close(connection);
}

}  // namespace vantle::standins
