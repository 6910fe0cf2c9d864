#pragma once

// What the HTTPS and IMAPS stand-ins share: a throw-away certificate authority with one leaf for
// the host names they answer, a TLS server context over that leaf, and a listening socket on
// loopback at a free port.

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::standins {

struct StandInCertificates {
    std::filesystem::path authority;    // what a client is told to trust
    std::filesystem::path certificate;  // the leaf, for 127.0.0.1 and each host name
    std::filesystem::path privateKey;
};

// Made in `folder` with file names that begin with `prefix`; `who` names the stand-in in the
// sentence of a failure ("the mail stand-in").
inline StandInCertificates makeStandInCertificates(const std::filesystem::path& folder, const std::string& prefix,
                                                   const std::string& commonName, const std::vector<std::string>& hosts,
                                                   const std::string& who) {
    const StandInCertificates made{folder / (prefix + "-authority.pem"), folder / (prefix + "-cert.pem"), folder / (prefix + "-key.pem")};
    const std::filesystem::path config = folder / (prefix + "-openssl.cnf");
    const std::filesystem::path authorityKey = folder / (prefix + "-authority-key.pem");
    std::string names = "IP:127.0.0.1";
    for (const auto& host : hosts) names += ",DNS:" + host;
    {
        std::ofstream out(config);
        out << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " << commonName
            << "\n"
               "[authority]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier = hash\n"
               "[leaf]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
               "extendedKeyUsage = serverAuth\nsubjectAltName = "
            << names << "\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
    }
    const auto run = [&who](const std::string& arguments) {
        const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make " + who + "'s certificates");
    };
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -config '" + config.string() + "'";
    run("req -x509 " + key + " -extensions authority -keyout '" + authorityKey.string() + "' -out '" + made.authority.string() + "'");
    run("req -x509 " + key + " -extensions leaf -CA '" + made.authority.string() + "' -CAkey '" + authorityKey.string() + "' -keyout '" +
        made.privateKey.string() + "' -out '" + made.certificate.string() + "'");
    return made;
}

// A TLS 1.2 or later server context over the chain and key in these files; the caller frees it.
inline SSL_CTX* makeStandInServerContext(const std::filesystem::path& chain, const std::filesystem::path& key, const std::string& who) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error(who + "'s TLS context could not be made");
    }
    return context;
}

struct LoopbackListener {
    int descriptor = -1;
    std::uint16_t port = 0;
};

// A TCP socket listening on 127.0.0.1 at a port the kernel chose.
inline LoopbackListener listenOnLoopback(const std::string& who) {
    LoopbackListener listener;
    listener.descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener.descriptor < 0 || ::bind(listener.descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.descriptor, 16) != 0)
        throw std::runtime_error(who + " could not listen");
    socklen_t length = sizeof address;
    ::getsockname(listener.descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    listener.port = ntohs(address.sin_port);
    return listener;
}

}  // namespace vantle::standins
