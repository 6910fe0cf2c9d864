#pragma once

// What a personal restore brings back and what stays behind, as the screens say it before a
// setup and after a restore. It is read from the recovery source catalog: a re-wrapped operator
// credential is in the backup and comes back; every other operator credential never enters the
// backup (its issuer re-issues it, or its partner agrees it anew) and stays behind. The names are
// the catalog's own labels, compiled in: nothing here comes from the home or from a store.

#include "VantleRecoveryProtocol/RecoveryClassification.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::RecoveryRestoreReach {

// One operator credential of the catalog: its source id ("vt:<name>"), the label a person knows
// it by (the operator catalog's) and how recovery treats it.
struct OperatorCredential {
    std::string sourceId;
    std::string label;
    RecoveryClassification classification = RecoveryClassification::forbidRecovery;
    bool operator==(const OperatorCredential&) const = default;
};

// The label of an operator source id; nothing for an id the catalog does not list.
std::optional<std::string_view> label(std::string_view sourceId) noexcept;

// In the catalog's table order: the operator credentials a restore brings back, and those it
// never brings back.
std::vector<OperatorCredential> operatorCredentialsBack();
std::vector<OperatorCredential> operatorCredentialsLeftBehind();

// What a restore brings back: the re-wrapped operator credentials named, and the other kinds.
std::string comesBackSentence();
// Which operator credentials stay behind and why: their issuer must re-issue them (or, for one
// held with a partner, agree it anew).
std::string staysBehindSentence();
// Of the given stored source ids, the operator credentials a restore leaves behind: ascending,
// each once.
std::vector<std::string> storedLeftBehind(const std::vector<std::string>& storedSourceIds);
// The given stored credentials (source ids; those a restore brings back or the catalog does not
// list are passed over) that will not come back, by name; nothing when none stays behind. It is
// read after the stays-behind sentence, which says what to do about them.
std::optional<std::string> storedLeftBehindSentence(const std::vector<std::string>& storedSourceIds);
// The restore's last screen: what it could not bring back, every such credential named.
std::string notBroughtBackSentence();

// What a restore put back, counted one way for the helper's last screen and the app's receipt:
// an item is a restored record this build places that is not a registry; the groups' and the
// organizations' registries are said apart, and the project registries go with the project keys.
struct Restored {
    std::size_t items = 0;
    bool groups = false;
    bool organizations = false;
    bool operator==(const Restored&) const = default;
};
Restored restored(const std::vector<std::string>& restoredSourceIds);
// "1 item", "3 items and its groups", "3 items, its groups and organizations".
std::string restoredPhrase(const Restored& restored);

}  // namespace vantle::RecoveryRestoreReach
