// The device documents write and read the bytes they wrote before their fields were declared.

#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantleDeviceProtocol/DeviceContinuityReceipt.h"
#include "VantleDeviceProtocol/DeviceKeyReference.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/InviteAccessRequest.h"
#include "VantleDeviceProtocol/JoinNonceReveal.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDeviceProtocol/Party.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDeviceProtocol/VerificationCeremony.h"
#include "VantleDeviceProtocol/WrappedEnvelope.h"
#include "VantleDocuments/UseProfile.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Within one document the fills differ, so two swapped buffers show up in the recorded bytes. The
// same fill in a document and in its signing payload stands for the same value.
Bytes bytesFilled(std::size_t count, std::uint8_t fill) { return Bytes(count, fill); }

// This device also sits inside the Party and SecretGroup documents, so a change here alters three
// recordings. The id is taken from the key, so the two agree. The quotes, slash and accented
// letter in the label put string escaping to work, and the 90 seconds between the dates keep them
// apart.
DeviceKeyReference fullDevice() {
    DevicePublicKey key = DevicePublicKey(goldenPoint(0x42));
    // Designated initializers have to follow the order in which the members are declared; a member
    // left out keeps its default.
    return DeviceKeyReference{.id = key.keyID(),
                              .label = "Ana's \"laptop\" / é",
                              .publicKey = key,
                              .custodyVerifiedAt = goldenDate + seconds(90),
                              .addedAt = goldenDate};
}

TEST(DeviceDocumentCorpus, PartiesAndDevicesWriteTheRecordedBytes) {
    testing::expectGoldenDocument("VantleDeviceProtocol/DeviceKeyReference-full", fullDevice());
    // Label, key and custody date are left unset, so this records how absent values are written.
    testing::expectGoldenDocument("VantleDeviceProtocol/DeviceKeyReference-bare",
                                  DeviceKeyReference{.id = "device-1", .addedAt = goldenDate});
    testing::expectGoldenDocument("VantleDeviceProtocol/Party",
                                  Party{.id = "party-a",
                                        .displayName = "Ana",
                                        .role = PartyRole::successor,
                                        .devices = {fullDevice(), DeviceKeyReference{.id = "device-2", .addedAt = goldenDate}},
                                        .addedAt = goldenDate});
    // Role and devices stay at their defaults, so changing a default in Party changes this
    // recording.
    testing::expectGoldenDocument("VantleDeviceProtocol/Party-empty", Party{.id = "party-b", .displayName = "Bo", .addedAt = goldenDate});
}

TEST(DeviceDocumentCorpus, GroupsWriteTheRecordedBytes) {
    SecretGroup group{
        .id = "group-1",
        .project = "acme",
        .displayName = "Acme \u00e9",
        .formation = Formation::primarySuccessor,
        .parties =
            {Party{.id = "party-a", .displayName = "Ana", .role = PartyRole::primary, .devices = {fullDevice()}, .addedAt = goldenDate},
             Party{.id = "party-b", .displayName = "Bo", .role = PartyRole::successor, .addedAt = goldenDate}},
        .createdAt = goldenDate,
        .updatedAt = goldenDate + seconds(60)};
    testing::expectGoldenDocument("VantleDeviceProtocol/SecretGroup", group);
    testing::expectGoldenDocument(
        "VantleDeviceProtocol/SecretGroup-empty",
        SecretGroup{.id = "group-2", .project = "p", .displayName = "P", .createdAt = goldenDate, .updatedAt = goldenDate});
}

