// The desk of an agent's secret request: its form, its activation, the local drafts, the
// submission to production with its receipt, production presence, and reveal and copy.
//
// Where it would split: at "Submission and receipt". The production exchange and the request's
// end (submit through closeRequest) would be SecretIntakeSubmission.cpp, and the reveal, copy and
// clipboard clearing at its own marker SecretIntakeHumanAccess.cpp; the form, the activation and
// the drafts stay here.

#include "Vantle/Intake/SecretIntakeDesk.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Requests/ClipboardSecretRows.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Requests/SecretFormText.h"
#include "Vantle/Catalog/CatalogSearchFilter.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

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

Sha256Digest digestOf(ByteView text) { return Sha256::hash(text); }

// Takes the same time wherever the digests differ, so the duration does not tell how much of them
// matches.
bool sameDigest(const Sha256Digest& a, const Sha256Digest& b) {
    return constantTimeEquals(ByteView(a.data(), a.size()), ByteView(b.data(), b.size()));
}

constexpr std::string_view deviceAuthenticationUnavailable = "Device authentication is unavailable";
// The number in this text is not derived from clipboardClearDelay, which sets the real wait, so
// the two have to change together.
constexpr std::string_view copiedAnnouncement = "Copied; clipboard clears in 30 seconds";

}  // namespace

// The desk is built first because the draft store's callbacks need a weak pointer to it. A strong
// one would form a cycle, as the desk owns the draft store. Until the last step drafts_ is unset,
// so nothing may type or switch projects before make returns.
std::shared_ptr<SecretIntakeDesk> SecretIntakeDesk::make(SecretIntakeHost& host, Ports ports) {
    std::shared_ptr<SecretIntakeDesk> desk(new SecretIntakeDesk(host, std::move(ports)));
    std::weak_ptr<SecretIntakeDesk> self = desk;
    LocalDraftStore::Dependencies drafts;
    drafts.keychain = desk->ports_.draftsKeychain;
    drafts.executor = desk->ports_.executor;
    drafts.delayed = desk->ports_.delayed;
    drafts.keychainQueue = desk->ports_.draftsKeychainQueue;
    // Gives the draft store the text the form holds when it asks, as a copy. A field without a
    // value, or a desk that is gone, gives empty bytes, so clearing the form while a write is
    // pending changes what that write finds.
    drafts.currentValue = [self](const std::string& fieldId) {
        auto current = self.lock();
        if (!current) return SecretBytes();
        auto found = current->form_.values.find(fieldId);
        return found == current->form_.values.end() ? SecretBytes() : found->second.clone();
    };
    drafts.writeFailed = [self](const SecretCatalogField& field) {
        if (auto current = self.lock())
            current->host_.setErrorMessage("Could not save the local draft for " + field.key + " to the key store.");
    };
    desk->drafts_ = LocalDraftStore::make(std::move(drafts));
    return desk;
}

void SecretIntakeDesk::setRequest(std::optional<AgentSecretRequest> request) {
    request_ = std::move(request);
    changed(Property::agentRequest);
}

// ---- Form ------------------------------------------------------------------------------------------

void SecretIntakeDesk::storeValue(const SecretCatalogField& field, SecretBytes value) {
    // Sends no notification for the new value. setValue sends one for its single field, and
    // pasteRowsFromClipboard sends one for the whole batch. The copy kept per project is what
    // showProject fills the form from when the person comes back.
    if (form_.selectedProject) {
        // Only a project whose drafts are loaded has an entry; none is made here. Until the load
        // lands the text is kept aside, so that the entry it makes holds this newer text and not
        // the stored draft it replaces.
        if (auto cache = form_.draftCache.find(*form_.selectedProject); cache != form_.draftCache.end()) {
            cache->second.insert_or_assign(field.id, value.clone());
        } else {
            form_.typedDuringDraftLoad[*form_.selectedProject].insert_or_assign(field.id, value.clone());
        }
    }
    form_.values.insert_or_assign(field.id, std::move(value));
    // Only a role that can submit keeps drafts: for any other a typed value could never reach
    // production, and would only stay sealed on this computer.
    if (host_.appRole() == AppRole::admin) drafts_->schedulePersist(field);
}

void SecretIntakeDesk::setValue(SecretBytes value, const SecretCatalogField& field) {
    storeValue(field, std::move(value));
    changed(Property::values);
}

// An agent request needs text in each selected field. The person's own entry needs a reason, at
// least one filled field and each field that is not optional. With A required and B optional,
// filling only A is enough for the person but not for an agent request; filling only B is enough
// for neither.
bool SecretIntakeDesk::canSubmit() const {
    if (isBlank(host_.operatorID())) return false;
    auto filled = [this](const SecretCatalogField& field) {
        auto found = form_.values.find(field.id);
        return found != form_.values.end() && !found->second.empty();  // blanks count: the text is not trimmed
    };
    const std::vector<SecretCatalogField>& fields = form_.selectedFields;
    if (request_) return !host_.busyFlag() && !fields.empty() && std::all_of(fields.begin(), fields.end(), filled);
    if (isBlank(host_.reason()) || host_.busyFlag()) return false;
    if (std::none_of(fields.begin(), fields.end(), filled)) return false;
    return std::all_of(fields.begin(), fields.end(), [&](const SecretCatalogField& field) { return field.optional || filled(field); });
}

// The search narrows the list only outside an agent request, so a leftover query cannot hide a
// field the agent asked for.
std::vector<SecretCatalogField> SecretIntakeDesk::filteredFields() const {
    if (form_.selectedProject && !host_.isAgentRequestActive()) {
        return CatalogSearchFilter::fields(form_.selectedFields, *form_.selectedProject, host_.searchQuery());
    }
    return form_.selectedFields;
}

