/*
 * Wires a vault model to a request store and a project-key registry in temporary folders, and
 * replaces its time, background work and owner check with objects the test holds. A test puts a
 * request in the store with enqueue(), calls poll() to let the intake hand it to the model, and
 * reads the outcome with receiptOf(). Nothing the model queues runs by itself: jobs wait in one
 * queue until poll() or runJobs() empties it on the test's own thread.
 */
#pragma once

// Operator credential, project-key and project-key plan requests over the real request store,
// the real project-key registry and the real Keychain store (its custody backend kept in memory),
// driven through the intake poll as the app drives them. One fixture for the vault model's key
// request tests, each kind in its own file.

#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "support/VaultWiring.h"
#include "support/DeviceOwner.h"
#include "support/ItemValues.h"
#include "support/RecordingPromptHost.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>

namespace vantle::testing {

using namespace std::chrono_literals;

// A fixed instant, so request times follow from the test's clock and not from the day it runs.
inline const BridgeDate start = BridgeDate{std::chrono::seconds(1'800'000'000)};

inline SecretBytes bytesOf(std::string_view text) { return secretOf(text); }

using Prompts = RecordingPromptHost;
using MemoryCustody = MemoryCustodyValues;
using Owner = ScriptedDeviceOwner;

class KeyRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<AgentRequestStore>(bridge.path() / "AgentBridge" / "v1");
        store->prepare();
        intake = std::make_shared<AgentBridgeIntake>(store);
        intake->installKeyRequestActivations();
        registry.emplace(registryFolder.path());
        // Shares `custody` with the register Keychain below; the two stores differ in their
        // service name.
        keychain = std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService), KeychainBackend::loginKeychain, custody);

        VaultWiring d;
        d.model.client = std::make_shared<TollhouseClient>(standIn.runner());
        d.model.projectKeyStore = std::make_shared<StoredProjectKeyRegistry>(*registry);
        d.requests.projectKeyRecords = *registry;
        d.requests.operatorKeychain = keychain;
        d.requests.registerKeychain =
            std::make_shared<KeychainStore>(std::string(FingerprintSalt::service), KeychainBackend::loginKeychain, custody);
        d.deviceAuthenticator = owner;
        d.model.appRole = AppRole::admin;
        d.model.prompts = prompts;
        // Read at each call, so a test that moves `clock` moves the model's time too.
        d.model.now = [this] { return clock; };
        d.model.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.requests.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        // Drops delayed work: it never runs here, not even when `clock` moves on.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        d.requests.agentStore = store;
        d.model.bridgePolls = intake;
        model = wireVaultModel(std::move(d));
    }

    void runJobs() {
        while (!jobs.empty()) {
            // Taken off the queue before it runs, because a job may push further jobs; the loop
            // runs those as well.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    void poll() {
        intake->pollAgentRequests(*model, clock, true);
        runJobs();
    }
    AgentSecretRequest enqueue(AgentRequestKind kind, const std::string& project, std::vector<std::string> fields,
                               std::optional<ProjectKeyPlan> plan = std::nullopt) {
        char id[40];
        // The serial keeps ids distinct within a test: the first ends in 000000000001. An id is 36
        // characters and its terminator, which fits the 40.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++serial);
        AgentSecretRequest r(id, clock - 1s, std::nullopt, clock + 600s, kind, project, std::move(fields), "e2e", "Claude", std::nullopt,
                             std::nullopt, std::nullopt, std::move(plan));
        store->enqueue(r, clock);
        return r;
    }
    std::optional<AgentSecretReceipt> receiptOf(const AgentSecretRequest& r) { return store->receipt(r.id); }
    void authorize(const std::string& project) { registry->authorize(project, "test", "setup", clock); }
    // A key stored earlier: its value in custody and its record in the registry.
    void storedKey(const std::string& project, const std::string& key, const std::string& value) {
        // Written straight into the backend's map, not through KeychainStore, so the account is
        // spelled out here: project "web" and key "TOKEN" give "project:web:TOKEN". A second call
        // for the same key replaces the value.
        custody->records[{std::string(ProjectKeyCatalog::custodyService), "project:" + project + ":" + key}] = value;
        registry->recordKeySet(project, key, "test", clock);
    }

    // The folders are declared before the store and the registry, so they are destroyed after
    // them.
    TemporaryFolder bridge{"vt-bridge"};
    TemporaryFolder registryFolder{"vt-projects"};
    TollhouseStandIn standIn;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<AgentBridgeIntake> intake;
    // Empty until SetUp() has run; authorize() and storedKey() rely on it being filled.
    std::optional<ProjectKeyStore> registry;
    std::shared_ptr<MemoryCustody> custody = std::make_shared<MemoryCustody>();
    std::shared_ptr<KeychainStore> keychain;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    std::deque<std::function<void()>> jobs;
    BridgeDate clock = start;
    // Declared after `jobs` and `clock`, which its callbacks reach through `this`, so the fixture
    // lets go of the model first.
    std::shared_ptr<VaultModel> model;
    int serial = 0;
};

// Carries the same "e2e" and "Claude" that enqueue() puts in its requests, so a plan and its
// request agree.
inline ProjectKeyPlan plan(ProjectKeyPlanKind kind, std::vector<ProjectKeyPlanRow> rows) {
    return ProjectKeyPlan(kind, "e2e", "Claude", std::move(rows), std::nullopt);
}

}  // namespace vantle::testing
