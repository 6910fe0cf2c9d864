/*
 * Checks, serialises and parses the sealed reply while keeping the typed value in wiped storage.
 * encode lets the ordinary JSON encoder handle the public members and then splices the value into
 * a secret sink; decode parses a tree, copies the value out and wipes the tree's strings. Neither
 * of them compares the reply with its request: validate does that, and callers run it separately.
 * decision extracts the part that can be kept without the secret.
 */
#include "VantleRelayProtocol/PeerSecretEntryReply.h"

#include "VantleRelayProtocol/RelayProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantleDocuments/StrictJSONWriter.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include <limits>

namespace vantle {

namespace {

namespace J = BridgeJSON;

// The view borrows the secret's bytes, so it must not outlive the SecretBytes passed in.
std::string_view replyText(const SecretBytes& bytes) { return exposedText(bytes); }

// The bridge encoder's string form (its escapes, "/" as "\/"), written into the sink so that
// the value never passes through a growing buffer.
void writeReplyString(SecretDocumentSink& sink, std::string_view text) {
    // Each escaped piece goes to the sink as it is produced, so no complete escaped copy is
    // gathered here.
    StrictJSONWriter::quote(text, JSONEscapeSet::bridge, [&sink](std::string_view piece) { sink.put(piece); });
}

}  // namespace

PeerSecretEntryDecision PeerSecretEntrySealedPayload::decision() const {
    return PeerSecretEntryDecision{requestId, outcome, entrantDisplayName, entrantKeyId, completedAt};
}

void PeerSecretEntrySealedPayload::validate(const PeerSecretEntryRequest& request) const {
    if (schemaVersion != schemaVersionLabel) RelayProtocolError::refuse("Unsupported peer secret-entry reply schema");
    // All four coordinates must match, so an answer to one request cannot be taken for another,
    // even within the same group and project.
    if (requestId != request.id || groupId != request.groupId || project != request.project || fieldId != request.fieldId)
        RelayProtocolError::refuse("The peer secret-entry reply does not match the pending request");
    if (!AgentGrammar::isDisplayText(entrantDisplayName, 100) || !AgentGrammar::isIdentifier(entrantKeyId, 128))
        RelayProtocolError::refuse("The peer secret-entry reply attribution is invalid");
    if (outcome == PeerSecretEntryOutcome::entered) {
        if (!value) RelayProtocolError::refuse("The peer secret-entry reply does not carry a valid value");
        // Normalising again and comparing shows that the value was already in its sent form. A
        // 9-byte value made of a space and "abcdefgh" normalises to 8 bytes, differs from the
        // original and is refused.
        const std::optional<SecretBytes> normalised = PeerSecretEntryPolicy::normalizeValue(replyText(*value));
        if (!normalised || !normalised->equals(*value))
            RelayProtocolError::refuse("The peer secret-entry reply does not carry a valid value");
    } else if (value) {
        // Refusing a stray value keeps the outcome and the presence of a secret in agreement for
        // whoever reads the payload next.
        RelayProtocolError::refuse("A declined peer secret-entry reply cannot carry a value");
    }
}

SecretBytes PeerSecretEntrySealedPayload::encode() const {
    // Hand-written: the value is streamed into secret memory after the other members.
    // Every member but the value through the bridge encoder; "value" sorts last, so it is
    // appended before the closing brace.
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("requestId", requestId);
    object.set("groupId", groupId);
    object.set("project", project);
    object.set("fieldId", fieldId);
    object.set("outcome", rawValue(outcome));
    object.set("entrantDisplayName", entrantDisplayName);
    object.set("entrantKeyId", entrantKeyId);
    object.set("completedAt", completedAt);
    const std::string head = J::encodeString(object);
    // Drops the final "}" so that another member can follow. The head already holds nine members,
    // which is why the value can start with a comma. The view points into head, which has to stay
    // alive until the document is written.
    const std::string_view open = std::string_view(head).substr(0, head.size() - 1);
    // encode does not call validate, so it checks for well-formed UTF-8 itself before the value is
    // quoted as JSON text.
    if (value && !Unicode::isValidUTF8(replyText(*value)))
        RelayProtocolError::refuse("The peer secret-entry reply does not carry a valid value");
    return writeSecretDocument(
        [&](SecretDocumentSink& sink) {
            sink.put(open);
            // With no value the closing brace goes straight back on, and the result is the head
            // unchanged.
            if (value) {
                sink.put(",\"value\":");
                writeReplyString(sink, replyText(*value));
            }
            sink.put("}");
        },
        std::numeric_limits<std::size_t>::max());
}

PeerSecretEntrySealedPayload PeerSecretEntrySealedPayload::decode(ByteView bytes) {
    nlohmann::json document = J::decode(bytes);
    // The destructor wipes the tree on a normal return and also when a missing or mistyped member
    // throws below. Being declared after document, the guard is destroyed first, while the strings
    // still exist.
    struct Wipe {
        nlohmann::json& document;
        ~Wipe() { ParsedDocument::wipeStrings(document); }
    } wipe{document};
    PeerSecretEntrySealedPayload payload;
    payload.schemaVersion = J::requiredString(document, "schemaVersion");
    payload.requestId = J::requiredString(document, "requestId");
    payload.groupId = J::requiredString(document, "groupId");
    payload.project = J::requiredString(document, "project");
    payload.fieldId = J::requiredString(document, "fieldId");
    payload.outcome = requiredEnum<PeerSecretEntryOutcome>(document, "outcome");
    if (const nlohmann::json* value = J::optionalMember(document, "value")) {
        if (!value->is_string()) throw DocumentError(DocumentError::Case::typeMismatch, "value");
        // Bound by reference because a std::string copy would lie outside the tree that the guard
        // wipes.
        const std::string& text = value->get_ref<const std::string&>();
        payload.value.emplace(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    payload.entrantDisplayName = J::requiredString(document, "entrantDisplayName");
    payload.entrantKeyId = J::requiredString(document, "entrantKeyId");
    payload.completedAt = J::requiredDate(document, "completedAt");
    return payload;
}

bool operator==(const PeerSecretEntrySealedPayload& a, const PeerSecretEntrySealedPayload& b) {
    // Presence is compared first, so equals runs only when both sides hold a value; two absent
    // values count as equal.
    const bool sameValue = a.value.has_value() == b.value.has_value() && (!a.value || a.value->equals(*b.value));
    return sameValue && a.schemaVersion == b.schemaVersion && a.requestId == b.requestId && a.groupId == b.groupId &&
           a.project == b.project && a.fieldId == b.fieldId && a.outcome == b.outcome && a.entrantDisplayName == b.entrantDisplayName &&
           a.entrantKeyId == b.entrantKeyId && a.completedAt == b.completedAt;
}

}  // namespace vantle