// The first match wins: typed text hides what production holds, and a key known to be present is
// shown as such even during a load. Checking comes before missing, so a key is not called missing
// while an answer is still due.
SecretIntakeDesk::KeyState SecretIntakeDesk::state(const SecretCatalogField& field) const {
    if (auto found = form_.values.find(field.id); found != form_.values.end() && !found->second.empty()) return KeyState::drafted;
    if (form_.productionPresentKeys.contains(field.key)) return KeyState::present;
    if (form_.isLoadingPresence || form_.isLoadingDrafts) return KeyState::checking;
    return KeyState::missing;
}

// The value reaches the form only after generation succeeded, so a failure leaves the earlier text
// in place. A field without a generation rule is left alone.
void SecretIntakeDesk::generate(const SecretCatalogField& field) {
    if (!field.generation) return;
    SecretBytes value;
    try {
        value = SecretFormText::generatedValue(*field.generation);
    } catch (const std::exception&) {
        host_.setErrorMessage("Secure random generation failed");
        return;
    }
    setValue(std::move(value), field);
}

std::optional<std::string> SecretIntakeDesk::automaticPrefix() const {
    if (!form_.selectedProject) return std::nullopt;
    return SecretFormText::automaticPrefix(*form_.selectedProject, form_.selectedFields);
}

// Matches rows to the selected fields by name and stores the values masked, as if they had been
// typed. Rows that match no field or more than one are counted and skipped, and the form changes
// for the rest.
void SecretIntakeDesk::pasteRowsFromClipboard() {
    std::optional<SecretBytes> text = ports_.clipboard ? ports_.clipboard->plainText() : std::nullopt;
    if (!text || text->empty()) return host_.setErrorMessage("The clipboard does not contain key/value text");
    // Each name a row may use: the key, and the key without the project's shared prefix.
    std::map<std::string, std::vector<const SecretCatalogField*>> lookup;
    const std::optional<std::string> prefix = automaticPrefix();
    for (const SecretCatalogField& field : form_.selectedFields) {
        std::set<std::string> names{Unicode::uppercased(field.key)};
        // With the prefix APP_, the field APP_TOKEN answers to both APP_TOKEN and TOKEN. The set
        // keeps a field from being listed twice under one name, which the size check below would
        // take for two fields.
        if (prefix && field.key.starts_with(*prefix)) names.insert(Unicode::uppercased(field.key.substr(prefix->size())));
        for (const std::string& name : names) lookup[name].push_back(&field);
    }

    ClipboardSecretRows parsed = parseClipboardSecretRows(text->exposedView());
    // The rows are read after this wipe, so they must own their text and not point into this
    // buffer.
    text->wipe();
    std::size_t pasted = 0;
    std::size_t skipped = parsed.skipped.size();
    for (ClipboardSecretRow& row : parsed.rows) {
        auto found = lookup.find(row.key);
        if (found == lookup.end() || found->second.size() != 1) {
            ++skipped;  // unknown, or a name two fields answer to
            continue;
        }
        // If two rows name the same field, the later one wins and both are counted as pasted.
        storeValue(*found->second.front(), std::move(row.value));
        ++pasted;
    }
    // Nothing was stored in this case, so there is no change to tell.
    if (pasted == 0) return host_.setErrorMessage("No pasted rows matched this project's declared keys");
    changed(Property::values);
    if (skipped > 0) {
        // Two matches, one unknown row and one malformed row are announced as "Pasted 2; skipped 2
        // unknown or malformed rows".
        host_.announce("Pasted " + std::to_string(pasted) + "; skipped " + std::to_string(skipped) + " unknown or malformed row" +
                       (skipped == 1 ? "" : "s"));
    } else {
        host_.announce("Pasted and masked " + std::to_string(pasted) + " value" + (pasted == 1 ? "" : "s"));
    }
}

// Fills the form for a project: with its production fields, or empty when catalogFields is null.
// It does not set form_.selectedProject, although the loads it starts compare with that when they
// land, so the selection has to be right by then.
void SecretIntakeDesk::showProject(const std::string& project, const std::vector<SecretCatalogField>* catalogFields) {
    // Has to run before the fields and values change: the draft store takes the text from
    // form_.values through currentValue, and after the clear it would find the old project's
    // fields empty.
    flushDraftsBeforeSwitch();
    if (catalogFields) {
        form_.selectedFields = *catalogFields;
        form_.visibleFields.clear();
        form_.values.clear();
        // Drafts read earlier in this run appear at once, and loadDrafts then finds the same cache
        // entry and does not read the key store again.
        if (auto drafts = form_.draftCache.find(project); drafts != form_.draftCache.end()) {
            for (const auto& [id, text] : drafts->second) form_.values.insert_or_assign(id, text.clone());
        }
        auto presence = form_.presenceCache.find(project);
        // Shows the keys known from before, or none; loadProductionPresence below then asks again.
        form_.productionPresentKeys = presence == form_.presenceCache.end() ? std::set<std::string>{} : presence->second;
        for (auto property : {Property::selectedFields, Property::visibleFields, Property::values, Property::productionPresentKeys})
            changed(property);
        loadDrafts(project, form_.selectedFields);
        loadProductionPresence(project);
        return;
    }
    // A development-only project has no production fields: the draft and presence loads of the
    // project shown before apply nothing when they land, and nothing is loading any more.
    ++form_.draftLoadToken;
    ++form_.presenceToken;
    form_.selectedFields.clear();
    form_.visibleFields.clear();
    form_.values.clear();
    form_.productionPresentKeys.clear();
    form_.isLoadingDrafts = false;
    form_.isLoadingPresence = false;
    for (auto property : {Property::selectedFields, Property::visibleFields, Property::values, Property::productionPresentKeys,
                          Property::isLoadingDrafts, Property::isLoadingPresence})
        changed(property);
}