TEST(DeviceDocumentCorpus, JoinDocumentsWriteTheRecordedBytes) {
    // The id and the nonce commitment are 64 characters each, filled with different letters so
    // that a mix-up shows. Dates start from goldenDate instead of the clock, because the recorded
    // bytes have to be the same on each run.
    EnrollmentTicket ticket{.id = std::string(64, 'a'),
                            .groupId = "group-1",
                            .groupDisplayName = "Acme",
                            .project = "acme",
                            .inviteeDisplayName = "Bo",
                            .inviteeRole = "successor",
                            .enrollmentPurpose = EnrollmentPurpose::reconnectDevice,
                            .profile = UseProfile::assistOnly(),
                            .creatorDisplayName = "Ana",
                            .creatorPublicKey = DevicePublicKey(goldenPoint(0x11)),
                            .pairingNonceCommitment = std::string(64, 'b'),
                            .createdAt = goldenDate,
                            .expiresAt = goldenDate + seconds(600)};
    testing::expectGoldenDocument("VantleDeviceProtocol/EnrollmentTicket", ticket);
    // Project, purpose, profile and nonce commitment are left out. The ticket expires the moment
    // it is created, which does not matter here, since the recording concerns its written form and
    // not whether it can still be used.
    EnrollmentTicket bare{.id = "t",
                          .groupId = "g",
                          .groupDisplayName = "G",
                          .inviteeDisplayName = "B",
                          .inviteeRole = "equal",
                          .creatorDisplayName = "Owner",
                          .creatorPublicKey = DevicePublicKey(goldenPoint(0x12)),
                          .createdAt = goldenDate,
                          .expiresAt = goldenDate};
    testing::expectGoldenDocument("VantleDeviceProtocol/EnrollmentTicket-empty", bare);

    // The signature is filler and was not made over the signing payload, so this covers the layout
    // of the document and not its cryptography.
    JoinRequest join{.ticketId = "ticket-1",
                     .groupId = "group-1",
                     .inviteeDisplayName = "Bo",
                     .inviteeRole = "successor",
                     .inviteePublicKey = DevicePublicKey(goldenPoint(0x21)),
                     .inviteeNonce = bytesFilled(32, 0x22),
                     .deviceLabel = "Bo's desk",
                     .signature = bytesFilled(64, 0x23)};
    testing::expectGoldenDocument("VantleDeviceProtocol/JoinRequest", join);
    // The reset has to come after the first comparison, which needs the label present.
    join.deviceLabel.reset();
    testing::expectGoldenDocument("VantleDeviceProtocol/JoinRequest-empty", join);
    // The payload is built from five separate values and not from the document: ticket, group, key
    // id, role and nonce. The display name and device label are not passed in, so changing them
    // leaves this recording as it is. A change to the payload's layout would make signatures over
    // the earlier bytes fail.
    const Bytes joinPayload = JoinRequest::signingPayload("ticket-1", "group-1", "key-1", "successor", bytesFilled(32, 0x22));
    // Built from a pair of iterators, the string keeps its full length even if the payload
    // contains a zero byte.
    testing::expectGoldenBytes("VantleDeviceProtocol/JoinRequest-signingPayload", std::string(joinPayload.begin(), joinPayload.end()));

    testing::expectGoldenDocument("VantleDeviceProtocol/JoinNonceReveal", JoinNonceReveal{.ticketId = "ticket-1",
                                                                                          .groupId = "group-1",
                                                                                          .inviteeKeyId = "key-1",
                                                                                          .pairingNonce = bytesFilled(32, 0x31),
                                                                                          .signature = bytesFilled(64, 0x32)});
    const Bytes revealPayload = JoinNonceReveal::signingPayload("ticket-1", "group-1", "key-1", bytesFilled(32, 0x31));
    testing::expectGoldenBytes("VantleDeviceProtocol/JoinNonceReveal-signingPayload",
                               std::string(revealPayload.begin(), revealPayload.end()));

    testing::expectGoldenDocument("VantleDeviceProtocol/WrappedEnvelope",
                                  WrappedEnvelope{.senderPublicKey = DevicePublicKey(goldenPoint(0x41)),
                                                  .recipientKeyID = "key-2",
                                                  .salt = bytesFilled(32, 0x43),
                                                  .nonce = bytesFilled(12, 0x44),
                                                  .ciphertext = bytesFilled(5, 0x45),
                                                  .tag = bytesFilled(16, 0x46)});
    // The two ids differ, so the recording also fixes their order; key-2 is the recipient in the
    // envelope above.
    const Bytes binding = WrappedEnvelope::binding("key-1", "key-2");
    testing::expectGoldenBytes("VantleDeviceProtocol/WrappedEnvelope-binding", std::string(binding.begin(), binding.end()));

    testing::expectGoldenDocument("VantleDeviceProtocol/InviteAccessRequest",
                                  InviteAccessRequest{.requestedDays = 30, .reason = "Fix the \"build\""});
}

