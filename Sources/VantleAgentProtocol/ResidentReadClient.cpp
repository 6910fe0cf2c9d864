#include "VantleAgentProtocol/ResidentReadClient.h"

#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"
#include "VantleAgentProtocol/ResidentReadSocket.h"
#include "VantlePlatform/SecretBytes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vantle::ResidentReadClient {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Outcome perform(const ResidentReadRequest& request, const std::filesystem::path& socketURL) {
    return perform(request, socketURL, *CodeRequirementPeerAttestor::installedApp());
}

Outcome perform(const ResidentReadRequest& request, const std::filesystem::path& socketURL, const ResidentReadPeerAttesting& serverAttestor) {
    auto address = ResidentReadSocket::address(socketURL);
    if (!address) return Outcome::unavailable();
    Bytes encoded;
    try {
        encoded = request.encoded();
    } catch (const ResidentReadError&) {
        return Outcome::failed("Malformed resident read request");
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return Outcome::failed("Could not open the Vantle resident read socket");
    ResidentReadSocket::setTimeouts(socket.get(), timeoutSeconds);

    int connected;
    do {
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int failure = errno;
        if (failure == ENOENT || failure == ENOTDIR || failure == ECONNREFUSED) return Outcome::unavailable();
        return Outcome::failed("Could not reach Vantle's resident read lane (errno " + std::to_string(failure) + ")");
    }

    // Nothing is sent to a server that is not the app: not even the name asked for.
    std::optional<ResidentReadPeer> server;
    try {
        server = serverAttestor.attest(socket.get());
    } catch (const std::exception&) {
        server.reset();
    }
    if (!server) return Outcome::failed(std::string(untrustedServerMessage));

    if (!ResidentReadSocket::writeAll(socket.get(), encoded) || ::shutdown(socket.get(), SHUT_WR) != 0) {
        return Outcome::failed("Vantle's resident read lane closed before the request was delivered");
    }
    auto answer = ResidentReadSocket::readAll(socket.get(), maximumAnswerBytes);
    if (!answer) return Outcome::failed("Vantle's resident read lane did not answer in time");
    try {
        ResidentReadResult result = ResidentReadResult::unframe(*answer);
        wipeBytes(*answer);
        return Outcome::served(std::move(result));
    } catch (const ResidentReadError&) {
        wipeBytes(*answer);
        return Outcome::failed("Vantle's resident read lane returned a malformed answer");
    }
}

}  // namespace vantle::ResidentReadClient
