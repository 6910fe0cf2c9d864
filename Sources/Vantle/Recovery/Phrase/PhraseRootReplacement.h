#pragma once

// When a phrase root this computer holds may give way to another: only when it opens nothing this
// computer has. A root opens what was made with a key made from it (its root key id, or its
// recipient key id): a project's recipient roster that lists it, a project root receipt that
// names it, an archive sealed with it here (the use record, PhraseRootUseRecord.h, lists only the
// roots nothing was made with), or the archive the person points at. Anything else that was made
// with a root elsewhere is not this computer's to know; the new root must open the archive at
// hand (the helper and the launcher check that before it is stored).

#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"

#include <string>
#include <vector>

namespace vantle::PhraseRootReplacement {

// The root key id and the recipient key id of a root.
std::vector<std::string> keyIdsOf(ByteView root);
// Whether one of the sorted ids is a key made from the root.
bool opens(ByteView root, const std::vector<std::string>& sortedKeyIds);
// Whether the root opens nothing this computer has besides the given archive (whose recipients
// are `archiveKeyIds`, and which it must not open either). Any record that cannot be read counts
// as one that names it.
bool opensNothingHere(ByteView root, const std::vector<std::string>& archiveKeyIds, const ProjectRecipientRosterReading& rosters,
                      const ProjectRootReceiptReading& receipts, PhraseRootLoading& store);
// Replaces the domain's root with `root` when the held one opens nothing here; throws
// PhraseRootStoreError::inUse otherwise (nothing changes), and the store's errors.
void replaceHeldRoot(PhraseRootStore& store, const PhraseRootDomain& domain, const SecretBytes& root,
                     const std::vector<std::string>& archiveKeyIds, const ProjectRecipientRosterReading& rosters,
                     const ProjectRootReceiptReading& receipts);
// The same over this computer's own store, rosters and receipts: the app's replacer of a
// record-phrase run (RecoveryHelperLauncher::setPhraseRootReplacer).
void replaceHeldRootOnThisComputer(const PhraseRootDomain& domain, const SecretBytes& root, const std::vector<std::string>& archiveKeyIds);

}  // namespace vantle::PhraseRootReplacement
