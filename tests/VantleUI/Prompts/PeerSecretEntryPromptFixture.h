#pragma once

// The real vault model holding one peer's secret request, for the peer secret entry prompt's
// tests: a recording answer in place of the model's relay reply, and the model's change callback
// wired to the prompt's events as the app wires it. The model has an identity and a device owner
// who approves, but no relay: its own entered answer fails on the relay and leaves the error line.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"
#include "VantleUI/Prompts/PeerSecretEntryPrompt.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "support/VaultWiring.h"
#include "support/DeviceOwner.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle::testing {

inline const BridgeDate peerRequestCreated = BridgeDate{std::chrono::seconds(1'800'000'000)};

inline PeerSecretEntryRequest peerRequest(std::optional<std::string> expectedKeyId = std::nullopt, std::string project = "web-app") {
    PeerSecretEntryRequest request;
    request.id = "pse-0f4c2b1e-8a9d-4c3b-9e2f-1a2b3c4d5e6f";
    request.groupId = "grp-1";
    request.project = std::move(project);
    request.fieldId = "fld-1";
    request.fieldKey = "WEB_APP_STRIPE_KEY";
    request.expectedKeyId = std::move(expectedKeyId);
    request.requesterDisplayName = "Bob";
    request.requester = "Claude";
    request.reason = "Rotate the payment key";
    request.origin = AgentRequestOrigin{"claude-code", "opus", "web-app", "sess-42"};
    request.createdAt = peerRequestCreated;
    return request;
}

// Records every answer the prompt asks for and holds its `done` until the test returns it.
struct RecordingAnswer {
    std::vector<PeerSecretEntryOutcome> outcomes;
    std::deque<std::function<void()>> pending;

    PeerSecretEntryPromptWindow::Answer function() {
        return [this](PeerSecretEntryOutcome outcome, std::function<void()> done) {
            outcomes.push_back(outcome);
            pending.push_back(std::move(done));
        };
    }
    // The oldest answer returns (a failed answer: the model keeps the request).
    void returnOne() {
        auto done = std::move(pending.front());
        pending.pop_front();
        if (done) done();
    }
};

class PeerPromptModel {
public:
    PeerPromptModel() {
        VaultWiring d;
        d.model.appRole = AppRole::member;
        d.model.prompts = std::make_shared<NoPromptHost>();
        d.model.now = [] { return peerRequestCreated; };
        d.model.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.requests.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        owner->approvesAll = true;
        d.deviceAuthenticator = owner;
        d.groups.peerSecretEntry.identity = [identity = std::make_shared<const DeviceIdentity>()] { return identity; };
        model = wireVaultModel(std::move(d));
        relays = relayVaultChanges(*model, events);
    }
    std::string heldValue() const {
        const SecretBytes& value = model->peerSecretEntryDesk()->value();
        return std::string(reinterpret_cast<const char*>(value.data()), value.size());
    }

    // Runs the background jobs, and those they queue, until none is left.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }

    std::shared_ptr<ScriptedDeviceOwner> owner = std::make_shared<ScriptedDeviceOwner>();
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<VaultModel> model;
    ShellEvents events;
    std::vector<Subscription> relays;
};

}  // namespace vantle::testing
