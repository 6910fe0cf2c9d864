#pragma once

// Moving a group custody root from a device that holds it to another custody-paired device of the
// group through the relay, and the signed possession receipt that comes back:
//   1. the holder seals the root with makeRelayEnvelope ("custody-root-…");
//   2. the receiving device opens it with acceptRelayEnvelope, which seals it again at once into
//      a capsule for itself;
//   3. once that capsule is stored, it signs makePossessionReceipt over the capsule receipt and
//      sends it back with makePossessionEnvelope ("custody-possession-…", always 7 days to live);
//   4. the holder opens that with acceptPossessionEnvelope, which checks the receipt.
// "Sender" is always the device that sent the root and "recipient" the device that received it,
// in both legs. These operations belong with GroupCustodyCrypto (same namespace) but live here,
// above the device library, because they fill and open relay envelopes.
//
// Opening either envelope goes through RelayWrap::open after the operation's own first checks, so
// it also refuses an envelope whose wrapped payload was sealed by another device than the one that
// signed it (RelayError::senderMismatch): a device cannot re-sign another device's sealed message.

#include "VantleDeviceProtocol/AcceptedGroupCustodyRoot.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DeviceKeyReference.h"
#include "VantleDeviceProtocol/GroupCustodyCapsuleReceipt.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyPossessionReceipt.h"
#include "VantleDeviceProtocol/GroupCustodyRootMaterial.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <cstdint>
#include <string_view>

namespace vantle::GroupCustodyCrypto {

inline constexpr std::string_view relayMessagePrefix = "custody-root-";
inline constexpr std::string_view possessionMessagePrefix = "custody-possession-";
inline constexpr std::int64_t possessionTimeToLive = 604800;

// Checks: the material (its own errors), the recipient row custody-verified (unverifiedPairing),
// listed by the descriptor (wrongRecipient), the message id's prefix (invalidCapsule). The time
// to live is passed through unchecked.
RelayEnvelope makeRelayEnvelope(const GroupCustodyRootMaterial& material, const DeviceIdentity& from, const DeviceKeyReference& to,
                                std::string_view messageId, std::int64_t ttlSeconds);

// Checks: the prefix (invalidCapsule), the sender row custody-verified (unverifiedPairing), then
// RelayWrap::open with the caller's group id (RelayError, DeviceIdentityError), the payload
// (invalidRoot), the project, the group, this device listed (wrongProject, wrongGroup,
// wrongRecipient). Returns the root and this device's new capsule, made at acceptedAt.
AcceptedGroupCustodyRoot acceptRelayEnvelope(const StoredRelayEnvelope& envelope, const DeviceIdentity& recipient,
                                             const DeviceKeyReference& expectedSender, std::string_view expectedProject,
                                             std::string_view expectedGroupId, GroupCustodyDate acceptedAt);

// Signs the capsule receipt's facts for the device that sent the root; wrongRecipient when this
// device did not store that capsule.
GroupCustodyPossessionReceipt makePossessionReceipt(const GroupCustodyCapsuleReceipt& capsuleReceipt, std::string_view senderDeviceKeyId,
                                                    const DeviceIdentity& recipient);

// The receipt checked (validatePossessionReceipt), made by this device for that row, the row
// custody-verified and the prefix right; every refusal of its own is invalidCapsule.
RelayEnvelope makePossessionEnvelope(const GroupCustodyPossessionReceipt& receipt, const DeviceIdentity& from, const DeviceKeyReference& to,
                                     const SecretGroup& group, std::string_view messageId);

// The prefix and the row (invalidCapsule), RelayWrap::open with the group's id, the receipt
// decoded and addressed from that row to this device (invalidCapsule), then
// validatePossessionReceipt.
GroupCustodyPossessionReceipt acceptPossessionEnvelope(const StoredRelayEnvelope& envelope, const DeviceIdentity& originalSender,
                                                       const DeviceKeyReference& expectedRecipient, const SecretGroup& group);

// The group's own validation, then invalidCapsule for the label, project, group, expected
// sender, epoch, id prefixes, the signer's row (first match in group order, custody-verified),
// the signature over the exact signed fields, and the receipt id.
void validatePossessionReceipt(const GroupCustodyPossessionReceipt& receipt, const SecretGroup& group,
                               std::string_view expectedSenderDeviceKeyId);

}  // namespace vantle::GroupCustodyCrypto
