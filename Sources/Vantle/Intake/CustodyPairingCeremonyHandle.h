/*
 * Forwards the custody pairing interface to one shared ceremony model, so the desk can work with
 * the interface alone. It keeps no state besides that pointer: each answer is read from the model
 * at the time of the call.
 */
#pragma once

// The groups subsystem's ceremony model as the vault model's custody pairing desk holds it. The
// window host reaches the model through it.

#include "Vantle/Groups/CustodyPairingCeremonyModel.h"
#include "Vantle/Intake/PendingRequests.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class CustodyPairingCeremonyHandle final : public CustodyPairingCeremonyModelling {
public:
    // The methods below dereference the model, so it must not be null.
    explicit CustodyPairingCeremonyHandle(std::shared_ptr<CustodyPairingCeremonyModel> model) : model_(std::move(model)) {}

    const std::shared_ptr<CustodyPairingCeremonyModel>& model() const { return model_; }

    const std::string& project() const override { return model_->project(); }
    std::optional<std::string> groupDisplayName() const override {
        if (!model_->group()) return std::nullopt;
        return model_->group()->displayName;
    }
    bool completed() const override { return model_->completed(); }
    // Empty while the model has no pending offer, so the id can appear or vanish between calls.
    std::optional<std::string> ceremonyId() const override {
        if (!model_->pendingOffer()) return std::nullopt;
        return model_->pendingOffer()->ceremonyId;
    }
    void bootstrap(std::function<void()> done) override { model_->bootstrap(std::move(done)); }
    void beginFromAgent(std::function<void()> done) override { model_->beginFromAgent(std::move(done)); }

private:
    std::shared_ptr<CustodyPairingCeremonyModel> model_;
};

}  // namespace vantle
