// The relay documents write and read the bytes they wrote before their fields were declared, and
// their signing forms keep their bytes.

#include "VantleRelayProtocol/PeerHealth.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"
#include "VantleRelayProtocol/PresenceAggregation.h"
#include "VantleRelayProtocol/PresenceCrypto.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Sets both optional members, expectedKeyId and origin, which the bare variant later clears.
// Quotes, an apostrophe and slashes in the text bring JSON escaping into the recorded bytes. Every
// value is fixed, because a generated id, nonce or time would change the output on each run.
PeerSecretEntryRequest fullEntryRequest() {
    PeerSecretEntryRequest request;
    request.id = "00000000-0000-4000-8000-000000000001";
    request.groupId = "group-1";
    request.project = "web";
    request.fieldId = "API_TOKEN";
    request.fieldKey = "api/token";
    request.expectedKeyId = "0123456789ab";
    request.requesterDisplayName = "Ana's \"laptop\"";
    request.requesterPublicKey = DevicePublicKey(goldenPoint(0x42));
    request.requester = "Claude";
    request.reason = "Deploy / rotate";
    request.origin = AgentRequestOrigin{"codex", "gpt", "vantle", "s-1"};
    request.nonce = Bytes(32, 0x07);
    request.createdAt = goldenDate;
    // Filler of signature length, not a real signature. These tests compare encodings and do not
    // verify it.
    request.signature = Bytes(64, 0x09);
    return request;
}

TEST(RelayDocumentCorpus, EnvelopesWriteTheRecordedBytes) {
    const RelayEnvelope envelope = RelayEnvelope::make("group-1", "msg/1", "devkey_a", "devkey_b", "nonce==", "Y2lwaGVy", "c2ln", 90);
    expectGolden("VantleRelayProtocol/RelayEnvelope", envelope);
    // The output of encode() has a record of its own, apart from the document's, so a change in
    // either form is noticed separately.
    expectGoldenPayload("VantleRelayProtocol/RelayEnvelope-encoded", envelope.encode());
    expectGolden("VantleRelayProtocol/StoredRelayEnvelope",
                 StoredRelayEnvelope{"stored-1", "group-1", "msg/1", "devkey_a", "devkey_b", "nonce==", "Y2lwaGVy", "c2ln"});
}

TEST(RelayDocumentCorpus, PresenceDocumentsWriteTheRecordedBytes) {
    expectGolden("VantleRelayProtocol/PresenceDeviceObservation",
                 PresenceDeviceObservation{
                     "group-1", "party-a", "devkey_a", PresenceStatus::voiceDisabled, {"voice-receive", "app=1.2/3"}, goldenDate});
    PresenceKeyCard card;
    card.groupId = "group-1";
    card.partyId = "party-a";
    card.publicKey = DevicePublicKey(goldenPoint(0x42));
    card.deviceLabel = "Ana's \"laptop\" / é";
    card.issuedAtUnix = 1767225600;
    card.signature = Bytes(64, 0x09);
    expectGolden("VantleRelayProtocol/PresenceKeyCard-full", card);
    // Only the label is cleared on the same card, so the full and bare records differ by that one
    // member.
    card.deviceLabel.reset();
    expectGolden("VantleRelayProtocol/PresenceKeyCard-bare", card);
    // The payload is built from the group, party, key id and issue time alone. The label is not
    // among the arguments, so one record serves both cards.
    expectGoldenPayload("VantleRelayProtocol/PresenceKeyCard-signing",
                        PresenceKeyCard::signingPayload("group-1", "party-a", card.publicKey.keyID(), 1767225600));
    PresenceHeartbeat heartbeat;
    heartbeat.groupId = "group-1";
    heartbeat.partyId = "party-a";
    heartbeat.deviceKeyId = "devkey_a";
    heartbeat.status = PresenceStatus::voiceDisabled;
    heartbeat.capabilities = {"voice-receive", "local-tts"};
    heartbeat.timestampUnix = 1767225600;
    heartbeat.nonce = "n/1";
    expectGolden("VantleRelayProtocol/PresenceHeartbeat", heartbeat);

    const PresencePartyRow full =
        PresencePartyRow::make("group-1", "Team", "web", "party-a", "Ana", PresenceStatus::unreadable, {"assist"}, goldenDate, true, 2);
    // The opposite extreme to the full row: no capabilities, no date, false and zero. It records
    // how empty and absent values are written.
    const PresencePartyRow bare =
        PresencePartyRow::make("group-1", "Team", "web", "party-b", "Bo", PresenceStatus::offline, {}, std::nullopt, false, 0);
    // Rows are turned into JSON and encoded here before comparison, so these records cover
    // toJSON() together with BridgeJSON. The name completes the record's path.
    for (const auto& [name, row] : {std::pair{"full", full}, std::pair{"bare", bare}}) {
        const Bytes bytes = BridgeJSON::encode(row.toJSON());
        expectGoldenBytes(std::string("VantleRelayProtocol/PresencePartyRow-") + name, stringOf(bytes));
    }
}

