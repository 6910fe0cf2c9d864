/*
 * Builds one vault model whose clock, background work and stored secrets a test controls, and
 * queues requests for it. A test calls makeModel() first, then request(), and hands the result to
 * one of the model's desks. Work that the model starts waits in jobs until runJobs(), so a test
 * can look at the state between a submission and its result. Stored values end in custody, where
 * the test reads them back.
 */
#pragma once

// The real vault model for the development key, operator credential and plan prompts' tests: the
// real registry in a temporary folder, the real Keychain store with its custody kept in memory, a
// device owner who always approves, background work held until runJobs(), and the model's change
// callback wired to `events` as the app wires it.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "support/VaultWiring.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle::testing {

// The model's clock stands still at this moment, so a request that ends at start + 600s never
// expires during a test.
inline const BridgeDate start = BridgeDate{std::chrono::seconds(1'800'000'000)};

class MemoryCustody final : public KeychainCustodyValues {
public:
    std::optional<SecretBytes> read(std::string_view s, std::string_view a) override {
        auto found = records.find({std::string(s), std::string(a)});
        if (found == records.end()) return std::nullopt;
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    }
    void upsert(ByteView v, std::string_view s, std::string_view a) override {
        records[{std::string(s), std::string(a)}] = std::string(reinterpret_cast<const char*>(v.data()), v.size());
    }
    bool create(ByteView v, std::string_view s, std::string_view a) override {
        // Overwrites a record that is already there and still answers true, so no test sees a
        // duplicate refused here; replace() likewise adds a missing one.
        upsert(v, s, a);
        return true;
    }
    bool replace(ByteView v, std::string_view s, std::string_view a) override {
        upsert(v, s, a);
        return true;
    }
    bool remove(std::string_view s, std::string_view a) override { return records.erase({std::string(s), std::string(a)}) > 0; }
    bool exists(std::string_view s, std::string_view a) override { return records.contains({std::string(s), std::string(a)}); }
    std::vector<std::string> accounts(std::string_view) override { return {}; }
    std::map<std::pair<std::string, std::string>, std::string> records;
};

class AllowingDeviceOwner final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string&) override {}
};

class KeyRequestModel {
public:
    void makeModel() {
        registry.emplace(folder.path());
        store = std::make_shared<AgentRequestStore>(folder.path() / "AgentBridge");
        store->prepare();
        VaultWiring d;
        d.model.projectKeyStore = std::make_shared<StoredProjectKeyRegistry>(*registry);
        d.requests.projectKeyRecords = *registry;
        d.requests.operatorKeychain =
            std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService), KeychainBackend::loginKeychain, custody);
        d.deviceAuthenticator = std::make_shared<AllowingDeviceOwner>();
        d.model.appRole = AppRole::admin;
        d.model.prompts = std::make_shared<NoPromptHost>();
        d.model.now = [] { return start; };
        // The lambda captures this fixture, so the fixture must outlive the model and stay where
        // it is.
        d.model.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.requests.draftsKeychainQueue = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        // Delayed work is dropped, not queued: nothing that waits on this timer happens, even
        // after runJobs().
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        d.requests.agentStore = store;
        model = wireVaultModel(std::move(d));
        relays = relayVaultChanges(*model, events);
    }
    void runJobs() {
        while (!jobs.empty()) {
            // Taken off the queue before it runs, so a job may queue more work, which this same
            // loop then runs.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    // An agent's request of `kind`, queued in the bridge's store as the tool queues it.
    AgentSecretRequest request(AgentRequestKind kind, std::string project, std::vector<std::string> fields,
                               std::optional<ProjectKeyPlan> plan = std::nullopt) {
        using namespace std::chrono_literals;
        // The serial is padded to twelve digits: serial 7 gives the last group 000000000007, so
        // each request has its own id.
        const std::string number = std::to_string(++serial);
        AgentSecretRequest r("00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number, start - 1s, std::nullopt,
                             start + 600s, kind, std::move(project), std::move(fields), "e2e", "Claude", std::nullopt, std::nullopt,
                             std::nullopt, std::move(plan));
        store->enqueue(r, start);
        return r;
    }

    // Declared first so that it is destroyed last, after the members that use its path.
    TemporaryFolder folder{"vt-prompts"};
    std::optional<ProjectKeyStore> registry;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<MemoryCustody> custody = std::make_shared<MemoryCustody>();
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<VaultModel> model;
    ShellEvents events;
    int serial = 0;
    // Declared last, so the subscriptions end before events and the model go.
    std::vector<Subscription> relays;
};

}  // namespace vantle::testing
