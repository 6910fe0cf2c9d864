// The vault model's operations that only the main window calls: the development keys that the
// search leaves, and cancelling whichever request is active from the editor's footer.

#include "Vantle/VaultModel/VaultModel.h"

#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Text/UnicodeSearch.h"

#include <exception>

namespace vantle {

std::vector<ProjectKeyEntry> VaultModel::filteredProjectKeys(const std::string& project) const {
    auto found = projectKeyByProject_.find(project);
    if (found == projectKeyByProject_.end()) return {};
    const std::vector<ProjectKeyEntry>& keys = found->second.keys;
    const std::string query = Unicode::trimmingWhitespaceAndNewlines(searchQuery_);
    if (query.empty() || Unicode::containsIgnoringCaseAndDiacritics(project, query)) return keys;
    std::vector<ProjectKeyEntry> kept;
    for (const ProjectKeyEntry& entry : keys) {
        if (Unicode::containsIgnoringCaseAndDiacritics(entry.field, query)) kept.push_back(entry);
    }
    return kept;
}

void VaultModel::cancelActiveRequest() {
    if (desks_->secretIntake->request()) return desks_->secretIntake->cancel();
    const std::optional<AgentSecretRequest>& request = desks_->operatorCredential->request();
    if (!request) return;
    // The operator prompt's own cancel, when its owner installed one, is the one door.
    if (auto action = cancelActions_.find(PromptKind::operatorCredential); action != cancelActions_.end() && action->second) {
        return action->second();
    }
    try {
        desks_->operatorCredential->finish(cancelledByOperatorReceipt(*request, now()));
    } catch (const std::exception& error) {
        return setErrorMessage(std::string("Could not cancel the operator credential request safely: ") + error.what());
    }
    announce("Cancelled the operator credential request; the key store was not changed", now());
}

}  // namespace vantle
