#pragma once

// The group custody root of a secret group: one 32-byte secret that only the group's
// custody-paired devices hold, for one project.
//
// Entry points, all pure functions of their arguments (and of the random source):
//   - eligibility: is the group ready for a root, and what is missing;
//   - generate / material: a root and its descriptor for a ready group;
//   - makeLocalCapsule / openLocalCapsule / capsuleID: the root sealed by this device to itself;
//   - wrapSecret / unwrapSecret: any secret sealed under the root for a purpose and a context;
//   - makeOfflineKit / openOfflineKit: the root sealed under a key only a recovery code yields.
// Relaying a root to another device and the possession receipt that comes back are in
// VantleRelayProtocol/GroupCustodyRelay.h, in this same namespace.
//
// Every refusal is a GroupCustodyError case, raised at the first failed check in the documented
// order; group validation (DeviceProtocolError) and wrapping (DeviceIdentityError) pass through.

#include "VantleDeviceProtocol/DeviceCustodyCapsule.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyEligibilityReport.h"
#include "VantleDeviceProtocol/GroupCustodyOfflineKit.h"
#include "VantleDeviceProtocol/GroupCustodyOfflineKitCreation.h"
#include "VantleDeviceProtocol/GroupCustodyRandomSource.h"
#include "VantleDeviceProtocol/GroupCustodyRootMaterial.h"
#include "VantleDeviceProtocol/GroupCustodyWrappedSecret.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstdint>
#include <string_view>

namespace vantle::GroupCustodyCrypto {

// Ready when every party has a custody-verified device; lists what is missing, each list in
// ascending order (repeats kept). Never fails and does not validate the group.
GroupCustodyEligibilityReport eligibility(const SecretGroup& group);

// A fresh root for a valid, ready group: the group's own error, unverifiedPairing (before any
// random byte is drawn), invalidRoot when the random source fails, then as material().
GroupCustodyRootMaterial generate(const SecretGroup& group, std::int64_t epoch, GroupCustodyDate createdAt,
                                  GroupCustodyRandomSource& random = GroupCustodyRandomSource::system());
// The material for a given root: invalidRoot unless 32 bytes, the group's own error,
// unverifiedPairing, then invalidDescriptor from the built descriptor's validation (a device
// listed under two parties). Each party lists its custody-verified devices only.
GroupCustodyRootMaterial material(const SecretBytes& root, const SecretGroup& group, std::int64_t epoch, GroupCustodyDate createdAt);

// The root sealed to this device's own key. The material is authenticated first; wrongRecipient
// when the descriptor does not list this device.
DeviceCustodyCapsule makeLocalCapsule(const GroupCustodyRootMaterial& material, const DeviceIdentity& device, GroupCustodyDate createdAt);
// Opens this device's capsule. Checks, in order: the descriptor; the capsule label, its
// recipient identifier and that the wrapped root names the same recipient (invalidCapsule);
// that this device is the recipient (wrongRecipient); that this device itself sealed the root
// (invalidCapsule: a capsule is only ever sealed by its device to itself, so a root sealed by
// any other key, which anyone who knows this device's public key could make, is refused before
// decryption); decryption (DeviceIdentityError); the payload (invalidRoot); the sealed
// descriptor equal to the outer one (invalidCapsule); the project (wrongProject) and group
// (wrongGroup) the caller expects.
GroupCustodyRootMaterial openLocalCapsule(const DeviceCustodyCapsule& capsule, const DeviceIdentity& device,
                                          std::string_view expectedProject, std::string_view expectedGroupId);
// "gcc_" + lowercase hex SHA-256 of the capsule's canonical JSON, after the descriptor and the
// capsule's own checks (invalidCapsule). Needs no key and opens nothing.
std::string capsuleID(const DeviceCustodyCapsule& capsule);

// Seals a non-empty secret under the root for a purpose (an identifier of at most 128
// characters) and a context the opener must present again. Refusals are invalidRoot (after the
// material's own), all before any random byte is drawn.
GroupCustodyWrappedSecret wrapSecret(ByteView secret, const GroupCustodyRootMaterial& material, std::string_view purpose,
                                     ByteView authenticatedContext, GroupCustodyRandomSource& random = GroupCustodyRandomSource::system());
// Every refusal is invalidRoot; another descriptor, purpose or context is refused before any key
// is derived or anything decrypted.
SecretBytes unwrapSecret(const GroupCustodyWrappedSecret& wrapped, const GroupCustodyRootMaterial& material,
                         std::string_view expectedPurpose, ByteView authenticatedContext);

// A kit and its fresh recovery code. A kit version below 1 is invalidRoot before any draw.
GroupCustodyOfflineKitCreation makeOfflineKit(const GroupCustodyRootMaterial& material, std::int64_t kitVersion, GroupCustodyDate createdAt,
                                              GroupCustodyRandomSource& random = GroupCustodyRandomSource::system());
// The kit's own checks and its id come first, then the code (white space and line breaks at the
// ends are dropped, nothing else is forgiven); a damaged kit, a malformed code and a wrong code
// are all invalidRoot. Then wrongProject, wrongGroup.
GroupCustodyRootMaterial openOfflineKit(const GroupCustodyOfflineKit& kit, std::string_view recoveryCode, std::string_view expectedProject,
                                        std::string_view expectedGroupId);

}  // namespace vantle::GroupCustodyCrypto
