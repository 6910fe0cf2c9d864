// The vault model's secret request form and its local drafts: what the person types, pastes or
// generates for a project's production fields, kept as drafts in the Keychain until sent.
// Values stay in SecretBytes throughout; no message, log line or diagnostics event carries one.

#include "Vantle/VaultModel/VaultModel.h"

#include "Vantle/Requests/ClipboardSecretRows.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Requests/SecretFormText.h"
#include "Vantle/VaultModel/CatalogSearchFilter.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/UnicodeProperties.h"

#include <algorithm>
#include <utility>

namespace vantle {

namespace {

bool isBlank(const std::string& text) { return Unicode::trimmingWhitespaceAndNewlines(text).empty(); }

std::vector<std::string> idsOf(const std::vector<SecretCatalogField>& fields) {
    std::vector<std::string> ids;
    ids.reserve(fields.size());
    for (const SecretCatalogField& field : fields) ids.push_back(field.id);
    return ids;
}

}  // namespace

// ---- Form ------------------------------------------------------------------------------------------

void VaultModel::storeValue(const SecretCatalogField& field, SecretBytes value) {
    if (selectedProject_) {
        // Only a project whose drafts are loaded has an entry; none is made here.
        if (auto cache = draftCache_.find(*selectedProject_); cache != draftCache_.end()) {
            cache->second.insert_or_assign(field.id, value.clone());
        }
    }
    values_.insert_or_assign(field.id, std::move(value));
    drafts_->schedulePersist(field);
}

void VaultModel::setValue(SecretBytes value, const SecretCatalogField& field) {
    storeValue(field, std::move(value));
    publish("values");
}

bool VaultModel::canSubmit() const {
    if (isBlank(operatorID_)) return false;
    auto filled = [this](const SecretCatalogField& field) {
        auto found = values_.find(field.id);
        return found != values_.end() && !found->second.empty();  // blanks count: the text is not trimmed
    };
    if (agentRequest_) {
        return !isBusy_ && !selectedFields_.empty() &&
               std::all_of(selectedFields_.begin(), selectedFields_.end(), filled);
    }
    if (isBlank(reason_) || isBusy_) return false;
    if (std::none_of(selectedFields_.begin(), selectedFields_.end(), filled)) return false;
    return std::all_of(selectedFields_.begin(), selectedFields_.end(),
                       [&](const SecretCatalogField& field) { return field.optional || filled(field); });
}

std::vector<SecretCatalogField> VaultModel::filteredFields() const {
    if (selectedProject_ && !isAgentRequestActive()) {
        return CatalogSearchFilter::fields(selectedFields_, *selectedProject_, searchQuery_);
    }
    return selectedFields_;
}

VaultModel::KeyState VaultModel::state(const SecretCatalogField& field) const {
    if (auto found = values_.find(field.id); found != values_.end() && !found->second.empty()) return KeyState::drafted;
    if (productionPresentKeys_.contains(field.key)) return KeyState::present;
    if (isLoadingPresence_ || isLoadingDrafts_) return KeyState::checking;
    return KeyState::missing;
}

void VaultModel::generate(const SecretCatalogField& field) {
    if (!field.generation) return;
    SecretBytes value;
    try {
        value = SecretFormText::generatedValue(*field.generation);
    } catch (const std::exception&) {
        errorMessage_ = "Secure random generation failed";
        publish("errorMessage");
        return;
    }
    setValue(std::move(value), field);
}

std::optional<std::string> VaultModel::automaticPrefix() const {
    if (!selectedProject_) return std::nullopt;
    return SecretFormText::automaticPrefix(*selectedProject_, selectedFields_);
}

void VaultModel::pasteRowsFromClipboard() {
    std::optional<SecretBytes> text = deps_.clipboard ? deps_.clipboard->plainText() : std::nullopt;
    if (!text || text->empty()) {
        errorMessage_ = "The clipboard does not contain key/value text";
        publish("errorMessage");
        return;
    }
    // Each name a row may use: the key, and the key without the project's shared prefix.
    std::map<std::string, std::vector<const SecretCatalogField*>> lookup;
    const std::optional<std::string> prefix = automaticPrefix();
    for (const SecretCatalogField& field : selectedFields_) {
        std::set<std::string> names{Unicode::uppercased(field.key)};
        if (prefix && field.key.starts_with(*prefix)) names.insert(Unicode::uppercased(field.key.substr(prefix->size())));
        for (const std::string& name : names) lookup[name].push_back(&field);
    }

    ClipboardSecretRows parsed = parseClipboardSecretRows(text->exposedView());
    text->wipe();
    std::size_t pasted = 0;
    std::size_t skipped = parsed.skipped.size();
    for (ClipboardSecretRow& row : parsed.rows) {
        auto found = lookup.find(row.key);
        if (found == lookup.end() || found->second.size() != 1) {
            ++skipped;  // unknown, or a name two fields answer to
            continue;
        }
        storeValue(*found->second.front(), std::move(row.value));
        ++pasted;
    }
    if (pasted == 0) {
        errorMessage_ = "No pasted rows matched this project's declared keys";
        publish("errorMessage");
        return;
    }
    publish("values");
    if (skipped > 0) {
        announce("Pasted " + std::to_string(pasted) + "; skipped " + std::to_string(skipped) + " unknown or malformed row" +
                     (skipped == 1 ? "" : "s"),
                 now());
    } else {
        announce("Pasted and masked " + std::to_string(pasted) + " value" + (pasted == 1 ? "" : "s"), now());
    }
}

std::vector<SecretCatalogField> VaultModel::resolveInitialIntakeFields(const std::vector<std::string>& requested,
                                                                       const std::vector<SecretField>& schemaFields,
                                                                       const std::string& project) {
    return vantle::resolveInitialIntakeFields(requested, schemaFields, project);
}

std::vector<SecretCatalogField> VaultModel::resolveReplacementFields(const std::vector<std::string>& requested,
                                                                     const std::vector<SecretField>& schemaFields,
                                                                     const std::string& project) {
    return vantle::resolveReplacementFields(requested, schemaFields, project);
}

void VaultModel::activateAgentRequest(const AgentSecretRequest& request, std::vector<SecretCatalogField> resolvedFields,
                                      bool presentPrompt) {
    request.validate(now(), false);
    if (resolvedFields.empty() && !request.fields.empty()) {
        throw AgentBridgeError::invalid("A production secret request must be resolved against the live Tollhouse schema");
    }
    flushDraftsBeforeSwitch();
    selectedProject_ = request.project;
    selectedFields_ = std::move(resolvedFields);
    values_.clear();
    visibleFields_.clear();
    agentRequest_ = request;
    for (auto property : {"selectedProject", "selectedFields", "values", "visibleFields", "agentRequest"}) publish(property);
    announce("Waiting for the requested secret", now());
    if (presentPrompt) showPrompt(PromptKind::agentSecret);
    // A replacement never starts from a local draft: the agent asked for a new value in place of
    // the one production holds, not for something typed earlier.
    if (request.kind == AgentRequestKind::secretIntake) prefillDrafts(request, selectedFields_);
}

// ---- Local drafts ------------------------------------------------------------------------------

void VaultModel::flushPendingDraftWrites(std::function<void()> done) {
    drafts_->flushPendingDraftWrites(selectedFields_, std::move(done));
}

void VaultModel::flushDraftsBeforeSwitch() { drafts_->flushPendingDraftWrites(selectedFields_, {}); }

void VaultModel::loadDrafts(const std::string& project, const std::vector<SecretCatalogField>& fields) {
    if (draftCache_.contains(project)) {
        isLoadingDrafts_ = false;
        publish("isLoadingDrafts");
        return;
    }
    const std::uint64_t token = ++draftLoadToken_;  // an older load still running applies nothing
    isLoadingDrafts_ = true;
    publish("isLoadingDrafts");
    std::weak_ptr<VaultModel> weak = weak_from_this();
    drafts_->load(idsOf(fields), [weak, token, project](std::optional<LocalDraftStore::Values> loaded) {
        auto model = weak.lock();
        if (!model) return;
        if (token == model->draftLoadToken_ && loaded) {
            std::vector<std::string> ids;
            std::map<std::string, SecretBytes> cached;
            for (const auto& [id, text] : *loaded) {
                ids.push_back(id);
                cached.insert_or_assign(id, text.clone());
            }
            model->draftCache_.insert_or_assign(project, std::move(cached));
            model->drafts_->notePersisted(ids);
            if (model->selectedProject_ == project) {
                // Text typed while the load ran wins over the stored draft.
                for (auto& [id, text] : *loaded) {
                    if (!model->values_.contains(id)) model->values_.insert_or_assign(id, std::move(text));
                }
                model->publish("values");
            }
        }
        if (model->selectedProject_ == project) {
            model->isLoadingDrafts_ = false;
            model->publish("isLoadingDrafts");
        }
    });
}

void VaultModel::prefillDrafts(const AgentSecretRequest& request, const std::vector<SecretCatalogField>& fields) {
    std::weak_ptr<VaultModel> weak = weak_from_this();
    drafts_->load(idsOf(fields), [weak, id = request.id](std::optional<LocalDraftStore::Values> loaded) {
        auto model = weak.lock();
        if (!model || !loaded || !model->agentRequest_ || model->agentRequest_->id != id) return;
        std::vector<std::string> ids;
        for (auto& [field, text] : *loaded) {
            ids.push_back(field);
            if (!model->values_.contains(field)) model->values_.insert_or_assign(field, std::move(text));
        }
        model->drafts_->notePersisted(ids);
        model->publish("values");
    });
}

void VaultModel::deleteLocalDrafts(const std::string& project) {
    if (agentRequest_) return;
    auto catalog = catalogByProject_.find(project);
    if (catalog == catalogByProject_.end()) return;
    const std::vector<std::string> ids = idsOf(catalog->second.fields);
    draftCache_.erase(project);
    drafts_->forgetPersisted(ids);
    if (selectedProject_ == project) {
        values_.clear();
        visibleFields_.clear();
        publish("values");
        publish("visibleFields");
    }
    std::weak_ptr<VaultModel> weak = weak_from_this();
    drafts_->deleteDrafts(ids, [weak, project](bool failed) {
        auto model = weak.lock();
        if (!model) return;
        if (failed) {
            model->errorMessage_ = "Some local drafts for " + project + " could not be deleted.";
            model->publish("errorMessage");
            return;
        }
        model->announce("Deleted local drafts for " + project + "; production was not changed", model->now());
    });
}

}  // namespace vantle
