#pragma once

// The desk of project-key plans (projectKeyPlan): several project key stores authorized, keys
// stored or renamed in one sitting the person approves. The sitting itself is a
// ProjectKeyPlanModel; this desk resolves the plan against the registry, opens the sitting with
// its custody writer and device-owner check, and records the sitting's receipt when it ends.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class ProjectKeyPlanModel;

// The properties of the PlanSittingDesk that its windows follow.
enum class PlanSittingDeskProperty { projectKeyPlanSitting };

constexpr auto enumNames(PlanSittingDeskProperty) {
    return std::to_array<EnumName<PlanSittingDeskProperty>>({
        {PlanSittingDeskProperty::projectKeyPlanSitting, "projectKeyPlanSitting"},
    });
}

class PlanSittingDesk : public Observable<PlanSittingDeskProperty>, public std::enable_shared_from_this<PlanSittingDesk> {
public:
    using Property = PlanSittingDeskProperty;

    using Clock = std::function<BridgeDate()>;

    struct Ports {
        std::shared_ptr<AgentRequestStore> agentStore;
        // The operator Keychain store the sitting writes keys to; absent, a plan that would write
        // is refused.
        std::shared_ptr<KeychainStore> operatorKeychain;
        // The Keychain store of the fingerprint salt; absent, rows that store or rename fail on it.
        std::shared_ptr<KeychainStore> registerKeychain;
        // The project-key registry; the default registry folder when absent.
        std::optional<ProjectKeyStore> records;
        DeviceOwnerCheck askDeviceOwner;
        // The sitting's own clock (the model's).
        Clock now;
    };

    // The host must outlive the desk (the model that holds both).
    PlanSittingDesk(KeyDeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    const std::shared_ptr<ProjectKeyPlanModel>& sitting() const { return sitting_; }
    // Resolves the plan; a plan with nothing to do is answered at once, any other opens a sitting.
    // Throws the error that rejects the request.
    void activate(const AgentSecretRequest& request, bool presentPrompt);
    void presentPrompt();
    // True while the sitting waits for the device owner.
    bool isStoring() const { return isStoring_; }
    // The person's Cancel: the sitting ends itself and writes its own receipt.
    void cancel();
    // Records the sitting's receipt and closes it; a receipt that cannot be recorded shows as the
    // error, and the sitting is closed anyway.
    void finish(const AgentSecretReceipt& receipt);

private:
    KeyDeskHost& host_;
    Ports ports_;
    std::shared_ptr<ProjectKeyPlanModel> sitting_;
    bool isStoring_ = false;
};

}  // namespace vantle