// ---- Activation ------------------------------------------------------------------------------------

void SecretIntakeDesk::refreshCatalogAndActivate(AgentSecretRequest request, bool presentPrompt,
                                                 std::function<void(std::exception_ptr)> done) {
    // Stays false until resolveAndActivate accepts a fresh schema, so a refused kind or a failed
    // fetch leaves the catalog marked as not current.
    host_.setHasCurrentCatalog(false);
    // Only typed intake and replacement go on to the schema fetch. The other kinds listed end here
    // through done, before production is asked anything.
    switch (request.kind) {
    case AgentRequestKind::secretIntake:
    case AgentRequestKind::secretReplacement: break;
    case AgentRequestKind::operatorCredentialSet:
        return done(std::make_exception_ptr(IntakeError::invalid("Operator credential work cannot enter the production secret lane")));
    case AgentRequestKind::projectKeyAuthorize:
    case AgentRequestKind::projectKeySet:
    case AgentRequestKind::projectKeyPlan:
        return done(std::make_exception_ptr(IntakeError::invalid("Project key work cannot enter the production secret lane")));
    case AgentRequestKind::generatedSecret:
    case AgentRequestKind::credentialPlan:
        return done(
            std::make_exception_ptr(IntakeError::invalid("A generated credential is placed by its own lane, not the typed secret lane")));
    }
    std::shared_ptr<ProductionSchemaSource> schemas = ports_.schemas;
    // A schema source of its own is preferred; without one the production tool answers.
    if (!schemas) schemas = ports_.production;
    if (!schemas) {
        return done(std::make_exception_ptr(
            TollhouseClientError::failed("The production tool is not available to this app, so the request cannot be resolved.")));
    }
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    // The fetch can outlast the desk, so the task holds the desk weakly and keeps its own copy of
    // what it needs. It is mutable so that the request and done can be moved on into the
    // main-thread step.
    ports_.background([schemas, weak, executor, request = std::move(request), presentPrompt, done = std::move(done)]() mutable {
        std::optional<SecretSchema> schema;
        std::exception_ptr failure;
        try {
            schema = schemas->schema(request.project, std::nullopt);
        } catch (...) {
            // An exception cannot cross threads by itself, so it is carried as a pointer and
            // handed to done on the main thread.
            failure = std::current_exception();
        }
        auto resume = [weak, request = std::move(request), schema = std::move(schema), failure, presentPrompt, done = std::move(done)] {
            auto desk = weak.lock();
            if (!desk) return;
            // Past this check the schema is set, because the fetch either filled it or left a
            // failure.
            if (failure) return done(failure);
            desk->land(request, *schema, presentPrompt, done);
        };
        resumeOnMain(executor, std::move(resume));
    });
}

void SecretIntakeDesk::land(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt,
                            const std::function<void(std::exception_ptr)>& done) {
    if (isSubmitting_) {
        // The form on screen is being written to production; the new request takes it over only
        // once that submission has ended (and then still has to be valid).
        std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
        // The deferred task enters land again instead of activating directly, so isSubmitting_ is
        // asked once more and the task can queue again. It copies the request and the schema, as
        // the caller's references are gone by then.
        afterSubmission_.push_back([weak, request, schema, presentPrompt, done] {
            if (auto desk = weak.lock()) desk->land(request, schema, presentPrompt, done);
        });
        return;
    }
    try {
        resolveAndActivate(request, schema, presentPrompt);
    } catch (...) {
        return done(std::current_exception());
    }
    // Called outside the try, so an exception thrown by done itself is not reported as a failed
    // activation.
    done(nullptr);
}

// Accepts only a version 1 schema of the host plane for the very project asked for, then matches
// the requested field names against it. The catalog is marked current only after both steps, so an
// unknown field leaves it unmarked.
void SecretIntakeDesk::resolveAndActivate(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt) {
    const bool intake = request.kind == AgentRequestKind::secretIntake;
    if (schema.project != request.project || schema.version != 1 || schema.plane != "host") {
        throw TollhouseClientError::invalidResponse(intake ? "Tollhouse returned an intake schema for the wrong project or plane"
                                                           : "Tollhouse returned a replacement schema for the wrong project or plane");
    }
    std::vector<SecretCatalogField> fields = intake ? resolveInitialIntakeFields(request.fields, schema.fields, request.project)
                                                    : resolveReplacementFields(request.fields, schema.fields, request.project);
    host_.setHasCurrentCatalog(true);
    activate(request, std::move(fields), presentPrompt);
}

