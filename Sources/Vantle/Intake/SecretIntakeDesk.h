#pragma once

// The desk of production secret requests (secretIntake, secretReplacement) and of the form they
// share with the main window's editor: what the person types, pastes or generates for a
// project's production fields, kept as Keychain drafts until sent, revealed or copied only after
// the person's authority, and sent to production with exactly one value-free receipt for the
// agent whose request was on screen. Values stay in SecretBytes throughout; no message, log line
// or diagnostics event carries one.
//
// The form's state is a plain struct the model also sets: applying a project, a catalog reset and
// a role change are catalog work of the model, and the form is what they change.

#include "Vantle/Drafts/LocalDraftStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Production/ProductionPresenceCache.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Intake/Clipboard.h"
#include "Vantle/Drafts/DraftsKeychain.h"
#include "Vantle/HumanAccess/HumanAccessAuthorizing.h"
#include "Vantle/Catalog/ProductionSchemaSource.h"
#include "Vantle/Catalog/SecretCatalogField.h"
#include "Vantle/Catalog/SecretSchema.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

struct SecretForm {
    std::optional<std::string> selectedProject;
    std::vector<SecretCatalogField> selectedFields;
    // Field id to text. A field is filled when its entry is not empty.
    std::map<std::string, SecretBytes> values;
    std::set<std::string> visibleFields;
    std::set<std::string> productionPresentKeys;
    bool isLoadingDrafts = false;
    bool isLoadingPresence = false;
    // The loaded drafts of each project, by field id.
    std::map<std::string, std::map<std::string, SecretBytes>> draftCache;
    // Text typed into a project's fields while its drafts were loading (no cache entry yet), by
    // project: the landing load puts it over the stored drafts, so the cache holds the newer text.
    std::map<std::string, std::map<std::string, SecretBytes>> typedDuringDraftLoad;
    std::map<std::string, std::set<std::string>> presenceCache;
    // The newest presence load: an older one that lands changes no published state.
    std::uint64_t presenceToken = 0;
    // The newest draft load: an older one that lands applies nothing.
    std::uint64_t draftLoadToken = 0;
};

class SecretIntakeHost : public DeskHost {
public:
    virtual AppRole appRole() const = 0;
    virtual const std::string& operatorID() const = 0;
    // The change reason typed in the main window (an agent's request carries its own).
    virtual const std::string& reason() const = 0;
    virtual bool retainLocalDrafts() const = 0;
    virtual const std::string& searchQuery() const = 0;
    // An agent's secret request or an operator credential request holds the form.
    virtual bool isAgentRequestActive() const = 0;
    // The model's own busy flag, which a catalog load and a submission share.
    virtual bool busyFlag() const = 0;
    virtual void setBusyFlag(bool busy) = 0;
    virtual void setHasCurrentCatalog(bool current) = 0;
    // Applies the project again (its catalog fields, drafts and presence); throws when it cannot.
    virtual void showProjectAgain(const std::string& project) = 0;
    // Reads the live catalog after a production write, applies it with `project` preferred and
    // saves it; `done` runs on the main thread with nothing or the failure's sentence.
    virtual void refreshCatalogAfterWrite(const std::string& project, std::function<void(std::optional<std::string>)> done) = 0;
};

// The properties of the SecretIntakeDesk that its windows follow.
enum class SecretIntakeDeskProperty {
    agentRequest,
    selectedProject,
    selectedFields,
    values,
    visibleFields,
    productionPresentKeys,
    isLoadingDrafts,
    isLoadingPresence,
    isSubmitting
};

constexpr auto enumNames(SecretIntakeDeskProperty) {
    return std::to_array<EnumName<SecretIntakeDeskProperty>>({
        {SecretIntakeDeskProperty::agentRequest, "agentRequest"},
        {SecretIntakeDeskProperty::selectedProject, "selectedProject"},
        {SecretIntakeDeskProperty::selectedFields, "selectedFields"},
        {SecretIntakeDeskProperty::values, "values"},
        {SecretIntakeDeskProperty::visibleFields, "visibleFields"},
        {SecretIntakeDeskProperty::productionPresentKeys, "productionPresentKeys"},
        {SecretIntakeDeskProperty::isLoadingDrafts, "isLoadingDrafts"},
        {SecretIntakeDeskProperty::isLoadingPresence, "isLoadingPresence"},
        {SecretIntakeDeskProperty::isSubmitting, "isSubmitting"},
    });
}

class SecretIntakeDesk : public Observable<SecretIntakeDeskProperty>, public std::enable_shared_from_this<SecretIntakeDesk> {
public:
    using Property = SecretIntakeDeskProperty;

