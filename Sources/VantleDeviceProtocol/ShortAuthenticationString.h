#pragma once

// The words two people compare when their devices pair in person. They come from both devices'
// public keys and a random pairing nonce, so two devices that hold different keys for each
// other show different words; either side may pass the keys in either order.

#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::ShortAuthenticationString {

// 64 short, distinct, lowercase words that are easy to read aloud and tell apart; a word's index
// is a 6-bit value. Every device uses this list in this order.
extern const std::array<std::string_view, 64> wordlist;

// The number of words every pairing shows.
inline constexpr std::size_t pairingWordCount = 6;

// SHA-256 over the two keys' X9.63 bytes in ascending unsigned byte order, then the nonce (no
// separators); word i is wordlist[digest[i] & 0x3f]. The keys are not parsed. count is at most
// 32 (the digest's bytes); a larger count is a programming error and throws std::invalid_argument.
std::vector<std::string> words(const DevicePublicKey& first, const DevicePublicKey& second, ByteView pairingNonce, std::size_t count);

// The six words of a join: words() over the inviter's pairing nonce followed by the invitee's
// nonce. It checks no commitment: the invitee's side calls it through the ticket, which does.
std::vector<std::string> joinWords(const DevicePublicKey& creator, const DevicePublicKey& invitee, ByteView pairingNonce,
                                   ByteView inviteeNonce);

}  // namespace vantle::ShortAuthenticationString