// Both checks come before the form is touched, so a throw leaves the project and request on screen
// unchanged. After them the form is replaced as a whole, and then the windows are told.
void SecretIntakeDesk::activate(const AgentSecretRequest& request, std::vector<SecretCatalogField> resolvedFields, bool presentPrompt) {
    request.validate(host_.now(), false);
    // A request that names fields must come with resolved ones; a request that names none may pass
    // with an empty list.
    if (resolvedFields.empty() && !request.fields.empty()) {
        throw IntakeError::invalid("A production secret request must be resolved against the live Tollhouse schema");
    }
    // Runs while selectedFields and values still belong to the form being left, so its pending
    // drafts are written with their text.
    flushDraftsBeforeSwitch();
    form_.selectedProject = request.project;
    form_.selectedFields = std::move(resolvedFields);
    form_.values.clear();
    form_.visibleFields.clear();
    request_ = request;
    // Told only after all five are set, so a window that reads the form on the first change does
    // not see the new project with the old values.
    for (auto property :
         {Property::selectedProject, Property::selectedFields, Property::values, Property::visibleFields, Property::agentRequest})
        changed(property);
    host_.announce("Waiting for the requested secret");
    if (presentPrompt) host_.showPrompt(PromptKind::agentSecret);
    // A replacement never starts from a local draft: the agent asked for a new value in place of
    // the one production holds, not for something typed earlier.
    if (request.kind == AgentRequestKind::secretIntake) prefillDrafts(request, form_.selectedFields);
}

// ---- Local drafts ------------------------------------------------------------------------------

void SecretIntakeDesk::flushPendingDraftWrites(std::function<void()> done) {
    // Covers the fields now selected, so it has to be called before a switch replaces them.
    drafts_->flushPendingDraftWrites(form_.selectedFields, std::move(done));
}

// The same flush without a callback: the switch goes on at once, and a draft load that follows is
// queued behind these writes.
void SecretIntakeDesk::flushDraftsBeforeSwitch() { drafts_->flushPendingDraftWrites(form_.selectedFields, {}); }

void SecretIntakeDesk::loadDrafts(const std::string& project, const std::vector<SecretCatalogField>& fields) {
    // A cache entry means that this project's drafts were read before, and showProject has already
    // put them in the form.
    if (form_.draftCache.contains(project)) {
        form_.isLoadingDrafts = false;
        changed(Property::isLoadingDrafts);
        return;
    }
    const std::uint64_t token = ++form_.draftLoadToken;  // an older load still running applies nothing
    // Text typed before this load is already queued for the Keychain ahead of it (the switch
    // flushed it), so this load reads it back.
    form_.typedDuringDraftLoad.erase(project);
    form_.isLoadingDrafts = true;
    changed(Property::isLoadingDrafts);
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    // An empty result means that the load failed. No cache entry is made then, so showing the
    // project again tries once more, and text typed meanwhile stays set aside.
    drafts_->load(idsOf(fields), [weak, token, project](std::optional<LocalDraftStore::Values> loaded) {
        auto desk = weak.lock();
        if (!desk) return;
        SecretForm& form = desk->form_;
        // If project A loads with token 4 and project B then starts with 5, A's result finds 4
        // against 5 and is dropped, while B's is used.
        if (token == form.draftLoadToken && loaded) {
            std::vector<std::string> ids;
            std::map<std::string, SecretBytes> cached;
            // The cache gets copies because the loaded texts themselves are moved into the form
            // further down.
            for (const auto& [id, text] : *loaded) {
                ids.push_back(id);
                cached.insert_or_assign(id, text.clone());
            }
            // What was typed while the load ran is newer than what it read.
            if (auto typed = form.typedDuringDraftLoad.find(project); typed != form.typedDuringDraftLoad.end()) {
                for (const auto& [id, text] : typed->second) cached.insert_or_assign(id, text.clone());
                form.typedDuringDraftLoad.erase(typed);
            }
            form.draftCache.insert_or_assign(project, std::move(cached));
            // Tells the draft store which fields have something stored; forgetPersisted takes that
            // back when drafts are deleted.
            desk->drafts_->notePersisted(ids);
            // The person may have moved on while the load ran. The cache entry is still good for a
            // return, but the form on screen belongs to another project.
            if (form.selectedProject == project) {
                // Text typed while the load ran wins over the stored draft.
                for (auto& [id, text] : *loaded) {
                    // Presence in the map decides, not the length of the text: a field the person
                    // emptied during the load holds an empty entry, so its stored draft does not
                    // come back.
                    if (!form.values.contains(id)) form.values.insert_or_assign(id, std::move(text));
                }
                desk->changed(Property::values);
            }
        }
        // Outside the check above, so a failed load ends the loading state as well.
        if (form.selectedProject == project) {
            form.isLoadingDrafts = false;
            desk->changed(Property::isLoadingDrafts);
        }
    });
}

// Reads the drafts of the requested fields alone and guards the result by request id instead of a
// load token. It makes no draftCache entry, because an entry there counts as the whole project
// being loaded.
void SecretIntakeDesk::prefillDrafts(const AgentSecretRequest& request, const std::vector<SecretCatalogField>& fields) {
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    drafts_->load(idsOf(fields), [weak, id = request.id](std::optional<LocalDraftStore::Values> loaded) {
        auto desk = weak.lock();
        // Drafts that arrive after the request ended or another took its place are dropped, so
        // they cannot fill the wrong form.
        if (!desk || !loaded || !desk->request_ || desk->request_->id != id) return;
        std::vector<std::string> ids;
        for (auto& [field, text] : *loaded) {
            ids.push_back(field);
            // Text typed since the prompt opened is newer than the stored draft and stays.
            if (!desk->form_.values.contains(field)) desk->form_.values.insert_or_assign(field, std::move(text));
        }
        desk->drafts_->notePersisted(ids);
        desk->changed(Property::values);
    });
}