    // What the desk works with apart from its runners. The agent request family's ports hold the
    // same members and hand them to the desk as they are (VaultDesks.h).
    struct Sources {
        // Production writes (intake, replace) and the live schema behind presence.
        std::shared_ptr<TollhouseClient> production;
        // The live schema read when a request is activated; the production client when absent.
        std::shared_ptr<ProductionSchemaSource> schemas;
        // The presence cache file; none keeps presence in memory only. Also cleared when the app's
        // role changes.
        std::shared_ptr<ProductionPresenceCache> presenceStore;
        std::shared_ptr<AgentRequestStore> agentStore;
        // The drafts' Keychain, and the queue that runs its work one job at a time, in order (a
        // queue of the desk's own when absent).
        std::shared_ptr<DraftsKeychain> draftsKeychain;
        BackgroundRunner draftsKeychainQueue;
        std::shared_ptr<Clipboard> clipboard;  // absent: copying and pasting do nothing
        // Grants reveal and copy; absent, both fail with "Device authentication is unavailable".
        std::shared_ptr<HumanAccessAuthorizing> humanAccessAuthorization;
    };

    struct Ports : Sources {
        std::shared_ptr<MainExecutor> executor;  // where background results land; inline when absent
        BackgroundRunner background;
        DelayedRunner delayed;
    };

    enum class KeyState { present = 0, missing = 1, drafted = 2, checking = 3 };

    static constexpr std::chrono::milliseconds clipboardClearDelay{30000};

    // Builds the desk and its draft store. The host must outlive the desk.
    static std::shared_ptr<SecretIntakeDesk> make(SecretIntakeHost& host, Ports ports);

    SecretForm& form() { return form_; }
    // The model changes the form directly when the catalog or the selection moves; it tells the
    // form's observers through here.
    void formChanged(Property property) const { changed(property); }
    // Forgets the presence the cache file holds (the app's role changed).
    void clearPresenceStore() {
        if (ports_.presenceStore) ports_.presenceStore->clear();
    }
    void setSelectedFields(std::vector<SecretCatalogField> fields) {
        form_.selectedFields = std::move(fields);
        changed(Property::selectedFields);
    }
    void setVisibleFields(std::set<std::string> fields) {
        form_.visibleFields = std::move(fields);
        changed(Property::visibleFields);
    }
    const SecretForm& form() const { return form_; }
    // ---- What the form shows ----
    const std::optional<std::string>& selectedProject() const { return form_.selectedProject; }
    const std::vector<SecretCatalogField>& selectedFields() const { return form_.selectedFields; }
    // The form's values, field id to text. A field is filled when its entry is not empty.
    const std::map<std::string, SecretBytes>& values() const { return form_.values; }
    const std::set<std::string>& visibleFields() const { return form_.visibleFields; }
    const std::set<std::string>& productionPresentKeys() const { return form_.productionPresentKeys; }
    bool isLoadingDrafts() const { return form_.isLoadingDrafts; }
    bool isLoadingPresence() const { return form_.isLoadingPresence; }
    // The app's busy state and error message as the host holds them, which the form's prompt shows.
    bool appIsBusy() const { return host_.isBusy(); }
    const std::optional<std::string>& errorMessage() const { return host_.currentError(); }
    // The person dismissed the error's alert: the message goes.
    void dismissErrorMessage() { host_.dismissError(); }
    const std::optional<AgentSecretRequest>& request() const { return request_; }
    void setRequest(std::optional<AgentSecretRequest> request);
    const std::set<std::string>& persistedDraftIds() const { return drafts_->persistedDraftIds(); }

    // ---- The form ----
    // Stores one field's text (an empty text too), in the selected project's cached drafts when
    // those are loaded, and, for the admin role (the one that can submit), schedules the field's
    // draft write.
    void setValue(SecretBytes value, const SecretCatalogField& field);
    // Whether Submit is enabled: an operator identity, and with an agent request every requested
    // field filled (optional ones too), otherwise a reason, at least one filled field and every
    // required one filled; never while a production operation runs.
    bool canSubmit() const;
    // The fields the editor lists: searched in the main window, all requested ones for an agent.
    std::vector<SecretCatalogField> filteredFields() const;
    KeyState state(const SecretCatalogField& field) const;
    // Fills a generated field with a fresh random value, as typed text.
    void generate(const SecretCatalogField& field);
    std::optional<std::string> automaticPrefix() const;
    // Fills fields from key/value rows of the clipboard's text (dotenv, export or tab-separated).
    void pasteRowsFromClipboard();
    // Shows a project's catalog fields with its cached drafts and presence and starts both loads;
    // with no fields (a development-only project) empties the form and ends the loads under way.
    void showProject(const std::string& project, const std::vector<SecretCatalogField>* catalogFields);