TEST(DeviceDocumentCorpus, CeremonyDocumentsWriteTheRecordedBytes) {
    VerificationChallenge challenge{.id = "challenge-1",
                                    .groupID = "group-1",
                                    .bundleID = "bundle-1",
                                    .recoveryKeyID = "recovery-1",
                                    .nonce = bytesFilled(32, 0x51),
                                    .challengerKeyID = "key-1",
                                    .createdAt = goldenDate};
    testing::expectGoldenDocument("VantleDeviceProtocol/VerificationChallenge", challenge);
    // The second argument equals the mac in the response below, so the payload covers the
    // challenge and the mac together. Keep the 0x52 fill the same in both places.
    const Bytes challengePayload = VerificationCeremony::signingPayload(challenge, bytesFilled(32, 0x52));
    testing::expectGoldenBytes("VantleDeviceProtocol/VerificationChallenge-signingPayload",
                               std::string(challengePayload.begin(), challengePayload.end()));
    testing::expectGoldenDocument("VantleDeviceProtocol/VerificationResponse",
                                  VerificationResponse{.challengeID = "challenge-1",
                                                       .responderPublicKey = DevicePublicKey(goldenPoint(0x53)),
                                                       .mac = bytesFilled(32, 0x52),
                                                       .signature = bytesFilled(64, 0x54),
                                                       .completedAt = goldenDate + seconds(5)});

    // The offer, the two confirmations and the receipt tell one story: their ids repeat, and their
    // times run 0, 10, 20 and 30 seconds after goldenDate, inside the offer's 300. The offer's
    // recipient, key-2, is the responder in the next document.
    CustodyPairingOffer offer;
    offer.ceremonyId = "ceremony-1";
    offer.groupId = "group-1";
    offer.initiatorKeyId = "key-1";
    offer.initiatorPublicKey = DevicePublicKey(goldenPoint(0x61));
    offer.recipientKeyId = "key-2";
    offer.pairingNonce = bytesFilled(32, 0x62);
    offer.createdAt = goldenDate;
    offer.expiresAt = goldenDate + seconds(300);
    offer.signature = bytesFilled(64, 0x63);
    testing::expectGoldenDocument("VantleDeviceProtocol/CustodyPairingOffer", offer);

    CustodyPairingResponderConfirmation responder;
    responder.offerId = "offer-1";
    responder.ceremonyId = "ceremony-1";
    responder.groupId = "group-1";
    responder.initiatorKeyId = "key-1";
    responder.responderKeyId = "key-2";
    responder.responderPublicKey = DevicePublicKey(goldenPoint(0x64));
    responder.confirmedAt = goldenDate + seconds(10);
    responder.signature = bytesFilled(64, 0x65);
    testing::expectGoldenDocument("VantleDeviceProtocol/CustodyPairingResponderConfirmation", responder);

    CustodyPairingInitiatorConfirmation initiator;
    initiator.offerId = "offer-1";
    // Names the responder's confirmation besides the offer, so this step follows that one, and its
    // time is 10 seconds later to match.
    initiator.responderConfirmationId = "confirmation-1";
    initiator.ceremonyId = "ceremony-1";
    initiator.groupId = "group-1";
    initiator.initiatorKeyId = "key-1";
    initiator.responderKeyId = "key-2";
    initiator.confirmedAt = goldenDate + seconds(20);
    initiator.signature = bytesFilled(64, 0x66);
    testing::expectGoldenDocument("VantleDeviceProtocol/CustodyPairingInitiatorConfirmation", initiator);

    // The receipt takes in the three documents above whole, so they have to be complete before
    // this point, and a change to one of them alters both its own recording and the receipt's.
    CustodyPairingReceipt receipt;
    receipt.receiptId = "receipt-1";
    receipt.offer = offer;
    receipt.responderConfirmation = responder;
    receipt.initiatorConfirmation = initiator;
    receipt.finalizedAt = goldenDate + seconds(30);
    testing::expectGoldenDocument("VantleDeviceProtocol/CustodyPairingReceipt", receipt);
}

TEST(DeviceDocumentCorpus, ContinuityReceiptsWriteTheRecordedBytes) {
    DeviceContinuityReceipt full;
    full.generatedAt = goldenDate;
    full.project = "acme";
    full.appVersion = "1.2.3";
    full.appBundleIdentifier = "app.vantle";
    full.appInstallation = DeviceContinuityInstallation::userApplications;
    full.runningAppInstanceCount = 2;
    full.canonicalAppInstance = true;
    full.groupId = "group-1";
    full.expectedGroupId = "group-2";
    // The match flags are plain fields that nothing here works out, so they are set by hand to
    // agree with the ids: group-1 against group-2 is false, key-1 against key-1 is true. Change an
    // id and its flag together.
    full.groupIdMatchesExpected = false;
    full.localDeviceKeyId = "key-1";
    full.expectedDeviceKeyId = "key-1";
    full.deviceKeyIdMatchesExpected = true;
    full.localDeviceProtection = DeviceContinuityProtection::deviceOnlyFile;
    full.localRegistration = DeviceContinuityRegistration::registered;
    full.storedReferenceMatch = true;
    full.partyId = "party-a";
    full.partyDisplayName = "Ana";
    full.partyRole = PartyRole::primary;
    full.retainedPublicKeyState = DeviceContinuityPublicKeyState::retained;
    full.custodyConfirmationState = DeviceContinuityCustodyState::confirmed;
    full.continuityState = DeviceContinuityState::custodyConfirmed;
    full.nextAction = DeviceContinuityNextAction::preserveAndConfirmRecoveryDevice;
    testing::expectGoldenDocument("VantleDeviceProtocol/DeviceContinuityReceipt", full);
    // Apart from the date and the project, the fields keep their defaults, so this records how
    // unset ids, flags and states are written.
    DeviceContinuityReceipt empty;
    empty.generatedAt = goldenDate;
    empty.project = "acme";
    testing::expectGoldenDocument("VantleDeviceProtocol/DeviceContinuityReceipt-empty", empty);
}

}  // namespace
}  // namespace vantle
