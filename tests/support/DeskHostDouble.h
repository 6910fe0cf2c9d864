#pragma once

// The host of a request desk without the vault model: it records what the desks it follows
// publish (by name, with the busy notices in as "isBusy"), announces, sets as its error and does with its prompts, answers the time from a
// clock the test sets, and holds the flags the model would (busy, a key store running, the form's settings).

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/MintedRequestDesk.h"
#include "Vantle/Intake/SecretIntakeDesk.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle::testing {

class RecordingDeskHost final : public MintingDeskHost, public SecretIntakeHost {
public:
    // ---- DeskHost ----
    void busyChanged() override { published.emplace_back("isBusy"); }
    void announce(const std::string& message) override { announced.push_back(message); }
    void setErrorMessage(std::optional<std::string> message) override {
        errorMessage = std::move(message);
        published.emplace_back("errorMessage");
    }
    const std::optional<std::string>& currentError() const override { return errorMessage; }
    void dismissError() override {
        if (errorMessage) setErrorMessage(std::nullopt);
    }
    void showPrompt(PromptKind kind) override { shown.push_back(kind); }
    void closePrompt(PromptKind kind) override { closed.push_back(kind); }
    BridgeDate now() const override { return clock; }
    bool isBusy() const override { return busy || (storing && storing()); }

    // ---- KeyDeskHost ----
    bool isStoringKey() const override { return storing && storing(); }
    void reloadProjectRegistryReportingIssues() override { ++registryReloads; }
    void refreshProjectKeyProjects() override {
        ++registryReloads;
        if (registryFailure) throw std::runtime_error(*registryFailure);
    }

    // ---- SecretIntakeHost ----
    AppRole appRole() const override { return role; }
    const std::string& operatorID() const override { return operatorIdentity; }
    const std::string& reason() const override { return changeReason; }
    bool retainLocalDrafts() const override { return retainDrafts; }
    const std::string& searchQuery() const override { return query; }
    bool isAgentRequestActive() const override { return agentRequestActive && agentRequestActive(); }
    bool busyFlag() const override { return busy; }
    void setBusyFlag(bool value) override { busy = value; }
    void setHasCurrentCatalog(bool current) override { hasCurrentCatalog = current; }
    void showProjectAgain(const std::string& project) override { shownAgain.push_back(project); }
    void refreshCatalogAfterWrite(const std::string& project, std::function<void(std::optional<std::string>)> done) override {
        refreshedAfterWrite.push_back(project);
        done(refreshFailure);
    }

    // Records the desk's changes in `published` while this host lives.
    template <class Desk>
    void follow(Desk& desk) {
        following.push_back(desk.observeAll([this](typename Desk::Property property) { published.emplace_back(rawValue(property)); }));
    }

    bool publishedAny(std::string_view property) const {
        return std::find(published.begin(), published.end(), property) != published.end();
    }

    BridgeDate clock = BridgeDate(std::chrono::seconds(1'800'000'000));
    std::vector<std::string> published, announced;
    std::optional<std::string> errorMessage;
    std::vector<PromptKind> shown, closed;
    bool busy = false;
    // Whether a key store runs anywhere (the model asks all its key desks); none means no.
    std::function<bool()> storing;
    int registryReloads = 0;
    std::optional<std::string> registryFailure;

    AppRole role = AppRole::admin;
    std::string operatorIdentity = "operator@example.com";
    std::string changeReason = "Rotate the key";
    bool retainDrafts = false;
    std::string query;
    std::function<bool()> agentRequestActive;
    bool hasCurrentCatalog = false;
    std::vector<std::string> shownAgain, refreshedAfterWrite;
    std::optional<std::string> refreshFailure;
    std::vector<Subscription> following;
};

}  // namespace vantle::testing
