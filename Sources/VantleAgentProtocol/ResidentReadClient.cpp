/*
 * Carries one request over the resident read socket and turns a failed step into an Outcome. The
 * steps run in a fixed order: encode, connect, check the server, send, read to the end of the
 * stream, unframe. The request leaves only after the check has passed, and the raw answer is wiped
 * whether or not it could be unframed.
 */
#include "VantleAgentProtocol/ResidentReadClient.h"

#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Net/UnixSocket.h"

#include <chrono>

namespace vantle::ResidentReadClient {

Outcome perform(const ResidentReadRequest& request, const std::filesystem::path& socketPath) {
    return perform(request, socketPath, *CodeRequirementPeerAttestor::installedApp());
}

Outcome perform(const ResidentReadRequest& request, const std::filesystem::path& socketPath,
                const ResidentReadPeerAttesting& serverAttestor) {
    if (!UnixSocket::fitsAddress(socketPath)) return Outcome::unavailable();
    // Encoding comes before connecting, so a request that is too long or not UTF-8 fails without
    // touching the socket.
    Bytes encoded;
    try {
        encoded = request.encoded();
    } catch (const ResidentReadError&) {
        return Outcome::failed("Malformed resident read request");
    }
    FileDescriptor socket;
    try {
        socket = UnixSocket::connect(socketPath, std::chrono::seconds(timeoutSeconds), UnixSocket::RecordedGroup::protectedGroup);
    } catch (const UnixSocketError& error) {
        if (error.kind() == UnixSocketError::Case::couldNotOpen) return Outcome::failed("Could not open the Vantle resident read socket");
        if (error.nobodyListens()) return Outcome::unavailable();
        return Outcome::failed("Could not reach Vantle's resident read lane (errno " + std::to_string(error.errorNumber()) + ")");
    }

    // Nothing is sent to a server that is not the app: not even the name asked for. The
    // kernel's record of the listener (this user, holding the protected group) comes first; the
    // check of its running code is the second line.
    std::optional<ResidentReadPeer> server;
    try {
        if (ProtectedGroup::isHeldByPeer(socket.get())) server = serverAttestor.attest(socket.get());
    } catch (const std::exception&) {
        server.reset();
    }
    if (!server) return Outcome::failed(std::string(untrustedServerMessage));

    // The request carries no length, so shutting down the write side is what tells the server it
    // is complete; without it the server would go on waiting for more.
    if (!UnixSocket::writeAll(socket.get(), encoded) || !UnixSocket::shutdownWrite(socket.get())) {
        return Outcome::failed("Vantle's resident read lane closed before the request was delivered");
    }
    auto answer = UnixSocket::readAll(socket.get(), maximumAnswerBytes);
    if (!answer) return Outcome::failed("Vantle's resident read lane did not answer in time");
    try {
        ResidentReadResult result = ResidentReadResult::unframe(*answer);
        // unframe has copied the output into the result, so this buffer is a second copy of what
        // may be a credential.
        wipeBytes(*answer);
        return Outcome::served(std::move(result));
    } catch (const ResidentReadError&) {
        wipeBytes(*answer);
        return Outcome::failed("Vantle's resident read lane returned a malformed answer");
    }
}

}  // namespace vantle::ResidentReadClient
