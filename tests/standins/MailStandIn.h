#pragma once

// A stand-in IMAP service for tests: IMAP over TLS on a loopback port, with a certificate for the
// host names the test gives, signed by an authority of its own made in the test's folder (openssl
// CLI, P-256, valid for a day). It offers no SASL mechanism, so a client logs in with LOGIN, and
// it accepts a login only for the mailbox and password the test set; every other command is
// answered OK. Silent, it takes connections and never speaks, as a server that does not answer.
// One connection at a time; every LOGIN is recorded. Test code only, never installed.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::standins {

class MailStandIn {
public:
    struct Login {
        std::string user;
        std::string password;
    };

    MailStandIn(const std::filesystem::path& folder, std::vector<std::string> hosts);
    ~MailStandIn();
    MailStandIn(const MailStandIn&) = delete;
    MailStandIn& operator=(const MailStandIn&) = delete;

    int port() const noexcept { return port_; }
    const std::filesystem::path& authority() const noexcept { return authority_; }
    // "<host>:993:127.0.0.1:<port>" for each host.
    std::vector<std::string> hostMap() const;

    void accept(std::string user, std::string password);
    void beSilent();
    // Called on the stand-in's thread at each LOGIN, before it is answered: while the client waits
    // for the verdict.
    void observeLogins(std::function<void()> observer);
    std::vector<Login> logins() const;

private:
    void serve();
    void handle(int connection);

    std::vector<std::string> hosts_;
    std::filesystem::path authority_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    bool silent_ = false;
    Login accepted_;
    std::vector<Login> logins_;
    std::function<void()> observer_;
    mutable std::mutex mutex_;
    std::thread acceptor_;
};

}  // namespace vantle::standins
