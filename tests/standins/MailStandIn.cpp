#include "standins/MailStandIn.h"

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

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantle::standins {

namespace {

SSL_CTX* mailContext(void* context) { return static_cast<SSL_CTX*>(context); }

// One IMAP argument of a LOGIN line from `at`: an atom, or a quoted string with its escapes.
std::string imapArgument(const std::string& line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') ++at;
    std::string out;
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) ++at;
            out.push_back(line[at]);
        }
        ++at;
        return out;
    }
    while (at < line.size() && line[at] != ' ') out.push_back(line[at++]);
    return out;
}

}  // namespace

MailStandIn::MailStandIn(const std::filesystem::path& folder, std::vector<std::string> hosts)
    : hosts_(std::move(hosts)), authority_(folder / "mail-authority.pem") {
    const StandInCertificates made = makeStandInCertificates(folder, "mail", "Vantle test mail", hosts_, "the mail stand-in");
    context_ = makeStandInServerContext(made.certificate, made.privateKey, "the mail stand-in");
    const LoopbackListener listener = listenOnLoopback("the mail stand-in");
    listener_ = listener.descriptor;
    port_ = listener.port;
    acceptor_ = std::thread([this] { serve(); });
}

MailStandIn::~MailStandIn() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    SSL_CTX_free(mailContext(context_));
}

std::vector<std::string> MailStandIn::hostMap() const {
    std::vector<std::string> entries;
    for (const auto& host : hosts_) entries.push_back(host + ":993:127.0.0.1:" + std::to_string(port_));
    return entries;
}

void MailStandIn::accept(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    accepted_ = {std::move(user), std::move(password)};
}

void MailStandIn::beSilent() {
    std::lock_guard lock(mutex_);
    silent_ = true;
}

void MailStandIn::observeLogins(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<MailStandIn::Login> MailStandIn::logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

void MailStandIn::serve() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::vector<int> silentConnections;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        bool silent = false;
        {
            std::lock_guard lock(mutex_);
            silent = silent_;
        }
        if (silent) {
            silentConnections.push_back(connection);  // held open, never answered
            continue;
        }
        handle(connection);
        ::close(connection);
    }
    for (const int connection : silentConnections) ::close(connection);
}

void MailStandIn::handle(int connection) {
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(mailContext(context_));
    SSL_set_fd(ssl, connection);
    auto say = [&](const std::string& text) { return SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0; };
    if (SSL_accept(ssl) == 1 && say("* OK [CAPABILITY IMAP4rev1] Stand-in ready\r\n")) {
        std::string pending;
        char buffer[4096];
        for (bool open = true; open;) {
            const std::size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            const std::size_t space = line.find(' ');
            const std::string tag = line.substr(0, space);
            std::size_t at = space == std::string::npos ? line.size() : space + 1;
            const std::string command = imapArgument(line, at);
            std::string answer = tag + " OK done\r\n";
            if (command == "CAPABILITY") {
                answer = "* CAPABILITY IMAP4rev1\r\n" + answer;
            } else if (command == "LOGIN") {
                Login login;
                login.user = imapArgument(line, at);
                login.password = imapArgument(line, at);
                std::function<void()> observer;
                {
                    std::lock_guard lock(mutex_);
                    observer = observer_;
                }
                if (observer) observer();
                std::lock_guard lock(mutex_);
                logins_.push_back(login);
                const bool right = login.user == accepted_.user && login.password == accepted_.password && !accepted_.user.empty();
                answer = right ? tag + " OK LOGIN completed\r\n" : tag + " NO [AUTHENTICATIONFAILED] Invalid credentials\r\n";
            } else if (command == "LOGOUT") {
                answer = "* BYE\r\n" + answer;
                open = false;
            }
            if (!say(answer)) break;
        }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace vantle::standins
