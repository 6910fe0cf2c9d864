#pragma once

// The byte forms OpenSSH gives keys: the SSH wire encoding of a public key (RFC 4253 strings),
// its one-line "<type> <base64>" form, and the "openssh-key-v1" private key text. The assist
// server hands its Ed25519 host key to the SSH layer in memory through that text, and prints the
// public line its parent pins; the tunnel key pair uses the same forms.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::SshKeyEncoding {

// string "ssh-ed25519", string <32-byte key>: 51 bytes.
Bytes ed25519PublicKeyBlob(ByteView publicKey);
// "ssh-ed25519 <standard base64 of the blob, padded>".
std::string ed25519PublicKeyLine(ByteView publicKey);
// The whole PEM-armoured "openssh-key-v1" text (no cipher, no KDF, the comment given, empty by
// default) of the seed's key, as ssh-keygen writes it. It holds the seed, so it is secret and
// wiped like it.
SecretBytes ed25519PrivateKeyText(const SecretBytes& seed, std::string_view comment = {});
// The public key blob that the clear header of such a text carries (the first of its keys);
// nothing when the text is not an armoured "openssh-key-v1" key. The private section is neither
// read nor checked.
std::optional<Bytes> publicKeyBlobOfPrivateKeyText(ByteView text);

// The first string of a public key's wire encoding: its key type. Nothing when the bytes do not
// begin with a whole string.
std::optional<std::string> keyTypeOfBlob(ByteView blob);

// Whether the blob is one whole public key of that type in the SSH wire encoding, with nothing
// after it: "ssh-ed25519" a 32-byte key (RFC 8709); "ecdsa-sha2-nistp256", "-nistp384" and
// "-nistp521" the curve's name and an uncompressed point on that curve (RFC 5656); "ssh-rsa" the
// exponent and the modulus as positive, minimally encoded mpints (RFC 4253). Any other type is
// not one.
bool isWholePublicKeyBlob(ByteView blob, std::string_view type);

}  // namespace vantle::SshKeyEncoding
