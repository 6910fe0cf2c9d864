#pragma once

// One side of the recovery channel over its pipe: the handshake, then typed payloads sealed in
// envelopes, each checked against the purpose's exchange (RecoveryProcessConversation.h).
// New callers use this: the app opens with openAsMain, the recovery helper with openAsHelper,
// and each then sends and receives payloads in the order of its purpose. Any error ends the
// transaction; the channel is not usable after it.
//
//   auto channel = RecoveryProcessChannel::openAsMain(pipe, transactionId, purpose);
//   channel.send(RecoveryProcessPhraseRequestPayload{domain});
//   auto root = channel.receive<RecoveryProcessPhraseRootPayload>();

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryProcessConversation.h"
#include "VantleRecoveryChannel/RecoveryProcessFraming.h"
#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"
#include "VantleRecoveryChannel/RecoveryProcessSession.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace vantle {

class RecoveryProcessChannel {
public:
    // Sends the bootstrap of a fresh endpoint, waits for the hello and checks it against that
    // bootstrap; a restore's bootstrap carries the newest head this computer knows, when it knows
    // one, and the folder the person named for it, when they named one. The handshake's errors
    // (RecoveryProcessHandshake.h) pass on.
    static RecoveryProcessChannel openAsMain(RecoveryProcessPipe& pipe, std::string transactionId, RecoveryIsolationPurpose purpose,
                                             std::optional<RecoveryKnownVaultHead> lastSeenHead = std::nullopt,
                                             std::optional<std::string> chosenVault = std::nullopt);
    // Waits for the bootstrap, answers with the hello of a fresh endpoint and makes the session
    // at once. The handshake's errors pass on; the helper then ends (status 78).
    static RecoveryProcessChannel openAsHelper(RecoveryProcessPipe& pipe);

    RecoveryProcessChannel(RecoveryProcessChannel&&) noexcept = default;

    template <class Payload>
    void send(const Payload& payload) {
        constexpr RecoveryProcessMessageKind kind = Payload::messageKind;
        std::optional<RecoveryProcessCompletionResult> result;
        if constexpr (std::is_same_v<Payload, RecoveryProcessCompletionPayload>) result = payload.result;
        conversation_.sending(kind, result);
        sendDocument(kind, payload.canonicalData());
    }

    // The next payload, which must be of this type and the one the exchange expects now. The
    // opened document wipes itself once the payload is decoded.
    template <class Payload>
    Payload receive() {
        constexpr RecoveryProcessMessageKind kind = Payload::messageKind;
        const SecretBytes document = receiveDocument(kind);
        Payload payload = Payload::decodeCanonical(document.exposedView());
        std::optional<RecoveryProcessCompletionResult> result;
        if constexpr (std::is_same_v<Payload, RecoveryProcessCompletionPayload>) result = payload.result;
        conversation_.received(kind, result);
        return payload;
    }

    // The kind of the next envelope, read without opening it, for a side that waits for one of
    // several kinds (a completion that cancels, or the expected payload). The envelope is kept for
    // the receive that follows.
    RecoveryProcessMessageKind peekKind();

    const RecoveryProcessSession& session() const noexcept { return *session_; }
    const RecoveryProcessConversation& conversation() const noexcept { return conversation_; }

private:
    RecoveryProcessChannel(RecoveryProcessPipe& pipe, std::unique_ptr<RecoveryProcessSession> session, RecoveryProcessRole role,
                           RecoveryIsolationPurpose purpose);
    void sendDocument(RecoveryProcessMessageKind kind, const Bytes& document);
    void sendDocument(RecoveryProcessMessageKind kind, const SecretBytes& document);
    SecretBytes receiveDocument(RecoveryProcessMessageKind kind);
    RecoveryProcessEnvelope nextEnvelope();

    RecoveryProcessPipe* pipe_;
    std::unique_ptr<RecoveryProcessSession> session_;
    RecoveryProcessConversation conversation_;
    std::optional<RecoveryProcessEnvelope> pending_;
};

}  // namespace vantle
