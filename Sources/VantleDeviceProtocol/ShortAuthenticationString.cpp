/*
 * Turns two public keys and some nonce bytes into words through a single SHA-256 digest.
 * joinWords() joins the two nonces into one and passes it to words(), which orders the keys,
 * hashes everything and picks one word for each digest byte it uses. No state is kept, so two
 * devices that feed in the same bytes show the same words.
 */
#include "VantleDeviceProtocol/ShortAuthenticationString.h"

#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <stdexcept>

namespace vantle::ShortAuthenticationString {

const std::array<std::string_view, 64> wordlist = {
    "acorn",  "amber",  "anchor", "apple",   "arrow",  "badge",  "bamboo", "basket", "beacon", "canyon", "cedar",   "cherry", "cobalt",
    "comet",  "copper", "desert", "dolphin", "dragon", "eagle",  "ember",  "falcon", "fern",   "forest", "garden",  "ginger", "glacier",
    "hammer", "harbor", "helmet", "island",  "ivory",  "jacket", "jungle", "kettle", "kitten", "ladder", "lantern", "lemon",  "magnet",
    "marble", "meadow", "nectar", "oyster",  "panda",  "pepper", "pillow", "planet", "quartz", "rabbit", "raven",   "ribbon", "rocket",
    "saddle", "salmon", "silver", "spider",  "tiger",  "tomato", "tunnel", "velvet", "violin", "walnut", "window",  "zebra",
};

std::vector<std::string> words(const DevicePublicKey& first, const DevicePublicKey& second, ByteView pairingNonce, std::size_t count) {
    if (count > 32) throw std::invalid_argument("at most 32 words come from one digest");
    const Bytes& a = first.x963();
    const Bytes& b = second.x963();
    // std::vector<uint8_t> compares its elements as unsigned bytes, a proper prefix first.
    const bool inOrder = !(b < a);
    // Ordering the keys makes the call symmetric: with keys starting 04 10 and 04 9f, the 04 10
    // key is hashed first whichever argument it came in. Equal keys count as in order.
    const Bytes& low = inOrder ? a : b;
    const Bytes& high = inOrder ? b : a;
    Bytes message;
    message.reserve(low.size() + high.size() + pairingNonce.size());
    message.insert(message.end(), low.begin(), low.end());
    message.insert(message.end(), high.begin(), high.end());
    message.insert(message.end(), pairingNonce.begin(), pairingNonce.end());
    const Sha256Digest digest = Sha256::hash(message);
    std::vector<std::string> result;
    result.reserve(count);
    // The mask drops the top two bits, so the index stays within 0 to 63: a digest byte of 0xc5
    // becomes 5, "badge". Four byte values lead to each word, so none is favoured.
    for (std::size_t i = 0; i < count; ++i) result.emplace_back(wordlist[digest[i] & 0x3f]);
    return result;
}

std::vector<std::string> joinWords(const DevicePublicKey& creator, const DevicePublicKey& invitee, ByteView pairingNonce,
                                   ByteView inviteeNonce) {
    // Unlike the keys, the nonces are not sorted: the inviter's goes first on both devices, and
    // swapping them would give other words.
    Bytes nonces(pairingNonce.begin(), pairingNonce.end());
    nonces.insert(nonces.end(), inviteeNonce.begin(), inviteeNonce.end());
    return words(creator, invitee, nonces, pairingWordCount);
}

}  // namespace vantle::ShortAuthenticationString
