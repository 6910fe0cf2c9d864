#pragma once

// The on-disk copy of the last live catalog, so that the project list shows at once at launch.

#include "Vantle/Catalog/SecretCatalog.h"
#include "VantleDocuments/BridgeJSON.h"

#include <chrono>
#include <optional>

namespace vantle {

struct CachedCatalog {
    BridgeDate cachedAt;
    SecretCatalog catalog;
};

class CatalogCache {
public:
    virtual ~CatalogCache() = default;
    // The oldest cached catalog still used, in seconds (the app keeps 604800).
    virtual std::chrono::seconds maxAge() const = 0;
    // The cached document, or nothing when the file is missing, unreadable or undecodable.
    virtual std::optional<CachedCatalog> load() = 0;
    // Writes the catalog with its time; throws when the write fails.
    virtual void save(const SecretCatalog& catalog, BridgeDate now) = 0;
};

}  // namespace vantle