    // ---- Activation ----
    // Reads the request's live schema off the main thread, accepts it only for the request's
    // project, version 1 and plane "host", resolves the requested fields and activates the
    // request (once a running submission has ended). `done` runs on the main thread with nothing,
    // or the error that rejects the request (the tool's, the resolver's or one of the lane
    // sentences); it does not run once the desk is gone.
    void refreshCatalogAndActivate(AgentSecretRequest request, bool presentPrompt, std::function<void(std::exception_ptr)> done);
    // Starts the form for a claimed secret intake or replacement request whose fields are
    // already resolved against the live schema; throws when the request is invalid or expired.
    void activate(const AgentSecretRequest& request, std::vector<SecretCatalogField> resolvedFields, bool presentPrompt);

    // ---- Drafts ----
    // Starts every pending draft write at once with the texts as they are now; `done` runs on the
    // main thread when they have ended.
    void flushPendingDraftWrites(std::function<void()> done = {});
    // Starts the pending draft writes before the form's values are replaced (a project switch, a
    // new request, a reset), so that no pending write reads another project's values.
    void flushDraftsBeforeSwitch();
    // Forgets the project's drafts at once and deletes them from the Keychain in the background;
    // does nothing while an agent request is active.
    void deleteLocalDrafts(const std::string& project, const std::vector<SecretCatalogField>& catalogFields);
    // Shows the cached presence of the project's keys at once and reads the live schema for the
    // current answer; a newer load supersedes an older one.
    void loadProductionPresence(const std::string& project);

    // ---- Submission and the request's end ----
    // Sends the filled values of the form to production (the agent request's replace or intake,
    // else an intake from the editor), answers the agent with a value-free receipt, deletes the
    // written drafts unless they are retained, and refreshes the catalog. Its outcome shows in
    // errorMessage, statusMessage and the agent's receipt; `done` runs on the main thread when
    // the submission has ended (it does not run for a call that was refused at once).
    void submit(std::function<void()> done = {});
    // True from the start of a submission until it has ended: production may be storing values.
    bool isSubmitting() const { return isSubmitting_; }
    // Whether the agent prompt may offer Cancel: an active request and no submission running.
    bool canCancel() const { return request_.has_value() && !isSubmitting_; }
    // Cancels the request with a "cancelled" receipt, and deletes the drafts of its fields: what
    // the person typed for a request they declined is not kept. While a submission runs it does
    // nothing: production may already hold the value, so "production was not changed" could be
    // false; the submission's own receipt ends the request instead.
    void cancel();
    // Ends the request with its terminal receipt: records it, closes the prompt, clears the
    // request and shows the project again. Throws when the receipt cannot be recorded (nothing
    // else changes then) or when the project cannot be shown again.
    void finish(const AgentSecretReceipt& receipt);

    // ---- Reveal, copy and clipboard clearing ----
    // Hides a shown field at once; reveals a field with a value after the person's authority.
    void toggleReveal(const SecretCatalogField& field);
    // Copies the field's value, as it is now, after the person's authority, and clears the
    // clipboard 30 s later if it still holds that value.
    void copy(const SecretCatalogField& field);
    // Hides every revealed value, cancels the pending clearing and clears a copied value that is
    // still on the clipboard.
    void clearHumanAccessSurface();

private:
    SecretIntakeDesk(SecretIntakeHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    void storeValue(const SecretCatalogField& field, SecretBytes value);
    void loadDrafts(const std::string& project, const std::vector<SecretCatalogField>& fields);
    void prefillDrafts(const AgentSecretRequest& request, const std::vector<SecretCatalogField>& fields);
    void land(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt,
              const std::function<void(std::exception_ptr)>& done);
    void resolveAndActivate(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt);
    void runProductionExchange(std::string project, std::function<void()> done);
    void finishProductionExchange(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                  const IntakeReceipt& receipt, std::function<void()> done);
    void resetFormAfterProductionWrite(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                       std::size_t written, std::function<void()> done);
    void endSubmission(std::optional<std::string> failure, const std::function<void()>& done);
    void closeRequest();
    void discardPromptValues();
    void authorizeHumanAccess(HumanAccessAction action, const std::string& name, std::function<void(bool)> done);
    void clearClipboardIfUnchanged(const Sha256Digest& digest);

    SecretIntakeHost& host_;
    Ports ports_;
    SecretForm form_;
    std::shared_ptr<LocalDraftStore> drafts_;
    std::optional<AgentSecretRequest> request_;
    bool isSubmitting_ = false;
    // The request that was active when Submit was pressed, if any: production's receipt is bound
    // to that request only, never to one that became active while production worked.
    std::optional<std::string> submittedRequestId_;
    // Activations that landed while a submission ran; they run once it has ended, so a new
    // request's form never replaces the one production is writing.
    std::vector<std::function<void()>> afterSubmission_;
    // The digest of the value last copied, while it may still be on the clipboard (memory only).
    std::optional<Sha256Digest> clipboardFingerprint_;
    // The pending clearing, by token: a clearing runs only while its token is the current one.
    std::optional<std::uint64_t> clipboardClearTask_;
    std::uint64_t clipboardClearTokens_ = 0;
};

}  // namespace vantle
