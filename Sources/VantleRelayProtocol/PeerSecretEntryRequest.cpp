/*
 * Defines what a valid request looks like and which bytes its signature covers. validate checks
 * form only, while verifySignature rebuilds the signing payload from the current fields and tests
 * it against the carried key; neither stands in for the other. Signer and verifier share the same
 * payload function, so a change to its order, separators or digests invalidates signatures made
 * before the change.
 */
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"

#include "VantleRelayProtocol/RelayProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include <chrono>
#include <string>

namespace vantle {

namespace {

constexpr std::size_t requestNonceBytes = 32;
constexpr char originSeparator = '\x1F';

// Joins the four origin members in a fixed order, keeping a separator for an absent one. Harness
// "h" and project "p" alone give "h", two separators, "p" and one more separator, so "p" cannot be
// read as the model. A request without an origin still yields a line to digest.
std::string requestOriginLine(const std::optional<AgentRequestOrigin>& origin) {
    const AgentRequestOrigin parts = origin.value_or(AgentRequestOrigin{});
    std::string line = parts.harness.value_or("");
    for (const std::optional<std::string>* part : {&parts.model, &parts.project, &parts.sessionId}) {
        line.push_back(originSeparator);
        line += part->value_or("");
    }
    return line;
}

}  // namespace

// The result is the first moment that is too late, since isAwaitingResponse compares with a strict
// less-than.
BridgeDate PeerSecretEntryRequest::respondBy() const { return createdAt + PeerSecretEntryPolicy::responseWindow; }

void PeerSecretEntryRequest::validate() const {
    if (schemaVersion != schemaVersionLabel) RelayProtocolError::refuse("Unsupported peer secret-entry request schema");
    // The prefix test must come first: it guarantees that the id is long enough for substr, which
    // throws when its start lies beyond the end.
    if (!id.starts_with(PeerSecretEntryPolicy::requestIDPrefix) ||
        !Uuid::isCanonicalLowercase(std::string_view(id).substr(PeerSecretEntryPolicy::requestIDPrefix.size())))
        RelayProtocolError::refuse("The peer secret-entry request ID is invalid");
    if (!AgentGrammar::isIdentifier(groupId, 64) || !AgentGrammar::isIdentifier(project, 128) || !AgentGrammar::isFieldReference(fieldId) ||
        !AgentGrammar::isFieldReference(fieldKey))
        RelayProtocolError::refuse("The peer secret-entry request coordinates are invalid");
    if (expectedKeyId && !AgentGrammar::isKeyId(*expectedKeyId))
        RelayProtocolError::refuse("A peer secret-entry replacement binds the current 12-character hexadecimal key identity");
    if (!AgentGrammar::isDisplayText(requesterDisplayName, 100) || !AgentGrammar::isDisplayText(requester, 100) ||
        !AgentGrammar::isDisplayText(reason, 500))
        RelayProtocolError::refuse("The peer secret-entry request attribution is invalid");
    if (origin) origin->validate();
    // The fixed length matters to the signing payload, where the nonce is appended raw with no
    // length of its own.
    if (nonce.size() != requestNonceBytes) RelayProtocolError::refuse("The peer secret-entry request nonce is invalid");
}

bool PeerSecretEntryRequest::verifySignature() const noexcept {
    // The signing payload contains the constant label and not the schemaVersion member, so an
    // altered member would go unnoticed by the signature without this test.
    if (schemaVersion != schemaVersionLabel) return false;
    try {
        // Building the payload allocates and may throw; in a noexcept function that would end the
        // program, so an exception counts as a failed verification.
        return requesterPublicKey.isValidSignature(ByteView(signature), ByteView(signingPayload()));
    } catch (...) {
        return false;
    }
}

Bytes PeerSecretEntryRequest::signingPayload() const {
    // The key id is derived from requesterPublicKey at each call, which brings the carried key
    // under the signature.
    return signingPayload(id, groupId, project, fieldId, fieldKey, expectedKeyId, requesterKeyId(), requesterDisplayName, requester, reason,
                          origin, createdAt, ByteView(nonce));
}

Bytes PeerSecretEntryRequest::signingPayload(std::string_view id, std::string_view groupId, std::string_view project,
                                             std::string_view fieldId, std::string_view fieldKey,
                                             const std::optional<std::string>& expectedKeyId, std::string_view requesterKeyId,
                                             std::string_view requesterDisplayName, std::string_view requester, std::string_view reason,
                                             const std::optional<AgentRequestOrigin>& origin, BridgeDate createdAt, ByteView nonce) {
    // Whole seconds toward zero, as the date is written.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(createdAt.time_since_epoch()).count();
    std::string text(schemaVersionLabel);
    for (std::string_view part : {id, groupId, project, fieldId, fieldKey}) text.append("|").append(part);
    // An absent key id leaves two bars side by side, so the later parts keep their positions.
    text.append("|").append(expectedKeyId.value_or(""));
    text.append("|").append(requesterKeyId);
    // Each digest is 64 hexadecimal characters whatever the length or content of the text.
    text.append("|").append(digest(requesterDisplayName));
    text.append("|").append(digest(requester));
    text.append("|").append(digest(reason));
    text.append("|").append(digest(requestOriginLine(origin)));
    // Dropping the fraction lets a request verify after its date was written in whole seconds:
    // 1000.9 s and 1000 s both sign as "1000".
    text.append("|").append(std::to_string(seconds)).append("|");
    Bytes payload(text.begin(), text.end());
    // The nonce goes last because its raw bytes may include the value of "|".
    payload.insert(payload.end(), nonce.begin(), nonce.end());
    return payload;
}

std::string PeerSecretEntryRequest::digest(std::string_view text) {
    const Sha256Digest hash = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return Hex::encode(ByteView(hash.data(), hash.size()));
}

}  // namespace vantle
