/*
 * Matches local grants against the connector's keys by grant id and describes the gap. reconcile()
 * first builds id sets, then walks the keys to classify them and the grants to find live ones with
 * no key. Its unserved list is what defectSummary() and fingerprint() take: the first keeps the
 * list's order in its text, the second sorts the ids so order does not matter.
 */
#include "Vantle/Assist/AssistConnectorReconciliation.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/JoinedText.h"

#include <algorithm>
#include <set>

namespace vantle::AssistConnectorReconciliation {

Result reconcile(const std::vector<OutboundAssistGrant>& grants, const std::vector<AssistConnectorKey>& connectorKeys, BridgeDate now) {
    std::set<std::string> live;
    std::set<std::string> expired;
    // With now at 100, a grant expiring at 100 is expired and one at 101 is live. An id with both
    // a live and an expired record lands in both sets, and the live test below comes first, so its
    // key counts as live.
    for (const OutboundAssistGrant& grant : grants) (now < grant.expiresAt ? live : expired).insert(grant.requestId);
    std::set<std::string> listed;
    for (const AssistConnectorKey& key : connectorKeys) listed.insert(key.grantId);

    Result result;
    for (const AssistConnectorKey& key : connectorKeys) {
        if (live.contains(key.grantId))
            result.liveGrantIds.push_back(key.grantId);
        else if (expired.contains(key.grantId))
            result.staleGrantIds.push_back(key.grantId);
        else
            result.unknownGrantIds.push_back(key.grantId);
    }
    for (const OutboundAssistGrant& grant : grants) {
        // Uses the same strict comparison as the sets above, so an expired grant is never reported
        // as unserved.
        if (!(now < grant.expiresAt) || listed.contains(grant.requestId)) continue;
        result.unservedGrants.push_back(
            UnservedGrant{grant.requestId, grant.responderDisplayName, grant.groupDisplayName, grant.project, grant.expiresAt});
    }
    std::stable_sort(result.unservedGrants.begin(), result.unservedGrants.end(),
                     [](const UnservedGrant& a, const UnservedGrant& b) { return a.expiresAt < b.expiresAt; });
    return result;
}

std::string defectSummary(const std::vector<UnservedGrant>& unserved) {
    if (unserved.empty()) return {};
    std::string list;
    for (const UnservedGrant& grant : unserved) {
        if (!list.empty()) list += ", ";
        list += grant.peer + " (grant " + grant.grantId + ")";
    }
    // One grant reads "1 live assist grant is", two read "2 live assist grants are". The escapes
    // spell an em dash in UTF-8; the blank after \x94 also ends the hex escape, which would
    // otherwise absorb a following hex digit.
    return std::to_string(unserved.size()) + (unserved.size() == 1 ? " live assist grant is" : " live assist grants are") +
           " unserved by the production connector \xE2\x80\x94 the peer consented and cannot be reached: " + list +
           ". Run `vantle assist reprovision` \xE2\x80\x94 it re-admits every one whose tunnel key is still retained with its "
           "grant, and names the rest as unrecoverable (those need a fresh `request-access`, or a `tollhouse host-ssh "
           "assist-key-add --grant <id> --key <pubkey> --confirm` from the receipt).";
}

std::string fingerprint(const std::vector<UnservedGrant>& unserved) {
    std::vector<std::string> ids;
    for (const UnservedGrant& grant : unserved) ids.push_back(grant.grantId);
    std::sort(ids.begin(), ids.end());
    const std::string lines = joined(ids, "\n");
    const Sha256Digest digest = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
    // Sixteen hex digits are the first 8 bytes of the digest. An empty list still gives a
    // fingerprint, not an empty string.
    return Hex::encode(ByteView(digest.data(), digest.size())).substr(0, 16);
}

}  // namespace vantle::AssistConnectorReconciliation
