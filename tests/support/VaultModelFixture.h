#pragma once

// The vault model driven headless, as most of its tests build it: the production catalog, its
// cache, the drafts Keychain and the project registry scripted in memory, real user defaults in a
// temporary folder, the recording prompt host and a main queue that the test runs. The fixture is
// shared by the vault model's feature tests (catalog, action items, settings, runtime, human
// access), so it is one class for all of them.

#include "Vantle/VaultModel/VaultModel.h"
#include "support/VaultWiring.h"
#include "support/CatalogSource.h"
#include "support/CeremonyDouble.h"
#include "support/ItemValues.h"
#include "support/RecordingPromptHost.h"
#include "support/TemporaryFolder.h"
#include "support/TestMainQueue.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantle::testing {

inline SecretBytes secret(std::string_view text) { return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

inline SecretCatalogField field(const std::string& key) {
    SecretCatalogField f;
    f.id = "host:app:" + key;
    f.key = key;
    return f;
}

inline SecretCatalog catalogOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& projects, std::int64_t version = 1) {
    SecretCatalog catalog;
    catalog.version = version;
    for (const auto& [name, keys] : projects) {
        SecretCatalogProject project;
        project.project = name;
        for (const auto& key : keys) project.fields.push_back(field(key));
        catalog.projects.push_back(project);
    }
    return catalog;
}

// An authorized project with one declared key.
inline ProjectKeyRecord registryRecord(const std::string& project, const std::string& field) {
    const BridgeDate when{};
    return ProjectKeyRecord(project, when, "tester", "Development keys",
                            {ProjectKeyEntry(ProjectKeyCatalog::account(project, field), "legacy-raw", field, when, "tester")});
}

// A custody pairing ceremony whose state loads at once.
inline const BridgeDate fixedNow = BridgeDate(std::chrono::seconds(1'800'000'000));

class VaultModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        temporary.emplace("vault-model");
        folder = temporary->path();
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
        // The protected state is the test's (none, unless a test makes it), never that of a
        // Vantle installed on this computer: its recovery lease would stand the relay duties down.
        if (!TestHooks::stateRootOverride()) {
            TestHooks::setStateRootOverride(folder / "protected-state");
            ownsStateRoot = true;
        }
    }
    void TearDown() override {
        model.reset();
        if (ownsStateRoot) TestHooks::setStateRootOverride(std::nullopt);
        temporary.reset();
    }

    std::shared_ptr<VaultModel> build(std::optional<AppRole> role = AppRole::admin) {
        VaultWiring d;
        d.model.client = source;
        d.model.keychain = keychain;
        d.model.cache = cache;
        d.model.projectKeyStore = registry;
        d.model.appRole = role;
        d.model.resolveRole = [](std::string_view email) { return email == "admin@example.com" ? AppRole::admin : AppRole::member; };
        d.model.prompts = prompts;
        d.model.defaults = defaults;
        d.model.executor = queue;
        d.model.now = [this] { return clock; };
        d.model.delayed = [this](std::chrono::milliseconds, std::function<void()> task) { delayedTasks.push_back(std::move(task)); };
        d.requests.production = production;
        model = wireVaultModel(std::move(d));
        return model;
    }

    // Runs start() to its end on the test's main queue.
    void startAndWait() {
        bool finished = false;
        model->start([&] { finished = true; });
        ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    }

    std::optional<vantle::testing::TemporaryFolder> temporary;
    std::filesystem::path folder;
    bool ownsStateRoot = false;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<TestMainQueue> queue = std::make_shared<TestMainQueue>();
    std::shared_ptr<ScriptedCatalogSource> source = std::make_shared<ScriptedCatalogSource>();
    std::shared_ptr<MemoryCatalogCache> cache = std::make_shared<MemoryCatalogCache>();
    std::shared_ptr<MemoryDrafts> keychain = std::make_shared<MemoryDrafts>();
    std::shared_ptr<ScriptedRegistry> registry = std::make_shared<ScriptedRegistry>();
    std::shared_ptr<RecordingPromptHost> prompts = std::make_shared<RecordingPromptHost>();
    std::shared_ptr<TollhouseClient> production;  // none: presence is known at once (empty)
    std::vector<std::function<void()>> delayedTasks;
    BridgeDate clock = fixedNow;
    std::shared_ptr<VaultModel> model;
};

}  // namespace vantle::testing
