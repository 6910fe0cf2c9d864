/*
 * Decides whether a held root may give way to another, and carries out the replacement.
 * `opensNothingHere` asks the given archive, the rosters, the receipts and last the use record,
 * and the first match settles it. `replaceHeldRoot` passes the id of the root it judged on to the
 * store, which compares it again before writing.
 */
#include "Vantle/Recovery/Phrase/PhraseRootReplacement.h"

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecipientKey.h"

#include <algorithm>

namespace vantle::PhraseRootReplacement {

std::vector<std::string> keyIdsOf(ByteView root) {
    // The order matters: `opensNothingHere` takes the first entry as the root key id.
    return {PhraseFolderCrypto::rootKeyId(root), RecipientKeyCrypto::publicKey(root).keyId()};
}

bool opens(ByteView root, const std::vector<std::string>& sortedKeyIds) {
    // The list must be in ascending `std::string` order, since a binary search over an unsorted
    // one can miss a match and make a root in use look replaceable.
    const std::vector<std::string> own = keyIdsOf(root);
    return std::any_of(own.begin(), own.end(),
                       [&](const std::string& id) { return std::binary_search(sortedKeyIds.begin(), sortedKeyIds.end(), id); });
}

bool opensNothingHere(ByteView root, const std::vector<std::string>& archiveKeyIds, const ProjectRecipientRosterReading& rosters,
                      const ProjectRootReceiptReading& receipts, PhraseRootLoading& store) {
    if (opens(root, archiveKeyIds)) return false;
    const std::vector<std::string> own = keyIdsOf(root);
    const auto isOwn = [&](const std::string& id) { return std::find(own.begin(), own.end(), id) != own.end(); };
    try {
        for (const ProjectRecipientRoster& roster : rosters.rosters()) {
            for (const std::string& id : roster.recipientKeyIds())
                if (isOwn(id)) return false;
            // An id found only among the confirmed ones blocks the replacement too.
            for (const std::string& id : roster.confirmedKeyIds)
                if (isOwn(id)) return false;
        }
        for (const ProjectRootReceipt& receipt : receipts.receipts())
            if (isOwn(receipt.rootKeyId)) return false;
    } catch (...) {
        return false;
    }
    return store.isUnused(own.front());
}

void replaceHeldRoot(PhraseRootStore& store, const PhraseRootDomain& domain, const SecretBytes& root,
                     const std::vector<std::string>& archiveKeyIds, const ProjectRecipientRosterReading& rosters,
                     const ProjectRootReceiptReading& receipts) {
    std::string heldRootKeyId;
    {
        // The inner scope destroys the held secret before the write; only its key id is kept.
        SecretBytes held = store.load(domain);
        if (!opensNothingHere(held.exposedView(), archiveKeyIds, rosters, receipts, store)) throw PhraseRootStoreError::inUse();
        heldRootKeyId = PhraseFolderCrypto::rootKeyId(held.exposedView());
    }
    store.replace(root.exposedView(), domain, heldRootKeyId);
}

void replaceHeldRootOnThisComputer(const PhraseRootDomain& domain, const SecretBytes& root, const std::vector<std::string>& archiveKeyIds) {
    PhraseRootStore store;
    replaceHeldRoot(store, domain, root, archiveKeyIds, ProjectRecipientRosterStore(), ProjectRootReceiptStore());
}

}  // namespace vantle::PhraseRootReplacement
