/*
 * Carries one side of the recovery conversation over a pipe. The two open functions perform a
 * mirrored handshake, bootstrap one way and hello the other, and each ends with a session built
 * from its own endpoint and both documents. After that, outgoing documents are sealed into
 * envelopes, and incoming ones pass through nextEnvelope, the session and the conversation in that
 * order.
 */
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"

#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"

namespace vantle {

// The pipe is borrowed, not owned, and must outlive the channel and any channel moved from it.
RecoveryProcessChannel::RecoveryProcessChannel(RecoveryProcessPipe& pipe, std::unique_ptr<RecoveryProcessSession> session,
                                               RecoveryProcessRole role, RecoveryIsolationPurpose purpose)
    : pipe_(&pipe), session_(std::move(session)), conversation_(role, purpose) {}

RecoveryProcessChannel RecoveryProcessChannel::openAsMain(RecoveryProcessPipe& pipe, std::string transactionId,
                                                          RecoveryIsolationPurpose purpose,
                                                          std::optional<RecoveryKnownVaultHead> lastSeenHead,
                                                          std::optional<std::string> chosenVault) {
    const RecoveryProcessEndpoint endpoint;
    const RecoveryProcessBootstrap bootstrap =
        RecoveryProcessBootstrap::make(std::move(transactionId), purpose, endpoint, std::move(lastSeenHead), std::move(chosenVault));
    pipe.send(bootstrap.canonicalData());
    const Bytes answer = pipe.receive();
    // The hello is decoded against the very bootstrap that was sent, so the order of send, receive
    // and decode is fixed.
    const RecoveryProcessHello hello = RecoveryProcessHello::decodeCanonical(answer, bootstrap);
    auto session = std::make_unique<RecoveryProcessSession>(RecoveryProcessRole::main, endpoint, bootstrap, hello);
    return RecoveryProcessChannel(pipe, std::move(session), RecoveryProcessRole::main, purpose);
}

RecoveryProcessChannel RecoveryProcessChannel::openAsHelper(RecoveryProcessPipe& pipe) {
    const Bytes opening = pipe.receive();
    const RecoveryProcessBootstrap bootstrap = RecoveryProcessBootstrap::decodeCanonical(opening);
    const RecoveryProcessEndpoint endpoint;
    const RecoveryProcessHello hello = RecoveryProcessHello::make(bootstrap, endpoint);
    pipe.send(hello.canonicalData());
    auto session = std::make_unique<RecoveryProcessSession>(RecoveryProcessRole::helper, endpoint, bootstrap, hello);
    // The helper has no purpose of its own to compare; it takes the one named in the bootstrap.
    return RecoveryProcessChannel(pipe, std::move(session), RecoveryProcessRole::helper, bootstrap.purpose);
}

void RecoveryProcessChannel::sendDocument(RecoveryProcessMessageKind kind, const Bytes& document) {
    pipe_->send(session_->seal(document, kind).canonicalData());
}

// Overload for payloads whose canonical form is secret: the bytes are sealed from a view, without
// an unprotected copy being made here.
void RecoveryProcessChannel::sendDocument(RecoveryProcessMessageKind kind, const SecretBytes& document) {
    pipe_->send(session_->seal(document.exposedView(), kind).canonicalData());
}

RecoveryProcessEnvelope RecoveryProcessChannel::nextEnvelope() {
    if (pending_) {
        RecoveryProcessEnvelope envelope = std::move(*pending_);
        // Moving out of an optional leaves it engaged, so without the reset the next call would
        // return the emptied envelope again.
        pending_.reset();
        return envelope;
    }
    // A second bootstrap or any other document where an envelope belongs is refused here.
    return RecoveryProcessEnvelope::decodeCanonical(pipe_->receive());
}

// Repeated calls return the same kind without reading the pipe again. The kind is unverified until
// receiveDocument opens the envelope.
RecoveryProcessMessageKind RecoveryProcessChannel::peekKind() {
    if (!pending_) pending_ = nextEnvelope();
    return pending_->kind;
}

SecretBytes RecoveryProcessChannel::receiveDocument(RecoveryProcessMessageKind kind) {
    const RecoveryProcessEnvelope envelope = nextEnvelope();
    // A kind the caller does not wait for is refused before anything is opened; the tag covers it
    // in any case. The session's checks come before the exchange's, so a replayed or reflected
    // envelope is named as such.
    if (envelope.kind != kind) throw RecoveryProcessChannelError(RecoveryProcessChannelError::Case::invalidDocument);
    // Opening comes before the exchange check, and receive records the kind as received only after
    // the payload has decoded.
    SecretBytes document = session_->open(envelope);
    conversation_.expecting(kind);
    return document;
}

}  // namespace vantle
