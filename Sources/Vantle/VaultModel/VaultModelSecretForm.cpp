// The vault model's secret request form and its local drafts: what the person types, pastes or
// generates for a project's production fields, kept as drafts in the Keychain until sent.
// Values stay in SecretBytes throughout; no message, log line or diagnostics event carries one.

#include "Vantle/VaultModel/VaultModel.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Requests/ClipboardSecretRows.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Requests/SecretFormText.h"
#include "Vantle/Catalog/CatalogSearchFilter.h"
#include "VantleDocuments/AgentBridgeError.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/UnicodeProperties.h"
#include "VantlePlatform/Error.h"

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
        // Only a project whose drafts are loaded has an entry; none is made here. Until the load
        // lands the text is kept aside, so that the entry it makes holds this newer text and not
        // the stored draft it replaces.
        if (auto cache = draftCache_.find(*selectedProject_); cache != draftCache_.end()) {
            cache->second.insert_or_assign(field.id, value.clone());
        } else {
            typedDuringDraftLoad_[*selectedProject_].insert_or_assign(field.id, value.clone());
        }
    }
    values_.insert_or_assign(field.id, std::move(value));
    // Only a role that can submit keeps drafts: for any other a typed value could never reach
    // production, and would only stay sealed on this computer.
    if (appRole_ == AppRole::admin) drafts_->schedulePersist(field);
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
    // Text typed before this load is already queued for the Keychain ahead of it (the switch
    // flushed it), so this load reads it back.
    typedDuringDraftLoad_.erase(project);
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
            // What was typed while the load ran is newer than what it read.
            if (auto typed = model->typedDuringDraftLoad_.find(project); typed != model->typedDuringDraftLoad_.end()) {
                for (const auto& [id, text] : typed->second) cached.insert_or_assign(id, text.clone());
                model->typedDuringDraftLoad_.erase(typed);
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
    typedDuringDraftLoad_.erase(project);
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

// ---- Submission and receipt -------------------------------------------------------------------

void VaultModel::submit(std::function<void()> done) {
    if (appRole_ != AppRole::admin) return;
    if (!selectedProject_) return;
    if (isBusy_) return;  // a submission or another production operation is under way
    isBusy_ = true;
    isSubmitting_ = true;
    submittedRequestId_ = agentRequest_ ? std::optional<std::string>(agentRequest_->id) : std::nullopt;
    errorMessage_.reset();
    for (auto property : {"isBusy", "isSubmitting", "errorMessage"}) publish(property);
    std::weak_ptr<VaultModel> weak = weak_from_this();
    // Every pending draft write ends first, so none lands after the drafts are deleted below.
    flushPendingDraftWrites([weak, project = *selectedProject_, done = std::move(done)]() mutable {
        if (auto model = weak.lock()) model->runProductionExchange(std::move(project), std::move(done));
    });
}

void VaultModel::endSubmission(std::optional<std::string> failure, const std::function<void()>& done) {
    if (failure) {
        errorMessage_ = std::move(failure);
        publish("errorMessage");
    }
    isBusy_ = false;
    isSubmitting_ = false;
    submittedRequestId_.reset();
    publish("isBusy");
    publish("isSubmitting");
    auto deferred = std::move(afterSubmission_);
    afterSubmission_.clear();
    for (auto& task : deferred) task();
    if (done) done();
}

void VaultModel::runProductionExchange(std::string project, std::function<void()> done) {
    // Decided before production is called: a request that ends meanwhile does not change the call.
    const bool replacement = agentRequest_ && agentRequest_->kind == AgentRequestKind::secretReplacement;
    auto values = std::make_shared<std::map<std::string, SecretBytes>>();
    std::vector<std::string> submitted;
    for (const SecretCatalogField& field : selectedFields_) {
        auto found = values_.find(field.id);
        if (found == values_.end() || found->second.empty() || values->contains(field.id)) continue;
        values->insert_or_assign(field.id, found->second.clone());
        submitted.push_back(field.id);
    }
    std::optional<std::string> expectedKeyId;
    if (replacement) {
        if (selectedFields_.size() != 1 || !values->contains(selectedFields_.front().id) || !agentRequest_->expectedKeyId) {
            return endSubmission("Secret replacement lost its single-field key-identity binding", done);
        }
        expectedKeyId = agentRequest_->expectedKeyId;
    }
    if (!deps_.production) return endSubmission("The production tool is not available in this installation", done);
    const std::string reason = agentRequest_ ? agentRequest_->reason : reason_;

    auto production = deps_.production;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([production, values, project, replacement, expectedKeyId, operatorID = operatorID_, reason, submitted, weak,
                      executor, done = std::move(done)]() mutable {
        std::optional<IntakeReceipt> receipt;
        std::optional<std::string> failure;
        try {
            if (replacement) {
                const auto& [fieldId, value] = *values->begin();
                receipt = production->replace(project, fieldId, value, *expectedKeyId, operatorID, reason);
            } else {
                receipt = production->intake(project, *values, operatorID, reason);
            }
        } catch (...) {
            failure = describe(std::current_exception());
        }
        values->clear();  // the copies are wiped here, off the main thread, as soon as the tool has them
        auto resume = [weak, project, replacement, submitted, receipt = std::move(receipt), failure = std::move(failure),
                       done = std::move(done)]() mutable {
            auto model = weak.lock();
            if (!model) return;
            if (failure) return model->endSubmission(std::move(failure), done);
            model->finishProductionExchange(project, replacement, submitted, *receipt, std::move(done));
        };
        if (executor) executor->post(std::move(resume)); else resume();
    });
}

void VaultModel::finishProductionExchange(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                          const IntakeReceipt& receipt, std::function<void()> done) {
    // The request may have ended while production worked (the agent gave up): then nobody waits
    // for a receipt, but production holds the values and the form is reset all the same. The
    // receipt belongs to the request that was on screen when Submit was pressed; any other
    // request never gets it, whatever is active now.
    if (agentRequest_ && submittedRequestId_ && agentRequest_->id == *submittedRequestId_) {
        std::vector<AgentSecretReceipt::Item> items;
        for (const SecretCatalogField& field : selectedFields_) {
            const IntakeReceipt::Item* bound = nullptr;
            std::size_t matches = 0;
            for (const IntakeReceipt::Item& item : receipt.items) {
                if (item.key != field.key) continue;
                bound = &item;
                ++matches;
            }
            if (matches != 1) {
                return endSubmission(
                    TollhouseClientError::invalidResponse("Production saved the request, but its receipt could not be bound to the requested fields")
                        .what(),
                    done);
            }
            items.push_back(AgentSecretReceipt::Item{field.id, bound->key, bound->keyId, bound->namespaceName});
        }
        const AgentSecretReceipt answer(*agentRequest_, AgentRequestTerminalStatus::completed, std::move(items), receipt.transactionId,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, now());
        try {
            finishAgentRequest(answer);
        } catch (...) {
            const std::string reason = describe(std::current_exception());
            agentRequest_.reset();
            closePrompt(PromptKind::agentSecret);
            publish("agentRequest");
            return endSubmission("Production saved the request, but Vantle could not deliver the value-free agent receipt: " + reason, done);
        }
    }
    const std::size_t written = receipt.items.size();
    if (retainLocalDrafts_) return resetFormAfterProductionWrite(project, replacement, submitted, written, std::move(done));
    std::weak_ptr<VaultModel> weak = weak_from_this();
    drafts_->deleteWrittenDrafts(submitted, [weak, project, replacement, submitted, written, done = std::move(done)]() mutable {
        if (auto model = weak.lock()) model->resetFormAfterProductionWrite(project, replacement, submitted, written, std::move(done));
    });
}

void VaultModel::resetFormAfterProductionWrite(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                               std::size_t written, std::function<void()> done) {
    if (!retainLocalDrafts_) {
        // Only what was written goes: the submitted fields of the submitted project. A project the
        // person moved to while production worked keeps its values, and with them its pending
        // drafts, which the refresh's switch would otherwise write as empty and so delete.
        if (selectedProject_ == project) {
            for (const std::string& id : submitted) values_.erase(id);
        }
        // The catalog refresh re-selects the project: the written values must not return as drafts.
        if (auto cache = draftCache_.find(project); cache != draftCache_.end()) {
            for (const std::string& id : submitted) cache->second.erase(id);
        }
        if (auto typed = typedDuringDraftLoad_.find(project); typed != typedDuringDraftLoad_.end()) {
            for (const std::string& id : submitted) typed->second.erase(id);
        }
        drafts_->forgetPersisted(submitted);
        publish("values");
    }
    visibleFields_.clear();
    publish("visibleFields");
    announce(std::string(replacement ? "Replaced" : "Saved") + " " + std::to_string(written) + " value" + (written == 1 ? "" : "s") +
                 " in production",
             now());

    fetchLiveCatalog([project, done = std::move(done)](VaultModel& model, std::optional<SecretCatalog> catalog,
                                                       std::optional<std::string> failure) mutable {
        if (failure) return model.endSubmission(std::move(failure), done);
        try {
            model.applyCatalog(*catalog, project);
            if (model.deps_.cache) model.deps_.cache->save(*catalog, model.now());
            model.hasCurrentCatalog_ = true;
        } catch (...) {
            return model.endSubmission(describe(std::current_exception()), done);
        }
        model.endSubmission(std::nullopt, done);
    });
}

void VaultModel::cancelAgentRequest() {
    if (!agentRequest_) return;
    if (isSubmitting_) return;  // the submission's own receipt will tell what production holds
    const AgentSecretReceipt receipt(*agentRequest_, AgentRequestTerminalStatus::cancelled, {}, std::nullopt,
                                     "The operator cancelled the request in Vantle", std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, now());
    auto failed = [this] {
        errorMessage_ = "Could not cancel the agent request safely: " + describe(std::current_exception());
        publish("errorMessage");
    };
    try {
        recordTerminalReceipt(receipt);
    } catch (...) {
        return failed();  // the request, its prompt and its values stay as they were
    }
    discardAgentPromptValues();
    try {
        closeAgentRequest();
    } catch (...) {
        return failed();  // only the project could not be shown again: the request has ended
    }
    announce("Cancelled the agent request; production was not changed", now());
}

void VaultModel::discardAgentPromptValues() {
    const std::vector<std::string> ids = idsOf(selectedFields_);
    for (const std::string& id : ids) values_.erase(id);
    if (selectedProject_) {
        if (auto cache = draftCache_.find(*selectedProject_); cache != draftCache_.end()) {
            for (const std::string& id : ids) cache->second.erase(id);
        }
        if (auto typed = typedDuringDraftLoad_.find(*selectedProject_); typed != typedDuringDraftLoad_.end()) {
            for (const std::string& id : ids) typed->second.erase(id);
        }
    }
    // Forgotten first, so the pending writes that the prompt's closing flushes find an empty text
    // with nothing stored and make no Keychain call; the deletion, queued behind any write already
    // started, removes whatever is stored for these fields.
    drafts_->forgetPersisted(ids);
    drafts_->deleteWrittenDrafts(ids, [] {});
    publish("values");
}

void VaultModel::recordTerminalReceipt(const AgentSecretReceipt& receipt) {
    if (!deps_.agentStore) throw AgentBridgeError::io("The agent bridge is not available in this installation");
    try {
        deps_.agentStore->finish(receipt);
    } catch (...) {
        std::optional<AgentSecretReceipt> recorded;
        try {
            recorded = deps_.agentStore->receipt(receipt.id);
        } catch (...) {
        }
        if (!recorded) throw;  // the first receipt written stays; only its absence is a failure
    }
}

void VaultModel::finishAgentRequest(const AgentSecretReceipt& receipt) {
    recordTerminalReceipt(receipt);
    closeAgentRequest();
}

void VaultModel::closeAgentRequest() {
    closePrompt(PromptKind::agentSecret);
    agentRequest_.reset();
    visibleFields_.clear();
    publish("agentRequest");
    publish("visibleFields");
    if (selectedProject_) applyProject(*selectedProject_);
}

// ---- Production presence -------------------------------------------------------------------------

void VaultModel::loadProductionPresence(const std::string& project) {
    const std::uint64_t token = ++presenceToken_;  // the running load no longer changes what is shown
    std::optional<std::set<std::string>> known;
    if (auto cached = presenceCache_.find(project); cached != presenceCache_.end()) {
        known = cached->second;
    } else if (deps_.presenceStore) {
        known = deps_.presenceStore->presentKeys(project, now());
    }
    if (known) {
        presenceCache_.insert_or_assign(project, *known);
        productionPresentKeys_ = *known;
        isLoadingPresence_ = false;
    } else {
        productionPresentKeys_.clear();
        isLoadingPresence_ = true;
    }
    publish("productionPresentKeys");
    publish("isLoadingPresence");
    if (!deps_.production) {
        isLoadingPresence_ = false;
        publish("isLoadingPresence");
        return;
    }

    auto production = deps_.production;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([production, weak, executor, project, token] {
        std::optional<SecretSchema> schema;
        try {
            schema = Instrumentation::measure(InstrumentedOperation::productionSchema, [&] { return production->schema(project); });
        } catch (...) {
            schema.reset();
        }
        auto resume = [weak, project, token, schema = std::move(schema)] {
            auto model = weak.lock();
            if (!model) return;
            const bool current = token == model->presenceToken_;
            if (!schema) {
                if (current) Diagnostics::record(DiagnosticEvent::productionPresenceFailed, std::nullopt, std::nullopt, Diagnostics::Outcome::failed);
            } else if (current) {
                Diagnostics::record(DiagnosticEvent::productionPresenceLoaded, std::nullopt, static_cast<std::int64_t>(schema->fields.size()),
                                    Diagnostics::Outcome::ok);
                std::set<std::string> present;
                for (const SecretField& field : schema->fields) {
                    if (field.present) present.insert(field.key);
                }
                model->presenceCache_.insert_or_assign(project, present);
                if (model->deps_.presenceStore) model->deps_.presenceStore->store(present, project, model->now());
                if (model->selectedProject_ == project) {
                    model->productionPresentKeys_ = std::move(present);
                    model->publish("productionPresentKeys");
                }
            }
            if (model->selectedProject_ == project) {
                model->isLoadingPresence_ = false;
                model->publish("isLoadingPresence");
            }
        };
        if (executor) executor->post(std::move(resume)); else resume();
    });
}

}  // namespace vantle
