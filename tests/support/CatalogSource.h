#pragma once

// The production tool's read side and the stores around it, as the tests script them: the
// project catalog (a fixed answer or failure, optionally held back until released), the catalog
// cache, the development project registry and the live schema of one project.

#include "Vantle/Catalog/CatalogCache.h"
#include "Vantle/Catalog/ProductionCatalogSource.h"
#include "Vantle/Catalog/ProductionSchemaSource.h"
#include "Vantle/VaultModel/ProjectKeyRegistry.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

class ScriptedCatalogSource final : public ProductionCatalogSource {
public:
    SecretCatalog catalog() override {
        ++calls;
        if (held) gate.wait();
        if (failure) throw std::runtime_error(*failure);
        return answer;
    }
    void release() { opened.set_value(); }

    SecretCatalog answer;
    std::optional<std::string> failure;
    bool held = false;
    std::atomic<int> calls{0};

private:
    std::promise<void> opened;

public:
    std::shared_future<void> gate = opened.get_future().share();
};

class MemoryCatalogCache final : public CatalogCache {
public:
    std::chrono::seconds maxAge() const override { return std::chrono::seconds(604800); }
    std::optional<CachedCatalog> load() override { return stored; }
    void save(const SecretCatalog& catalog, BridgeDate now) override {
        saves.push_back(catalog);
        stored = CachedCatalog{now, catalog};
    }
    std::optional<CachedCatalog> stored;
    std::vector<SecretCatalog> saves;
};

class ScriptedRegistry final : public ProjectKeyRegistry {
public:
    std::vector<ProjectKeyRecord> projects() override {
        if (failure) throw std::runtime_error(*failure);
        return records;
    }
    std::vector<ProjectKeyRecord> records;
    std::optional<std::string> failure;
};

// Answers one fixed schema whatever the project, for the acceptance rules.
class FixedSchemas final : public ProductionSchemaSource {
public:
    SecretSchema schema(const std::string&, const std::optional<std::string>&) override { return answer; }
    SecretSchema answer;
};

}  // namespace vantle::testing