void SecretIntakeDesk::deleteLocalDrafts(const std::string& project, const std::vector<SecretCatalogField>& catalogFields) {
    // While an agent request is active its fields may be using these drafts, so nothing is deleted
    // and nothing is told.
    if (request_) return;
    const std::vector<std::string> ids = idsOf(catalogFields);
    // The copies in memory go first; otherwise showing the project again would bring back from the
    // cache what the key store is about to delete.
    form_.draftCache.erase(project);
    form_.typedDuringDraftLoad.erase(project);
    drafts_->forgetPersisted(ids);
    if (form_.selectedProject == project) {
        form_.values.clear();
        form_.visibleFields.clear();
        changed(Property::values);
        changed(Property::visibleFields);
    }
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    // The result arrives later and changes only the message: the form and the caches are already
    // cleared, even if the key store could not delete some drafts.
    drafts_->deleteDrafts(ids, [weak, project](bool failed) {
        auto desk = weak.lock();
        if (!desk) return;
        if (failed) return desk->host_.setErrorMessage("Some local drafts for " + project + " could not be deleted.");
        desk->host_.announce("Deleted local drafts for " + project + "; production was not changed");
    });
}

// ---- Submission and receipt -------------------------------------------------------------------

void SecretIntakeDesk::submit(std::function<void()> done) {
    // This check and the two after it return before any state has changed, and without calling
    // done.
    if (host_.appRole() != AppRole::admin) return;
    if (!form_.selectedProject) return;
    if (host_.busyFlag()) return;  // a submission or another production operation is under way
    // Both flags go up before the first step that waits. The busy flag refuses a second submit,
    // and isSubmitting_ holds back cancel and new activations until endSubmission takes both down.
    host_.setBusyFlag(true);
    isSubmitting_ = true;
    // Remembers which request these values were sent for, so the receipt can be matched to it
    // later. The person's own entry has no id, and then no agent receipt is built.
    submittedRequestId_ = request_ ? std::optional<std::string>(request_->id) : std::nullopt;
    host_.busyChanged();
    changed(Property::isSubmitting);
    host_.setErrorMessage(std::nullopt);
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    // Every pending draft write ends first, so none lands after the drafts are deleted below.
    flushPendingDraftWrites([weak, project = *form_.selectedProject, done = std::move(done)]() mutable {
        if (auto desk = weak.lock()) desk->runProductionExchange(std::move(project), std::move(done));
    });
}

// The way out of a submission that has started, whether it succeeded or failed. The flags are
// lowered before the deferred activations run, because land would otherwise see a submission under
// way and queue them again.
void SecretIntakeDesk::endSubmission(std::optional<std::string> failure, const std::function<void()>& done) {
    if (failure) host_.setErrorMessage(std::move(failure));
    host_.setBusyFlag(false);
    isSubmitting_ = false;
    submittedRequestId_.reset();
    host_.busyChanged();
    changed(Property::isSubmitting);
    // The list is moved out first, so a task that queues itself again goes into the member's new
    // list and not into the one being walked.
    auto deferred = std::move(afterSubmission_);
    // A vector that was moved from is valid, but its contents are unspecified, so it is emptied
    // explicitly.
    afterSubmission_.clear();
    for (auto& task : deferred) task();
    if (done) done();
}