// Numbers and strings differ from field to field, so swapping two of them would change the bytes.
// The flags mix true and false, which also records how an explicit false is written. A new field
// belongs here as well, or the full record will not cover it.
TEST(RelayDocumentCorpus, PeerHealthWritesTheRecordedBytes) {
    PeerHealth health;
    health.appVersion = "1.2.3";
    health.appInstanceCount = 1;
    health.assistAgentInstalled = true;
    health.assistAgentLoaded = false;
    health.activeGrantCount = 2;
    health.earliestGrantExpiryUnix = 1767225600;
    health.tunnelUp = true;
    health.lastUpdateCheckUnix = 1767225000;
    health.updateAvailable = false;
    health.trayRunning = true;
    health.permissionsGranted = true;
    health.footprintMB = 120;
    health.updateTargetVersion = "1.3.0";
    health.updateFailureDomain = "Other";
    health.assistHoldReason = AssistHoldReason::tunnelKeyUnavailable;
    health.assistTunnelFault = AssistTunnelFault::rendezvousPortBusy;
    health.updateDeclineReason = UpdateDeclineReason::assistActive;
    health.updateFailureCode = -3;
    health.remoteLoginOn = true;
    health.assistServerUp = false;
    health.keptAwake = true;
    health.buildKind = PeerHealth::BuildKind::tenant;
    // The entries are not in alphabetical order, so the bytes show whether the encoder keeps the
    // given order.
    health.useProfile = std::vector<std::string>{"grant-access", "credentials"};
    expectGolden("VantleRelayProtocol/PeerHealth-full", health);
    // A default-constructed value records how the document looks when no field has been assigned.
    expectGolden("VantleRelayProtocol/PeerHealth-empty", PeerHealth{});
}

TEST(RelayDocumentCorpus, PeerSecretEntryDocumentsWriteTheRecordedBytes) {
    const PeerSecretEntryRequest full = fullEntryRequest();
    expectGolden("VantleRelayProtocol/PeerSecretEntryRequest-full", full);
    // Copied from the full request before the two optional members are cleared, so all other bytes
    // come from the same input.
    PeerSecretEntryRequest bare = full;
    bare.expectedKeyId.reset();
    bare.origin.reset();
    expectGolden("VantleRelayProtocol/PeerSecretEntryRequest-bare", bare);
    expectGoldenPayload("VantleRelayProtocol/PeerSecretEntryRequest-signing", full.signingPayload());
    // The signing form is recorded with and without the optional members, since a change in how
    // absent ones are treated would stop existing signatures from matching.
    expectGoldenPayload("VantleRelayProtocol/PeerSecretEntryRequest-signing-bare", bare.signingPayload());

    PeerSecretEntrySealedPayload reply;
    reply.requestId = full.id;
    reply.groupId = "group-1";
    reply.project = "web";
    reply.fieldId = "API_TOKEN";
    reply.outcome = PeerSecretEntryOutcome::entered;
    // The secret value is text from the escape helper, so the sealed payload's escaping is
    // recorded along with its fields.
    reply.value = SecretBytes(viewOf(everyEscape()));
    reply.entrantDisplayName = "Bo / \"desk\"";
    reply.entrantKeyId = "devkey_b";
    reply.completedAt = goldenDate + seconds(60);
    const SecretBytes encoded = reply.encode();
    const std::string stored = expectGoldenBytes("VantleRelayProtocol/PeerSecretEntrySealedPayload-entered", exposedText(encoded));
    // Decoding starts from the stored text and not from the fresh encoding, which shows that bytes
    // recorded earlier can still be read. An empty string gives nothing to decode, so the step is
    // skipped.
    if (!stored.empty()) {
        // Comparing inside EXPECT_TRUE reports only true or false, so a mismatch does not print
        // the payloads and the secret value they hold.
        EXPECT_TRUE(PeerSecretEntrySealedPayload::decode(viewOf(stored)) == reply);
    }
    // Neither outcome nor value is assigned, so this record depends on their defaults. Changing a
    // default would change these bytes.
    PeerSecretEntrySealedPayload declined;
    declined.requestId = full.id;
    declined.groupId = "group-1";
    declined.project = "web";
    declined.fieldId = "API_TOKEN";
    declined.entrantDisplayName = "Bo";
    declined.entrantKeyId = "devkey_b";
    declined.completedAt = goldenDate;
    expectGoldenBytes("VantleRelayProtocol/PeerSecretEntrySealedPayload-declined", exposedText(declined.encode()));
}

}  // namespace
}  // namespace vantle
