#pragma once

// The catalog cache file "schema-catalog-v1.json" in the app's data folder: the last live
// catalog with the time it was fetched, {"cachedAt": date, "catalog": catalog}. A private file
// in a private folder, replaced whole; a file that cannot be read or decoded counts as no cache.

#include "Vantle/Catalog/CatalogCache.h"

#include <filesystem>

namespace vantle {

class SchemaCacheStore final : public CatalogCache {
public:
    static constexpr std::size_t maximumBytes = 8u << 20;

    SchemaCacheStore(std::filesystem::path file, std::chrono::seconds maxAge);
    // The user's data folder + "schema-catalog-v1.json"; throws UserFoldersError without a home.
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const noexcept { return file_; }
    std::chrono::seconds maxAge() const override { return maxAge_; }
    // Nothing for a missing, unreadable, undecodable or value-carrying file.
    std::optional<CachedCatalog> load() override;
    // Creates the folder owner-only and replaces the file atomically; throws on any file error.
    void save(const SecretCatalog& catalog, BridgeDate now) override;

private:
    std::filesystem::path file_;
    std::chrono::seconds maxAge_;
};

}  // namespace vantle