void SecretIntakeDesk::runProductionExchange(std::string project, std::function<void()> done) {
    // Decided before production is called: a request that ends meanwhile does not change the call.
    const bool replacement = request_ && request_->kind == AgentRequestKind::secretReplacement;
    // Shared between the background task and its copies, so the secret texts exist once here and
    // can be cleared in one place.
    auto values = std::make_shared<std::map<std::string, SecretBytes>>();
    std::vector<std::string> submitted;
    const std::vector<SecretCatalogField>& fields = form_.selectedFields;
    for (const SecretCatalogField& field : fields) {
        auto found = form_.values.find(field.id);
        // Leaves out empty fields and takes a repeated id once: A filled, B empty and C filled
        // submits A and C. Text made only of blanks is not empty and is sent.
        if (found == form_.values.end() || found->second.empty() || values->contains(field.id)) continue;
        values->insert_or_assign(field.id, found->second.clone());
        submitted.push_back(field.id);
    }
    std::optional<std::string> expectedKeyId;
    if (replacement) {
        // A replacement must name exactly one field, have a value for it and carry the key id it
        // expects to replace. Anything else ends here, before production is called.
        if (fields.size() != 1 || !values->contains(fields.front().id) || !request_->expectedKeyId) {
            return endSubmission("Secret replacement lost its single-field key-identity binding", done);
        }
        expectedKeyId = request_->expectedKeyId;
    }
    if (!ports_.production) return endSubmission("The production tool is not available in this installation", done);
    // The agent's own reason goes with its request; the reason typed in the window is used only
    // without one.
    const std::string reason = request_ ? request_->reason : host_.reason();

    auto production = ports_.production;
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    // What the tool needs is copied or shared on the main thread, so the background work reads
    // neither the form nor the host.
    ports_.background([production, values, project, replacement, expectedKeyId, operatorID = host_.operatorID(), reason, submitted, weak,
                       executor, done = std::move(done)]() mutable {
        std::optional<IntakeReceipt> receipt;
        std::optional<std::string> failure;
        try {
            if (replacement) {
                // The binding check before the call leaves exactly one entry in the map, so the
                // first is the only one.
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
            auto desk = weak.lock();
            if (!desk) return;
            // A failed exchange only reports and ends: the typed values and their drafts stay, so
            // the person can submit again.
            if (failure) return desk->endSubmission(std::move(failure), done);
            desk->finishProductionExchange(project, replacement, submitted, *receipt, std::move(done));
        };
        resumeOnMain(executor, std::move(resume));
    });
}

void SecretIntakeDesk::finishProductionExchange(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                                const IntakeReceipt& receipt, std::function<void()> done) {
    // The request may have ended while production worked (the agent gave up): then nobody waits
    // for a receipt, but production holds the values and the form is reset all the same. The
    // receipt belongs to the request that was on screen when Submit was pressed; any other
    // request never gets it, whatever is active now.
    if (request_ && submittedRequestId_ && request_->id == *submittedRequestId_) {
        std::vector<AgentSecretReceipt::Item> items;
        for (const SecretCatalogField& field : form_.selectedFields) {
            const IntakeReceipt::Item* bound = nullptr;
            std::size_t matches = 0;
            for (const IntakeReceipt::Item& item : receipt.items) {
                // Items are bound by key, and each selected field needs exactly one. For fields A
                // and B, the items A, B, B match B twice, so no agent receipt is built from them.
                if (item.key != field.key) continue;
                bound = &item;
                ++matches;
            }
            if (matches != 1) {
                return endSubmission(TollhouseClientError::invalidResponse(
                                         "Production saved the request, but its receipt could not be bound to the requested fields")
                                         .what(),
                                     done);
            }
            // Carries identifiers only: the field, its key, its key id and its namespace, but not
            // the value.
            items.push_back(AgentSecretReceipt::Item{field.id, bound->key, bound->keyId, bound->namespaceName});
        }
        const AgentSecretReceipt answer = ReceiptBuilder(*request_, AgentRequestTerminalStatus::completed)
                                              .items(std::move(items))
                                              .transactionId(receipt.transactionId)
                                              .build(host_.now());
        try {
            // May throw when the receipt cannot be recorded or when the project cannot be shown
            // again. Production has already written by then, so the catch empties the slot and
            // closes the prompt in either case.
            finish(answer);
        } catch (...) {
            const std::string reason = describe(std::current_exception());
            request_.reset();
            host_.closePrompt(PromptKind::agentSecret);
            changed(Property::agentRequest);
            return endSubmission("Production saved the request, but Vantle could not deliver the value-free agent receipt: " + reason,
                                 done);
        }
    }
    // Counts what production reports as written, which is the number announced at the end.
    const std::size_t written = receipt.items.size();
    // When drafts are kept, the form is reset at once. Otherwise the written drafts are deleted
    // first and the reset waits for that, with the submission still marked as busy.
    if (host_.retainLocalDrafts()) return resetFormAfterProductionWrite(project, replacement, submitted, written, std::move(done));
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    drafts_->deleteWrittenDrafts(submitted, [weak, project, replacement, submitted, written, done = std::move(done)]() mutable {
        if (auto desk = weak.lock()) desk->resetFormAfterProductionWrite(project, replacement, submitted, written, std::move(done));
    });
}

void SecretIntakeDesk::resetFormAfterProductionWrite(const std::string& project, bool replacement,
                                                     const std::vector<std::string>& submitted, std::size_t written,
                                                     std::function<void()> done) {
    if (!host_.retainLocalDrafts()) {
        // Only what was written goes: the submitted fields of the submitted project. A project the
        // person moved to while production worked keeps its values, and with them its pending
        // drafts, which the refresh's switch would otherwise write as empty and so delete.
        if (form_.selectedProject == project) {
            for (const std::string& id : submitted) form_.values.erase(id);
        }
        // The catalog refresh re-selects the project: the written values must not return as drafts.
        if (auto cache = form_.draftCache.find(project); cache != form_.draftCache.end()) {
            for (const std::string& id : submitted) cache->second.erase(id);
        }
        if (auto typed = form_.typedDuringDraftLoad.find(project); typed != form_.typedDuringDraftLoad.end()) {
            for (const std::string& id : submitted) typed->second.erase(id);
        }
        // Goes with the deletion done before this call: the draft store must no longer believe
        // that these fields have something stored.
        drafts_->forgetPersisted(submitted);
        changed(Property::values);
    }
    // Revealed fields are masked again after a write, also when the drafts are kept.
    form_.visibleFields.clear();
    changed(Property::visibleFields);
    // One item reads "Saved 1 value in production", three read "Replaced 3 values" or "Saved 3
    // values", depending on the kind of request.
    host_.announce(std::string(replacement ? "Replaced" : "Saved") + " " + std::to_string(written) + " value" + (written == 1 ? "" : "s") +
                   " in production");
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    // The submission ends only when the refresh does, so the busy state covers it too. A failed
    // refresh is shown as an error, but the write before it stands.
    host_.refreshCatalogAfterWrite(project, [weak, done = std::move(done)](std::optional<std::string> failure) {
        if (auto desk = weak.lock()) desk->endSubmission(std::move(failure), done);
    });
}

// Records the cancelled receipt first, then drops what was typed, then closes the request. Each
// step relies on the one before: without a recorded receipt the agent would get no answer for a
// prompt that is gone.
void SecretIntakeDesk::cancel() {
    if (!request_) return;
    if (isSubmitting_) return;  // the submission's own receipt will tell what production holds
    const AgentSecretReceipt receipt = cancelledByOperatorReceipt(*request_, host_.now());
    // Describes the exception being handled, so it may only be called from inside a catch block.
    auto failed = [this] { host_.setErrorMessage("Could not cancel the agent request safely: " + describe(std::current_exception())); };
    try {
        recordTerminalReceipt(ports_.agentStore.get(), receipt);
    } catch (...) {
        return failed();  // the request, its prompt and its values stay as they were
    }
    // Comes before closeRequest, which shows the project again and with that flushes pending
    // drafts; the flush must not find the discarded text.
    discardPromptValues();
    try {
        closeRequest();
    } catch (...) {
        return failed();  // only the project could not be shown again: the request has ended
    }
    host_.announce("Cancelled the agent request; production was not changed");
}

// The person's Cancel of an agent prompt: what was typed for it is dropped, and its fields'
// drafts are deleted, so a value the person decided not to send is not kept sealed.
void SecretIntakeDesk::discardPromptValues() {
    const std::vector<std::string> ids = idsOf(form_.selectedFields);
    // Erased by id, so text held for fields outside this request is not touched.
    for (const std::string& id : ids) form_.values.erase(id);
    if (form_.selectedProject) {
        if (auto cache = form_.draftCache.find(*form_.selectedProject); cache != form_.draftCache.end()) {
            for (const std::string& id : ids) cache->second.erase(id);
        }
        if (auto typed = form_.typedDuringDraftLoad.find(*form_.selectedProject); typed != form_.typedDuringDraftLoad.end()) {
            for (const std::string& id : ids) typed->second.erase(id);
        }
    }
    // Forgotten first, so the pending writes that the prompt's closing flushes find an empty text
    // with nothing stored and make no Keychain call; the deletion, queued behind any write already
    // started, removes whatever is stored for these fields.
    drafts_->forgetPersisted(ids);
    // The callback is empty because nothing here waits for the deletion; the prompt closes without
    // it.
    drafts_->deleteWrittenDrafts(ids, [] {});
    changed(Property::values);
}

// If recording throws, closeRequest does not run and the request stays open with its prompt and
// values.
void SecretIntakeDesk::finish(const AgentSecretReceipt& receipt) {
    recordTerminalReceipt(ports_.agentStore.get(), receipt);
    closeRequest();
}

// Ends the request after its receipt was recorded: closes the prompt, clears the request and
// shows the project again (whose failure is thrown).
void SecretIntakeDesk::closeRequest() {
    host_.closePrompt(PromptKind::agentSecret);
    request_.reset();
    form_.visibleFields.clear();
    changed(Property::agentRequest);
    changed(Property::visibleFields);
    // Last because it can throw: by then the prompt is closed and the slot is empty, so a failure
    // here does not bring the request back.
    if (form_.selectedProject) host_.showProjectAgain(*form_.selectedProject);
}

// ---- Production presence -------------------------------------------------------------------------

void SecretIntakeDesk::loadProductionPresence(const std::string& project) {
    const std::uint64_t token = ++form_.presenceToken;  // the running load no longer changes what is shown
    std::optional<std::set<std::string>> known;
    // Looks in memory first, then in the presence store, which also gets the current time. A known
    // answer is shown at once, and production is still asked below for a fresh one.
    if (auto cached = form_.presenceCache.find(project); cached != form_.presenceCache.end()) {
        known = cached->second;
    } else if (ports_.presenceStore) {
        known = ports_.presenceStore->presentKeys(project, host_.now());
    }
    if (known) {
        form_.presenceCache.insert_or_assign(project, *known);
        form_.productionPresentKeys = *known;
        // With a known answer the fields do not show as checking, although the refresh below still
        // runs. Only a project without one shows the loading state.
        form_.isLoadingPresence = false;
    } else {
        form_.productionPresentKeys.clear();
        form_.isLoadingPresence = true;
    }
    changed(Property::productionPresentKeys);
    changed(Property::isLoadingPresence);
    // Without the production tool no fresh answer can come, so the loading state ends here and
    // known keys stay shown.
    if (!ports_.production) {
        form_.isLoadingPresence = false;
        changed(Property::isLoadingPresence);
        return;
    }

    auto production = ports_.production;
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    ports_.background([production, weak, executor, project, token] {
        std::optional<SecretSchema> schema;
        try {
            schema = Instrumentation::measure(InstrumentedOperation::productionSchema, [&] { return production->schema(project); });
        } catch (...) {
            // A failure becomes an empty schema. The landing step then leaves the shown and the
            // cached keys as they were.
            schema.reset();
        }
        auto resume = [weak, project, token, schema = std::move(schema)] {
            auto desk = weak.lock();
            if (!desk) return;
            SecretForm& form = desk->form_;
            // False once a newer load or a switch to a development-only project has raised the
            // token. Such a late answer is neither cached nor written to the presence store.
            const bool current = token == form.presenceToken;
            if (!schema) {
                if (current)
                    Diagnostics::record(DiagnosticEvent::productionPresenceFailed, std::nullopt, std::nullopt,
                                        Diagnostics::Outcome::failed);
            } else if (current) {
                Diagnostics::record(DiagnosticEvent::productionPresenceLoaded, std::nullopt,
                                    static_cast<std::int64_t>(schema->fields.size()), Diagnostics::Outcome::ok);
                std::set<std::string> present;
                for (const SecretField& field : schema->fields) {
                    // Collected by key and not by field id, because state looks the keys up that
                    // way.
                    if (field.present) present.insert(field.key);
                }
                form.presenceCache.insert_or_assign(project, present);
                if (desk->ports_.presenceStore) desk->ports_.presenceStore->store(present, project, desk->host_.now());
                // activate changes the selected project without raising the token, so a current
                // answer may still belong to a project no longer shown. It is cached above but not
                // displayed.
                if (form.selectedProject == project) {
                    form.productionPresentKeys = std::move(present);
                    desk->changed(Property::productionPresentKeys);
                }
            }
            // Also reached after a failure, so the fields do not stay in the checking state.
            if (form.selectedProject == project) {
                form.isLoadingPresence = false;
                desk->changed(Property::isLoadingPresence);
            }
        };
        resumeOnMain(executor, std::move(resume));
    });
}

// ---- Reveal, copy and clipboard clearing ----------------------------------------------------

void SecretIntakeDesk::clearHumanAccessSurface() {
    // Masks the revealed fields and clears our copied text now instead of waiting for the delay.
    form_.visibleFields.clear();
    changed(Property::visibleFields);
    // Without a task the delayed clearing finds no matching token and does nothing.
    clipboardClearTask_.reset();
    if (clipboardFingerprint_) clearClipboardIfUnchanged(*clipboardFingerprint_);
}

// Hiding a revealed value needs no authorization, so it is handled first and returns. Showing one
// has to pass authorizeHumanAccess, and the field is unmasked only when that grants it.
void SecretIntakeDesk::toggleReveal(const SecretCatalogField& field) {
    if (form_.visibleFields.erase(field.id) > 0) return changed(Property::visibleFields);
    auto value = form_.values.find(field.id);
    // The person is not asked to authorize a field that has nothing to show.
    if (value == form_.values.end() || value->second.empty()) {
        Diagnostics::record(DiagnosticEvent::revealRequested, std::nullopt, std::nullopt, Diagnostics::Outcome::empty);
        return;
    }
    Diagnostics::record(DiagnosticEvent::revealRequested);
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    // Keeps the id and not the field, since the reference may no longer be valid when the answer
    // comes.
    authorizeHumanAccess(HumanAccessAction::reveal, field.key, [weak, id = field.id](bool granted) {
        auto desk = weak.lock();
        if (!desk) return;
        if (!granted) {
            Diagnostics::record(DiagnosticEvent::revealDeclined, std::nullopt, std::nullopt, Diagnostics::Outcome::declined);
            return;
        }
        Diagnostics::record(DiagnosticEvent::revealGranted, std::nullopt, std::nullopt, Diagnostics::Outcome::ok);
        desk->form_.visibleFields.insert(id);
        desk->changed(Property::visibleFields);
    });
}

void SecretIntakeDesk::copy(const SecretCatalogField& field) {
    auto value = form_.values.find(field.id);
    if (value == form_.values.end() || value->second.empty() || !ports_.clipboard) return;
    // What is copied is the value as it was asked for; an edit during the prompt changes nothing.
    auto copied = std::make_shared<SecretBytes>(value->second.clone());
    Diagnostics::record(DiagnosticEvent::copyRequested);
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    authorizeHumanAccess(HumanAccessAction::copy, field.key, [weak, copied](bool granted) {
        auto desk = weak.lock();
        if (!desk) return;
        if (!granted) {
            Diagnostics::record(DiagnosticEvent::copyDeclined, std::nullopt, std::nullopt, Diagnostics::Outcome::declined);
            return;
        }
        Diagnostics::record(DiagnosticEvent::copyGranted, std::nullopt, std::nullopt, Diagnostics::Outcome::ok);
        // Taken before the text is moved to the clipboard, since the buffer cannot be relied on
        // after that. The digest is what later recognises our own copy without keeping the value.
        const Sha256Digest digest = digestOf(copied->exposedView());
        desk->ports_.clipboard->clearContents();
        desk->ports_.clipboard->setContents(ClipboardContents::secretText(std::move(*copied)));
        desk->clipboardFingerprint_ = digest;
        desk->host_.announce(std::string(copiedAnnouncement));

        // Arming a new clearing cancels the earlier one: only the newest token is acted on.
        const std::uint64_t token = ++desk->clipboardClearTokens_;
        // If a copy with token 7 is followed by one with token 8, the first timer finds 8 and does
        // nothing, so the second copy keeps its full delay.
        desk->clipboardClearTask_ = token;
        desk->ports_.delayed(clipboardClearDelay, [weak, token, digest] {
            auto current = weak.lock();
            if (!current || current->clipboardClearTask_ != token) return;
            current->clearClipboardIfUnchanged(digest);
        });
    });
}

// Reduces the verdict to yes or no: done gets true only for granted. A failed check also shows its
// message, and other verdicts give a plain false.
void SecretIntakeDesk::authorizeHumanAccess(HumanAccessAction action, const std::string& name, std::function<void(bool)> done) {
    auto authorization = ports_.humanAccessAuthorization;
    if (!authorization) {
        // No session to ask: nothing leaves the mask.
        host_.setErrorMessage(std::string(deviceAuthenticationUnavailable));
        done(false);
        return;
    }
    std::weak_ptr<SecretIntakeDesk> weak = weak_from_this();
    authorization->authorize(action, name, [weak, done = std::move(done)](HumanAccessVerdict verdict) {
        auto desk = weak.lock();
        if (!desk) return;
        if (verdict.kind == HumanAccessVerdict::Kind::failed) desk->host_.setErrorMessage(verdict.failure);
        done(verdict.kind == HumanAccessVerdict::Kind::granted);
    });
}

void SecretIntakeDesk::clearClipboardIfUnchanged(const Sha256Digest& digest) {
    if (ports_.clipboard) {
        // Only our own copy is cleared: text the person copied since then is theirs.
        if (std::optional<SecretBytes> text = ports_.clipboard->plainText()) {
            // Compares digests, so the copied text itself does not have to be kept for this check.
            if (sameDigest(digestOf(text->exposedView()), digest)) ports_.clipboard->clearContents();
        }
    }
    // Forgotten even when the clipboard holds other text by now, since nothing of ours is left to
    // clear. A newer copy with a different digest keeps its fingerprint and its task.
    if (clipboardFingerprint_ && sameDigest(*clipboardFingerprint_, digest)) {
        // The digest parameter may refer to this very member, as in clearHumanAccessSurface, so it
        // must not be read after the reset.
        clipboardFingerprint_.reset();
        clipboardClearTask_.reset();
    }
}

}  // namespace vantle
