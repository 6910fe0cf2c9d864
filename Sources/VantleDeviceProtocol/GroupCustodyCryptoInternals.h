#pragma once

// The building blocks of GroupCustodyCrypto that its relay operations (VantleRelayProtocol) and
// the known-answer tests use. Not an entry point: callers use GroupCustodyCrypto.h.

#include "VantleDeviceProtocol/GroupCustodyRandomSource.h"
#include "VantleDeviceProtocol/GroupCustodyRootMaterial.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantle::GroupCustodyCrypto::Internals {

inline constexpr std::string_view payloadSchemaVersion = "quillmark.group-custody-payload.v1";
inline constexpr std::string_view offlineKitInfo = "quillmark.group-custody.offline-kit.v1";
inline constexpr std::string_view wrapInfoPrefix = "quillmark.group-custody.wrap.v1|";
inline constexpr std::string_view recoveryCodePrefix = "vt-recovery-v1_";

// "gcr_" + lowercase hex SHA-256 of the bytes. Never fails.
std::string rootKeyID(ByteView root);
// The descriptor's validation, then invalidRoot unless the root is 32 bytes whose key id is the
// descriptor's.
void validate(const GroupCustodyRootMaterial& material);
// The check of every root a device opens, from its own capsule, an offline kit or a peer's relay
// envelope alike: validate, then wrongProject or wrongGroup unless the descriptor names the
// expected project and group.
void validateOpened(const GroupCustodyRootMaterial& material, std::string_view expectedProject, std::string_view expectedGroupId);
// The root payload's custody canonical JSON, written straight into wiping storage.
SecretBytes encodePayload(const GroupCustodyRootMaterial& material);
// Reads and authenticates a root payload: invalidRoot for anything undecodable, another label,
// a root of another length or key id; the descriptor's own error passes through.
GroupCustodyRootMaterial decodePayload(ByteView bytes);
// Custody canonical JSON (GroupCustodyJSON::canonical).
Bytes canonicalJSON(const nlohmann::json& value);
// `count` bytes of the source; any failure of the source is invalidRoot.
SecretBytes randomBytes(std::size_t count, GroupCustodyRandomSource& random);
// HKDF-SHA256(recovery bytes, salt, "quillmark.group-custody.offline-kit.v1"), 32 bytes.
SecretBytes offlineKitKey(ByteView recoveryBytes, ByteView salt);
// HKDF-SHA256(root, salt, "quillmark.group-custody.wrap.v1|" + purpose), 32 bytes.
SecretBytes wrappingKey(ByteView root, ByteView salt, std::string_view purpose);
// The 32 recovery bytes of a code, or invalidRoot.
SecretBytes decodeOfflineRecoveryCode(std::string_view code);
// Unpadded base64url ("A-Z", "a-z", "0-9", "-", "_" only), or nothing.
std::optional<SecretBytes> decodeBase64URL(std::string_view text);

}  // namespace vantle::GroupCustodyCrypto::Internals
